#pragma once

#include <string>
#include <string_view>

namespace bundle_tool {

// Names that end up in the hosts' URLs and in the "resversion" header
// ("identity:version,..."): letters, digits, ".", "_" and "-", starting with a
// letter or digit, at most 128 bytes. So no name can leave its folder, need
// percent-encoding, or split a "resversion" item.
bool IsPublishName(std::string_view name);

// Why `name` (what `what` says it is: "list identity", "bundle name"...) is
// refused, or empty when it is fine.
std::string PublishNameProblem(std::string_view what, std::string_view name);

// The platform segment of the hosts' URL layout.
inline constexpr std::string_view kPlatformSegment = "Android";

}  // namespace bundle_tool
