#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "apps/bundle_tool/published_list.h"

namespace bundle_tool {

struct FolderCheck {
    std::optional<PublishedList> list;  // absent when the list itself is unreadable
    std::vector<std::string> problems;
    std::size_t bundlesChecked = 0;
};

// Checks a published version against its list: `path` is the list file or
// its version folder ("<identity>/Android/<version>/"). The list must read,
// name the identity and version its place says, and every bundle must be
// there with the list's size and CRC, open as an archive (format 1 or 2)
// holding exactly the list's asset names, each of which loads, carry a
// version hash of 32 lowercase hex digits, and depend only on bundles of the
// list, without cycles. A patch index beside the list must read and name
// bundles of the list and patches that are there with its sizes and CRCs.
// `progress` hears of each bundle before it is checked.
FolderCheck CheckPublishedFolder(const std::filesystem::path& path,
                                 const std::function<void(std::size_t index, std::size_t count,
                                                          const std::string& bundleName)>& progress = {});

}  // namespace bundle_tool
