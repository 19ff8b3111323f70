/*
 * Replaces a file by writing a temporary one beside it and renaming that over the target, so
 * readers find either the old content or the new. A guard object removes the temporary file on
 * every exit by exception until the rename has succeeded. The name test recognises the names this
 * code generates and must change together with the way they are built.
 */
#include "framework/persistence/files/detail/atomic_replace.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/persistence/files/detail/file_descriptor.h"

namespace VelderFramework::detail::files {
namespace {

// Long enough to recognise the file by, short enough that the decorated name
// stays within the file system's name limit.
constexpr std::size_t kNameStemLimit = 100;
constexpr int kNameAttempts = 16;
constexpr std::size_t kRandomDigits = 16;
constexpr std::string_view kTemporarySuffix = ".tmp";

std::string RandomSuffix(std::random_device& random) {
    // Two 32-bit draws fill the 64-bit value; zero padding makes it 16 digits every time, and the
    // 17th char holds the terminator.
    const std::uint64_t value = (std::uint64_t{random()} << 32) ^ random();
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Removes the temporary file unless the rename has taken it over.
class TemporaryFile {
public:
    explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!committed_) ::unlink(path_.c_str());
    }
    const std::filesystem::path& Path() const { return path_; }
    void Commit() { committed_ = true; }

private:
    std::filesystem::path path_;
    bool committed_ = false;
};

// Makes the rename itself durable; a failure here loses nothing already
// written, so it is not reported.
void SyncDirectory(const std::filesystem::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

// The tail is 1 + 16 + 4 = 21 characters, and a leading dot plus at least one stem character make
// 23 the shortest accepted length, as in ".a.0123456789abcdef.tmp". Uppercase digits are refused
// because the generator writes lowercase.
bool IsReplaceTemporaryName(std::string_view name) {
    const std::size_t tail = 1 + kRandomDigits + kTemporarySuffix.size();  // "." digits ".tmp"
    if (name.size() < 2 + tail || name.front() != '.' || !name.ends_with(kTemporarySuffix)) return false;
    if (name[name.size() - tail] != '.') return false;
    const std::string_view digits = name.substr(name.size() - tail + 1, kRandomDigits);
    return digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

void ReplaceFileAtomically(const std::filesystem::path& target, std::span<const std::byte> data) {
    // The temporary file shares the target's directory because rename cannot cross file systems; a
    // bare file name has no parent, hence ".".
    const std::filesystem::path directory = target.has_parent_path() ? target.parent_path() : ".";
    const std::string stem = "." + target.filename().string().substr(0, kNameStemLimit) + ".";

    std::random_device random;
    std::optional<FileDescriptor> opened;
    std::filesystem::path candidate;
    for (int attempt = 1; !opened; ++attempt) {
        candidate = directory / (stem + RandomSuffix(random) + std::string(kTemporarySuffix));
        try {
            // O_EXCL refuses a name already in use. Only that error leads to another name, and the
            // 16th such failure is thrown on.
            opened.emplace(FileDescriptor::Open(candidate, O_WRONLY | O_CREAT | O_EXCL));
        } catch (const std::filesystem::filesystem_error& error) {
            if (error.code() != std::errc::file_exists || attempt == kNameAttempts) throw;
        }
    }
    // Created only once the exclusive open has succeeded, so the guard never unlinks a file that
    // belongs to someone else.
    TemporaryFile temporary(candidate);
    FileDescriptor file = std::move(*opened);

    struct stat existing {};
    // An existing regular file passes its permission bits on to its replacement; otherwise the
    // mode from creation stays.
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        ::fchmod(file.Get(), existing.st_mode & 07777);
    }

    // Content is written and synced before the rename, so a crash does not leave the target's name
    // on partly stored data.
    file.WriteAll(data);
    file.Sync();
    file.Close();
    if (::rename(temporary.Path().c_str(), target.c_str()) != 0) {
        const std::error_code error(errno, std::generic_category());
        throw std::filesystem::filesystem_error("cannot replace file", temporary.Path(), target, error);
    }
    temporary.Commit();
    SyncDirectory(directory);
}

}  // namespace VelderFramework::detail::files
