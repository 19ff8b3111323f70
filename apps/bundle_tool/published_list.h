#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace bundle_tool {

// One bundle as the list describes it; members in the order of the list's
// JSON form.
struct PublishedBundle {
    std::string bundleName;
    std::vector<std::string> assetNames;
    std::vector<std::string> dependsBundleNames;
    std::uint32_t crc = 0;
    std::string hash;  // 32 lowercase hex digits
    std::int64_t size = 0;
};

// A list as the hosts publish it: "<identity>/Android/<version>/<identity>.json".
struct PublishedList {
    std::string identity;
    std::string target;
    std::string version;
    std::vector<PublishedBundle> assetBundles;
};

// The list's JSON form: members in the order above, no indentation or line
// breaks (the same text the client stores).
std::string ListJson(const PublishedList& list);
// Absent member or wrong type: the failure text says which.
std::variant<PublishedList, std::string> ReadListJson(std::string_view text);

// A preload list: {"name":..,"bundleNames":[..]}.
std::string PreloadListJson(std::string_view name, const std::vector<std::string>& bundleNames);

// Where a list's files go below a published root: "<identity>/Android/<version>/".
std::filesystem::path VersionFolder(const std::filesystem::path& root, std::string_view identity,
                                    std::string_view version);
// The list file in its version folder: "<identity>.json".
std::string ListFileName(std::string_view identity);

}  // namespace bundle_tool
