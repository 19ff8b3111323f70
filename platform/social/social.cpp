/*
 * Holds the current social platform in one mutex-guarded slot, built on first use. Readers get
 * their own shared pointer, so a platform they hold survives a later Install.
 */
#include "platform/social/social.h"

#include <mutex>

namespace platform {

namespace {

struct Slot {
    std::mutex mutex;
    std::shared_ptr<SocialPlatform> platform;
};

Slot& slot() {
    static Slot instance;
    return instance;
}

}  // namespace

void Social::Install(std::shared_ptr<SocialPlatform> platform) {
    std::lock_guard lock(slot().mutex);
    slot().platform = std::move(platform);
}

std::shared_ptr<SocialPlatform> Social::Active() {
    std::lock_guard lock(slot().mutex);
    return slot().platform;
}

}  // namespace platform
