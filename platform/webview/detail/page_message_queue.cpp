/*
 * Hands posts over first in, first out, with one mutex held for every access to the deque.
 */
#include "platform/webview/detail/page_message_queue.h"

namespace platform::detail {

void PageMessageQueue::Push(Post post) {
    std::lock_guard lock(mutex_);
    posts_.push_back(std::move(post));
}

std::optional<PageMessageQueue::Post> PageMessageQueue::Pop() {
    std::lock_guard lock(mutex_);
    if (posts_.empty()) return std::nullopt;
    Post post = std::move(posts_.front());
    posts_.pop_front();
    return post;
}

// Another thread may push before the caller uses this count.
std::size_t PageMessageQueue::Size() const {
    std::lock_guard lock(mutex_);
    return posts_.size();
}

}  // namespace platform::detail
