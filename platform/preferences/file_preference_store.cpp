/*
 * Keeps the preferences in a map that the constructor fills from one file. Reading, setting and
 * deleting single keys touch only that map; Save encodes all of it and passes the bytes to the
 * atomic writer. Changes made since the last successful Save are therefore lost when the object
 * goes away.
 */
#include "platform/preferences/file_preference_store.h"

#include <system_error>

#include "platform/log/log.h"
#include "platform/storage/atomic_file.h"

namespace platform {

FilePreferenceStore::FilePreferenceStore(std::filesystem::path file) : file_(std::move(file)) {
    std::error_code ec;
    const auto status = std::filesystem::status(file_, ec);
    // A file that does not exist yet is an ordinary first start, so it returns before the warning
    // below.
    if (status.type() == std::filesystem::file_type::not_found) return;
    // Only a regular file is read: reading a directory throws in the stream library.
    const auto bytes = status.type() == std::filesystem::file_type::regular ? ReadWholeFile(file_) : std::nullopt;
    // A failed read and a failed decode both end as an empty optional, so one branch handles them.
    auto values = bytes ? detail::DecodeStringMap(*bytes) : std::nullopt;
    if (!values) {
        Log::Warning("FilePreferenceStore: unreadable preferences, starting empty: " + file_.string());
        return;
    }
    values_ = std::move(*values);
}

std::filesystem::path FilePreferenceStore::DefaultFile(const PlatformPaths& paths) {
    return paths.platformOwn / "preferences";
}

std::optional<std::string> FilePreferenceStore::GetString(std::string_view key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void FilePreferenceStore::SetString(std::string_view key, std::string value) {
    // The map's transparent comparison finds a string_view directly; a key string is built only
    // for a new entry.
    if (const auto it = values_.find(key); it != values_.end()) {
        it->second = std::move(value);
        return;
    }
    values_.emplace(std::string(key), std::move(value));
}

bool FilePreferenceStore::HasKey(std::string_view key) const { return values_.find(key) != values_.end(); }

void FilePreferenceStore::DeleteKey(std::string_view key) {
    if (const auto it = values_.find(key); it != values_.end()) values_.erase(it);
}

bool FilePreferenceStore::Save() {
    // A failed write leaves values_ as it was, so a later Save can try again with the same
    // content.
    if (WriteFileAtomically(file_, detail::EncodeStringMap(values_), FileMode::OwnerOnly)) return true;
    Log::Error("FilePreferenceStore: cannot write preferences: " + file_.string());
    return false;
}

void FilePreferenceStore::eraseAll() {
    values_.clear();
    Save();
}

}  // namespace platform
