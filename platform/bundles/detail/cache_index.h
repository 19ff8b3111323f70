#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bundles/version_hash.h"

namespace platform::detail {

// The file name stem of a cache entry: a digest of (URL, version hash), so
// any URL maps to a plain, fixed-length name.
std::string CacheEntryName(std::string_view url, const VersionHash& hash);

// One line of the cache's index.
struct CacheIndexEntry {
    std::string url;
    VersionHash hash;
    std::uint64_t size = 0;
    std::uint64_t lastUse = 0;  // larger is more recent
    // The CRC checked when the entry came in; absent for entries of older
    // indexes (and for partial downloads).
    std::optional<std::uint32_t> crc;
};

// The index file: "velder-bundle-cache 1", then one line per entry:
// "<last use> <size> <version hash> <url>", for an entry whose CRC is known
// a line "crc <entry name> <crc>" after it, and one line per kept partial
// download: "partial <last use> <size> <version hash> <url>" (a reader that
// does not know the "crc" and "partial" lines drops them as lines that do not
// parse, so an older reader keeps every entry). Keyed by
// entry name; a partial download has the name of the entry it is to become.
using CacheIndex = std::map<std::string, CacheIndexEntry>;

std::string SerializeCacheIndex(const CacheIndex& index, const CacheIndex& partials = {});
// Absent when the text is not an index; lines that do not parse are dropped.
std::optional<CacheIndex> ParseCacheIndex(std::string_view text);
// The partial-download lines of an index text; empty when it is not an index.
CacheIndex ParseCachePartials(std::string_view text);

}  // namespace platform::detail
