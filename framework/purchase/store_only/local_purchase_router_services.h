#pragma once

#include <string>

#include "framework/framework_export.h"

namespace platform::store {
class IPurchasingService;
class NetworkState;
}  // namespace platform::store

namespace VelderFramework {

// What the store-only router runs on: the store and the network fact
// (borrowed, they must outlive the router), and the receipt validator's
// settings: the store's public key and the app's bundle identifier.
struct VELDER_FRAMEWORK_EXPORT LocalPurchaseRouterServices {
    platform::store::IPurchasingService& store;
    const platform::store::NetworkState& network;
    std::string storePublicKeyPem;
    std::string bundleIdentifier;
};

}  // namespace VelderFramework
