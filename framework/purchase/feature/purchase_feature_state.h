#pragma once

#include <string_view>

namespace VelderFramework {

// The framework's purchase feature: Loading until a readying ends, then Ready
// or ReadyFailed. The other values are declared for applications and never set.
enum class PurchaseFeatureState : int { Loading = 0, Ready = 1, ReadyRetry = 2, ReadyFailed = 3, Closing = 4, Closed = 5 };

constexpr std::string_view ToString(PurchaseFeatureState state) {
    switch (state) {
    case PurchaseFeatureState::Loading: return "Loading";
    case PurchaseFeatureState::Ready: return "Ready";
    case PurchaseFeatureState::ReadyRetry: return "ReadyRetry";
    case PurchaseFeatureState::ReadyFailed: return "ReadyFailed";
    case PurchaseFeatureState::Closing: return "Closing";
    case PurchaseFeatureState::Closed: return "Closed";
    }
    return "Unknown";
}

}  // namespace VelderFramework
