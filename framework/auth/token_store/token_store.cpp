/*
 * Keeps one authentication token sealed in a file, with kept_ holding the newest token while the
 * file does not. Save fills kept_, and storeKept empties it only after write succeeds, so Load,
 * Exists and Sanitize look at kept_ before the file. Read reduces the file to one State and
 * changes nothing; Load then hands out the token, while Sanitize decides whether the file stays,
 * is removed or is rewritten protected.
 */
#include "framework/auth/token_store/token_store.h"

#include <algorithm>

#include <exception>
#include <span>
#include <string>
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
// Kept, not removed: the user may come back to that build.
constexpr std::string_view kLaterVersion =
    "stored token was written by a later version of the app; it is kept, unread.";

// A view, not a copy: the text must stay alive and unchanged while the span is in use.
std::span<const std::uint8_t> asBytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// What the file on disk holds, decided once for Load and Sanitize.
struct TokenStore::Reading {
    // Unreadable: read whole, and it cannot be opened. ReadFailed: the read
    // itself failed (perhaps for a moment). Newer: a later build's format.
    enum class State { Absent, Plain, Protected, Unreadable, ReadFailed, Newer };
    State state = State::Absent;
    std::optional<std::string> token;
};

TokenStore::TokenStore(FilePersistence& files, platform::SecureKeyStore& keys) : files_(files), keys_(keys) {}

TokenStore::Reading TokenStore::Read() const {
    using State = Reading::State;
    FilePersistence::Bytes content;
    try {
        // Asking first makes a missing file Absent, an ordinary state; an exception from either
        // call becomes ReadFailed, which Sanitize must not answer by deleting.
        if (!files_.IsExist(kDomain, kFileName)) return {State::Absent, std::nullopt};
        content = files_.LoadAsBytes(kDomain, kFileName);
    } catch (const std::exception& error) {
        platform::Log::Error(std::string("token file cannot be read: ") + error.what());
        return {State::ReadFailed, std::nullopt};
    }
    switch (ClassifyTokenFile(content)) {
    case TokenFileKind::Plain:
        // The whole content is the token, byte for byte; nothing is trimmed.
        return {State::Plain, std::string(content.begin(), content.end())};
    case TokenFileKind::NewerVersion:
        return {State::Newer, std::nullopt};
    case TokenFileKind::UnknownVersion:
    // Both kinds share the state of a file that fails to open, so Sanitize removes them as well.
    case TokenFileKind::Unrecognised:
        return {State::Unreadable, std::nullopt};
    case TokenFileKind::Protected:
        break;
    }
    // Relies on Protected meaning that the header is present, since subspan needs an offset within
    // the content.
    const std::span<const std::uint8_t> sealed = std::span(content).subspan(kTokenFileHeader.size());
    // Key name and header must match what write passes to Seal, or files already stored no longer
    // open.
    auto plain = keys_.Open(kKeyName, sealed, kTokenFileHeader);
    if (!plain) return {State::Unreadable, std::nullopt};
    return {State::Protected, std::string(plain->begin(), plain->end())};
}

bool TokenStore::Save(const std::string& token) {
    // Set before the attempt, so a failed write leaves this token for Load and replaces an older
    // one still waiting.
    kept_ = token;
    if (storeKept()) return true;
    platform::Log::Error("token kept in memory for this run; it is stored again at the next chance.");
    return false;
}

bool TokenStore::storeKept() {
    // True when nothing is waiting, false when the write failed; kept_ then stays filled for the
    // next try.
    if (!kept_ || !write(*kept_)) return !kept_;
    kept_.reset();
    return true;
}

bool TokenStore::write(const std::string& token) {
    auto sealed = keys_.Seal(kKeyName, asBytes(token), kTokenFileHeader);
    if (!sealed) {
        platform::Log::Error("token could not be protected; not saved.");
        return false;
    }
    // Header first, sealed bytes behind it, the layout Read takes apart: a 5-byte header and 40
    // sealed bytes make 45.
    FilePersistence::Bytes content(kTokenFileHeader.size() + sealed->size());
    std::copy(kTokenFileHeader.begin(), kTokenFileHeader.end(), content.begin());
    std::copy(sealed->begin(), sealed->end(), content.begin() + static_cast<std::ptrdiff_t>(kTokenFileHeader.size()));
    try {
        // A false result and an exception end alike, in the log line below and a false return.
        if (files_.Update(kDomain, kFileName, content)) return true;
    } catch (const std::exception&) {
    }
    platform::Log::Error("token file cannot be written; not saved.");
    return false;
}

std::optional<std::string> TokenStore::Load() {
    if (kept_) {
        // Copied first because storeKept empties kept_ on success; the caller gets the token
        // whether or not storing works.
        const std::optional<std::string> token = kept_;
        if (storeKept()) platform::Log::Info("token kept in memory is stored now.");
        return token;
    }
    Reading reading = Read();
    switch (reading.state) {
    case Reading::State::Unreadable:
        platform::Log::Warning("stored token cannot be decrypted (key lost or file changed).");
        break;
    case Reading::State::Newer:
        platform::Log::Warning(kLaterVersion);
        break;
    // Read has already logged a ReadFailed, and the other states need no message.
    default:
        break;
    }
    return std::move(reading.token);
}

bool TokenStore::Delete() {
    const bool hadKept = kept_.has_value();
    // Dropped before the file is touched, so a later Load cannot write the deleted token back.
    kept_.reset();
    try {
        // The file deletion stands on the left so that it runs even when a kept token alone would
        // make the result true.
        return files_.Delete(kDomain, kFileName) || hadKept;
    } catch (const std::exception&) {
        return false;
    }
}

bool TokenStore::Exists() const {
    if (kept_) return true;
    try {
        return files_.IsExist(kDomain, kFileName);
    } catch (const std::exception&) {
        return false;
    }
}

void TokenStore::Sanitize() {
    // The kept token replaces whatever the file holds, so the old content is not examined, even if
    // storing fails again.
    if (kept_) {
        storeKept();
        return;
    }
    Reading reading = Read();
    switch (reading.state) {
    case Reading::State::Absent:
    case Reading::State::Protected:
        return;
    case Reading::State::ReadFailed:
        platform::Log::Warning("stored token cannot be read now; the file is kept.");
        return;
    case Reading::State::Newer:
        platform::Log::Warning(kLaterVersion);
        return;
    case Reading::State::Unreadable:
        // kept_ is empty here, so the result speaks for the file alone.
        if (Delete()) {
            platform::Log::Warning("stored token cannot be decrypted (key lost or file changed); removed.");
        } else {
            platform::Log::Error("stored token cannot be decrypted (key lost or file changed) and cannot be removed.");
        }
        return;
    case Reading::State::Plain:
        // Until the next refresh, which may be far away, the token would
        // otherwise stay on disk in the clear.
        if (write(*reading.token)) platform::Log::Info("stored token rewritten protected.");
        return;
    }
}

}  // namespace VelderFramework
