#pragma once

#include <filesystem>
#include <functional>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/mirlo_desktop/desktop_options.h"
#include "apps/mirlo_desktop/desktop_script_line.h"
#include "apps/mirlo_desktop/script_input.h"
#include "apps/mirlo_desktop/script_library.h"
#include "apps/mirlo_headless/bundle_driver.h"
#include "apps/mirlo_headless/framework_host.h"
#include "platform/audio/audio_recorder.h"
#include "platform/audio/sdl/sdl_audio_output.h"
#include "platform/backend/in_memory_backend_service.h"
#include "platform/backend/mobile_backend_client.h"
#include "platform/clock/system_clock.h"
#include "platform/credentials/sealed_credential_store.h"
#include "platform/desktop/desktop_window.h"
#include "platform/desktop/footer_strip.h"
#include "platform/desktop/frame_pump.h"
#include "platform/device/device.h"
#include "platform/engine/engine.h"
#include "platform/fade/fade_helper.h"
#include "platform/http/http_client.h"
#include "platform/preferences/file_preference_store.h"
#include "platform/secure/secure_key_store.h"
#include "platform/storage/platform_paths.h"
#include "platform/webview/webkit/webkit_engine.h"
#include "platform/webview/webkit/webkit_web_view_backend.h"
#include "shell/purchase_velder/velder_purchase_service.h"

typedef struct _GMainLoop GMainLoop;
typedef struct _cairo_surface cairo_surface_t;

namespace mirlo_desktop {

// The mirlo shell in a window: the same scenes, screens, framework object,
// stores and backend choices as the headless driver, with the pages in
// WebKitGTK, the footer as native image buttons, sound on SDL2_mixer, and
// the frame loop run from the GLib main loop.
//
// Threads: everything here, frames included, runs on the one thread that
// runs the GLib main loop. A frame is one callback of the loop (FramePump);
// between frames the loop serves the window, the browser engine's messages
// (a page's post lands in the web view's queue and is delivered in the next
// frame), the script input and timers. HTTP progresses on the HTTP
// facility's own thread and is polled by frames, as in the headless driver.
//
// The script (docs/headless-driver.md, and the desktop's own lines) runs
// a line at a time between frames; "frames N" and "wait" hold the script,
// not the loop, which keeps running at the display's rate, as do "js",
// "message" and "navigate" until the page ran them. "info" and "bundles"
// lines run on the framework as in the headless driver (the information
// view lives in the engine's scene, not in the window). Effect lines go to the
// EffectWriter as the headless driver writes them, plus "loaded URL" when
// the engine finished showing a page and "snapshot FILE" when one was saved.
// A snapshot holds the script until the page shown has loaded and the
// engine painted it (at most a few seconds), so a snapshot right after a
// page change shows the new page, never the one before it or a blank one.
class DesktopShell {
public:
    DesktopShell(const DesktopOptions& options, const ShellScene& scene, platform::WebKitEngine& webkit,
                 const std::filesystem::path& assets, script::EffectWriter& out);
    ~DesktopShell();
    DesktopShell(const DesktopShell&) = delete;
    DesktopShell& operator=(const DesktopShell&) = delete;

    // Runs the window and the script from `scriptFd` until the script ended
    // and ran out, or the window was closed: 0, 1 when a wait timed out, 2 for
    // a line that is no event (reported on standard error).
    int Run(int scriptFd);
    // Looked at every frame: once it answers true, Run ends (answering 1).
    void StopWhen(std::function<bool()> requested) { stopRequested_ = std::move(requested); }

private:
    enum class Hold { None, Frames, Wait, Page, Snapshot };

    void frame();
    void runStore(script::ScriptLine::StoreAction action);
    void writeState();
    void step();
    std::optional<std::string> runLine(const DesktopScriptLine& line);
    // An error text when the line cannot run.
    std::optional<std::string> runShared(const script::ScriptLine& line);
    std::optional<std::string> runInPage(const std::string& code);
    void snapshot(const std::string& file);
    void saveSnapshot(const std::string& file, cairo_surface_t* page);
    void finish(int status);
    void onSceneBuilt(platform::Engine& engine, const std::string& scene);
    platform::WebKitWebViewBackend* currentPage() const;
    std::unique_ptr<platform::WebViewBackend> makeWebView();

    script::EffectWriter* out_;
    std::function<bool()> stopRequested_;
    // First after the writer: every piece below logs into the effect lines from its start.
    int logSink_;
    DesktopOptions options_;
    platform::PlatformPaths paths_;
    platform::SystemClock clock_;
    platform::SecureKeyStore keys_;
    platform::Device device_;
    platform::FilePreferenceStore preferences_;
    platform::SealedCredentialStore credentials_;
    platform::InMemoryBackendService backendService_;
    mirlo::VelderPurchaseService purchases_;
    platform::AudioRecorder audioCalls_;
    platform::WebKitEngine* webkit_;
    platform::DesktopWindow window_;
    platform::FooterStrip footer_;
    platform::SdlAudioOutput audio_;
    std::unique_ptr<platform::HttpClient> backendHttp_;
    platform::Engine engine_{clock_};
    std::unique_ptr<mirlo_headless::FrameworkHost> framework_;
    std::unique_ptr<mirlo_headless::BundleDriver> bundles_;
    platform::MobileBackendClient* backend_ = nullptr;
    bool inMemoryBackend_ = true;
    std::optional<platform::WebOrigin> trusted_;
    // The deployment's CA file (TLS_CA_FILE), which the pages' origin may be vouched for by.
    std::filesystem::path tlsCaFile_;
    // The scene whose "ready" line is still to come: once its web view holds a page.
    std::optional<std::string> readyPending_;

    std::unique_ptr<ScriptInput> input_;
    std::unique_ptr<platform::FramePump> pump_;
    GMainLoop* loop_ = nullptr;
    Hold hold_ = Hold::None;
    long long framesLeft_ = 0;
    std::chrono::steady_clock::time_point waitUntil_;
    std::string waitText_;
    int lineNumber_ = 0;
    int status_ = 0;
    bool done_ = false;
    // The page script the script waits for, and until when at most.
    unsigned pageScript_ = 0;
    std::chrono::steady_clock::time_point pageUntil_;
    // The snapshot the script waits for: its file, its number and until when at most.
    std::string snapshotFile_;
    unsigned snapshotNumber_ = 0;
    std::chrono::steady_clock::time_point snapshotUntil_;
};

}  // namespace mirlo_desktop
