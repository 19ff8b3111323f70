/*
 * Serves a byte range of one opened regular file, either copied into the caller's memory or handed
 * out as a region for sendfile. Next and TakeFileRegion advance the same position and remainder,
 * so they can follow one another. Select resets both and so belongs before the first read.
 */
#include "server/http/web_file_body.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace game_server::web {

std::shared_ptr<FileBody> FileBody::Open(const std::filesystem::path& file) {
    // Not blocking: a FIFO in the folder must not hold the opener until a
    // writer comes; for a regular file the flag changes nothing.
    return Adopt(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
}

std::shared_ptr<FileBody> FileBody::Adopt(int fd) {
    // A failed open arrives here as a negative descriptor.
    if (fd < 0) return nullptr;
    struct stat facts {};
    if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<FileBody>(new FileBody(fd, static_cast<std::uint64_t>(facts.st_size), facts.st_mtim));
}

FileBody::FileBody(int fd, std::uint64_t size, std::timespec modified)
    : fd_(fd), fileSize_(size), modified_(modified), count_(size), left_(size) {}

FileBody::~FileBody() { ::close(fd_); }

void FileBody::Select(std::uint64_t first, std::uint64_t count) {
    // Clamping the start first keeps the subtraction below from wrapping: of 100 bytes, Select(90,
    // 20) leaves 10 and Select(150, 5) none.
    next_ = std::min(first, fileSize_);
    count_ = std::min(count, fileSize_ - next_);
    left_ = count_;
}

BodySource::Piece FileBody::Next(std::span<char> room) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(room.size(), left_));
    std::size_t got = 0;
    while (got < wanted) {
        const ssize_t read = ::pread(fd_, room.data() + got, wanted - got, static_cast<off_t>(next_ + got));
        if (read < 0 && errno == EINTR) continue;
        if (read <= 0) break;  // an error, or the file became shorter
        got += static_cast<std::size_t>(read);
    }
    // Also the result when nothing is left, so callers stop after Size() bytes.
    if (got == 0) return Piece{Step::Failed, 0};
    next_ += got;
    left_ -= got;
    return Piece{Step::Bytes, got};
}

std::optional<BodySource::FileRegion> FileBody::TakeFileRegion(std::uint64_t most) {
    const std::uint64_t count = std::min(most, left_);
    if (count == 0) return std::nullopt;
    // Counted as read before it is sent; the descriptor stays owned by this object, which must
    // live until the sending ends.
    const FileRegion region{fd_, next_, count};
    next_ += count;
    left_ -= count;
    return region;
}

}  // namespace game_server::web
