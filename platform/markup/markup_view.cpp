/*
 * Fetches a page over HTTP and shows it as child objects of the view, filling in pictures
 * afterwards. Load starts a fetch task that polls its request frame by frame; the outcome goes,
 * through the response delegate if there is one, to onPage, onPageFailed or onImage. onPage turns
 * parsed blocks into nodes, then queues the pictures, which use the same fetch task. nodes_ and
 * imageSizes_ run in parallel, and one index names a picture from queue to decoding. generation_
 * ties tasks and continuations to one Load, so results for a replaced page are dropped.
 */
#include "platform/markup/markup_view.h"

#include <algorithm>
#include <string_view>

#include "platform/device/guid.h"
#include "platform/engine/engine.h"
#include "platform/http/http_client.h"
#include "platform/log/log.h"
#include "platform/markup/detail/image_decoder.h"
#include "platform/markup/detail/url_resolution.h"
#include "platform/markup/markup_node.h"
#include "platform/markup/markup_parser.h"
#include "platform/markup/markup_view_events.h"
#include "platform/ui/image.h"
#include "platform/ui/layout_rect.h"
#include "platform/ui/text_label.h"
#include "platform/webview/web_origin.h"

namespace platform::markup {

namespace {

constexpr int kTimeoutCode = 408;
constexpr std::string_view kTimeoutMessage = "timeout. sec:";
constexpr std::string_view kCodeErrorPrefix = "httpResponseCodeError:";
constexpr std::string_view kErrorText = "This page could not be shown.";

// The shortest text of a number of seconds: 10 -> "10", 0.5 -> "0.5".
std::string SecondsText(double seconds) {
    // std::to_string writes six decimals: 0.5 gives "0.500000", stripped to "0.5", and 10 gives
    // "10.000000", stripped to "10." and then "10".
    std::string text = std::to_string(seconds);
    // Without a decimal point the zeros are part of the number, and stripping them would turn "10"
    // into "1".
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return text;
}

// Aborts a transfer that its task gave up on (the view went away mid-request).
struct AbortOnExit {
    std::shared_ptr<HttpRequest> request;
    ~AbortOnExit() {
        if (request && !request->IsDone()) request->Abort();
    }
};

bool IsSuccess(int code) { return code >= 200 && code <= 299; }

std::string NodeName(BlockKind kind, MarkupNode::Look look, std::size_t index) {
    return std::string(MarkupNode::KindName(kind, look)) + "#" + std::to_string(index);
}

}  // namespace

MarkupView::MarkupView(SceneObject& owner, HttpClient& http, SceneObject& eventReceiver, MarkupDelegates delegates,
                       MarkupViewSettings settings)
    : Component(owner), http_(&http), eventReceiver_(&eventReceiver), delegates_(std::move(delegates)),
      settings_(settings) {
    // The height at construction becomes the least height relayout gives the view; without a
    // LayoutRect on the owner by now it stays 0.
    if (const auto* rect = owner.GetComponent<LayoutRect>()) viewHeight_ = rect->Size().y;
}

MarkupView::~MarkupView() = default;

// Looked up afresh for each event, so the receiver component may be added or replaced after the
// view is built. The first match wins; null means nobody listens.
MarkupViewEvents* MarkupView::receiver() const {
    for (const auto& component : eventReceiver_->Components())
        if (auto* events = dynamic_cast<MarkupViewEvents*>(component.get())) return events;
    return nullptr;
}

void MarkupView::Load(std::string url) {
    clearNodes();
    url_ = std::move(url);
    state_ = State::Loading;
    // From here on, tasks and continuations of the previous page fail their generation check. They
    // no longer touch the counters, which is why these can simply restart at zero.
    ++generation_;
    pendingImages_ = 0;
    activeImageFetches_ = 0;
    waitingImages_.clear();
    decodedPixels_ = 0;
    auto task = fetch(url_, generation_, std::nullopt);
    StartFrameTask(std::move(task));
}

void MarkupView::FollowLink(const MarkupNode& link) {
    const std::string& target = link.Block().url;
    const auto here = WebOrigin::Of(url_);
    const auto there = WebOrigin::Of(target);
    if (detail::IsWebUrl(target) && here && there && *here == *there) {
        // Load takes its argument by value, so the address is copied before clearNodes destroys
        // the node that `target` refers into.
        Load(target);
        return;
    }
    if (auto* events = receiver()) events->OnMarkupLinkOutside(Owner(), target);
}

// Parameters are taken by value because the coroutine lives on across frames, after the caller's
// strings are gone.
FrameTask MarkupView::fetch(std::string url, int generation, std::optional<std::size_t> image) {
    const std::string connectionId = NewGuid();
    HttpHeaderList header;
    // Origins compared as a whole (scheme, host, port), never as text: what
    // the delegate adds is meant for the header origin alone.
    const bool headerOrigin = settings_.headerOrigin && WebOrigin::Of(url) == settings_.headerOrigin;
    if (delegates_.requestHeader && headerOrigin)
        header = delegates_.requestHeader("GET", url, HttpHeaderList{}, MarkupBytes{});
    auto request = std::make_shared<HttpRequest>(HttpMethod::Get, url);
    for (const auto& [name, value] : header) request->AddHeader(name, value);
    request->SetMaxResponseBytes(image ? settings_.maxImageBytes : kMaxPageBytes);
    const AbortOnExit abortOnExit{request};
    http_->Send(request);

    const Clock& clock = Owner().GetEngine().GetClock();
    const Ticks limit = clock.UtcNow() + SecondsToTicks(settings_.timeoutSec);
    int code = 0;
    std::optional<HttpHeaderMap> responseHeader;
    MarkupBytes body;
    std::string reason;
    for (;;) {
        // Completion is checked before the time limit, so an answer found done on the frame that
        // passes the limit still counts.
        if (request->IsDone()) {
            code = request->StatusCode();
            responseHeader = request->TakeResponseHeaders();
            body = request->TakeBody();
            if (request->IsNetworkError()) {
                // A body cut short (or cut off at its limit) after a 2xx
                // status is a network failure, not an answer of that status.
                if (IsSuccess(code)) code = 0;
                reason = request->ErrorText();
                body.clear();
            } else if (!IsSuccess(code)) {
                // The server's error body goes into the reason text and also stays in `body`, so a
                // response delegate sees both.
                reason = std::string(kCodeErrorPrefix) + std::string(body.begin(), body.end());
            }
            break;
        }
        // Another page took this one's place: its transfers are dropped.
        if (generation != generation_) co_return;
        if (clock.UtcNow() > limit) {
            request->Abort();
            code = kTimeoutCode;
            reason = std::string(kTimeoutMessage) + SecondsText(settings_.timeoutSec);
            break;
        }
        co_yield NextFrame{};
    }
    // Past here the request's results are read only when it was done; a
    // transfer given up on may still be finishing on the network thread.

    // The continuations may run later than this task; they find out whether
    // the view, and the page they belong to, are still there.
    std::weak_ptr<int> alive = alive_;
    ResponseSucceeded succeeded = [this, alive, generation, image](const std::string&, const MarkupBytes& data) {
        // The order matters: generation_ is a member of the view and may be read only once the
        // view is known to be alive.
        if (alive.expired() || generation != generation_) return;
        if (image)
            onImage(*image, &data);
        else
            onPage(data);
    };
    // For a picture the code and reason are dropped; the null body alone makes onImage show the
    // placeholder.
    ResponseFailed failed = [this, alive, generation, image](const std::string&, int failedCode, const std::string& why) {
        if (alive.expired() || generation != generation_) return;
        if (image)
            onImage(*image, nullptr);
        else
            onPageFailed(failedCode, why);
    };
    try {
        if (delegates_.responseHandling) {
            delegates_.responseHandling(connectionId, responseHeader, code, body, reason, std::move(succeeded),
                                        std::move(failed));
        } else if (code != kTimeoutCode && IsSuccess(code) && reason.empty()) {
            succeeded(connectionId, body);
        } else {
            failed(connectionId, code, reason);
        }
    } catch (...) {
        // The next picture still gets its turn.
        if (image && !alive.expired()) imageFetchEnded(generation);
        throw;
    }
    // The slot is freed once the delegate returns, even if it answers later. activeImageFetches_
    // therefore counts running fetches, while pendingImages_ counts pictures without an outcome.
    if (image && !alive.expired()) imageFetchEnded(generation);
}

void MarkupView::onPage(const MarkupBytes& body) {
    // Checked again here although the transfer has the same limit, because a response delegate may
    // pass on bytes other than those received.
    if (body.size() > kMaxPageBytes) {
        onPageFailed(0, "the page is larger than " + std::to_string(kMaxPageBytes) + " bytes.");
        return;
    }
    const std::string_view html(reinterpret_cast<const char*>(body.data()), body.size());
    MarkupDocument document = ParseMarkup(html, url_);
    for (MarkupBlock& block : document.blocks) {
        // Both flags are worked out before the call below, since its arguments have no fixed order
        // and the block may already be moved from.
        const bool isImage = block.kind == BlockKind::Image;
        const bool fetchable = isImage && detail::IsWebUrl(block.url);
        addNode(std::move(block), !isImage ? MarkupNode::Look::Block
                                  : fetchable ? MarkupNode::Look::ImageLoading
                                              : MarkupNode::Look::ImagePlaceholder);
    }
    relayout();
    state_ = State::Shown;
    if (auto* events = receiver()) events->OnMarkupPageShown(Owner(), url_);

    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        const auto* node = nodes_[i]->GetComponent<MarkupNode>();
        if (node->GetLook() != MarkupNode::Look::ImageLoading) continue;
        ++pendingImages_;
        waitingImages_.push_back(i);
    }
    startImageFetches();
}

void MarkupView::startImageFetches() {
    // A limit of zero or less counts as one, or the queue would never move. With a limit of 4 and
    // six pictures, four start now and two wait for imageFetchEnded.
    while (activeImageFetches_ < std::max(settings_.maxImageFetches, 1) && !waitingImages_.empty()) {
        const std::size_t index = waitingImages_.front();
        waitingImages_.pop_front();
        ++activeImageFetches_;
        auto task = fetch(nodes_.at(index)->GetComponent<MarkupNode>()->Block().url, generation_, index);
        StartFrameTask(std::move(task));
    }
}

void MarkupView::imageFetchEnded(int generation) {
    if (generation != generation_) return;
    --activeImageFetches_;
    startImageFetches();
}

void MarkupView::onPageFailed(int code, const std::string& reason) {
    state_ = State::Failed;
    // The log gets the code and the origin; the full address and the reason go to the receiver.
    Log::Warning("MarkupView: the page could not be shown. code:" + std::to_string(code) + " origin:" +
                 OriginText(url_));
    MarkupBlock error;
    error.text = kErrorText;
    addNode(std::move(error), MarkupNode::Look::ErrorText);
    relayout();
    if (auto* events = receiver()) events->OnMarkupPageFailed(Owner(), url_, code, reason);
}

// Expects one call per picture, whatever the outcome, since each call takes one off
// pendingImages_. A null body means the fetch failed.
void MarkupView::onImage(std::size_t index, const MarkupBytes* body) {
    --pendingImages_;
    SceneObject& object = *nodes_.at(index);
    auto& node = *object.GetComponent<MarkupNode>();
    std::optional<Bitmap> bitmap;
    // What is left of the page's pixel budget; a larger picture is refused
    // from its header, before its pixels take any memory.
    const std::uint64_t pixelsLeft = settings_.maxPixels > decodedPixels_ ? settings_.maxPixels - decodedPixels_ : 0;
    if (body) bitmap = detail::DecodeImage(*body, pixelsLeft);
    if (!bitmap) {
        // No relayout is needed: layout depends on the block and the image size, and neither has
        // changed. The label keeps its alt text.
        node.SetLook(MarkupNode::Look::ImagePlaceholder);
        return;
    }
    decodedPixels_ += static_cast<std::uint64_t>(bitmap->width) * static_cast<std::uint64_t>(bitmap->height);
    // The size is recorded before the bitmap is moved into the sprite, and relayout below reads it
    // from here.
    imageSizes_.at(index) = Vector2{static_cast<float>(bitmap->width), static_cast<float>(bitmap->height)};
    node.SetLook(MarkupNode::Look::Block);
    object.GetComponent<TextLabel>()->SetText({});
    object.AddComponent<Image>(Sprite::Create(node.Block().url, std::move(*bitmap)));
    relayout();
}

void MarkupView::clearNodes() {
    for (SceneObject* node : nodes_) Owner().GetEngine().Destroy(*node);
    nodes_.clear();
    imageSizes_.clear();
}

void MarkupView::addNode(MarkupBlock block, MarkupNode::Look look) {
    SceneObject& object = Owner().GetEngine().CreateObject(NodeName(block.kind, look, nodes_.size()));
    // A picture shows its alt text until (and unless) it arrives.
    std::string shown = block.marker.empty() ? block.text : block.marker + " " + block.text;
    if (block.kind == BlockKind::Image && shown.empty()) shown = "image";
    object.AddComponent<MarkupNode>(std::move(block), look);
    object.AddComponent<LayoutRect>();
    object.AddComponent<TextLabel>(std::move(shown));
    object.SetParent(&Owner(), SceneObject::ParentChange::KeepLocalPosition);
    nodes_.push_back(&object);
    // An empty size keeps imageSizes_ in step with nodes_; onImage fills it in for a decoded
    // picture.
    imageSizes_.emplace_back();
}

void MarkupView::relayout() {
    // The items point at blocks inside the nodes, so they serve this one pass and must not be
    // kept.
    std::vector<LayoutItem> items;
    items.reserve(nodes_.size());
    for (std::size_t i = 0; i < nodes_.size(); ++i)
        items.push_back({&nodes_[i]->GetComponent<MarkupNode>()->Block(), imageSizes_[i]});
    auto* rect = Owner().GetComponent<LayoutRect>();
    const float width = rect ? rect->Size().x : 0;
    const std::vector<Placement> placements = LayOut(items, width, settings_.metrics);
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        nodes_[i]->SetLocalPosition(placements[i].position);
        nodes_[i]->GetComponent<LayoutRect>()->SetSize(placements[i].size);
    }
    // The view grows with its content so that a scroll view can scroll it.
    if (rect) rect->SetSize({width, std::max(viewHeight_, ContentHeight(placements, settings_.metrics))});
}

SceneObject& GenerateSingleView(HttpClient& http, SceneObject& eventReceiver, const std::string& url, Vector2 size,
                                MarkupDelegates delegates, const std::string& viewName, MarkupViewSettings settings) {
    SceneObject& view = eventReceiver.GetEngine().CreateObject(viewName);
    // Added before the MarkupView, whose constructor reads the height from it.
    view.AddComponent<LayoutRect>(size);
    auto& markup = view.AddComponent<MarkupView>(http, eventReceiver, std::move(delegates), settings);
    markup.Load(url);
    return view;
}

}  // namespace platform::markup
