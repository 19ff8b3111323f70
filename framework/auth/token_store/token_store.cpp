#include "framework/auth/token_store/token_store.h"

#include <algorithm>

#include <exception>
#include <span>
#include <vector>

#include "framework/auth/settings/auth_settings.h"
#include "framework/auth/token_store/detail/token_file.h"
#include "framework/persistence/files/file_persistence.h"
#include "platform/log/log.h"
#include "platform/secure/secure_key_store.h"

namespace VelderFramework {

namespace {

using detail::token_store::ClassifyTokenFile;
using detail::token_store::kTokenFileHeader;
using detail::token_store::TokenFileKind;

constexpr std::string_view kKeyName = "token";
constexpr std::string_view kDomain = AuthSettings::AUTH_STORED_FRAMEWORK_DOMAIN;
constexpr std::string_view kFileName = AuthSettings::AUTH_STORED_TOKEN_FILENAME;

std::span<const std::uint8_t> asBytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// What the file on disk holds, decided once for Load and Sanitize.
struct TokenStore::Reading {
    enum class State { Absent, Plain, Protected, Unreadable };
    State state = State::Absent;
    std::optional<std::string> token;
};

TokenStore::TokenStore(FilePersistence& files, platform::SecureKeyStore& keys) : files_(files), keys_(keys) {}

TokenStore::Reading TokenStore::Read() const {
    using State = Reading::State;
    FilePersistence::Bytes content;
    try {
        if (!files_.IsExist(kDomain, kFileName)) return {State::Absent, std::nullopt};
        content = files_.LoadAsBytes(kDomain, kFileName);
    } catch (const std::exception&) {
        platform::Log::Error("token file cannot be read.");
        return {State::Unreadable, std::nullopt};
    }
    switch (ClassifyTokenFile(content)) {
    case TokenFileKind::Plain:
        return {State::Plain, std::string(content.begin(), content.end())};
    case TokenFileKind::UnknownVersion:
    case TokenFileKind::Unrecognised:
        return {State::Unreadable, std::nullopt};
    case TokenFileKind::Protected:
        break;
    }
    const std::span<const std::uint8_t> sealed = std::span(content).subspan(kTokenFileHeader.size());
    auto plain = keys_.Open(kKeyName, sealed, kTokenFileHeader);
    if (!plain) return {State::Unreadable, std::nullopt};
    return {State::Protected, std::string(plain->begin(), plain->end())};
}

bool TokenStore::Save(const std::string& token) {
    auto sealed = keys_.Seal(kKeyName, asBytes(token), kTokenFileHeader);
    if (!sealed) {
        platform::Log::Error("token could not be protected; not saved.");
        return false;
    }
    FilePersistence::Bytes content(kTokenFileHeader.size() + sealed->size());
    std::copy(kTokenFileHeader.begin(), kTokenFileHeader.end(), content.begin());
    std::copy(sealed->begin(), sealed->end(), content.begin() + static_cast<std::ptrdiff_t>(kTokenFileHeader.size()));
    try {
        if (files_.Update(kDomain, kFileName, content)) return true;
    } catch (const std::exception&) {
    }
    platform::Log::Error("token file cannot be written; not saved.");
    return false;
}

std::optional<std::string> TokenStore::Load() const {
    Reading reading = Read();
    if (reading.state == Reading::State::Unreadable) {
        platform::Log::Warning("stored token cannot be decrypted (key lost or file changed).");
    }
    return std::move(reading.token);
}

bool TokenStore::Delete() {
    try {
        return files_.Delete(kDomain, kFileName);
    } catch (const std::exception&) {
        return false;
    }
}

bool TokenStore::Exists() const {
    try {
        return files_.IsExist(kDomain, kFileName);
    } catch (const std::exception&) {
        return false;
    }
}

void TokenStore::Sanitize() {
    Reading reading = Read();
    switch (reading.state) {
    case Reading::State::Absent:
    case Reading::State::Protected:
        return;
    case Reading::State::Unreadable:
        if (Delete()) {
            platform::Log::Warning("stored token cannot be decrypted (key lost or file changed); removed.");
        } else {
            platform::Log::Error("stored token cannot be decrypted (key lost or file changed) and cannot be removed.");
        }
        return;
    case Reading::State::Plain:
        // Until the next refresh, which may be far away, the token would
        // otherwise stay on disk in the clear.
        if (Save(*reading.token)) platform::Log::Info("stored token rewritten protected.");
        return;
    }
}

}  // namespace VelderFramework
