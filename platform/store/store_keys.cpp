/*
 * Keeps the store's key pair as two PEM files in one directory. The private key file decides the
 * path: if it exists, the public key is derived from it and the public file brought into line; if
 * not, a new pair is generated and written. Failures are logged and give an absent result.
 */
#include "platform/store/store_keys.h"

#include <span>

#include "platform/log/log.h"
#include "platform/storage/atomic_file.h"
#include "platform/store/detail/ed25519_key.h"

namespace platform::store {

namespace {

std::optional<std::string> ReadText(const std::filesystem::path& file) {
    auto bytes = ReadWholeFile(file);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

bool WriteText(const std::filesystem::path& file, const std::string& text, FileMode mode) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    return WriteFileAtomically(file, std::span<const std::uint8_t>(data, text.size()), mode);
}

}  // namespace

std::filesystem::path StoreKeys::PrivateKeyFile(const std::filesystem::path& storeDirectory) {
    return storeDirectory / "store_private_key.pem";
}

std::filesystem::path StoreKeys::PublicKeyFile(const std::filesystem::path& storeDirectory) {
    return storeDirectory / "store_public_key.pem";
}

std::optional<StoreKeyPem> StoreKeys::LoadOrCreate(const std::filesystem::path& storeDirectory) {
    const auto privateFile = PrivateKeyFile(storeDirectory);
    const auto publicFile = PublicKeyFile(storeDirectory);

    std::error_code error;
    if (std::filesystem::exists(privateFile, error)) {
        const auto privatePem = ReadText(privateFile);
        // Each step runs only if the one before succeeded, so an unreadable file, a bad key and a
        // failed export all end in the single test of publicPem below.
        const auto key = privatePem ? detail::Ed25519Key::FromPrivatePem(*privatePem) : std::nullopt;
        const auto publicPem = key ? key->PublicPem() : std::nullopt;
        if (!publicPem) {
            Log::Error("store: the stored private key is unusable: " + privateFile.string());
            return std::nullopt;
        }
        // A missing public file reads as absent and so differs from the derived key, just as a
        // stale one does; both are rewritten, while a matching file is left untouched.
        if (ReadText(publicFile) != publicPem && !WriteText(publicFile, *publicPem, FileMode::Default)) {
            Log::Error("store: cannot write the public key: " + publicFile.string());
            return std::nullopt;
        }
        // Dereferencing privatePem is valid here, since publicPem can be present only if the
        // private text was read.
        return StoreKeyPem{*privatePem, *publicPem};
    }

    // A public key file found without its private key is not reused; the new pair's public key
    // replaces it.
    auto pair = GenerateStoreKeyPair();
    if (!pair) {
        Log::Error("store: cannot make a key pair");
        return std::nullopt;
    }
    // Public first: a crash in between leaves no private key, and the next
    // start simply makes a fresh pair.
    if (!WriteText(publicFile, pair->publicKeyPem, FileMode::Default) ||
        !WriteText(privateFile, pair->privateKeyPem, FileMode::OwnerOnly)) {
        Log::Error("store: cannot write the key pair into " + storeDirectory.string());
        return std::nullopt;
    }
    return pair;
}

// Only reads: it neither creates a pair nor checks that the text is a key, so LoadOrCreate has to
// have written the file first.
std::optional<std::string> StoreKeys::ReadPublicKeyPem(const std::filesystem::path& storeDirectory) {
    return ReadText(PublicKeyFile(storeDirectory));
}

}  // namespace platform::store
