#pragma once

#include <atomic>
#include <string_view>

#include "platform/platform_export.h"

namespace platform::store {

enum class NetworkReachability { NotReachable, Reachable };

VELDER_PLATFORM_EXPORT std::string_view ToString(NetworkReachability reachability);

// Whether the device can reach any network right now: a platform fact that
// the app reads and that tests and the demo set. Readable and settable from
// any thread.
class VELDER_PLATFORM_EXPORT NetworkState {
public:
    explicit NetworkState(NetworkReachability initial = NetworkReachability::Reachable) : reachability_(initial) {}

    NetworkReachability Reachability() const { return reachability_.load(std::memory_order_acquire); }
    bool IsReachable() const { return Reachability() != NetworkReachability::NotReachable; }
    void SetReachability(NetworkReachability reachability) {
        reachability_.store(reachability, std::memory_order_release);
    }

private:
    std::atomic<NetworkReachability> reachability_;
};

}  // namespace platform::store
