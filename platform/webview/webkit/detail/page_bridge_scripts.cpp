#include "platform/webview/webkit/detail/page_bridge_scripts.h"

#include <cstdio>

namespace platform::detail {

namespace {

// The DOM event that carries a value from a frame's page world to the shell's world of that frame.
constexpr const char* kPostEvent = "mirlo-bridge-post";

}  // namespace

std::string ScriptStringLiteral(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // U+2028 and U+2029 end a line inside older script parsers.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == '\'' || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

std::string PageChannelScript() {
    const std::string event = ScriptStringLiteral(kPostEvent);
    // What it uses is taken before any page script runs, so a page that
    // replaces CustomEvent or dispatchEvent (a polyfill) still posts. The
    // event goes to this frame's own document only: that is the frame whose
    // origin the shell's world judges.
    return R"js((function () {
  "use strict";
  var doc = document;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var Custom = CustomEvent;
  var freeze = Object.freeze;
  var channel = freeze({
    postMessage: function (value) {
      dispatch.call(doc, new Custom()js" +
           event + R"js(, { detail: value }));
    }
  });
  var handlers = freeze({ )js" +
           std::string(kPageHandler) + R"js(: channel });
  Object.defineProperty(window, "webkit", {
    value: freeze({ messageHandlers: handlers }),
    enumerable: false, configurable: false, writable: false
  });
})();
)js";
}

std::string FrameGuardScript(const WebOrigin& trusted) {
    // The frame's origin as the engine itself serialises it (self.origin,
    // "null" for a sandboxed frame, whatever its URL), against the trusted
    // origin serialised by the engine too. A frame with the trusted origin
    // is still refused when it, or any frame above it, is a sandboxed
    // iframe: its sandbox is its server's word that it must not act as the
    // game's page. (Sandboxed with scripts and its own origin, it can still
    // reach its parent's channel, as any same-origin document can reach the
    // page's; only a sandbox without "allow-same-origin" holds against that.)
    // A frame whose parent this world cannot see into is
    // refused as well. Decided once, at document start, as the engine fixes
    // a document's origin and sandbox when it is made.
    return R"js((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers) return;
  var origin = String(self.origin);
  function sandboxedOnTheWayUp() {
    try {
      for (var w = window; w !== w.top; w = w.parent) {
        var element = w.frameElement;
        if (!element || element.hasAttribute("sandbox")) return true;
      }
      return false;
    } catch (e) {
      return true;
    }
  }
  var allowed = origin === new URL()js" +
           ScriptStringLiteral(trusted.ToString()) + R"js().origin && !sandboxedOnTheWayUp();
  var reported = false;
  document.addEventListener()js" +
           ScriptStringLiteral(kPostEvent) + R"js(, function (event) {
    if (allowed) {
      handlers.)js" +
           std::string(kPageHandler) + R"js(.postMessage(event.detail);
    } else if (!reported) {
      reported = true;
      handlers.)js" +
           std::string(kRefusedHandler) + R"js(.postMessage(origin);
    }
  });
})();
)js";
}

}  // namespace platform::detail
