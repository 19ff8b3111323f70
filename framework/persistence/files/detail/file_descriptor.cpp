/*
 * Wraps a POSIX descriptor so that it has one owner, and turns each failing system call it reports
 * into an exception built from errno. Open retries until it has a descriptor, the reading and
 * writing members work on it in loops, and either Close or the destructor gives it back. The value
 * -1 in fd_ means that nothing is owned, which is how moves and Close keep a descriptor from being
 * closed twice.
 */
#include "framework/persistence/files/detail/file_descriptor.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VelderFramework::detail::files {

// Reads errno, so it has to be called straight after the failing call, before anything else can
// overwrite it.
void ThrowLastError(const char* operation, const std::filesystem::path& path) {
    throw std::filesystem::filesystem_error(operation, path, std::error_code(errno, std::generic_category()));
}

FileDescriptor FileDescriptor::Open(const std::filesystem::path& path, int flags, unsigned mode) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) ThrowLastError("cannot open file", path);
    return FileDescriptor(fd, path);
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this test a self-assignment would close the descriptor and then keep its dead
    // number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

void FileDescriptor::WriteAll(std::span<const std::byte> data) const {
    while (!data.empty()) {
        const ssize_t written = ::write(fd_, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            ThrowLastError("cannot write file", path_);
        }
        // Drops what was accepted: if write takes 4 of 10 bytes, the next round starts at byte 4
        // with 6 left.
        data = data.subspan(static_cast<std::size_t>(written));
    }
}

namespace {

// Fills a buffer of the file's size as it is when the call starts.
template <class Buffer>
Buffer ReadWhole(int fd, const std::filesystem::path& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) ThrowLastError("cannot read file", path);
    Buffer buffer(static_cast<std::size_t>(info.st_size), {});
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            ThrowLastError("cannot read file", path);
        }
        // End of file before the expected size: a 10-byte file cut to 6 while being read stops
        // here, and the resize below trims the buffer to 6.
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    buffer.resize(filled);
    return buffer;
}

}  // namespace

std::vector<std::uint8_t> FileDescriptor::ReadAll() const { return ReadWhole<std::vector<std::uint8_t>>(fd_, path_); }

std::string FileDescriptor::ReadAllText() const { return ReadWhole<std::string>(fd_, path_); }

void FileDescriptor::Sync() const {
    if (::fsync(fd_) != 0) ThrowLastError("cannot flush file", path_);
}

void FileDescriptor::LockExclusiveNoWait() const {
    int result = 0;
    do {
        // LOCK_NB makes a held lock fail at once instead of blocking. The lock belongs to this
        // open file, so closing the descriptor also gives it up.
        result = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) ThrowLastError("file is in use", path_);
}

void FileDescriptor::Close() {
    // fd_ is cleared before closing, so neither a second Close nor the destructor closes again,
    // even when this call throws.
    const int fd = std::exchange(fd_, -1);
    // Linux releases the descriptor even when close fails; never retry it.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) ThrowLastError("cannot close file", path_);
}

}  // namespace VelderFramework::detail::files
