#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform_export.h"

namespace platform {

// The platform's secure credential storage: secrets (the saved password) by
// key, kept across runs and never in the clear. Main thread only.
class VELDER_PLATFORM_EXPORT CredentialStore {
public:
    virtual ~CredentialStore() = default;

    virtual std::optional<std::string> Load(std::string_view key) = 0;
    // Stores `secret` under `key` at once; an absent secret clears the key.
    // False when storage failed (what was stored before stays).
    virtual bool Save(std::string_view key, std::optional<std::string_view> secret) = 0;
    // Clears every key.
    virtual void EraseAll() = 0;
};

}  // namespace platform
