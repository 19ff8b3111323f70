#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform_export.h"

namespace platform {

// Request header fields in insertion order: the order in which they are sent.
// Setting a name that is already present (in any case) replaces its value in
// place, so a header keeps the position of its first insertion.
class VELDER_PLATFORM_EXPORT HttpHeaderList {
public:
    using Entry = std::pair<std::string, std::string>;

    HttpHeaderList() = default;
    HttpHeaderList(std::initializer_list<Entry> entries);

    void Set(std::string name, std::string value);
    // The value of `name` (any case), or nullptr when absent.
    const std::string* Find(std::string_view name) const;
    bool Contains(std::string_view name) const { return Find(name) != nullptr; }
    bool Remove(std::string_view name);

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    bool operator==(const HttpHeaderList&) const = default;

private:
    std::vector<Entry> entries_;
};

}  // namespace platform
