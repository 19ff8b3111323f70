#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace platform::detail {

// Messages posted by pages, in posting order, waiting for the main thread.
// Any thread may push; the main thread pops.
class PageMessageQueue {
public:
    struct Post {
        std::string pageUrl;
        std::string message;
    };

    void Push(Post post);
    std::optional<Post> Pop();
    std::size_t Size() const;

private:
    mutable std::mutex mutex_;
    std::deque<Post> posts_;
};

}  // namespace platform::detail
