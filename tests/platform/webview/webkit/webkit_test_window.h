#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/webview/webkit/webkit_engine.h"

namespace webkit_tests {

// What every test of this executable shares: a virtual display, GTK and one
// browser-engine context (made once per process, as a shell does).
// Ready() is false, with the reason in Problem(), when any of them is missing.
class WebKitTestEnvironment {
public:
    static WebKitTestEnvironment& Get();
    bool Ready() const { return engine_ != nullptr; }
    const std::string& Problem() const { return problem_; }
    platform::WebKitEngine& Engine() { return *engine_; }

private:
    WebKitTestEnvironment();
    std::shared_ptr<void> display_;
    std::unique_ptr<platform::WebKitEngine> engine_;
    std::string problem_;
};

// Runs the GLib main loop until `done` holds or `limit` passed; false then.
bool SpinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace webkit_tests
