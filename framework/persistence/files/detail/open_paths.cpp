/*
 * Keeps a set of normalised path strings under a mutex; a successful insert yields a Claim, whose
 * release erases the string again.
 */
#include "framework/persistence/files/detail/open_paths.h"

#include <system_error>
#include <utility>

namespace VelderFramework::detail::files {

OpenPaths::Claim& OpenPaths::Claim::operator=(Claim&& other) noexcept {
    if (this != &other) {
        Release();
        owner_ = std::move(other.owner_);
        key_ = std::move(other.key_);
    }
    return *this;
}

void OpenPaths::Claim::Release() noexcept {
    // Clearing owner_ makes a second Release do nothing, and the temporary pointer keeps the
    // registry alive until the erase is done.
    if (owner_) std::exchange(owner_, nullptr)->release(key_);
}

std::optional<OpenPaths::Claim> OpenPaths::TryClaim(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    std::string key = (absolute.empty() ? path : absolute).lexically_normal().string();
    std::lock_guard lock(mutex_);
    if (!held_.insert(key).second) return std::nullopt;
    return Claim(shared_from_this(), std::move(key));
}

void OpenPaths::release(const std::string& key) noexcept {
    std::lock_guard lock(mutex_);
    held_.erase(key);
}

}  // namespace VelderFramework::detail::files
