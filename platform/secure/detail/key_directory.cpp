/*
 * Prepares one directory for holding keys and reports whether it may be used. The path is created
 * when absent, then judged by what is really on disk: it has to be a directory owned by the
 * effective user before its mode is brought to exactly 0700. Each refusal is logged with its
 * reason.
 */
#include "platform/secure/detail/key_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/log/log.h"

namespace platform::detail::secure {

namespace {

constexpr mode_t kDirectoryMode = 0700;

void refuse(const std::filesystem::path& directory, const char* why) {
    Log::Error(std::string("secure key directory refused (") + why + "): " + directory.string());
}

}  // namespace

bool EnsureKeyDirectory(const std::filesystem::path& directory) {
    std::error_code ec;
    // The error is not examined: if the parents are still missing, the mkdir below fails and
    // refuses.
    if (directory.has_parent_path()) std::filesystem::create_directories(directory.parent_path(), ec);
    if (::mkdir(directory.c_str(), kDirectoryMode) != 0 && errno != EEXIST) {
        refuse(directory, "cannot be created");
        return false;
    }
    struct stat info {};
    // lstat describes a symbolic link itself, so a link to a directory is refused.
    if (::lstat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        refuse(directory, "not a directory");
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        refuse(directory, "owned by another user");
        return false;
    }
    // mkdir is subject to the umask only in the narrowing direction, but a
    // directory made earlier by someone else's code may be wider.
    if ((info.st_mode & 07777) != kDirectoryMode) {
        if (::chmod(directory.c_str(), kDirectoryMode) != 0) {
            refuse(directory, "mode cannot be set to 0700");
            return false;
        }
        // An earlier mode of 0755 gives 055 here and warns; 0500 gives 0 and is corrected
        // silently.
        if ((info.st_mode & 077) != 0) Log::Warning("secure key directory narrowed to owner-only: " + directory.string());
    }
    return true;
}

}  // namespace platform::detail::secure
