/*
 * Limits how many requests are on the network by handing a slot from each finished transfer to the
 * next. Enter() takes a free slot or queues the request; the notice from Wrap() runs leave(),
 * which sends the oldest waiting request or frees the slot. The mutex guards this state and is
 * released before Send().
 */
#include "platform/bundles/bundle_transfer_lane.h"

#include <algorithm>

namespace platform {

void BundleTransferLane::Enter(std::shared_ptr<HttpRequest> http, HttpClient& client) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (active_ >= width_ || closed_) {
            waiting_.push_back({std::move(http), &client});
            return;
        }
        ++active_;
    }
    client.Send(std::move(http));
}

bool BundleTransferLane::Withdraw(const std::shared_ptr<HttpRequest>& http) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.http == http; });
    if (it == waiting_.end()) return false;
    waiting_.erase(it);
    return true;
}

void BundleTransferLane::leave() {
    Waiting next;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (waiting_.empty() || closed_) {
            --active_;
            return;
        }
        // The slot passes on, so active_ stays unchanged: at width 1 with two waiting, it remains
        // 1 until the last transfer ends.
        next = std::move(waiting_.front());
        waiting_.pop_front();
    }
    // From a done notice on the network thread: the next transfer starts in its next turn.
    next.client->Send(std::move(next.http));
}

void BundleTransferLane::Close() {
    const std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
}

std::function<void()> BundleTransferLane::Wrap(std::function<void()> notice) {
    return [lane = shared_from_this(), notice = std::move(notice)] {
        lane->leave();
        if (notice) notice();
    };
}

}  // namespace platform
