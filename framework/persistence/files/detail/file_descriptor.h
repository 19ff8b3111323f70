#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace VelderFramework::detail::files {

// An open POSIX file, closed when the object goes away. Every failing call
// throws std::filesystem::filesystem_error naming the path and the system's
// reason, so callers can either let it travel or turn it into a message.
class FileDescriptor {
public:
    // open(2) with O_CLOEXEC added.
    static FileDescriptor Open(const std::filesystem::path& path, int flags, unsigned mode = 0666);

    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int Get() const noexcept { return fd_; }

    // Writes every byte, resuming after partial writes and interruptions.
    void WriteAll(std::span<const std::byte> data) const;
    // Reads as many bytes as the file holds when the call starts (fewer when it
    // shrinks meanwhile).
    std::vector<std::uint8_t> ReadAll() const;
    // The same, read straight into text (no second copy).
    std::string ReadAllText() const;
    void Sync() const;
    // Takes an exclusive advisory lock without waiting; throws when another
    // open file already holds one.
    void LockExclusiveNoWait() const;
    // Closes now and reports a failing close (a late write error).
    void Close();

private:
    FileDescriptor(int fd, std::filesystem::path path) noexcept : fd_(fd), path_(std::move(path)) {}

    int fd_ = -1;
    std::filesystem::path path_;
};

// Throws std::filesystem::filesystem_error for `operation` on `path` with errno.
[[noreturn]] void ThrowLastError(const char* operation, const std::filesystem::path& path);

}  // namespace VelderFramework::detail::files
