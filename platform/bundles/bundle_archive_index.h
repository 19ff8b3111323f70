#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/bundles/bundle_asset_coding.h"
#include "platform/bundles/bundle_assets.h"
#include "platform/platform_export.h"

namespace platform {

// The validated table of a bundle archive (format: bundle_archive_format.md).
// A table is only ever built by the parser below, which checks every rule of
// the format, so whoever holds one may read any entry's bytes without further
// checks.
class VELDER_PLATFORM_EXPORT BundleArchiveIndex {
public:
    struct Entry {
        std::string name;
        BundleAssetType type;
        std::uint64_t offset;
        std::uint64_t size;  // bytes in the file
        BundleAssetCoding coding = BundleAssetCoding::Stored;
        std::uint64_t contentSize = 0;             // bytes once decoded
        std::optional<std::uint32_t> contentCrc;  // CRC-32 of the decoded bytes (version 2)
    };

    static constexpr std::size_t kHeaderSize = 24;
    static constexpr std::uint32_t kFirstFormatVersion = 1;
    static constexpr std::uint32_t kCompressedFormatVersion = 2;
    static constexpr std::uint32_t kMaxAssets = 65536;
    static constexpr std::uint64_t kMaxTableBytes = 64ull << 20;
    static constexpr std::size_t kMaxNameBytes = 1024;
    // Bounds on what one compressed asset may cost once loaded: its decoded
    // size, and that size against its size in the file.
    static constexpr std::uint64_t kMaxContentBytes = 1ull << 30;
    static constexpr std::uint64_t kMaxExpansion = 1024;

    struct Failure {
        std::string reason;
    };
    using Result = std::variant<BundleArchiveIndex, Failure>;

    // The table size a header announces, after checking the header against
    // the file's size; a failure says why the file is no archive.
    static std::variant<std::uint64_t, Failure> ParseHeader(std::span<const std::uint8_t> header,
                                                            std::uint64_t fileSize);
    // Parses and validates header and table (the file's first kHeaderSize +
    // table size bytes) of a file of `fileSize` bytes.
    static Result Parse(std::span<const std::uint8_t> headerAndTable, std::uint64_t fileSize);
    // The same for an archive held whole in memory.
    static Result ParseWhole(std::span<const std::uint8_t> archive) { return Parse(archive, archive.size()); }

    std::uint32_t FormatVersion() const { return formatVersion_; }
    const std::vector<Entry>& Entries() const { return entries_; }
    const Entry* Find(const std::string& name) const;

private:
    std::uint32_t formatVersion_ = kFirstFormatVersion;
    std::vector<Entry> entries_;
    std::map<std::string, std::size_t, std::less<>> byName_;
};

// Whether a text may name an asset: 1 to kMaxNameBytes bytes of valid UTF-8
// without control characters.
VELDER_PLATFORM_EXPORT bool IsValidBundleAssetName(std::string_view name);

}  // namespace platform
