#pragma once

#include <string>
#include <string_view>

#include "platform/webview/web_origin.h"

namespace platform::detail {

// The two user scripts that carry page messages to the native handler.
//
// The handler lives only in a script world of the shell's own
// (kBridgeWorld): a page's script cannot reach it, nor change what runs
// there. In each frame, the page's world gets
// window.webkit.messageHandlers.mirlo.postMessage(value), which hands the
// value over through a DOM event on the frame's own document; the shell's
// world, in that same frame, forwards it to the handler only when the frame
// has the trusted origin and no sandbox on its way up to the top. Else it
// reports, once per document, the frame's origin (never the content) to
// kRefusedHandler.

inline constexpr const char* kPageHandler = "mirlo";
inline constexpr const char* kBridgeWorld = "mirlo-bridge";
inline constexpr const char* kRefusedHandler = "mirloRefused";

// Injected into the page's own world of every frame, at document start.
std::string PageChannelScript();
// Injected into kBridgeWorld of every frame, at document start.
std::string FrameGuardScript(const WebOrigin& trusted);

// `text` as a JavaScript string literal (quoted, escaped, safe inside a <script> element).
std::string ScriptStringLiteral(std::string_view text);

}  // namespace platform::detail
