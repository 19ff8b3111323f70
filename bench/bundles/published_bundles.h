#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/asset_bundles/list/asset_bundle_list.h"
#include "framework/asset_bundles/preloader/preload_list.h"

namespace bundles_bench {

// `count` bundles of one incompressible asset of `assetBytes` each, built with
// the platform's archive writer and published under `root` in the hosts' URL
// layout: <identity>/Android/<version>/ holds the bundles, the list
// <identity>.json and the preload list "preload.json" naming every bundle.
struct PublishedBundles {
    PublishedBundles(const std::filesystem::path& root, std::string identity, int count, std::size_t assetBytes);

    // "<identity>/Android/<version>/": the path of the list's folder on the host.
    std::string Folder() const;

    VelderFramework::AssetBundleList list;
    VelderFramework::PreloadList preloadList;
};

}  // namespace bundles_bench
