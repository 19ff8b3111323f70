#pragma once

#include <string>
#include <string_view>

#include "platform/bundles/bundle_publish_name.h"

namespace bundle_tool {

// Why `name` (what `what` says it is: "list identity", "bundle name"...) is
// refused as a name the hosts publish, or empty when it is fine.
std::string PublishNameProblem(std::string_view what, std::string_view name);

inline constexpr std::string_view kPlatformSegment = platform::kBundleHostPlatformSegment;

}  // namespace bundle_tool
