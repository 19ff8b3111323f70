#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <sys/types.h>

namespace game_server {

// The text of the store's public key file, read again only when the file
// has changed since (another size, inode or modification time), so a check
// costs one stat rather than a read. A file modified within the last two
// seconds is read again at every look: a change within the same tick of the
// file system's clock would not show in its times. A file that cannot be
// read is empty text. Any thread.
class StoreKeyFile {
public:
    explicit StoreKeyFile(std::filesystem::path file) : file_(std::move(file)) {}

    std::string Text();
    const std::filesystem::path& Path() const { return file_; }

private:
    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long long modifiedNs = 0;
        long long changedNs = 0;
        bool operator==(const Stamp&) const = default;
    };

    const std::filesystem::path file_;
    std::mutex mutex_;
    std::optional<Stamp> stamp_;  // of the text kept, when it may be trusted
    std::string text_;
};

}  // namespace game_server
