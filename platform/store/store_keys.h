#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/platform_export.h"
#include "platform/store/receipt.h"

namespace platform::store {

// The store's Ed25519 key pair in its directory: "store_private_key.pem"
// (owner-only) and "store_public_key.pem". The public key is what the receipt
// validator and the game server are configured with.
class VELDER_PLATFORM_EXPORT StoreKeys {
public:
    static std::filesystem::path PrivateKeyFile(const std::filesystem::path& storeDirectory);
    static std::filesystem::path PublicKeyFile(const std::filesystem::path& storeDirectory);

    // The stored pair, made and written on first use. A lost public key file
    // is written again from the private key. Absent when the directory cannot
    // hold the keys or a stored private key is unusable (never overwritten:
    // that would void every receipt already issued).
    static std::optional<StoreKeyPem> LoadOrCreate(const std::filesystem::path& storeDirectory);

    // The public key PEM as stored, or absent.
    static std::optional<std::string> ReadPublicKeyPem(const std::filesystem::path& storeDirectory);
};

}  // namespace platform::store
