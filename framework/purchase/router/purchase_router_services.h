#pragma once

#include <functional>
#include <string>

#include "framework/framework_export.h"

namespace platform {
class Clock;
class HttpClient;
namespace store {
class IPurchasingService;
class NetworkState;
}  // namespace store
}  // namespace platform

namespace VelderFramework {

// The platform services a purchase router runs on, borrowed: they must
// outlive the router and every frame task it hands out.
struct VELDER_FRAMEWORK_EXPORT PurchaseRouterServices {
    const platform::Clock& clock;
    platform::HttpClient& http;
    platform::store::IPurchasingService& store;
    const platform::store::NetworkState& network;
    // The device's unique identifier (empty when the device has none).
    std::function<std::string()> deviceUniqueIdentifier;
    // The game server base URL, ending in "/".
    std::string serverUrl;
};

}  // namespace VelderFramework
