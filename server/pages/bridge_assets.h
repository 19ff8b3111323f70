#pragma once

#include <string_view>

namespace game_server {

// The pages' script library, served as "/tq_mirlo/static/mirlo_bridge.js".
//
// Pages reach the shell only through page messages: fields joined by
// "_|||_", handed to window.mirloNativeChannel(text). By default that shim
// posts to the WebKit script message handler "mirlo"; a host wires it by
// registering that handler, or by assigning its own function before the page
// loads. Every message is also kept in window.mirlo.sent, so a headless host
// can read what a page said.
//
// Markup drives it: <body data-url-cur data-footer="2:1,3:1" data-bgm="clip">
// reports the page's path, footer states and music when the page loads;
// an element with data-command (and data-arg1..3) posts that command when
// clicked; a form with data-command and data-fields="name name" posts the
// command with those inputs' values, in that order, when submitted.
std::string_view BridgeScript();

// The pages' shared style sheet, "/tq_mirlo/static/mirlo.css".
std::string_view StyleSheet();

}  // namespace game_server
