/*
 * Turns a directory tree into a sorted plan of bundles and assets. ScanAssetFolder treats the top
 * level and the levels below differently: the top level decides what is a bundle, and a recursive
 * walk under each bundle collects its assets, with AssetTypeForFile choosing each type. Troubles
 * are gathered as text while the scan goes on, so a caller has to look at the problems before
 * relying on the bundles.
 */
#include "apps/bundle_tool/asset_folder.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "apps/bundle_tool/publish_names.h"
#include "platform/bundles/bundle_archive_index.h"

namespace bundle_tool {

namespace fs = std::filesystem;

namespace {

// Looks at the last path component alone, so a file inside ".git" does not count as hidden by
// itself; the walk has to prune hidden folders.
bool IsHidden(const fs::path& path) {
    const std::string name = path.filename().string();
    return !name.empty() && name.front() == '.';
}

}  // namespace

platform::BundleAssetType AssetTypeForFile(const fs::path& file) {
    static constexpr std::array<std::string_view, 7> kText = {".txt", ".json", ".csv", ".xml", ".md", ".yaml", ".yml"};
    std::string extension = file.extension().string();
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char can hold. ".JSON" becomes ".json" and is then found in kText.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".scene") return platform::BundleAssetType::Scene;
    if (std::find(kText.begin(), kText.end(), extension) != kText.end()) return platform::BundleAssetType::Text;
    return platform::BundleAssetType::Bytes;
}

AssetFolder ScanAssetFolder(const fs::path& folder) {
    AssetFolder result;
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        result.problems.push_back("asset folder " + folder.string() + " is not a directory");
        return result;
    }
    // If the folder cannot be opened, error is set and the loop runs zero times, which is reported
    // after it. Advancing this iterator throws instead of setting error.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (IsHidden(entry.path())) continue;
        if (!entry.is_directory()) {
            result.looseFiles.push_back(entry.path().filename().string());
            continue;
        }
        BundleSource bundle;
        bundle.bundleName = entry.path().filename().string();
        if (auto problem = PublishNameProblem("bundle name", bundle.bundleName); !problem.empty()) {
            result.problems.push_back(problem);
            continue;
        }
        std::error_code walkError;
        fs::recursive_directory_iterator walk(entry.path(), walkError);
        for (; !walkError && walk != fs::recursive_directory_iterator(); walk.increment(walkError)) {
            if (IsHidden(walk->path())) {
                // Without this the next increment would descend into the hidden folder and pick up
                // its visible files.
                if (walk->is_directory()) walk.disable_recursion_pending();
                continue;
            }
            if (!walk->is_regular_file()) continue;
            AssetFile asset;
            // "assets/stage_1/ui/icon.png" in bundle folder "assets/stage_1" gives "ui/icon.png".
            asset.assetName = fs::relative(walk->path(), entry.path()).generic_string();
            asset.type = AssetTypeForFile(walk->path());
            asset.file = walk->path();
            asset.size = walk->file_size();
            if (!platform::IsValidBundleAssetName(asset.assetName)) {
                result.problems.push_back("bundle " + bundle.bundleName + ": \"" + asset.assetName +
                                          "\" is not a valid asset name");
                continue;
            }
            bundle.bytes += asset.size;
            bundle.assets.push_back(std::move(asset));
        }
        // A walk that broke off has seen an unknown part of the folder, so the whole bundle is
        // dropped.
        if (walkError) {
            result.problems.push_back("bundle " + bundle.bundleName + ": cannot read its folder: " + walkError.message());
            continue;
        }
        if (bundle.assets.empty()) {
            result.problems.push_back("bundle " + bundle.bundleName + " holds no asset (an empty bundle cannot be loaded)");
            continue;
        }
        // Directory order is unspecified; sorting hands the assets to the archive writer in the
        // same order on every run.
        std::sort(bundle.assets.begin(), bundle.assets.end(),
                  [](const AssetFile& a, const AssetFile& b) { return a.assetName < b.assetName; });
        result.bundles.push_back(std::move(bundle));
    }
    if (error) result.problems.push_back("cannot read asset folder " + folder.string() + ": " + error.message());
    std::sort(result.bundles.begin(), result.bundles.end(),
              [](const BundleSource& a, const BundleSource& b) { return a.bundleName < b.bundleName; });
    std::sort(result.looseFiles.begin(), result.looseFiles.end());
    return result;
}

}  // namespace bundle_tool
