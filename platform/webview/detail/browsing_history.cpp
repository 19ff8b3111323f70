/*
 * Steps an index through one list of URLs, which only a visit changes.
 */
#include "platform/webview/detail/browsing_history.h"

namespace platform::detail {

void BrowsingHistory::Visit(std::string url) {
    // With entries A, B, C and the index on A, visiting D leaves A, D. The check keeps a first
    // visit from adding a blank entry.
    if (!entries_.empty()) entries_.resize(current_ + 1);
    entries_.push_back(std::move(url));
    current_ = entries_.size() - 1;
}

bool BrowsingHistory::Back() {
    if (!CanGoBack()) return false;
    --current_;
    return true;
}

bool BrowsingHistory::Forward() {
    if (!CanGoForward()) return false;
    ++current_;
    return true;
}

std::optional<std::string> BrowsingHistory::Current() const {
    if (entries_.empty()) return std::nullopt;
    return entries_[current_];
}

}  // namespace platform::detail
