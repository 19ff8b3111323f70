#pragma once

namespace platform::store {

// Store-specific extensions handed over with the controller. The local store
// offers none; the type keeps the listener's shape the same for every store.
class IExtensionProvider {
public:
    virtual ~IExtensionProvider() = default;
};

}  // namespace platform::store
