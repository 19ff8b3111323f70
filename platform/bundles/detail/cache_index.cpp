/*
 * Turns the bundle cache's index into text and back, and derives the names that key it.
 * SerializeCacheIndex() writes entries, their CRC lines and partial downloads into one text;
 * ParseCacheIndex() and ParseCachePartials() each walk that text with ForEachLine() and pick out
 * their own kind of line. An entry's line does not hold its name: the reader computes it again
 * from URL and hash, and that is how a CRC line finds its entry.
 */
#include "platform/bundles/detail/cache_index.h"

#include <openssl/evp.h>

#include <charconv>

namespace platform::detail {
namespace {

constexpr std::string_view kFirstLine = "velder-bundle-cache 1";
constexpr std::string_view kPartialPrefix = "partial ";
constexpr std::string_view kCrcPrefix = "crc ";

std::optional<std::uint64_t> TakeNumber(std::string_view& text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The space after the number is required and consumed with it: "12 345 " yields 12 and leaves
    // "345 ". On failure, overflow included, `text` stays as it was.
    if (ec != std::errc() || end == text.data() + text.size() || *end != ' ') return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
    return value;
}

std::string LineOf(const CacheIndexEntry& entry) {
    return std::to_string(entry.lastUse) + ' ' + std::to_string(entry.size) + ' ' + entry.hash.ToString() + ' ' +
           entry.url + '\n';
}

// Calls `take` with each whole line after the first; false when the text is not an index.
template <class Take>
bool ForEachLine(std::string_view text, Take take) {
    const auto firstEnd = text.find('\n');
    // The first line must be complete, newline included. A text of that line alone is a valid
    // index without entries, not an absent one.
    if (firstEnd == std::string_view::npos || text.substr(0, firstEnd) != kFirstLine) return false;
    text.remove_prefix(firstEnd + 1);
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) break;  // a torn last line is no entry
        take(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return true;
}

// "<last use> <size> <version hash> <url>"
std::optional<CacheIndexEntry> ParseLine(std::string_view line) {
    CacheIndexEntry entry;
    const auto lastUse = TakeNumber(line);
    const auto size = lastUse ? TakeNumber(line) : std::nullopt;
    // 34 is the least that can be left: 32 hash digits, a space and one byte of URL. `size` is
    // also empty when the last use did not parse.
    if (!size || line.size() < 34 || line[32] != ' ') return std::nullopt;
    const auto hash = VersionHash::Parse(line.substr(0, 32));
    if (!hash) return std::nullopt;
    entry.lastUse = *lastUse;
    entry.size = *size;
    entry.hash = *hash;
    entry.url = std::string(line.substr(33));
    return entry;
}

}  // namespace

std::string CacheEntryName(std::string_view url, const VersionHash& hash) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    std::string key(url);
    key += '\n';
    key += hash.ToString();
    EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string name;
    // 20 digest bytes give a name of 40 hex digits, high half of each byte first: 0xaf becomes
    // "af".
    for (unsigned int i = 0; i < 20 && i < length; ++i) {
        name += kDigits[digest[i] >> 4];
        name += kDigits[digest[i] & 0x0f];
    }
    return name;
}

std::string SerializeCacheIndex(const CacheIndex& index, const CacheIndex& partials) {
    std::string text(kFirstLine);
    text += '\n';
    for (const auto& [name, entry] : index) {
        text += LineOf(entry);
        if (entry.crc) {
            text += kCrcPrefix;
            // `name` must be what CacheEntryName() gives for this entry, or the CRC finds no entry
            // when the text is read back.
            text += name + ' ' + std::to_string(*entry.crc) + '\n';
        }
    }
    for (const auto& [name, partial] : partials) {
        text += kPartialPrefix;
        text += LineOf(partial);
    }
    return text;
}

std::optional<CacheIndex> ParseCacheIndex(std::string_view text) {
    CacheIndex index;
    std::map<std::string, std::uint32_t, std::less<>> crcs;
    const bool isIndex = ForEachLine(text, [&](std::string_view line) {
        if (line.starts_with(kCrcPrefix)) {
            // "crc <entry name> <crc>"
            line.remove_prefix(kCrcPrefix.size());
            const auto space = line.find(' ');
            if (space == std::string_view::npos) return;
            std::uint32_t crc = 0;
            const std::string_view digits = line.substr(space + 1);
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), crc);
            // The digits must reach the end of the line and fit 32 bits, else the line is dropped.
            // Of several CRC lines for one name the last counts.
            if (ec == std::errc() && end == digits.data() + digits.size()) crcs[std::string(line.substr(0, space))] = crc;
            return;
        }
        // A "partial " line ends here too and fails in ParseLine(), as it does not start with a
        // digit. Of two lines with the same URL and hash, emplace keeps the first.
        if (auto entry = ParseLine(line)) index.emplace(CacheEntryName(entry->url, entry->hash), std::move(*entry));
    });
    if (!isIndex) return std::nullopt;
    // Joined only after all lines are read, so a CRC line may stand before or after its entry; one
    // without an entry is ignored.
    for (auto& [name, entry] : index)
        if (const auto it = crcs.find(name); it != crcs.end()) entry.crc = it->second;
    return index;
}

CacheIndex ParseCachePartials(std::string_view text) {
    CacheIndex partials;
    ForEachLine(text, [&](std::string_view line) {
        if (!line.starts_with(kPartialPrefix)) return;
        line.remove_prefix(kPartialPrefix.size());
        if (auto partial = ParseLine(line))
            partials.emplace(CacheEntryName(partial->url, partial->hash), std::move(*partial));
    });
    return partials;
}

}  // namespace platform::detail
