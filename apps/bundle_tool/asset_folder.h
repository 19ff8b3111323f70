#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/bundles/bundle_assets.h"

namespace bundle_tool {

// One file that goes into a bundle: its asset name is its path below the
// bundle's folder ("/"-separated), its type comes from its extension: ".scene"
// is a scene description, ".txt", ".json", ".csv", ".xml", ".md", ".yaml" and
// ".yml" are UTF-8 text, everything else raw bytes.
struct AssetFile {
    std::string assetName;
    platform::BundleAssetType type;
    std::filesystem::path file;
    std::uint64_t size = 0;
};

// One bundle: a folder directly inside the asset folder; its name is the
// folder's name.
struct BundleSource {
    std::string bundleName;
    std::vector<AssetFile> assets;  // sorted by asset name
    std::uint64_t bytes = 0;        // sum of the files' sizes
};

struct AssetFolder {
    std::vector<BundleSource> bundles;  // sorted by bundle name
    // Files directly in the asset folder (the dependency file, notes...):
    // they belong to no bundle and are left out.
    std::vector<std::string> looseFiles;
    std::vector<std::string> problems;
};

// Reads the folder's layout (names, types and sizes, not the contents). Hidden
// files and folders (".name") are left out. A bundle or asset name that the
// hosts or the archive format cannot carry, an empty bundle folder and a
// folder that cannot be read are problems.
AssetFolder ScanAssetFolder(const std::filesystem::path& folder);

platform::BundleAssetType AssetTypeForFile(const std::filesystem::path& file);

}  // namespace bundle_tool
