/*
 * Converts between archive type bytes, asset types and names, and builds the asset object for an
 * entry's raw content, parsing that content only for scenes.
 */
#include "platform/bundles/bundle_assets.h"

namespace platform {

std::string_view BundleAssetTypeName(BundleAssetType type) {
    switch (type) {
    case BundleAssetType::Text: return "text";
    case BundleAssetType::Bytes: return "bytes";
    case BundleAssetType::Scene: return "scene";
    }
    // Reached only by a value cast from outside the enum.
    return "unknown";
}

std::optional<BundleAssetType> BundleAssetTypeFromByte(std::uint8_t value) {
    switch (value) {
    case 1: return BundleAssetType::Text;
    case 2: return BundleAssetType::Bytes;
    case 3: return BundleAssetType::Scene;
    // Bytes 0 and 4 to 255 name no type, so the caller gets an empty result instead of an invalid
    // enum value.
    default: return std::nullopt;
    }
}

std::shared_ptr<Asset> MakeBundleAsset(BundleAssetType type, std::string name, std::vector<std::uint8_t> content) {
    switch (type) {
    case BundleAssetType::Text: return std::make_shared<TextAsset>(std::move(name), std::move(content));
    case BundleAssetType::Bytes: return std::make_shared<BytesAsset>(std::move(name), std::move(content));
    case BundleAssetType::Scene: {
        // The view carries its length, so the content needs no terminating zero.
        auto scene = SceneDescription::Parse(std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
        if (!scene) return nullptr;
        return std::make_shared<SceneAsset>(std::move(name), std::move(*scene));
    }
    }
    return nullptr;
}

}  // namespace platform
