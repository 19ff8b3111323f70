#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bundles/scene_description.h"
#include "platform/platform_export.h"
#include "platform/resources/asset.h"

namespace platform {

// The types of asset a bundle archive holds; the values are the archive's
// type bytes.
enum class BundleAssetType : std::uint8_t { Text = 1, Bytes = 2, Scene = 3 };

VELDER_PLATFORM_EXPORT std::string_view BundleAssetTypeName(BundleAssetType type);
VELDER_PLATFORM_EXPORT std::optional<BundleAssetType> BundleAssetTypeFromByte(std::uint8_t value);

// Raw data out of a bundle.
class VELDER_PLATFORM_EXPORT BytesAsset final : public Asset {
public:
    static constexpr std::string_view kTypeName = "platform.BytesAsset";
    BytesAsset(std::string name, std::vector<std::uint8_t> bytes) : Asset(std::move(name)), bytes_(std::move(bytes)) {}
    std::string_view TypeName() const override { return kTypeName; }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// A scene packed in a bundle: the objects the engine creates when loading it.
class VELDER_PLATFORM_EXPORT SceneAsset final : public Asset {
public:
    static constexpr std::string_view kTypeName = "platform.SceneAsset";
    SceneAsset(std::string name, SceneDescription scene) : Asset(std::move(name)), scene_(std::move(scene)) {}
    std::string_view TypeName() const override { return kTypeName; }
    const SceneDescription& Scene() const { return scene_; }

private:
    SceneDescription scene_;
};

// Which archive type a typed load asks for; absent for the base `Asset`
// (any type). Text assets load as the platform's TextAsset.
template <class T>
constexpr std::optional<BundleAssetType> BundleAssetTypeOf() {
    if constexpr (std::is_same_v<T, TextAsset>) return BundleAssetType::Text;
    else if constexpr (std::is_same_v<T, BytesAsset>) return BundleAssetType::Bytes;
    else if constexpr (std::is_same_v<T, SceneAsset>) return BundleAssetType::Scene;
    else return std::nullopt;
}

// Builds the asset object for an entry's content; null when a scene's text
// does not describe a scene.
VELDER_PLATFORM_EXPORT std::shared_ptr<Asset> MakeBundleAsset(BundleAssetType type, std::string name, std::vector<std::uint8_t> content);

}  // namespace platform
