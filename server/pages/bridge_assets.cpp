#include "server/pages/bridge_assets.h"

namespace game_server {

std::string_view BridgeScript() {
    return R"js((function () {
  "use strict";
  var SEPARATOR = "_|||_";
  var BASE = "/tq_mirlo/";
  var sent = [];

  function webkitChannel(text) {
    var handlers = window.webkit && window.webkit.messageHandlers;
    if (handlers && handlers.mirlo) {
      handlers.mirlo.postMessage(text);
      return true;
    }
    return false;
  }
  if (typeof window.mirloNativeChannel !== "function") window.mirloNativeChannel = webkitChannel;

  function notice(text) {
    var box = document.getElementById("bridge-notice");
    if (box) {
      box.textContent = text;
      box.hidden = false;
    }
  }

  // Joins the fields and hands the message to the native side. A field that
  // holds the separator would shift every field after it, so it is refused.
  function post(fields) {
    var texts = [];
    for (var i = 0; i < fields.length; i++) {
      var field = fields[i] === undefined || fields[i] === null ? "" : String(fields[i]);
      if (field.indexOf(SEPARATOR) >= 0) {
        notice("Please do not use \"" + SEPARATOR + "\" in this field.");
        return false;
      }
      texts.push(field);
    }
    var text = texts.join(SEPARATOR);
    sent.push(text);
    if (!window.mirloNativeChannel(text) && window.console) {
      // Only the command: a message may carry a password.
      console.log("mirlo: no native channel for page message " + texts[0]);
    }
    return true;
  }

  // The page's path relative to the game's base, with its query.
  function relativePath() {
    var path = location.pathname;
    var at = path.indexOf(BASE);
    path = at >= 0 ? path.substring(at + BASE.length) : path.replace(/^\/+/, "");
    return path + location.search;
  }

  function argsOf(element) {
    var args = [];
    for (var n = 1; n <= 3 && element.hasAttribute("data-arg" + n); n++) args.push(element.getAttribute("data-arg" + n));
    return args;
  }

  function wireClicks(element) {
    element.addEventListener("click", function (event) {
      event.preventDefault();
      post([element.getAttribute("data-command")].concat(argsOf(element)));
    });
  }

  function wireForm(form) {
    form.addEventListener("submit", function (event) {
      event.preventDefault();
      var fields = [form.getAttribute("data-command")];
      var names = (form.getAttribute("data-fields") || "").split(/\s+/);
      for (var i = 0; i < names.length; i++) {
        if (!names[i]) continue;
        var input = form.elements.namedItem(names[i]);
        fields.push(input ? input.value : "");
      }
      post(fields);
    });
  }

  function start() {
    var body = document.body;
    if (body.hasAttribute("data-url-cur")) post(["url_cur", encodeURIComponent(relativePath())]);
    var footer = body.getAttribute("data-footer");
    if (footer) {
      footer.split(",").forEach(function (entry) {
        var parts = entry.split(":");
        if (parts.length === 2) post(["footer", parts[0], parts[1]]);
      });
    }
    var bgm = body.getAttribute("data-bgm");
    if (bgm) post(["bgm", bgm]);
    var clickables = document.querySelectorAll("[data-command]");
    for (var i = 0; i < clickables.length; i++) {
      if (clickables[i].tagName === "FORM") wireForm(clickables[i]);
      else wireClicks(clickables[i]);
    }
  }

  window.mirlo = { SEPARATOR: SEPARATOR, sent: sent, post: function () { return post(Array.prototype.slice.call(arguments)); }, relativePath: relativePath };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
)js";
}

std::string_view StyleSheet() {
    return R"css(body { margin: 0; font-family: sans-serif; background: #12203a; color: #f4f1e8; }
header { padding: 12px 16px; background: #1c3157; }
header h1 { margin: 0; font-size: 22px; letter-spacing: 2px; }
main { padding: 16px; }
a { color: #ffd36b; }
.card { background: #1f375f; border-radius: 8px; padding: 12px 16px; margin: 12px 0; }
.error, #bridge-notice { background: #7a2330; border-radius: 6px; padding: 8px 12px; margin: 8px 0; }
.coins { font-size: 28px; font-weight: bold; color: #ffd36b; }
.note { margin: 4px 0 0; font-size: 14px; opacity: 0.8; }
.ids { overflow-wrap: anywhere; word-break: break-all; }
label { display: block; margin: 8px 0 4px; }
input { width: 100%; box-sizing: border-box; padding: 8px; font-size: 16px; }
button { margin: 8px 8px 0 0; padding: 10px 16px; font-size: 16px; border: 0; border-radius: 6px; background: #ffd36b; color: #12203a; }
button[disabled] { background: #6b6b6b; color: #cfcfcf; }
.offer { display: flex; justify-content: space-between; align-items: center; }
.start { display: block; margin: 120px auto; font-size: 24px; }
body.olpm main { padding: 4px; font-size: 13px; }
)css";
}

}  // namespace game_server
