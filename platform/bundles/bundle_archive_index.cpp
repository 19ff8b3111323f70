/*
 * Turns the header and entry table of a bundle archive into a list of entries with lookup by name,
 * and refuses the whole input at the first broken rule. Parse first has ParseHeader check the
 * sizes the header announces, then walks the table with two cursors, one in the table and one
 * through the contents the entries describe. It works from the table and the file's size alone:
 * the contents themselves are not read here.
 */
#include "platform/bundles/bundle_archive_index.h"

#include <cstring>

#include "platform/text/utf8_check.h"

namespace platform {
namespace {

constexpr std::uint8_t kMagic[8] = {'V', 'L', 'D', 'B', 'N', 'D', 'L', 0x1a};
// The fixed part of a table entry, by format version.
constexpr std::size_t EntryFixedBytes(std::uint32_t version) { return version == 1 ? 24 : 32; }

// Builds the value from single bytes, low byte first, so the host's byte order and the pointer's
// alignment do not matter: the bytes 0x34 0x12 give 0x1234.
std::uint16_t ReadU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t ReadU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t ReadU64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(ReadU32(p)) | (static_cast<std::uint64_t>(ReadU32(p + 4)) << 32);
}

}  // namespace

bool IsValidBundleAssetName(std::string_view name) {
    if (name.empty() || name.size() > BundleArchiveIndex::kMaxNameBytes || !IsUtf8(name)) return false;
    for (const char c : name) {
        // Where char is signed, the bytes of multi-byte UTF-8 characters (0x80 and up) would be
        // negative without this cast and fail the control character test.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return false;
    }
    return true;
}

std::variant<std::uint64_t, BundleArchiveIndex::Failure> BundleArchiveIndex::ParseHeader(
    std::span<const std::uint8_t> header, std::uint64_t fileSize) {
    // Must come first: the reads below reach up to byte 23 of the span, and fileSize - kHeaderSize
    // would wrap for a shorter file.
    if (header.size() < kHeaderSize || fileSize < kHeaderSize) return Failure{"the file is too short for a bundle archive"};
    if (std::memcmp(header.data(), kMagic, sizeof kMagic) != 0) return Failure{"the file is not a bundle archive"};
    const std::uint32_t version = ReadU32(header.data() + 8);
    if (version != kFirstFormatVersion && version != kCompressedFormatVersion)
        return Failure{"unsupported bundle archive format version " + std::to_string(version)};
    const std::uint32_t count = ReadU32(header.data() + 12);
    if (count > kMaxAssets) return Failure{"the archive announces too many assets: " + std::to_string(count)};
    const std::uint64_t tableBytes = ReadU64(header.data() + 16);
    if (tableBytes > kMaxTableBytes || tableBytes > fileSize - kHeaderSize)
        return Failure{"the asset table runs past the end of the archive"};
    // A name has at least one byte, so three version 1 assets need 3 * (24 + 1) = 75 table bytes.
    // This also ties the count to the table's size before Parse reserves room for that many
    // entries.
    if (tableBytes < static_cast<std::uint64_t>(count) * (EntryFixedBytes(version) + 1))
        return Failure{"the asset table is too short for its assets"};
    return tableBytes;
}

BundleArchiveIndex::Result BundleArchiveIndex::Parse(std::span<const std::uint8_t> headerAndTable,
                                                     std::uint64_t fileSize) {
    auto header = ParseHeader(headerAndTable, fileSize);
    if (auto* failure = std::get_if<Failure>(&header)) return std::move(*failure);
    const std::uint64_t tableBytes = std::get<std::uint64_t>(header);
    if (headerAndTable.size() < kHeaderSize + tableBytes) return Failure{"the asset table is truncated"};
    const std::uint32_t version = ReadU32(headerAndTable.data() + 8);
    const std::uint32_t count = ReadU32(headerAndTable.data() + 12);
    const std::size_t fixedBytes = EntryFixedBytes(version);

    BundleArchiveIndex index;
    index.formatVersion_ = version;
    index.entries_.reserve(count);
    const std::uint8_t* table = headerAndTable.data() + kHeaderSize;
    std::uint64_t at = 0;
    // Contents follow the table in table order, without gaps or overlaps, and
    // end exactly at the end of the file: every byte of the archive belongs
    // to exactly one part of it.
    std::uint64_t contentCursor = kHeaderSize + tableBytes;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string which = "asset " + std::to_string(i);
        // The cursor cannot pass tableBytes, because both of its advances are checked beforehand,
        // so this subtraction does not wrap.
        if (tableBytes - at < fixedBytes) return Failure{which + ": the asset table is truncated"};
        const std::uint8_t* e = table + at;
        const auto type = BundleAssetTypeFromByte(e[0]);
        if (!type) return Failure{which + ": unknown asset type " + std::to_string(e[0])};
        const std::uint16_t nameBytes = ReadU16(e + 2);
        const std::uint64_t offset = ReadU64(e + 8);
        const std::uint64_t size = ReadU64(e + 16);
        // Filled in as version 1 means it: stored as it is, with no CRC. The version 2 branch
        // replaces the last three fields.
        Entry entry{{}, *type, offset, size, BundleAssetCoding::Stored, size, std::nullopt};
        if (version == kFirstFormatVersion) {
            if (e[1] != 0 || ReadU32(e + 4) != 0) return Failure{which + ": reserved fields are not zero"};
        } else {
            const auto coding = BundleAssetCodingFromByte(e[1]);
            if (!coding) return Failure{which + ": unknown content coding " + std::to_string(e[1])};
            entry.coding = *coding;
            entry.contentCrc = ReadU32(e + 4);
            entry.contentSize = ReadU64(e + 24);
            if (entry.coding == BundleAssetCoding::Stored && entry.contentSize != size)
                return Failure{which + ": a stored content's size differs from its decoded size"};
            // Checked before anything is decoded, so that a few bytes in the
            // file can never ask a load for gigabytes.
            if (entry.coding == BundleAssetCoding::Zstd) {
                if (entry.contentSize > kMaxContentBytes)
                    return Failure{which + ": the decoded content would be larger than " +
                                   std::to_string(kMaxContentBytes) + " bytes"};
                // Ten bytes in the file may decode to at most 10 * 1024 = 10240. The test on size
                // keeps the product from overflowing; from kMaxContentBytes up it is not needed,
                // since the decoded size is already capped at that value.
                if (size < kMaxContentBytes && entry.contentSize > size * kMaxExpansion)
                    return Failure{which + ": the content would expand more than " + std::to_string(kMaxExpansion) +
                                   " times when decoded"};
            }
        }
        at += fixedBytes;
        if (nameBytes > tableBytes - at) return Failure{which + ": the name runs past the asset table"};
        std::string name(reinterpret_cast<const char*>(table + at), nameBytes);
        at += nameBytes;
        if (!IsValidBundleAssetName(name)) return Failure{which + ": invalid asset name"};
        // Equality with the cursor also protects the next check: the cursor starts within the file
        // and moves only after a size has been found to fit, so fileSize - offset cannot wrap.
        if (offset != contentCursor) return Failure{which + ": the content is not where the table says it follows"};
        if (size > fileSize - offset) return Failure{which + ": the content runs past the end of the archive"};
        contentCursor = offset + size;
        // Records the position the entry is about to take, so this has to run before the
        // push_back. The map gets a copy of the name, which is still needed for the message and
        // the entry.
        if (!index.byName_.emplace(name, index.entries_.size()).second)
            return Failure{which + ": the name " + name + " is used twice"};
        entry.name = std::move(name);
        index.entries_.push_back(std::move(entry));
    }
    if (at != tableBytes) return Failure{"the asset table has bytes after its last entry"};
    if (contentCursor != fileSize) return Failure{"the archive has bytes after its last asset"};
    return index;
}

// The result points into entries_ and must not be used after that vector is gone.
const BundleArchiveIndex::Entry* BundleArchiveIndex::Find(const std::string& name) const {
    const auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : &entries_[it->second];
}

}  // namespace platform
