#include "platform/webview/native_web_view.h"

#include "platform/log/log.h"
#include "platform/webview/detail/page_message_queue.h"

namespace platform {

NativeWebView::NativeWebView(SceneObject& owner, std::unique_ptr<WebViewBackend> backend, WebOrigin trustedOrigin)
    : Component(owner),
      backend_(std::move(backend)),
      trustedOrigin_(std::move(trustedOrigin)),
      queue_(std::make_shared<detail::PageMessageQueue>()) {
    // The sink holds the queue, not this component: a page thread that posts
    // while the component goes away still has somewhere to post to.
    backend_->Attach([queue = queue_](std::string pageUrl, std::string message) {
        queue->Push({std::move(pageUrl), std::move(message)});
    });
}

NativeWebView::~NativeWebView() = default;

void NativeWebView::Init(MessageCallback onMessage, WebViewOptions options) {
    onMessage_ = std::move(onMessage);
    backend_->Configure(options);
}

void NativeWebView::LoadURL(const std::string& url) { backend_->Load(url); }

void NativeWebView::SetVisibility(Visibility visibility) { backend_->SetVisibility(visibility); }

void NativeWebView::SetMargins(int left, int top, int right, int bottom) {
    backend_->SetMargins({left, top, right, bottom});
}

void NativeWebView::GoBack() { backend_->GoBack(); }

void NativeWebView::GoForward() { backend_->GoForward(); }

bool NativeWebView::CanGoBack() const { return backend_->CanGoBack(); }

void NativeWebView::Update() {
    backend_->Pump();
    DeliverPosted();
}

std::size_t NativeWebView::PostedCount() const { return queue_->Size(); }

void NativeWebView::DeliverPosted() {
    // Only what was queued before this delivery began: a handler that makes
    // a page post again sees that message in the next frame.
    for (std::size_t pending = queue_->Size(); pending > 0; --pending) {
        auto post = queue_->Pop();
        if (!post) break;
        deliver(post->pageUrl, post->message);
    }
}

void NativeWebView::deliver(const std::string& pageUrl, const std::string& message) {
    const auto origin = WebOrigin::Of(pageUrl);
    if (!origin || *origin != trustedOrigin_) {
        Log::Warning("NativeWebView: page message dropped, untrusted origin " + OriginText(pageUrl));
        return;
    }
    if (!onMessage_) {
        Log::Warning("NativeWebView: page message dropped, no message callback");
        return;
    }
    // A copy: the handler may call Init() and replace the callback it runs in.
    const MessageCallback handler = onMessage_;
    handler(message);
}

}  // namespace platform
