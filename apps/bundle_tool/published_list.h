#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/asset_bundles/list/asset_bundle_list.h"

namespace bundle_tool {

// The list as the client reads it: its records and their JSON form are the
// framework's own, so what the tool writes is what devices read.
using PublishedBundle = VelderFramework::AssetBundleInfo;
using PublishedList = VelderFramework::AssetBundleList;

// The list's JSON form: members in their order, no indentation or line
// breaks (the same text the client stores).
std::string ListJson(const PublishedList& list);
// Stricter than the client's reader, for checking what is published: an
// absent member or one of the wrong type is a failure saying which.
std::variant<PublishedList, std::string> ReadListJson(std::string_view text);

// A preload list: {"name":..,"bundleNames":[..]}.
std::string PreloadListJson(std::string_view name, const std::vector<std::string>& bundleNames);

// Where a list's files go below a published root: "<identity>/Android/<version>/".
std::filesystem::path VersionFolder(const std::filesystem::path& root, std::string_view identity,
                                    std::string_view version);
// The list file in its version folder: "<identity>.json".
std::string ListFileName(std::string_view identity);

}  // namespace bundle_tool
