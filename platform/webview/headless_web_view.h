#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform_export.h"
#include "platform/webview/detail/browsing_history.h"
#include "platform/webview/page_frame.h"
#include "platform/webview/web_view_backend.h"
#include "platform/webview/web_view_call.h"

namespace platform {

// A web view without a window: it keeps a real session history (a load or a
// page's own navigation drops the pages ahead; back and forward move within
// it) and records every call, but fetches and renders nothing. Pages are
// played by the test or the headless driver through the hooks below: a
// message "posted by the page" carries the URL of the current page, which is
// what the origin check of NativeWebView looks at. The hooks may be called
// from any thread; the listener runs on the caller's thread, outside any lock.
class VELDER_PLATFORM_EXPORT HeadlessWebView final : public WebViewBackend {
public:
    using CallListener = std::function<void(const WebViewCall& call)>;

    void Attach(PostSink sink) override;
    void Configure(const WebViewOptions& options) override;
    void Load(const std::string& url) override;
    void SetVisibility(Visibility visibility) override;
    void SetMargins(const WebViewMargins& margins) override;
    void GoBack() override;
    void GoForward() override;
    bool CanGoBack() const override;

    // Hooks standing in for the page.
    // Posts as the current page does ("" when no page is loaded yet).
    void PostFromPage(std::string message);
    // Posts as a page at `pageUrl` would, whatever is shown (a frame of another site).
    void PostFromPageAt(std::string pageUrl, std::string message);
    // Posts as a frame of the current page does, under the rule of the real
    // web view: only a frame with the page's own origin and no sandbox posts
    // as the page (with the page's URL); any other is refused here and logged
    // by its origin only ("null" for a sandboxed one).
    void PostFromFrame(const PageFrame& frame, std::string message);
    // The page moves on by itself, like a link or a redirect.
    void NavigateByPage(std::string url);

    // What tests read back.
    std::optional<std::string> CurrentUrl() const;
    std::vector<std::string> History() const;
    std::size_t HistoryIndex() const;
    bool CanGoForward() const;
    std::vector<std::string> LoadedUrls() const;
    std::vector<WebViewCall> Calls() const;
    Visibility CurrentVisibility() const;
    WebViewMargins CurrentMargins() const;
    WebViewOptions CurrentOptions() const;

    // Called after every recorded call, e.g. by the headless driver to print effects.
    void SetCallListener(CallListener listener);

private:
    // Changes the state and records the call under one lock, so calls from
    // several threads are recorded in the order they took effect; the
    // listener then runs outside the lock.
    template <class Change>
    void record(Change change) {
        CallListener listener;
        WebViewCall call;
        {
            std::lock_guard lock(mutex_);
            call = change();
            calls_.push_back(call);
            listener = listener_;
        }
        if (listener) listener(call);
    }

    mutable std::mutex mutex_;
    PostSink sink_;
    detail::BrowsingHistory history_;
    std::vector<WebViewCall> calls_;
    Visibility visibility_ = Visibility::Hidden;
    WebViewMargins margins_;
    WebViewOptions options_;
    CallListener listener_;
};

}  // namespace platform
