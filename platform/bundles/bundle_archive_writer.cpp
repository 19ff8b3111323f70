/*
 * Collects named assets in memory and lays them out as one archive: header, table, then contents
 * in the order they were added. The AddText, AddBytes and AddScene forms convert their input and
 * go through Add, which enforces the name and count rules. Build leaves the collected assets
 * unchanged, so it can be called again after more are added; WriteTo builds the whole archive in
 * memory before it hands it over for writing.
 */
#include "platform/bundles/bundle_archive_writer.h"

#include <algorithm>

#include "platform/bundles/bundle_archive_index.h"
#include "platform/bundles/bundle_crc.h"
#include "platform/storage/atomic_file.h"

namespace platform {
namespace {

// The index parser has its own copy of these bytes; a change to one without the other makes it
// reject the archives written here.
constexpr std::uint8_t kMagic[8] = {'V', 'L', 'D', 'B', 'N', 'D', 'L', 0x1a};

void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void PutU64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

}  // namespace

BundleArchiveWriter::BundleArchiveWriter(std::uint32_t formatVersion, int compressionLevel)
    : formatVersion_(formatVersion == BundleArchiveIndex::kCompressedFormatVersion ? formatVersion
                                                                                      : BundleArchiveIndex::kFirstFormatVersion),
      compressionLevel_(std::clamp(compressionLevel, 1, 19)) {}

bool BundleArchiveWriter::Add(BundleAssetType type, std::string name, std::vector<std::uint8_t> content) {
    if (!IsValidBundleAssetName(name) || assets_.size() >= BundleArchiveIndex::kMaxAssets) return false;
    // Compares against each asset added so far, so the cost of filling an archive grows with the
    // square of its asset count.
    if (std::any_of(assets_.begin(), assets_.end(), [&](const Pending& p) { return p.name == name; })) return false;
    assets_.push_back(Pending{type, std::move(name), std::move(content)});
    return true;
}

bool BundleArchiveWriter::AddText(std::string name, std::string_view text) {
    return Add(BundleAssetType::Text, std::move(name), std::vector<std::uint8_t>(text.begin(), text.end()));
}

bool BundleArchiveWriter::AddBytes(std::string name, std::span<const std::uint8_t> bytes) {
    return Add(BundleAssetType::Bytes, std::move(name), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

bool BundleArchiveWriter::AddScene(std::string name, const SceneDescription& scene) {
    const std::string text = scene.ToText();
    return Add(BundleAssetType::Scene, std::move(name), std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::vector<std::uint8_t> BundleArchiveWriter::Build() const {
    const bool compressed = formatVersion_ == BundleArchiveIndex::kCompressedFormatVersion;
    const std::uint64_t entryFixedBytes = compressed ? 32 : 24;
    // Version 1 lays every content as it is; version 2 as the coder chose.
    std::vector<EncodedBundleContent> encoded;
    if (compressed) {
        encoded.reserve(assets_.size());
        for (const auto& asset : assets_) {
            // The parser refuses a compressed entry whose decoded size is above this limit but
            // sets no such limit on a stored one, so larger contents skip the encoder.
            if (asset.content.size() > BundleArchiveIndex::kMaxContentBytes)
                encoded.push_back(EncodedBundleContent{BundleAssetCoding::Stored, asset.content});
            else
                encoded.push_back(EncodeBundleContent(asset.content, compressionLevel_, BundleArchiveIndex::kMaxExpansion));
        }
    }
    // For version 1 the encoded list stays empty and must not be indexed. Returning a reference
    // avoids copying a content at each use.
    auto stored = [&](std::size_t i) -> const std::vector<std::uint8_t>& {
        return compressed ? encoded[i].bytes : assets_[i].content;
    };
    std::uint64_t tableBytes = 0;
    std::uint64_t contentBytes = 0;
    for (std::size_t i = 0; i < assets_.size(); ++i) {
        tableBytes += entryFixedBytes + assets_[i].name.size();
        contentBytes += stored(i).size();
    }
    std::vector<std::uint8_t> out;
    out.reserve(BundleArchiveIndex::kHeaderSize + tableBytes + contentBytes);
    for (const std::uint8_t byte : kMagic) out.push_back(byte);
    PutU32(out, formatVersion_);
    PutU32(out, static_cast<std::uint32_t>(assets_.size()));
    PutU64(out, tableBytes);
    // Has to start where the parser's content cursor does. One version 2 asset with a 4-byte name
    // makes a table of 32 + 4 = 36 bytes, so its content starts at 24 + 36 = 60.
    std::uint64_t offset = BundleArchiveIndex::kHeaderSize + tableBytes;
    for (std::size_t i = 0; i < assets_.size(); ++i) {
        const auto& asset = assets_[i];
        out.push_back(static_cast<std::uint8_t>(asset.type));
        // In version 1 this byte and the CRC field below are reserved, and the parser rejects an
        // entry where either is not zero.
        out.push_back(compressed ? static_cast<std::uint8_t>(encoded[i].coding) : 0);
        PutU16(out, static_cast<std::uint16_t>(asset.name.size()));
        // Taken over the original content, not the compressed bytes, because the decoder checks it
        // after decoding.
        PutU32(out, compressed ? BundleCrc::Of(asset.content) : 0);
        PutU64(out, offset);
        PutU64(out, stored(i).size());
        if (compressed) PutU64(out, asset.content.size());
        out.insert(out.end(), asset.name.begin(), asset.name.end());
        offset += stored(i).size();
    }
    // Same order as the table loop, or the offsets written there would point at the wrong
    // contents.
    for (std::size_t i = 0; i < assets_.size(); ++i) out.insert(out.end(), stored(i).begin(), stored(i).end());
    return out;
}

bool BundleArchiveWriter::WriteTo(const std::filesystem::path& path) const {
    return WriteFileAtomically(path, Build());
}

}  // namespace platform
