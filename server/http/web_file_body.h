#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>

#include "server/http/web_message.h"

namespace game_server::web {

// A part of a file as an answer's body, read piece by piece from the file as
// it was opened: a file replaced meanwhile (a new version moved in by
// rename) mixes none of its bytes into the answer, and what the validators
// are made of (size, modification time) is the opened file's too.
class FileBody : public BodySource {
public:
    // The regular file opened for reading, or null.
    static std::shared_ptr<FileBody> Open(const std::filesystem::path& file);
    // Takes `fd` (closed in every case); null unless it is a regular file.
    static std::shared_ptr<FileBody> Adopt(int fd);
    ~FileBody() override;
    FileBody(const FileBody&) = delete;
    FileBody& operator=(const FileBody&) = delete;

    std::uint64_t FileSize() const { return fileSize_; }
    std::timespec Modified() const { return modified_; }

    // The bytes [first, first + count) are the body; the whole file until then.
    void Select(std::uint64_t first, std::uint64_t count);

    std::uint64_t Size() const override { return count_; }
    Piece Next(std::span<char> room) override;
    std::optional<FileRegion> TakeFileRegion(std::uint64_t most) override;

private:
    FileBody(int fd, std::uint64_t size, std::timespec modified);

    int fd_;
    std::uint64_t fileSize_;
    std::timespec modified_;
    std::uint64_t next_ = 0;
    std::uint64_t count_;
    std::uint64_t left_;
};

}  // namespace game_server::web
