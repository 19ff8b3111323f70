/*
 * Plays a web view in memory: commands change the stored options, margins, visibility and history,
 * and the getters copy that state out under mutex_. A command hands record a step that makes the
 * change and returns the WebViewCall describing it, so state and call come from the same place.
 * Messages travel the other way, from a simulated page or frame to the sink given to Attach;
 * without a sink they are dropped.
 */
#include "platform/webview/headless_web_view.h"

#include "platform/log/log.h"
#include "platform/webview/detail/frame_origin.h"

namespace platform {

void HeadlessWebView::Attach(PostSink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

void HeadlessWebView::Configure(const WebViewOptions& options) {
    record([&] {
        options_ = options;
        return WebViewCall{WebViewCall::Kind::Configure, {}, {}, options};
    });
}

void HeadlessWebView::Load(const std::string& url) {
    record([&] {
        history_.Visit(url);
        return WebViewCall{WebViewCall::Kind::Load, url, {}, {}};
    });
}

void HeadlessWebView::SetVisibility(Visibility visibility) {
    record([&] {
        visibility_ = visibility;
        return WebViewCall{
            visibility == Visibility::Shown ? WebViewCall::Kind::Show : WebViewCall::Kind::Hide, {}, {}, {}};
    });
}

void HeadlessWebView::SetMargins(const WebViewMargins& margins) {
    record([&] {
        margins_ = margins;
        return WebViewCall{WebViewCall::Kind::Margins, {}, margins, {}};
    });
}

// A step at the oldest entry moves nothing but still yields a Back call. With pages A and B
// visited, the first GoBack reports A and a second one reports A again; before any visit the URL
// is empty.
void HeadlessWebView::GoBack() {
    record([&] {
        history_.Back();
        return WebViewCall{WebViewCall::Kind::Back, history_.Current().value_or(""), {}, {}};
    });
}

void HeadlessWebView::GoForward() {
    record([&] {
        history_.Forward();
        return WebViewCall{WebViewCall::Kind::Forward, history_.Current().value_or(""), {}, {}};
    });
}

bool HeadlessWebView::CanGoBack() const {
    std::lock_guard lock(mutex_);
    return history_.CanGoBack();
}

void HeadlessWebView::PostFromPage(std::string message) {
    PostSink sink;
    std::string pageUrl;
    {
        // Sink and URL are copied under one lock, so the message goes out with the page current at
        // that moment. The sink runs after the lock is released, so it can call back into this
        // view.
        std::lock_guard lock(mutex_);
        sink = sink_;
        pageUrl = history_.Current().value_or("");
    }
    if (sink) sink(std::move(pageUrl), std::move(message));
}

// The caller names the page, so the URL need not be the history's current entry.
void HeadlessWebView::PostFromPageAt(std::string pageUrl, std::string message) {
    PostSink sink;
    {
        std::lock_guard lock(mutex_);
        sink = sink_;
    }
    if (sink) sink(std::move(pageUrl), std::move(message));
}

void HeadlessWebView::PostFromFrame(const PageFrame& frame, std::string message) {
    PostSink sink;
    std::string pageUrl;
    {
        std::lock_guard lock(mutex_);
        sink = sink_;
        pageUrl = history_.Current().value_or("");
    }
    // A refused message is only logged, by origin. One that passes reaches the sink under the
    // page's URL, not the frame's, so the sink can't tell the two apart.
    if (!detail::FrameMayPostAsPage(frame, pageUrl)) {
        const auto origin = detail::FrameOrigin(frame, pageUrl);
        Log::Warning("HeadlessWebView: page message refused, from a frame of origin " +
                     (origin ? origin->ToString() : std::string("null")));
        return;
    }
    if (sink) sink(std::move(pageUrl), std::move(message));
}

// Moves the history as Load does, but under its own kind, which keeps it out of LoadedUrls().
void HeadlessWebView::NavigateByPage(std::string url) {
    record([&] {
        history_.Visit(url);
        return WebViewCall{WebViewCall::Kind::PageNavigation, url, {}, {}};
    });
}

std::optional<std::string> HeadlessWebView::CurrentUrl() const {
    std::lock_guard lock(mutex_);
    return history_.Current();
}

std::vector<std::string> HeadlessWebView::History() const {
    std::lock_guard lock(mutex_);
    return history_.Entries();
}

// Locks separately from History(), so a navigation between the two calls can leave the index
// pointing into a newer list.
std::size_t HeadlessWebView::HistoryIndex() const {
    std::lock_guard lock(mutex_);
    return history_.CurrentIndex();
}

bool HeadlessWebView::CanGoForward() const {
    std::lock_guard lock(mutex_);
    return history_.CanGoForward();
}

// Filters the calls by kind, so a URL loaded twice is listed twice and steps back or forward add
// nothing.
std::vector<std::string> HeadlessWebView::LoadedUrls() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> urls;
    for (const auto& call : calls_)
        if (call.kind == WebViewCall::Kind::Load) urls.push_back(call.url);
    return urls;
}

std::vector<WebViewCall> HeadlessWebView::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

HeadlessWebView::Visibility HeadlessWebView::CurrentVisibility() const {
    std::lock_guard lock(mutex_);
    return visibility_;
}

WebViewMargins HeadlessWebView::CurrentMargins() const {
    std::lock_guard lock(mutex_);
    return margins_;
}

WebViewOptions HeadlessWebView::CurrentOptions() const {
    std::lock_guard lock(mutex_);
    return options_;
}

void HeadlessWebView::SetCallListener(CallListener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

}  // namespace platform
