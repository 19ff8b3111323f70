#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_export.h"
#include "platform/clock/clock.h"
#include "platform/webview/web_origin.h"
#include "platform/webview/web_view_backend.h"
#include "platform/webview/web_view_call.h"
#include "platform/webview/webkit/detail/page_bridge_scripts.h"
#include "platform/webview/webkit/web_view_stage.h"
#include "platform/webview/webkit/webkit_engine.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _GTlsCertificate GTlsCertificate;

namespace platform {

// A web view on WebKitGTK 4.1 in a window's stage. Pages post through
// window.webkit.messageHandlers.mirlo.postMessage(text), the only handler a
// page gets; each message goes to the sink with the URI the web view shows
// when it arrives, so NativeWebView's origin check looks at the page that is
// really shown. History, back, forward and can-go-back are the engine's own.
//
// Guarded here, before NativeWebView sees anything:
// - only frames with the trusted origin and no sandbox (the top page and its
//   same-origin frames) reach the handler; a sandboxed frame (whose origin is
//   opaque, "null", even when its URL is a game page) or a frame of another
//   origin that posts is refused and logged with its origin only, once per
//   document (detail/page_bridge_scripts.h says how);
// - navigations of any frame to another origin (and to data:/blob:
//   documents) are refused in the navigation policy and logged with the
//   origin only, so a foreign page can neither be shown nor framed inside a
//   game page (where it would reach the handler); a frame's response from
//   another origin (after a redirect) is refused too; new windows are refused;
// - a page that fails to load shows a local error page whose retry loads the
//   failed page again; certificate errors fail the load (never ignored),
//   except a certificate of the trusted origin that the deployment's CA
//   (`Settings::caFile`) signed for its host, which is accepted for exactly
//   that host and the page loaded again, reported as one load;
// - a web process that dies is logged (signal "web-process-terminated" and
//   its reason) and the page it showed is loaded again, at most
//   `Settings::quickRetries` times within `Settings::retryWindow`; after that
//   the error page shows.
// Main thread only (the GLib main loop's), except what the sink says.
class VELDER_DESKTOP_EXPORT WebKitWebViewBackend final : public WebViewBackend {
public:
    struct Settings {
        WebOrigin trustedOrigin;
        int quickRetries = 3;
        std::chrono::milliseconds retryWindow{std::chrono::seconds(30)};
        // A PEM file of the deployment's own certificate authority: a page
        // of the trusted origin whose certificate it signed (checked for the
        // origin's host) is shown; every other certificate error still fails
        // the load. Empty: the engine's own trust only.
        std::filesystem::path caFile = {};
    };
    // Every call, as the headless web view records them ("navigate" when the
    // page went somewhere by itself), and every finished page load.
    using CallListener = std::function<void(const WebViewCall& call)>;
    using LoadedListener = std::function<void(const std::string& url)>;
    // Absent on success, else the engine's error text.
    using ScriptDone = std::function<void(std::optional<std::string> error)>;
    // The page's picture (borrowed for the call) or, when null, why there is none.
    using PictureDone = std::function<void(cairo_surface_t* picture, std::optional<std::string> error)>;

    static constexpr const char* kMessageHandler = detail::kPageHandler;

    WebKitWebViewBackend(WebKitEngine& engine, WebViewStage& stage, const Clock& clock, Settings settings);
    ~WebKitWebViewBackend() override;
    WebKitWebViewBackend(const WebKitWebViewBackend&) = delete;
    WebKitWebViewBackend& operator=(const WebKitWebViewBackend&) = delete;

    void Attach(PostSink sink) override;
    void Configure(const WebViewOptions& options) override;
    void Load(const std::string& url) override;
    void SetVisibility(Visibility visibility) override;
    void SetMargins(const WebViewMargins& margins) override;
    void GoBack() override;
    void GoForward() override;
    bool CanGoBack() const override;

    // Runs `script` in the page shown, as a player's click or typing would;
    // while a page is loading, once it has loaded (or failed to).
    void RunJavaScript(const std::string& script, ScriptDone done);
    // What the page shows in its area, painted by the engine from the page
    // itself once the page being loaded (if any) has loaded: the window's own
    // drawing of the view may still hold the previous page or a blank one for
    // a while after the load ended. Called back exactly once; when the view
    // goes first, with its error.
    void PaintVisible(PictureDone done);
    bool IsShown() const;
    // The URI shown now (absent before the first load).
    std::optional<std::string> CurrentUrl() const;
    bool ShowsErrorPage() const { return showsErrorPage_; }
    ::WebKitWebView* Widget() const { return view_; }

    void SetCallListener(CallListener listener) { callListener_ = std::move(listener); }
    void SetLoadedListener(LoadedListener listener) { loadedListener_ = std::move(listener); }

    // Engine signal handlers (called through C trampolines).
    struct Signals;

private:
    // A certificate error on the trusted origin: when the deployment's CA
    // signed `certificate` for the origin's host, the engine is told to
    // accept exactly that certificate for that host and the page loads
    // again; true then.
    bool allowByDeploymentCa(::WebKitWebView* view, const std::string& uri, GTlsCertificate* certificate);
    void record(WebViewCall call);
    void showErrorPage(const std::string& failedUrl, const std::string& reason);
    void onStarted() { loading_ = true; }
    void onCommitted();
    void evaluate(const std::string& script, std::shared_ptr<ScriptDone> done);
    void paint(std::shared_ptr<PictureDone> done);
    void onFinished();
    void loadEnded();
    void onTerminated(const char* reason);

    WebKitEngine* engine_;
    WebViewStage* stage_;
    const Clock* clock_;
    Settings settings_;
    ::WebKitWebView* view_ = nullptr;
    PostSink sink_;
    CallListener callListener_;
    LoadedListener loadedListener_;
    WebViewMargins margins_;
    // The URL the shell (not the page) last went to, so a commit elsewhere is the page's own navigation.
    std::optional<std::string> expected_;
    std::optional<std::string> lastPage_;
    bool errorPagePending_ = false;    // asked for, not committed yet
    bool errorPageCommitted_ = false;  // committed, not finished yet
    bool showsErrorPage_ = false;
    // The deployment's CA vouched for a refused certificate and the page loads
    // again: the refused attempt's own finish, which comes next, is no load's end.
    bool certificateRetry_ = false;
    std::deque<Ticks> crashes_;  // UTC ticks of recent web process deaths
    // Scripts the engine still runs; told when this view goes first.
    std::vector<std::weak_ptr<ScriptDone>> pending_;
    // Scripts asked for while a page loads, run when it has.
    std::vector<std::pair<std::string, std::shared_ptr<ScriptDone>>> waiting_;
    // Pictures asked for and not delivered yet; those asked for while a page loads wait in `paintWaiting_`.
    std::vector<std::weak_ptr<PictureDone>> paintPending_;
    std::vector<std::shared_ptr<PictureDone>> paintWaiting_;
    bool loading_ = false;
};

}  // namespace platform
