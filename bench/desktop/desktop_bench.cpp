// The desktop's costs against the headless ones measured in the same run:
// a page message round trip (the native side asks the page to post, the
// page posts, the frame loop delivers it to the handler) in WebKitGTK
// against the same message through the headless web view; and the p99 of
// Engine::RunFrame alone while the frame loop runs from the GLib main loop
// with an idle page shown, against the same frames in a plain loop with the
// headless web view (goal <= 1.5).
#include <algorithm>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <gtk/gtk.h>

#include "platform/clock/system_clock.h"
#include "platform/desktop/desktop_window.h"
#include "platform/desktop/frame_pump.h"
#include "platform/engine/engine.h"
#include "platform/webview/headless_web_view.h"
#include "platform/webview/native_web_view.h"
#include "platform/webview/webkit/webkit_web_view_backend.h"
#include "tests/support/display/virtual_display.h"
#include "tests/support/test_http_server.h"

namespace {

using Clock = std::chrono::steady_clock;
// Enough samples for a steady tail: the p99 of 3000 sorted times is the one at index 2970, with 29
// at or above it.
constexpr int kFrames = 3000;

// Results handed from the benchmarks to main, in microseconds. Zero means that the benchmark was
// filtered out or skipped, and main then prints no ratio for it.
double g_webkitTrip = 0, g_headlessTrip = 0, g_desktopP99 = 0, g_headlessP99 = 0;

// Process-wide GTK and WebKit state. Each failed step returns early with ready still false, which
// the WebKit benchmarks turn into a skip instead of a crash.
struct Desktop {
    std::unique_ptr<testing_support::VirtualDisplay> display;
    std::unique_ptr<platform::WebKitEngine> webkit;
    bool ready = false;
    Desktop() {
        // A display given by the environment is used as it is. Otherwise a virtual one is started,
        // and its name must be in DISPLAY before gtk_init_check, which connects to the display
        // named there.
        if (!std::getenv("DISPLAY")) {
            auto started = testing_support::VirtualDisplay::Start();
            if (auto* why = std::get_if<std::string>(&started)) {
                std::fprintf(stderr, "bench_desktop: no display: %s\n", why->c_str());
                return;
            }
            display = std::move(std::get<std::unique_ptr<testing_support::VirtualDisplay>>(started));
            setenv("DISPLAY", display->Name().c_str(), 1);
        }
        const auto renderer = platform::WebKitEngine::ChooseRenderer();
        if (!gtk_init_check(nullptr, nullptr)) return;
        webkit = std::make_unique<platform::WebKitEngine>(renderer);
        ready = true;
    }
};

// Built on the first call and kept until the process exits, so the WebKit benchmarks share one
// display and one GTK initialisation. A run that selects just the headless benchmarks never starts
// either.
Desktop& TheDesktop() {
    static Desktop desktop;
    return desktop;
}

// A window with one web view component showing an idle game page.
struct Page {
    testing_support::TestHttpServer server;
    platform::SystemClock clock;
    // Before the engine: the web view's widget leaves the window when the engine goes.
    std::unique_ptr<platform::DesktopWindow> window =
        std::make_unique<platform::DesktopWindow>("bench", platform::DesktopWindow::Size{405, 720});
    platform::Engine engine{clock};
    // Neither pointer owns anything: the backend is moved into the view component, and both are
    // used while engine is alive.
    platform::NativeWebView* view = nullptr;
    platform::WebKitWebViewBackend* backend = nullptr;
    long handled = 0;

    Page() {
        server.Respond("GET", "/page",
                       testing_support::TestResponse::Text(200, "<html><body><p>idle</p></body></html>",
                                                           {{"Content-Type", "text/html"}}));
        // The page is served by the local test server, so that server's origin is the one given to
        // both the backend and the view.
        auto made = std::make_unique<platform::WebKitWebViewBackend>(
            *TheDesktop().webkit, *window, clock,
            platform::WebKitWebViewBackend::Settings{*platform::WebOrigin::Of(server.BaseUrl())});
        backend = made.get();
        view = &engine.CreateObject("MyWebView").AddComponent<platform::NativeWebView>(
            std::move(made), *platform::WebOrigin::Of(server.BaseUrl()));
        view->Init([this](const std::string&) { ++handled; });
        bool loaded = false;
        // Set before LoadURL, so that the load cannot finish unnoticed.
        backend->SetLoadedListener([&](const std::string&) { loaded = true; });
        view->LoadURL(server.Url("/page"));
        view->SetVisibility(platform::WebViewBackend::Visibility::Shown);
        window->Show();
        spin([&] { return loaded; });
        // The listener refers to the local variable loaded, which dies when the constructor
        // returns, so it has to be removed here.
        backend->SetLoadedListener(nullptr);
    }
    // Frames and the loop until `done`, as the desktop shell runs them.
    template <class Done>
    void spin(Done done) {
        // The GLib iteration is non-blocking (FALSE), so a frame runs even when no event is
        // pending. Both calls are needed: the first lets WebKit's events arrive, the second lets
        // the engine deliver them to the handler.
        while (!done()) {
            g_main_context_iteration(nullptr, FALSE);
            engine.RunFrame();
        }
    }
};

void MessageRoundTripInWebKit(benchmark::State& state) {
    if (!TheDesktop().ready) {
        state.SkipWithError("WebKitGTK cannot run here");
        return;
    }
    Page page;
    const auto start = Clock::now();
    for (auto _ : state) {
        // One message is in flight at a time: the next is not posted until the handler has counted
        // this one, so the trips cannot overlap.
        const long before = page.handled;
        page.backend->RunJavaScript("window.webkit.messageHandlers.mirlo.postMessage('m');", nullptr);
        page.spin([&] { return page.handled > before; });
    }
    // The mean over the whole loop, not a per-trip sample: 300 trips in 150,000 us would give 500
    // us.
    g_webkitTrip = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / state.iterations();
}
// A fixed count keeps the benchmark library from calling the function again with larger counts,
// each call of which would build a new window and load the page anew.
BENCHMARK(MessageRoundTripInWebKit)->Iterations(300);

void MessageRoundTripHeadless(benchmark::State& state) {
    platform::SystemClock clock;
    platform::Engine engine{clock};
    auto made = std::make_unique<platform::HeadlessWebView>();
    auto* page = made.get();
    auto& view = engine.CreateObject("MyWebView").AddComponent<platform::NativeWebView>(
        std::move(made), *platform::WebOrigin::Of("http://127.0.0.1:8080/"));
    long handled = 0;
    view.Init([&](const std::string&) { ++handled; });
    view.LoadURL("http://127.0.0.1:8080/page");
    const auto start = Clock::now();
    for (auto _ : state) {
        // No event loop is involved here: the message is posted directly and a single frame has to
        // deliver it. The check after the loop proves that it did, one handled message per
        // iteration.
        page->PostFromPage("m");
        engine.RunFrame();
    }
    // The library may call this function several times with growing iteration counts; the value
    // that stays is that of the last call.
    g_headlessTrip = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / state.iterations();
    if (handled != state.iterations()) state.SkipWithError("a message was lost");
}
BENCHMARK(MessageRoundTripHeadless);

// Takes its samples by value because sorting reorders them. There must be at least one sample,
// since the index is not checked.
double P99(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<std::size_t>(samples.size() * 0.99)];
}

void RunFrameInTheDesktopLoop(benchmark::State& state) {
    if (!TheDesktop().ready) {
        state.SkipWithError("WebKitGTK cannot run here");
        return;
    }
    Page page;
    std::vector<double> times;
    for (auto _ : state) {
        times.clear();
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        {
            // The inner block ends the pump's life before the loop is released, because the pump's
            // callback uses loop.
            platform::FramePump pump(0, [&] {
                // The clock covers RunFrame alone. The work that GTK and WebKit do between frames
                // is outside the samples and shows up just as far as it slows the frame itself.
                const auto start = Clock::now();
                page.engine.RunFrame();
                times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                // Quitting lets the current callback finish first, after which g_main_loop_run
                // returns.
                if (times.size() >= kFrames) g_main_loop_quit(loop);
            });
            g_main_loop_run(loop);
        }
        g_main_loop_unref(loop);
    }
    g_desktopP99 = P99(times);
    state.counters["p99_us"] = g_desktopP99;
}
// One iteration is a complete set of kFrames samples, so the library's own time for it says
// little; the result is the p99_us counter.
BENCHMARK(RunFrameInTheDesktopLoop)->Iterations(1);

void RunFrameInTheHeadlessLoop(benchmark::State& state) {
    platform::SystemClock clock;
    platform::Engine engine{clock};
    auto& view = engine.CreateObject("MyWebView").AddComponent<platform::NativeWebView>(
        std::make_unique<platform::HeadlessWebView>(), *platform::WebOrigin::Of("http://127.0.0.1:8080/"));
    view.Init([](const std::string&) {});
    view.LoadURL("http://127.0.0.1:8080/page");
    std::vector<double> times;
    for (auto _ : state) {
        times.clear();
        // The same number of frames and the same timed region as in the desktop loop, so that the
        // two percentiles differ by their surroundings.
        for (int i = 0; i < kFrames; ++i) {
            const auto start = Clock::now();
            engine.RunFrame();
            times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    g_headlessP99 = P99(times);
    state.counters["p99_us"] = g_headlessP99;
}
BENCHMARK(RunFrameInTheHeadlessLoop)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Both sides must have run, so a filter that selects one of a pair prints nothing. Missing a
    // goal does not change the exit code.
    if (g_headlessTrip > 0 && g_webkitTrip > 0)
        std::printf("ratio page message round trip in WebKit / through the headless web view: %.1f (%.1f us / %.3f us)\n",
                    g_webkitTrip / g_headlessTrip, g_webkitTrip, g_headlessTrip);
    if (g_headlessP99 > 0 && g_desktopP99 > 0)
        std::printf("ratio p99 of Engine::RunFrame in the desktop loop (idle page) / in the headless loop: %.2f "
                    "(%.2f us / %.2f us; goal <= 1.5)\n",
                    g_desktopP99 / g_headlessP99, g_desktopP99, g_headlessP99);
    return 0;
}
