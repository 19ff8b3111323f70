/*
 * Keeps the secrets in a map in memory and mirrors it to one sealed file. The constructor reads
 * the file once; after that Load() answers from the map, then from the preference store, while
 * Save() and EraseAll() hand a whole map to store(), which rewrites or removes the file. Sealing
 * and opening must use the same key name and associated bytes, or existing files no longer open.
 */
#include "platform/credentials/sealed_credential_store.h"

#include <system_error>

#include "platform/log/log.h"
#include "platform/storage/atomic_file.h"

namespace platform {

namespace {

// Binds the sealed bytes to their purpose: they open only as credentials.
constexpr std::string_view kAssociated = "velder credentials 1";

std::span<const std::uint8_t> associated() {
    return {reinterpret_cast<const std::uint8_t*>(kAssociated.data()), kAssociated.size()};
}

}  // namespace

SealedCredentialStore::SealedCredentialStore(SecureKeyStore& keys, std::filesystem::path file,
                                             PreferenceStore& preferences)
    : keys_(&keys),
      file_(std::move(file)),
      preferences_(&preferences),
      eraseListener_(preferences.AddEraseListener([this] { EraseAll(); })) {
    std::error_code ec;
    const auto status = std::filesystem::status(file_, ec);
    // A missing file is the normal state before the first save, so it passes without the warning
    // that an unreadable one gets.
    if (status.type() == std::filesystem::file_type::not_found) return;
    std::optional<detail::StringMap> secrets;
    if (status.type() == std::filesystem::file_type::regular) {
        if (const auto sealed = ReadWholeFile(file_)) {
            if (const auto opened = keys_->Open(KEY_NAME, *sealed, associated()))
                secrets = detail::DecodeStringMap(*opened);
        }
    }
    if (!secrets) {
        Log::Warning("SealedCredentialStore: stored credentials cannot be opened, reading none: " + file_.string());
        return;
    }
    secrets_ = std::move(*secrets);
}

// The listener captured `this`, so it must be gone before the object is.
SealedCredentialStore::~SealedCredentialStore() { preferences_->RemoveEraseListener(eraseListener_); }

std::filesystem::path SealedCredentialStore::DefaultFile(const PlatformPaths& paths) {
    return paths.platformOwn / "credentials";
}

std::optional<std::string> SealedCredentialStore::Load(std::string_view key) {
    if (const auto it = secrets_.find(key); it != secrets_.end()) return it->second;
    return preferences_->GetString(key);
}

bool SealedCredentialStore::Save(std::string_view key, std::optional<std::string_view> secret) {
    // Changes go to a copy, so after a failed store() the map still matches what was stored
    // before.
    detail::StringMap next = secrets_;
    if (secret) {
        next.insert_or_assign(std::string(key), std::string(*secret));
    } else if (const auto it = next.find(key); it != next.end()) {
        next.erase(it);
    }
    const bool stored = store(next);
    if (stored) secrets_ = std::move(next);
    // Without this, clearing a secret would let Load() find the old value in the preference store
    // again.
    dropClearFallback(key);
    return stored;
}

void SealedCredentialStore::EraseAll() {
    secrets_.clear();
    store(secrets_);
}

bool SealedCredentialStore::store(const detail::StringMap& secrets) {
    // An empty map is kept as no file at all. Removing a file that is already missing is no error,
    // so clearing twice succeeds.
    if (secrets.empty()) {
        std::error_code ec;
        std::filesystem::remove(file_, ec);
        if (!ec) return true;
        Log::Error("SealedCredentialStore: cannot remove stored credentials: " + file_.string());
        return false;
    }
    const auto sealed = keys_->Seal(KEY_NAME, detail::EncodeStringMap(secrets), associated());
    if (!sealed) {
        Log::Error("SealedCredentialStore: cannot seal credentials");
        return false;
    }
    if (!WriteFileAtomically(file_, *sealed, FileMode::OwnerOnly)) {
        Log::Error("SealedCredentialStore: cannot write stored credentials: " + file_.string());
        return false;
    }
    return true;
}

void SealedCredentialStore::dropClearFallback(std::string_view key) {
    // Skips writing the preference store when it holds no copy of this key.
    if (!preferences_->HasKey(key)) return;
    preferences_->DeleteKey(key);
    preferences_->Save();
}

}  // namespace platform
