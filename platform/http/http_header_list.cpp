/*
 * Keeps the fields in a vector and looks names up by a linear scan that ignores ASCII case.
 * Insertion goes through Set, so a name occurs at most once and Find and Remove can stop at the
 * first match.
 */
#include "platform/http/http_header_list.h"

#include <algorithm>

#include "platform/http/http_header_map.h"

namespace platform {

HttpHeaderList::HttpHeaderList(std::initializer_list<Entry> entries) {
    // Repeated names collapse: {"A","1"}, {"B","2"}, {"a","3"} leaves A with "3", then B with "2".
    for (const auto& [name, value] : entries) Set(name, value);
}

void HttpHeaderList::Set(std::string name, std::string value) {
    for (auto& entry : entries_) {
        if (EqualsIgnoreCase(entry.first, name)) {
            entry.second = std::move(value);
            return;
        }
    }
    entries_.emplace_back(std::move(name), std::move(value));
}

// The pointer leads into the vector, so a later Set or Remove can invalidate it.
const std::string* HttpHeaderList::Find(std::string_view name) const {
    for (const auto& entry : entries_) {
        if (EqualsIgnoreCase(entry.first, name)) return &entry.second;
    }
    return nullptr;
}

bool HttpHeaderList::Remove(std::string_view name) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& entry) { return EqualsIgnoreCase(entry.first, name); });
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
}

}  // namespace platform
