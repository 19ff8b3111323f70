/*
 * Reads, writes and looks up the text index of bundle patches, and derives the URLs that lie
 * beside it. Parse cuts the text into lines and fields and passes each record through Add, so a
 * parsed index obeys the same name, size and duplicate rules as one built in memory. Serialize
 * writes the lines that Parse reads back. The records sit in one ordered map keyed by bundle name
 * and old hash, with no locking here.
 */
#include "platform/bundles/bundle_patch_index.h"

#include <charconv>
#include <limits>
#include <vector>

#include "platform/bundles/bundle_publish_name.h"

namespace platform {

namespace {

constexpr std::string_view kHeader = "velder-patches 1";

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// Decimal digits only, no sign, no leading zero but for "0" itself.
template <typename Number>
std::optional<Number> Decimal(std::string_view text) {
    // Twenty digits are the longest a 64-bit value needs; refusing "007" leaves each number a
    // single spelling.
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Catches values too large for the type: "4294967296" passes the digit check but is out of
    // range for a 32-bit CRC.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t from = 0;
    // Stopping at six is enough for Parse to see that a line has more than its five fields. A
    // doubled or trailing space yields an empty field, so it is not skipped over.
    while (fields.size() < 6) {
        const auto space = line.find(' ', from);
        fields.push_back(line.substr(from, space == std::string_view::npos ? std::string_view::npos : space - from));
        if (space == std::string_view::npos) break;
        from = space + 1;
    }
    return fields;
}

}  // namespace

bool BundlePatchIndex::IsPatchFileName(std::string_view file) {
    const std::string prefix = std::string(kFolder) + "/";
    if (!file.starts_with(prefix) || file.size() > 200) return false;
    const std::string_view name = file.substr(prefix.size());
    if (name.empty() || !IsNameChar(name.front()) || name.front() == '.' || name.front() == '_' ||
        name.front() == '-')
        return false;
    // "/" is not a name character, so the file cannot lie in a subfolder or climb out with "..".
    for (const char c : name)
        if (!IsNameChar(c)) return false;
    return true;
}

std::string BundlePatchIndex::PatchFileFor(const std::string& bundleName, const VersionHash& oldHash) {
    return std::string(kFolder) + "/" + bundleName + "." + oldHash.ToString();
}

std::optional<BundlePatchIndex> BundlePatchIndex::Parse(std::string_view text) {
    if (text.size() > kMaxBytes) return std::nullopt;
    BundlePatchIndex index;
    bool first = true;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // cut short: every line ends
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (first) {
            if (line != kHeader) return std::nullopt;
            first = false;
            continue;
        }
        const auto fields = Fields(line);
        if (fields.size() != 5) return std::nullopt;
        const auto hash = VersionHash::Parse(fields[1]);
        const auto size = Decimal<std::uint64_t>(fields[3]);
        const auto crc = Decimal<std::uint32_t>(fields[4]);
        if (!hash || !size || !crc) return std::nullopt;
        // Add also refuses a repeated key, which makes the whole text invalid instead of letting
        // one line win.
        if (!index.Add(std::string(fields[0]), *hash, BundlePatchRecord{std::string(fields[2]), *size, *crc}))
            return std::nullopt;
    }
    // Empty text never reached the header check; a header alone is a valid index without patches.
    if (first) return std::nullopt;
    return index;
}

std::string BundlePatchIndex::Serialize() const {
    std::string text = std::string(kHeader) + "\n";
    // Map order makes the text independent of the order in which records were added.
    for (const auto& [key, record] : records_) {
        text += key.first + " " + key.second.ToString() + " " + record.file + " " + std::to_string(record.size) + " " +
                std::to_string(record.crc) + "\n";
    }
    return text;
}

bool BundlePatchIndex::Add(const std::string& bundleName, const VersionHash& oldHash, BundlePatchRecord record) {
    if (!IsBundlePublishName(bundleName) || !IsPatchFileName(record.file)) return false;
    // Keeps sizes within a signed 64-bit integer: 9223372036854775808 parses as unsigned but is
    // refused here.
    if (record.size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    // On a repeated key emplace leaves the first record untouched and reports false.
    return records_.emplace(Key{bundleName, oldHash}, std::move(record)).second;
}

// The pointer refers into the map: later Add calls leave it valid, but it must not outlive the
// index.
const BundlePatchRecord* BundlePatchIndex::Find(const std::string& bundleName, const VersionHash& oldHash) const {
    const auto it = records_.find(Key{bundleName, oldHash});
    return it == records_.end() ? nullptr : &it->second;
}

std::optional<std::string> BundlePatchIndexUrlBeside(std::string_view bundleUrl) {
    if (bundleUrl.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    const auto scheme = bundleUrl.find("://");
    const auto slash = bundleUrl.rfind('/');
    if (slash == std::string_view::npos || (scheme != std::string_view::npos && slash < scheme + 3)) return std::nullopt;
    return std::string(bundleUrl.substr(0, slash + 1)) + std::string(BundlePatchIndex::kFileName);
}

std::string BundlePatchUrl(std::string_view indexUrl, std::string_view file) {
    const auto slash = indexUrl.rfind('/');
    return std::string(indexUrl.substr(0, slash == std::string_view::npos ? 0 : slash + 1)) + std::string(file);
}

}  // namespace platform
