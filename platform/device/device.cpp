/*
 * Finds the device identifier in order of cost: the value in memory, then the file, then a new
 * GUID that is written for later runs.
 */
#include "platform/device/device.h"

#include <algorithm>
#include <cctype>

#include "platform/device/guid.h"
#include "platform/log/log.h"
#include "platform/storage/atomic_file.h"

namespace platform {

namespace {

bool looksLikeGuid(const std::string& text) {
    // Checks length and characters, not where the hyphens stand. A file with a trailing newline
    // has 37 characters and is rejected.
    return text.size() == 36 && std::all_of(text.begin(), text.end(), [](unsigned char c) {
               return std::isxdigit(c) || c == '-';
           });
}

}  // namespace

Device::Device(std::filesystem::path platformDir, Identifier identifier)
    : platformDir_(std::move(platformDir)), identifier_(identifier) {}

std::optional<std::string> Device::UniqueIdentifier() {
    if (identifier_ == Identifier::Absent) return std::nullopt;
    if (cached_) return cached_;
    const auto file = platformDir_ / "device_id";
    if (auto bytes = ReadWholeFile(file)) {
        std::string stored(bytes->begin(), bytes->end());
        if (looksLikeGuid(stored)) return cached_ = stored;
        Log::Warning("device identifier file unreadable; a new identifier is made");
    }
    std::string fresh = NewGuid();
    // A failed write is not fatal: the new identifier is still cached, so it stays the same for
    // this object's lifetime.
    if (!WriteFileAtomically(file, std::span(reinterpret_cast<const std::uint8_t*>(fresh.data()), fresh.size())))
        Log::Warning("device identifier could not be kept: " + file.string());
    return cached_ = fresh;
}

}  // namespace platform
