#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform_export.h"
#include "platform/bundles/version_hash.h"

namespace platform {

// The patch index of a published version: which patches lead from a bundle's
// older version to the one in this version's list. It lies beside the list,
// as "_patches.txt", and the patches in "_patches/": names that start with
// "_" are never a bundle's nor a list's (those start with a letter or a
// digit), so neither can take the other's place.
//
// The text: a first line "velder-patches 1", then one line per patch,
// "BUNDLE OLD_HASH FILE SIZE CRC" (single spaces, "\n" after every line):
// the bundle's name, the version hash of the archive the patch applies to,
// the patch's file relative to the version folder ("_patches/NAME"), its
// size and the CRC-32 of its bytes in decimal.
struct VELDER_PLATFORM_EXPORT BundlePatchRecord {
    std::string file;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
};

class VELDER_PLATFORM_EXPORT BundlePatchIndex {
public:
    using Key = std::pair<std::string, VersionHash>;  // bundle name, old version hash

    static constexpr std::string_view kFileName = "_patches.txt";
    static constexpr std::string_view kFolder = "_patches";
    // An index larger than this is no index a tool wrote for a real list.
    static constexpr std::size_t kMaxBytes = 1u << 20;

    // Absent for anything that is not an index as written above: a line out
    // of form, a name that could leave the patch folder, a key given twice.
    static std::optional<BundlePatchIndex> Parse(std::string_view text);
    std::string Serialize() const;

    // False when the record cannot be written (a name or file out of form) or the key is there already.
    bool Add(const std::string& bundleName, const VersionHash& oldHash, BundlePatchRecord record);
    const BundlePatchRecord* Find(const std::string& bundleName, const VersionHash& oldHash) const;
    const std::map<Key, BundlePatchRecord>& Records() const { return records_; }

    // "_patches/<bundle>.<old hash>": where the tool puts a patch.
    static std::string PatchFileFor(const std::string& bundleName, const VersionHash& oldHash);
    // A patch file the index may name: "_patches/" and then letters, digits,
    // ".", "_" and "-", starting with a letter or a digit, at most 200 bytes.
    static bool IsPatchFileName(std::string_view file);

private:
    std::map<Key, BundlePatchRecord> records_;
};

// The URL of the index beside a bundle's: the bundle URL's folder and
// kFileName; absent for a URL without a folder, or with a query or fragment.
VELDER_PLATFORM_EXPORT std::optional<std::string> BundlePatchIndexUrlBeside(std::string_view bundleUrl);
// The URL of `file` (as the index names it) beside the index at `indexUrl`.
VELDER_PLATFORM_EXPORT std::string BundlePatchUrl(std::string_view indexUrl, std::string_view file);

}  // namespace platform
