// A compressed bundle archive as it comes from a server or a damaged disk:
// any bytes open or give a reason, every asset of one that opens decodes to
// exactly its table's size or gives a reason, and what decodes writes back
// to an archive that opens and decodes the same.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "fuzz/support/fuzz_check.h"
#include "platform/bundles/bundle_archive_index.h"
#include "platform/bundles/bundle_archive_writer.h"
#include "platform/bundles/bundle_asset_coding.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every entry's decoded content, or nothing when one of them fails.
std::optional<std::vector<Bytes>> DecodeAll(std::span<const std::uint8_t> archive, const platform::BundleArchiveIndex& index) {
    platform::BundleContentDecoder decoder;
    std::vector<Bytes> contents;
    bool failed = false;
    for (const auto& entry : index.Entries()) {
        FUZZ_CHECK(entry.offset <= archive.size() && entry.size <= archive.size() - entry.offset);
        FUZZ_CHECK(entry.contentSize <= platform::BundleArchiveIndex::kMaxContentBytes || entry.coding == platform::BundleAssetCoding::Stored);
        const auto stored = archive.subspan(entry.offset, entry.size);
        auto decoded = decoder.Decode(entry.coding, Bytes(stored.begin(), stored.end()), entry.contentSize, entry.contentCrc);
        if (const auto* failure = std::get_if<platform::BundleContentDecoder::Failure>(&decoded)) {
            FUZZ_CHECK(!failure->reason.empty());
            failed = true;
            continue;
        }
        FUZZ_CHECK(std::get<Bytes>(decoded).size() == entry.contentSize);
        contents.push_back(std::get<Bytes>(std::move(decoded)));
    }
    if (failed) return std::nullopt;
    return contents;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto parsed = platform::BundleArchiveIndex::ParseWhole(bytes);
    if (const auto* failure = std::get_if<platform::BundleArchiveIndex::Failure>(&parsed)) {
        FUZZ_CHECK(!failure->reason.empty());
        return 0;
    }
    const auto& index = std::get<platform::BundleArchiveIndex>(parsed);
    const auto contents = DecodeAll(bytes, index);
    if (!contents) return 0;

    platform::BundleArchiveWriter writer(platform::BundleArchiveIndex::kCompressedFormatVersion, 1);
    for (std::size_t i = 0; i < contents->size(); ++i)
        FUZZ_CHECK(writer.Add(index.Entries()[i].type, index.Entries()[i].name, (*contents)[i]));
    const auto rebuilt = writer.Build();
    const auto again = platform::BundleArchiveIndex::ParseWhole(rebuilt);
    FUZZ_CHECK(std::holds_alternative<platform::BundleArchiveIndex>(again));
    const auto& againIndex = std::get<platform::BundleArchiveIndex>(again);
    FUZZ_CHECK(againIndex.FormatVersion() == platform::BundleArchiveIndex::kCompressedFormatVersion);
    const auto againContents = DecodeAll(rebuilt, againIndex);
    FUZZ_CHECK(againContents && *againContents == *contents);
    return 0;
}
