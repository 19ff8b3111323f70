// URLs the app is opened with through its URL scheme.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/notification/notifications.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    const auto parameters = VelderFramework::Notification::Notifications::ReadURLScheme(url);
    (void)parameters;
    return 0;
}
