#include "platform/webview/webkit/webkit_web_view_backend.h"

#include <string>
#include <utility>

#include <webkit2/webkit2.h>

#include "platform/log/log.h"
#include "platform/webview/webkit/detail/error_page.h"
#include "platform/webview/webkit/detail/navigation_rule.h"
#include "platform/webview/webkit/detail/page_bridge_scripts.h"

namespace platform {

namespace {

const char* reasonText(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "terminated by the shell";
    }
    return "unknown";
}

// Loads that end because the shell or the policy stopped them are no failures to show.
bool isInterruption(const GError* error) {
    return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
           g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
}

constexpr Ticks kTicksPerMillisecond = 10'000;

// An origin text is short; anything longer is no origin.
constexpr std::size_t kMaxOriginText = 512;

// The user scripts that carry page messages from the frames allowed to post
// (detail/page_bridge_scripts.h).
//
// Why a world of the shell's own: the engine's handler tells the shell
// nothing of the frame that posted (its value only, here and in the reply
// variant), a handler in the page's world is there in every frame, sandboxed
// ones too, and the navigation policy cannot tell a sandboxed frame from
// another (a sandboxed frame of a game URL, or an "about:srcdoc" one, is a
// navigation like any). In the shell's world the frame's own origin and
// sandbox are read where no page script can reach or change them, and the
// handler is not there for a page to call past the check. (A web-process
// extension could see the frame too, but it is native code of ours loaded
// into the engine's process, which sanitizer builds cannot load.)
void addBridgeScripts(WebKitUserContentManager* content, const WebOrigin& trusted) {
    const std::string channel = detail::PageChannelScript();
    const std::string guard = detail::FrameGuardScript(trusted);
    WebKitUserScript* page = webkit_user_script_new(channel.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    WebKitUserScript* bridge =
        webkit_user_script_new_for_world(guard.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, detail::kBridgeWorld, nullptr,
                                         nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_content_manager_add_script(content, page);
    webkit_user_script_unref(bridge);
    webkit_user_script_unref(page);
}

}  // namespace

// The C callbacks the engine's signals call; each hands over to the backend.
struct WebKitWebViewBackend::Signals {
    static void message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* self = static_cast<WebKitWebViewBackend*>(data);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        const char* uri = webkit_web_view_get_uri(self->view_);
        if (!jsc_value_is_string(value)) {
            Log::Warning("WebKitWebView: page message dropped, not text, from " + OriginText(uri ? uri : ""));
            return;
        }
        char* text = jsc_value_to_string(value);
        // The page shown at receipt: a message of a page left since is judged by the new one's origin.
        if (self->sink_) self->sink_(uri ? uri : "", text ? text : "");
        g_free(text);
    }

    // A frame that may not post tried to, once per document; what comes is its origin text, nothing else.
    static void refused(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        std::string origin;
        if (jsc_value_is_string(value)) {
            char* text = jsc_value_to_string(value);
            if (text && std::char_traits<char>::length(text) <= kMaxOriginText) origin = text;
            g_free(text);
        }
        Log::Warning("WebKitWebView: page message refused, from a frame of origin " + OriginText(origin));
    }

    static gboolean decidePolicy(::WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
        auto* self = static_cast<WebKitWebViewBackend*>(data);
        const WebOrigin& trusted = self->settings_.trustedOrigin;
        switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // FALSE leaves the decision to the engine's default handling, TRUE says it was made
            // here. A request without a URL counts as "", which has no origin and is refused.
            if (detail::MayNavigate(uri ? uri : "", trusted)) return FALSE;
            Log::Warning("WebKitWebView: navigation refused, untrusted origin " + OriginText(uri ? uri : ""));
            webkit_policy_decision_ignore(decision);
            // A load of the shell's own that never starts: the page shown stays, and scripts run in it.
            if (uri && self->expected_ == uri) {
                // Without this, loading_ would stay set after Load() and scripts would wait in
                // waiting_ for a finish that does not come.
                self->expected_.reset();
                self->loadEnded();
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            Log::Warning("WebKitWebView: new window refused");
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = webkit_response_policy_decision_get_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
            const char* uri = webkit_uri_response_get_uri(response);
            if (detail::MayNavigate(uri ? uri : "", trusted)) return FALSE;
            Log::Warning("WebKitWebView: response refused, untrusted origin " + OriginText(uri ? uri : ""));
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        }
        return FALSE;
    }

    static void loadChanged(::WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<WebKitWebViewBackend*>(data);
        if (event == WEBKIT_LOAD_STARTED) self->onStarted();
        if (event == WEBKIT_LOAD_COMMITTED) self->onCommitted();
        if (event == WEBKIT_LOAD_FINISHED) self->onFinished();
    }

    static gboolean loadFailed(::WebKitWebView*, WebKitLoadEvent, gchar* failingUri, GError* error, gpointer data) {
        // A load replaced by a newer one or refused in decidePolicy() needs no error page. For
        // real failures, the TRUE below keeps the engine from putting up an error page of its own.
        if (isInterruption(error)) return FALSE;
        auto* self = static_cast<WebKitWebViewBackend*>(data);
        const std::string uri = failingUri ? failingUri : "";
        Log::Warning("WebKitWebView: page from " + OriginText(uri) + " failed to load: " + error->message);
        self->showErrorPage(uri, error->message);
        return TRUE;
    }

    static gboolean tlsFailed(::WebKitWebView* view, gchar* failingUri, GTlsCertificate* certificate,
                              GTlsCertificateFlags errors, gpointer data) {
        auto* self = static_cast<WebKitWebViewBackend*>(data);
        if (self->allowByDeploymentCa(view, failingUri ? failingUri : "", certificate)) return TRUE;
        // Otherwise never ignored: the load fails and the error page shows (load-failed follows).
        Log::Warning("WebKitWebView: certificate of " + OriginText(failingUri ? failingUri : "") +
                     " refused (errors " + std::to_string(static_cast<unsigned>(errors)) + ")");
        return FALSE;
    }

    static void terminated(::WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        static_cast<WebKitWebViewBackend*>(data)->onTerminated(reasonText(reason));
    }

    struct Picture {
        std::shared_ptr<PictureDone> done;  // emptied when the view went first and told it so
    };
    static void pictureFinished(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Picture> picture(static_cast<Picture*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        std::optional<std::string> failure;
        if (!surface) failure = error ? error->message : "no picture";
        if (error) g_error_free(error);
        if (*picture->done) {
            const PictureDone done = std::move(*picture->done);
            *picture->done = nullptr;
            done(surface, std::move(failure));
        }
        if (surface) cairo_surface_destroy(surface);
    }

    // What one evaluation carries through the engine. RunJavaScript() keeps a weak reference to
    // the same ScriptDone, by which the destructor can answer first; scriptFinished() then finds
    // it empty and calls nothing.
    struct Script {
        std::shared_ptr<ScriptDone> done;  // emptied when the view went first and told it so
    };
    static void scriptFinished(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Script> script(static_cast<Script*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        std::optional<std::string> failure;
        if (error) {
            failure = error->message;
            g_error_free(error);
        }
        if (*script->done) {
            // Moved out and emptied before the call: if the callback destroys the backend, the
            // destructor finds nothing left to call and the callback runs once.
            const ScriptDone done = std::move(*script->done);
            *script->done = nullptr;
            done(std::move(failure));
        }
    }
};

WebKitWebViewBackend::WebKitWebViewBackend(WebKitEngine& engine, WebViewStage& stage, const Clock& clock,
                                           Settings settings)
    : engine_(&engine), stage_(&stage), clock_(&clock), settings_(std::move(settings)) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine.Context(), "user-content-manager",
                                         content, nullptr));
    g_object_unref(content);
    g_object_ref_sink(view_);

    WebKitSettings* pageSettings = webkit_web_view_get_settings(view_);
    webkit_settings_set_javascript_can_open_windows_automatically(pageSettings, FALSE);
    webkit_settings_set_enable_developer_extras(pageSettings, FALSE);
    if (engine.RendererInUse() == WebKitEngine::Renderer::Software)
        webkit_settings_set_hardware_acceleration_policy(pageSettings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // Connected before registering, so no message arrives without a handler.
    // Both handlers are in the shell's world only: no page script sees them.
    g_signal_connect(content, (std::string("script-message-received::") + kMessageHandler).c_str(),
                     G_CALLBACK(Signals::message), this);
    g_signal_connect(content, (std::string("script-message-received::") + detail::kRefusedHandler).c_str(),
                     G_CALLBACK(Signals::refused), this);
    webkit_user_content_manager_register_script_message_handler_in_world(content, kMessageHandler,
                                                                         detail::kBridgeWorld);
    webkit_user_content_manager_register_script_message_handler_in_world(content, detail::kRefusedHandler,
                                                                         detail::kBridgeWorld);
    addBridgeScripts(content, settings_.trustedOrigin);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(Signals::decidePolicy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(Signals::loadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(Signals::loadFailed), this);
    g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(Signals::tlsFailed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Signals::terminated), this);

    stage_->Place(GTK_WIDGET(view_), margins_);
    gtk_widget_set_visible(GTK_WIDGET(view_), FALSE);
}

WebKitWebViewBackend::~WebKitWebViewBackend() {
    // A script still running is over for whoever waits on it.
    for (auto& weak : pending_)
        if (auto done = weak.lock(); done && *done) {
            const ScriptDone call = std::move(*done);
            *done = nullptr;
            call(std::string("the page went away"));
        }
    for (auto& weak : paintPending_)
        if (auto done = weak.lock(); done && *done) {
            const PictureDone call = std::move(*done);
            *done = nullptr;
            call(nullptr, std::string("the page went away"));
        }
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
    g_signal_handlers_disconnect_by_data(view_, this);
    stage_->Remove(GTK_WIDGET(view_));
    gtk_widget_destroy(GTK_WIDGET(view_));
    g_object_unref(view_);
}

bool WebKitWebViewBackend::allowByDeploymentCa(::WebKitWebView* view, const std::string& uri,
                                               GTlsCertificate* certificate) {
    if (settings_.caFile.empty() || !certificate) return false;
    const auto origin = WebOrigin::Of(uri);
    if (!origin || !(*origin == settings_.trustedOrigin)) return false;
    GError* error = nullptr;
    GTlsCertificate* ca = g_tls_certificate_new_from_file(settings_.caFile.c_str(), &error);
    if (!ca) {
        Log::Warning("WebKitWebView: the CA file " + settings_.caFile.string() + " cannot be used: " +
                     (error ? error->message : "unknown error"));
        if (error) g_error_free(error);
        return false;
    }
    GSocketConnectable* identity = g_network_address_new(origin->Host().c_str(), origin->Port());
    const GTlsCertificateFlags problems = g_tls_certificate_verify(certificate, identity, ca);
    g_object_unref(identity);
    g_object_unref(ca);
    if (problems != 0) return false;
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), certificate,
                                                      origin->Host().c_str());
    // The engine ends the failed load once this handler returns (a finish
    // with no page): that end belongs to the refused attempt, not to the
    // page, which the load started here shows.
    certificateRetry_ = true;
    webkit_web_view_load_uri(view, uri.c_str());
    return true;
}

void WebKitWebViewBackend::Attach(PostSink sink) { sink_ = std::move(sink); }

void WebKitWebViewBackend::Configure(const WebViewOptions& options) {
    GdkRGBA background{1, 1, 1, 1};
    if (options.background == WebViewOptions::Background::Transparent) background.alpha = 0;
    webkit_web_view_set_background_color(view_, &background);
    if (!options.userAgent.empty())
        webkit_settings_set_user_agent(webkit_web_view_get_settings(view_), options.userAgent.c_str());
    WebViewCall call;
    call.kind = WebViewCall::Kind::Configure;
    call.options = options;
    record(std::move(call));
}

void WebKitWebViewBackend::Load(const std::string& url) {
    // Both are set before the engine is asked: a script run right after Load() then waits for the
    // new page instead of running in the old one, and the commit of this URL is not recorded as
    // the page's own navigation.
    expected_ = url;
    loading_ = true;
    webkit_web_view_load_uri(view_, url.c_str());
    record({WebViewCall::Kind::Load, url, {}, {}});
}

void WebKitWebViewBackend::SetVisibility(Visibility visibility) {
    const bool shown = visibility == Visibility::Shown;
    gtk_widget_set_visible(GTK_WIDGET(view_), shown);
    record({shown ? WebViewCall::Kind::Show : WebViewCall::Kind::Hide, {}, {}, {}});
}

void WebKitWebViewBackend::SetMargins(const WebViewMargins& margins) {
    margins_ = margins;
    stage_->Place(GTK_WIDGET(view_), margins_);
    WebViewCall call;
    call.kind = WebViewCall::Kind::Margins;
    call.margins = margins;
    record(std::move(call));
}

void WebKitWebViewBackend::GoBack() {
    std::string url = CurrentUrl().value_or("");
    if (webkit_web_view_can_go_back(view_)) {
        // The target's URL is read from the history before moving, because the move is
        // asynchronous and CurrentUrl() may still name the page being left. With history A, B and
        // B shown, Back is recorded with A; at the start of the history the current URL is
        // recorded.
        auto* item = webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(view_));
        if (item) url = webkit_back_forward_list_item_get_uri(item);
        expected_ = url;
        webkit_web_view_go_back(view_);
    }
    record({WebViewCall::Kind::Back, url, {}, {}});
}

void WebKitWebViewBackend::GoForward() {
    std::string url = CurrentUrl().value_or("");
    if (webkit_web_view_can_go_forward(view_)) {
        auto* item = webkit_back_forward_list_get_forward_item(webkit_web_view_get_back_forward_list(view_));
        if (item) url = webkit_back_forward_list_item_get_uri(item);
        // As in GoBack(), the commit of this URL is the shell's doing, so onCommitted() must not
        // record a PageNavigation.
        expected_ = url;
        webkit_web_view_go_forward(view_);
    }
    record({WebViewCall::Kind::Forward, url, {}, {}});
}

bool WebKitWebViewBackend::CanGoBack() const { return webkit_web_view_can_go_back(view_); }

void WebKitWebViewBackend::RunJavaScript(const std::string& script, ScriptDone done) {
    // The callback is owned first by waiting_, if the script has to wait, then by the evaluation;
    // pending_ only watches it, so an entry expires when its script is finished. The erase below
    // drops such entries, or the list would grow with each script.
    auto shared = std::make_shared<ScriptDone>(std::move(done));
    std::erase_if(pending_, [](const std::weak_ptr<ScriptDone>& weak) { return weak.expired(); });
    pending_.push_back(shared);
    if (loading_) {
        waiting_.emplace_back(script, std::move(shared));
        return;
    }
    evaluate(script, std::move(shared));
}

void WebKitWebViewBackend::evaluate(const std::string& script, std::shared_ptr<ScriptDone> done) {
    // Owned by the engine's callback from here on: scriptFinished() deletes it, for failed
    // evaluations as well.
    auto* pending = new Signals::Script{std::move(done)};
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        "mirlo-script", nullptr, &Signals::scriptFinished, pending);
}

void WebKitWebViewBackend::PaintVisible(PictureDone done) {
    auto shared = std::make_shared<PictureDone>(std::move(done));
    std::erase_if(paintPending_, [](const std::weak_ptr<PictureDone>& weak) { return weak.expired(); });
    paintPending_.push_back(shared);
    if (loading_) {
        paintWaiting_.push_back(std::move(shared));
        return;
    }
    paint(std::move(shared));
}

void WebKitWebViewBackend::paint(std::shared_ptr<PictureDone> done) {
    // The engine lays the page out and paints it for the picture, whatever it has shown on the screen yet.
    auto* pending = new Signals::Picture{std::move(done)};
    webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 &Signals::pictureFinished, pending);
}

bool WebKitWebViewBackend::IsShown() const { return gtk_widget_get_visible(GTK_WIDGET(view_)); }

std::optional<std::string> WebKitWebViewBackend::CurrentUrl() const {
    const char* uri = webkit_web_view_get_uri(view_);
    if (!uri || !*uri) return std::nullopt;
    return std::string(uri);
}

void WebKitWebViewBackend::record(WebViewCall call) {
    if (callListener_) callListener_(call);
}

void WebKitWebViewBackend::showErrorPage(const std::string& failedUrl, const std::string& reason) {
    // Set before the load below, so that onFinished() can tell the end of the failed load from
    // that of the error page.
    errorPagePending_ = true;
    // Shown under the failed page's address, so the retry (a link to it) and
    // the history stay with that page.
    webkit_web_view_load_alternate_html(view_, detail::ErrorPageHtml(failedUrl, reason).c_str(), failedUrl.c_str(),
                                        nullptr);
}

void WebKitWebViewBackend::onCommitted() {
    const std::string uri = CurrentUrl().value_or("");
    if (errorPagePending_) {
        // This is the error page's own commit: the state moves on for onFinished(), and no
        // navigation is recorded.
        errorPagePending_ = false;
        errorPageCommitted_ = true;
        return;
    }
    showsErrorPage_ = false;
    if (expected_ && *expected_ == uri) {
        expected_.reset();
        return;
    }
    expected_.reset();
    // The page went somewhere the shell did not send it: a link, a form, a redirect.
    record({WebViewCall::Kind::PageNavigation, uri, {}, {}});
}

void WebKitWebViewBackend::onFinished() {
    if (std::exchange(certificateRetry_, false)) return;
    const std::string uri = CurrentUrl().value_or("");
    // The failed load itself ends too, before the error page commits.
    if (errorPagePending_) return;
    loadEnded();
    if (errorPageCommitted_) {
        // Until the next commit of a real page (a retry, a new load).
        errorPageCommitted_ = false;
        showsErrorPage_ = true;
        Log::Info("WebKitWebView: error page shown for a page from " + OriginText(uri));
        return;
    }
    lastPage_ = uri;
    if (loadedListener_) loadedListener_(uri);
}

void WebKitWebViewBackend::loadEnded() {
    loading_ = false;
    for (auto& [script, done] : std::exchange(waiting_, {}))
        if (*done) evaluate(script, std::move(done));
    for (auto& done : std::exchange(paintWaiting_, {}))
        if (*done) paint(std::move(done));
}

void WebKitWebViewBackend::onTerminated(const char* reason) {
    Log::Warning(std::string("WebKitWebView: web process terminated (web-process-terminated, reason ") + reason + ")");
    // Prefers the last page that finished loading to one still under way when the process ended.
    // With neither there is nothing to load again.
    const std::string page = lastPage_.value_or(CurrentUrl().value_or(""));
    if (page.empty()) return;
    const Ticks now = clock_->UtcNow();
    const Ticks window = static_cast<Ticks>(settings_.retryWindow.count()) * kTicksPerMillisecond;
    while (!crashes_.empty() && now - crashes_.front() > window) crashes_.pop_front();
    crashes_.push_back(now);
    // With quickRetries at 2, the first two ends within the window load the page again and the
    // third shows the error page. An end older than the window no longer counts; one exactly as
    // old still does.
    if (static_cast<int>(crashes_.size()) > settings_.quickRetries) {
        Log::Error("WebKitWebView: web process terminated " + std::to_string(crashes_.size()) +
                   " times in a row; showing the error page");
        showErrorPage(page, "The page stopped working.");
        return;
    }
    Log::Info("WebKitWebView: loading the page again after the web process ended");
    // Marks the reload as the shell's own, so its commit is not recorded as a PageNavigation.
    expected_ = page;
    webkit_web_view_load_uri(view_, page.c_str());
}

}  // namespace platform
