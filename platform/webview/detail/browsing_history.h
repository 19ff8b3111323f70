#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace platform::detail {

// A browser's session history: the pages visited and where in them the
// view stands. Visiting a page drops the pages ahead of the current one.
class BrowsingHistory {
public:
    void Visit(std::string url);
    // False (and nothing moves) at either end.
    bool Back();
    bool Forward();
    bool CanGoBack() const { return current_ > 0; }
    bool CanGoForward() const { return current_ + 1 < entries_.size(); }

    std::optional<std::string> Current() const;
    const std::vector<std::string>& Entries() const { return entries_; }
    // Index of the current entry; meaningless while Entries() is empty.
    std::size_t CurrentIndex() const { return current_; }

private:
    std::vector<std::string> entries_;
    std::size_t current_ = 0;
};

}  // namespace platform::detail
