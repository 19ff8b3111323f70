#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace platform::detail {

// An owned POSIX file descriptor with the few positioned operations the
// bundle code needs. Reads at an offset never move a shared position, so one
// open archive serves loads from several threads.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    static FileHandle OpenRead(const std::filesystem::path& path);

    explicit operator bool() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    std::optional<std::uint64_t> Size() const;
    // Fills `out` completely from `offset`; false on an error or a short file.
    bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const;

private:
    int fd_ = -1;
};

}  // namespace platform::detail
