#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "framework/framework_export.h"

namespace VelderFramework {

using NativeEventHandler = std::function<void(const std::string& data)>;
using NativeObserverMap = std::map<std::string, NativeEventHandler, std::less<>>;

// Splits a native event "key:data" at the first colon and calls the handler
// registered under key with data (which may hold further colons). Events
// without a colon or with an unknown key are ignored.
VELDER_FRAMEWORK_EXPORT void DispatchNativeEvent(const NativeObserverMap& observers, std::string_view param);

}  // namespace VelderFramework
