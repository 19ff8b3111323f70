#pragma once

#include <string_view>

namespace VelderFramework::Notification {

// The notifications the native side raises; a member's name is the key of
// its native event.
enum class Notification { URLScheme = 0 };

constexpr std::string_view ToString(Notification notification) {
    switch (notification) {
    case Notification::URLScheme: return "URLScheme";
    }
    return {};
}

}  // namespace VelderFramework::Notification
