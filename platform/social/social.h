#pragma once

#include <memory>

#include "platform/platform_export.h"
#include "platform/social/social_platform.h"

namespace platform {

// The social platform of this run, as the engine offers it to every screen:
// the application installs one at start; without one, callers get none.
// Installing and reading may happen on any thread.
class VELDER_PLATFORM_EXPORT Social {
public:
    static void Install(std::shared_ptr<SocialPlatform> platform);
    static std::shared_ptr<SocialPlatform> Active();
};

}  // namespace platform
