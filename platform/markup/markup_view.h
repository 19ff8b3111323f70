#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/vector2.h"
#include "platform/markup/markup_delegates.h"
#include "platform/markup/markup_layout.h"
#include "platform/markup/markup_node.h"
#include "platform/markup/markup_view_events.h"
#include "platform/platform_export.h"
#include "platform/webview/web_origin.h"

namespace platform {
class HttpClient;
class SceneObject;
}  // namespace platform

namespace platform::markup {

struct VELDER_PLATFORM_EXPORT MarkupViewSettings {
    // Each request (the page, each picture) gives up after this long on the engine's clock.
    double timeoutSec = 10.0;
    LayoutMetrics metrics;
    // The only origin whose requests are given to the request-header
    // delegate; every other request (a picture or a page of another site)
    // goes out without any of its fields. Absent: no request is.
    std::optional<WebOrigin> headerOrigin;
    // A picture's body may be at most this long; a longer one is cut off
    // while it arrives and shows the placeholder.
    std::size_t maxImageBytes = std::size_t{8} << 20;
    // All pictures a page shows hold at most this many pixels together
    // (four bytes each); a picture past what is left shows the placeholder.
    std::uint64_t maxPixels = std::uint64_t{8} << 20;
    // Pictures fetched at once; the others wait their turn in reading order.
    int maxImageFetches = 4;
};

// A native view of a markup page: the component of the view object that
// fetches the page, builds one child object per block (see MarkupNode), lays
// them out top to bottom within the view's width, then fetches the pictures
// and lays out again as each arrives.
//
// Every request goes through the two delegates: the header delegate decides
// what is sent (asked only for requests to the settings' header origin, so
// the application's credentials never reach another site), the handling
// delegate decides whether an answer is a success (so an application's
// maintenance and authorization rules apply to pages and pictures alike).
// What a page costs is bounded: its body (kMaxPageBytes) and each picture's
// while they arrive, the pixels of all its pictures, and the pictures
// fetched at once. No script of a page runs. A tapped link of the page's
// own origin loads into the same view; any other is handed to the event
// receiver and never loaded.
//
// The event receiver is a component of `eventReceiver` that implements
// MarkupViewEvents; that object must outlive the view (a scroll view that
// holds the view as a descendant does). Main thread only.
class VELDER_PLATFORM_EXPORT MarkupView final : public Component {
public:
    enum class State { Loading, Shown, Failed };

    MarkupView(SceneObject& owner, HttpClient& http, SceneObject& eventReceiver, MarkupDelegates delegates,
               MarkupViewSettings settings = {});
    ~MarkupView() override;

    // Shows the page at `url` instead of what the view shows now.
    void Load(std::string url);
    // What a tap on a link node does.
    void FollowLink(const MarkupNode& link);

    State GetState() const { return state_; }
    const std::string& Url() const { return url_; }
    // The objects built for the current page, in reading order.
    const std::vector<SceneObject*>& Nodes() const { return nodes_; }
    // Pictures of the current page still being fetched or waiting their turn.
    int PendingImages() const { return pendingImages_; }
    // Pictures of the current page being fetched right now.
    int ActiveImageFetches() const { return activeImageFetches_; }

private:
    // Fetches the page (no picture index) or the picture of node `image`.
    FrameTask fetch(std::string url, int generation, std::optional<std::size_t> image);
    void onPage(const MarkupBytes& body);
    void onPageFailed(int code, const std::string& reason);
    void onImage(std::size_t index, const MarkupBytes* body);
    // Starts waiting picture fetches while fewer than the limit run.
    void startImageFetches();
    void imageFetchEnded(int generation);
    void clearNodes();
    void addNode(MarkupBlock block, MarkupNode::Look look);
    void relayout();
    MarkupViewEvents* receiver() const;

    HttpClient* http_;
    SceneObject* eventReceiver_;
    MarkupDelegates delegates_;
    MarkupViewSettings settings_;
    State state_ = State::Loading;
    std::string url_;
    int generation_ = 0;
    int pendingImages_ = 0;
    int activeImageFetches_ = 0;
    std::deque<std::size_t> waitingImages_;  // node indexes, in reading order
    std::uint64_t decodedPixels_ = 0;        // of the current page's pictures
    float viewHeight_ = 0;  // the size it was given; content may make it taller
    std::vector<SceneObject*> nodes_;
    std::vector<std::optional<Vector2>> imageSizes_;
    // Expires with the view: a delegate that answers late finds it gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Builds a view object named `viewName` of the given size at the scene's
// root and starts loading `url` into it; returns the new object.
VELDER_PLATFORM_EXPORT SceneObject& GenerateSingleView(HttpClient& http, SceneObject& eventReceiver, const std::string& url, Vector2 size,
                                MarkupDelegates delegates, const std::string& viewName,
                                MarkupViewSettings settings = {});

}  // namespace platform::markup
