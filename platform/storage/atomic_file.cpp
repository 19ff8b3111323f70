/*
 * Replaces files in one step and reads them whole. A write goes to a uniquely named temporary,
 * which is flushed and closed before it is renamed over the target, and the directory is flushed
 * last. A failure before or at the rename removes the temporary and leaves the target alone.
 */
#include "platform/storage/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/device/guid.h"

namespace platform {

namespace {

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may accept only part of the data, so the loop continues from the first unwritten
        // byte.
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void syncDirectory(const std::filesystem::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool WriteFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes, FileMode mode) {
    std::error_code ec;
    // A bare name such as "scores" has an empty parent, which stands for the current directory.
    const auto dir = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    std::filesystem::create_directories(dir, ec);
    std::string tempName = ".";
    tempName += target.filename().string();
    tempName += '.';
    tempName += NewGuid().substr(0, 8);
    tempName += ".tmp";
    // The temporary shares the target's directory because rename cannot cross file systems.
    const auto temp = dir / tempName;
    // The umask can narrow this further: 0644 under umask 077 gives 0600.
    const mode_t permissions = mode == FileMode::OwnerOnly ? 0600 : 0644;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
    if (fd < 0) return false;
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    // close stands first so that it runs even when writing failed.
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // Makes the rename itself durable; its failure is not reported, since the new content is
    // already in place.
    syncDirectory(dir);
    return true;
}

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::filesystem::path& file) {
    // Read with the POSIX calls: a stream on a directory opens, then throws from its first read.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    ::close(fd);
    return bytes;
}

}  // namespace platform
