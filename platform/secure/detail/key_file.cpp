/*
 * Loads and creates the files that each hold one raw key. Reading opens the file first and then
 * checks the open descriptor, so a key is returned only after type, owner, mode and size have
 * passed. Creating prepares the directory, writes random bytes to a temporary file, and links that
 * file to its final name. If the name is already taken, creation falls back to the reading path,
 * so competing writers end up with the same key.
 */
#include "platform/secure/detail/key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "platform/device/guid.h"
#include "platform/log/log.h"
#include "platform/secure/detail/key_directory.h"
#include "platform/secure/detail/os_random.h"

namespace platform::detail::secure {

namespace {

constexpr mode_t kKeyFileMode = 0600;

// Closes the descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Closes now, reporting whether the close succeeded.
    bool Close() {
        // The member is cleared first so that the destructor does not close the same number again,
        // which by then could belong to another open file.
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

KeyFileRead refused(std::string_view keyName, const char* why) {
    Log::Error(std::string("secure key \"").append(keyName).append("\" refused: ").append(why));
    return {KeyFileState::Refused, {}};
}

bool readExactly(int fd, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended before the buffer was full, which counts as failure just like
        // an error.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Flushes the directory entry itself. This is best effort: by now the key is published, so a
// failure is not reported.
void syncDirectory(const std::filesystem::path& dir) {
    Descriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Valid()) ::fsync(fd.Get());
}

// Writes the key to a fresh hidden file beside the target; true when it is
// complete on disk.
bool writeTemporary(const std::filesystem::path& temp, const SecretKey& key) {
    Descriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kKeyFileMode));
    if (!fd.Valid()) return false;
    // The umask may only narrow the mode, but be explicit about the result.
    bool ok = ::fchmod(fd.Get(), kKeyFileMode) == 0;
    ok = ok && writeAll(fd.Get(), key.Bytes()) && ::fsync(fd.Get()) == 0;
    // Close comes first in the expression so that it runs even after a failed write, and its own
    // failure also fails the result.
    return fd.Close() && ok;
}

}  // namespace

KeyFileRead ReadKeyFile(const std::filesystem::path& file, std::string_view keyName) {
    // O_NOFOLLOW makes a symbolic link fail with ELOOP, and O_NONBLOCK keeps the open from waiting
    // on a FIFO before the type check can reject it.
    Descriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.Valid()) {
        if (errno == ENOENT) return {KeyFileState::Missing, {}};
        if (errno == ELOOP) return refused(keyName, "the key file is a symbolic link");
        return refused(keyName, "the key file cannot be opened");
    }
    struct stat info {};
    // fstat looks at the opened file rather than the path, so the checks and the read concern the
    // same file even if the name is replaced meanwhile.
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return refused(keyName, "not a regular file");
    if (info.st_uid != ::geteuid()) return refused(keyName, "the key file belongs to another user");
    // Mode 0640 leaves 040 and is refused, while 0400 leaves 0 and passes.
    if ((info.st_mode & 077) != 0) return refused(keyName, "the key file is not owner-only (0600)");
    if (info.st_size != static_cast<off_t>(SecretKey::kSize)) return refused(keyName, "the key file has the wrong size");
    KeyFileRead result{KeyFileState::Loaded, {}};
    if (!readExactly(fd.Get(), result.key.Bytes())) return refused(keyName, "the key file cannot be read");
    return result;
}

std::optional<SecretKey> CreateKeyFile(const std::filesystem::path& file, std::string_view keyName) {
    const auto dir = file.parent_path();
    if (!EnsureKeyDirectory(dir)) return std::nullopt;
    SecretKey key;
    if (!FillFromOsRandom(key.Bytes())) {
        Log::Error(std::string("secure key \"").append(keyName).append("\" not created: no random bytes"));
        return std::nullopt;
    }
    // The temporary sits in the same directory because a hard link cannot cross file systems.
    const auto temp = dir / ("." + file.filename().string() + "." + NewGuid().substr(0, 8) + ".tmp");
    if (!writeTemporary(temp, key)) {
        ::unlink(temp.c_str());
        Log::Error(std::string("secure key \"").append(keyName).append("\" not created: the key file cannot be written"));
        return std::nullopt;
    }
    // link() publishes the complete file under its name and, unlike rename(),
    // fails instead of replacing a key that another writer published first.
    const bool published = ::link(temp.c_str(), file.c_str()) == 0;
    // Saved at once, since the unlink that follows may overwrite errno.
    const int linkError = errno;
    ::unlink(temp.c_str());
    if (published) {
        syncDirectory(dir);
        return key;
    }
    if (linkError != EEXIST) {
        Log::Error(std::string("secure key \"").append(keyName).append("\" not created: the key file cannot be published"));
        return std::nullopt;
    }
    // Another writer published first, so the key generated here is dropped and the stored one goes
    // through the full set of checks.
    KeyFileRead winner = ReadKeyFile(file, keyName);
    if (winner.state != KeyFileState::Loaded) return std::nullopt;
    return std::move(winner.key);
}

}  // namespace platform::detail::secure
