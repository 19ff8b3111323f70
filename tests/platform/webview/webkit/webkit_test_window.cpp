#include "tests/platform/webview/webkit/webkit_test_window.h"

#include <cstdlib>

#include <gtk/gtk.h>

#include "tests/support/display/virtual_display.h"

namespace webkit_tests {

WebKitTestEnvironment& WebKitTestEnvironment::Get() {
    static WebKitTestEnvironment environment;
    return environment;
}

WebKitTestEnvironment::WebKitTestEnvironment() {
    auto started = testing_support::VirtualDisplay::Start();
    if (auto* why = std::get_if<std::string>(&started)) {
        problem_ = "no virtual display: " + *why;
        return;
    }
    auto display = std::move(std::get<std::unique_ptr<testing_support::VirtualDisplay>>(started));
    setenv("DISPLAY", display->Name().c_str(), 1);
    display_ = std::shared_ptr<void>(display.release(), [](void* d) {
        delete static_cast<testing_support::VirtualDisplay*>(d);
    });
    if (auto sandbox = testing_support::WebSandboxSwitchForTests()) setenv(sandbox->first.c_str(), sandbox->second.c_str(), 1);
    const auto renderer = platform::WebKitEngine::ChooseRenderer();
    if (!gtk_init_check(nullptr, nullptr)) {
        problem_ = "GTK cannot open the virtual display";
        return;
    }
    engine_ = std::make_unique<platform::WebKitEngine>(renderer);
}

bool SpinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Wakes the loop now and then, so the deadline is seen while nothing happens.
    const guint ticker = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = true;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ok = false;
            break;
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(ticker);
    return ok;
}

}  // namespace webkit_tests
