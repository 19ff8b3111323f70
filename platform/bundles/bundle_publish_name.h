#pragma once

#include <string_view>

#include "platform/platform_export.h"

namespace platform {

// Names that the list hosts' URL layout ("<identity>/Android/<version>/
// <bundle>") and the "resversion" header ("identity:version,...") carry:
// letters, digits, ".", "_" and "-", starting with a letter or digit, at most
// 128 bytes. Such a name cannot leave its folder, needs no percent-encoding
// and cannot split a "resversion" item.
VELDER_PLATFORM_EXPORT bool IsBundlePublishName(std::string_view name);

// The platform segment of the hosts' URL layout.
inline constexpr std::string_view kBundleHostPlatformSegment = "Android";

}  // namespace platform
