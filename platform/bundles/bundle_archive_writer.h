#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bundles/bundle_assets.h"
#include "platform/bundles/scene_description.h"
#include "platform/platform_export.h"

namespace platform {

// Builds a bundle archive (format: bundle_archive_format.md) from named,
// typed assets, in the order they are added. Format version 2 compresses each
// asset on its own (zstd at `compressionLevel`, 1..19) when that pays; the
// class writes version 1 unless told otherwise, because that is the layout
// older readers and hand-made test archives share.
class VELDER_PLATFORM_EXPORT BundleArchiveWriter {
public:
    static constexpr int kDefaultCompressionLevel = 19;

    // An unknown version is written as version 1.
    explicit BundleArchiveWriter(std::uint32_t formatVersion = 1, int compressionLevel = kDefaultCompressionLevel);

    // False (and nothing added) when the name is not a valid asset name or
    // is taken, or the archive would hold too many assets.
    bool Add(BundleAssetType type, std::string name, std::vector<std::uint8_t> content);
    bool AddText(std::string name, std::string_view text);
    bool AddBytes(std::string name, std::span<const std::uint8_t> bytes);
    bool AddScene(std::string name, const SceneDescription& scene);

    std::size_t Count() const { return assets_.size(); }
    // The whole archive.
    std::vector<std::uint8_t> Build() const;
    // Writes the archive to `path` atomically; false when it could not.
    bool WriteTo(const std::filesystem::path& path) const;

private:
    struct Pending {
        BundleAssetType type;
        std::string name;
        std::vector<std::uint8_t> content;
    };
    std::uint32_t formatVersion_;
    int compressionLevel_;
    std::vector<Pending> assets_;
};

}  // namespace platform
