#pragma once

#include "platform/platform_export.h"

namespace platform::store {

// Store-specific extensions handed over with the controller. The local store
// offers none; the type keeps the listener's shape the same for every store.
class VELDER_PLATFORM_EXPORT IExtensionProvider {
public:
    virtual ~IExtensionProvider() = default;
};

}  // namespace platform::store
