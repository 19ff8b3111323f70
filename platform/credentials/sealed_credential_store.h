#pragma once

#include <filesystem>

#include "platform/credentials/credential_store.h"
#include "platform/platform_export.h"
#include "platform/preferences/detail/string_map_codec.h"
#include "platform/preferences/preference_store.h"
#include "platform/secure/secure_key_store.h"
#include "platform/storage/platform_paths.h"

namespace platform {

// Credentials sealed with a key of the secure key store (AES-256-GCM), all
// in one owner-only file of the platform's own directory that is replaced
// atomically; the key itself lives in the key directory, outside.
//
// Earlier builds kept a secret in the clear in the preference store under
// the same key. Such a value stays readable as a fallback while no sealed
// value exists for the key, and is removed from the preference store (which
// is then written at once) on the next Save() of that key, whatever the
// outcome, so the clear copy leaves the disk as soon as possible.
//
// Erasing the whole preference store erases every credential as well: the
// store listens to it from construction to destruction, so the preference
// store must outlive it. A file that cannot be opened (another key, changed
// bytes) is reported without content and read as empty. Main thread only.
class VELDER_PLATFORM_EXPORT SealedCredentialStore final : public CredentialStore {
public:
    SealedCredentialStore(SecureKeyStore& keys, std::filesystem::path file, PreferenceStore& preferences);
    ~SealedCredentialStore() override;
    SealedCredentialStore(const SealedCredentialStore&) = delete;
    SealedCredentialStore& operator=(const SealedCredentialStore&) = delete;

    // "credentials" in the platform's own directory.
    static std::filesystem::path DefaultFile(const PlatformPaths& paths);
    // The name of the key in the secure key store.
    static constexpr std::string_view KEY_NAME = "credentials";

    std::optional<std::string> Load(std::string_view key) override;
    bool Save(std::string_view key, std::optional<std::string_view> secret) override;
    void EraseAll() override;

private:
    bool store(const detail::StringMap& secrets);
    void dropClearFallback(std::string_view key);

    SecureKeyStore* keys_;
    std::filesystem::path file_;
    PreferenceStore* preferences_;
    PreferenceStore::ListenerId eraseListener_;
    detail::StringMap secrets_;
};

}  // namespace platform
