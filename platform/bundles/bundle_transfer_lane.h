#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/http/http_client.h"
#include "platform/http/http_request.h"
#include "platform/platform_export.h"

namespace platform {

// Transfers that take turns: of the requests sent through one lane, at
// most `width` at a time are on the network. When one ends, the next one
// waiting is sent from that transfer's done notice, on the network thread,
// without waiting for the thread that queued it. A caller that prepares its next requests while
// the current ones transfer so keeps a fixed number of transfers in flight
// with no gap between them.
//
// Any thread. Requests sent through a lane keep it alive (hold it in a
// shared_ptr); the client and the worker pool given with a request must
// outlive its transfer.
class VELDER_PLATFORM_EXPORT BundleTransferLane : public std::enable_shared_from_this<BundleTransferLane> {
public:
    explicit BundleTransferLane(std::size_t width = 1) : width_(width < 1 ? 1 : width) {}
    BundleTransferLane(const BundleTransferLane&) = delete;
    BundleTransferLane& operator=(const BundleTransferLane&) = delete;

    // Sends `http` through `client` now when fewer than `width` transfers
    // of the lane are on the network, else once a transfer ended and those
    // queued before it went. Its done notice must be one that Wrap() made,
    // and nothing else may send it.
    void Enter(std::shared_ptr<HttpRequest> http, HttpClient& client);
    // Takes out a request that is still waiting: true when it was (it will
    // never be sent); false when it was sent, or is being sent, and then ends
    // as any sent request does.
    bool Withdraw(const std::shared_ptr<HttpRequest>& http);

    // From now on no waiting transfer is sent: those still waiting stay
    // until withdrawn (their requests' Abort or destruction does), so that a
    // caller giving up all of them lets none go out while it drops the others.
    void Close();

    // The done notice of a request sent through the lane: the lane's next
    // transfer is started, then `notice` called.
    std::function<void()> Wrap(std::function<void()> notice);

private:
    struct Waiting {
        std::shared_ptr<HttpRequest> http;
        HttpClient* client = nullptr;
    };
    // The lane's transfer ended: the next one waiting is sent.
    void leave();

    const std::size_t width_;
    std::mutex mutex_;
    std::size_t active_ = 0;  // transfers sent and not yet ended
    bool closed_ = false;
    std::deque<Waiting> waiting_;
};

}  // namespace platform
