/*
 * Stores files in domain directories below a base directory, through blocking calls and
 * callback-based ones. Names are checked before a path is built, and writes make sure that the
 * directory exists. Blocking calls do their work in the calling thread; asynchronous ones do their
 * checks there and post the file work to the worker pool. Asynchronous reads and writes claim
 * their path before posting and report through the main thread, while deletes take no claim and
 * call back on the worker. Posted jobs are counted, and the destructor waits for them.
 */
#include "framework/persistence/files/file_persistence.h"

#include <cerrno>
#include <exception>
#include <optional>
#include <span>
#include <system_error>
#include <type_traits>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "framework/persistence/files/detail/atomic_replace.h"
#include "framework/persistence/files/detail/file_descriptor.h"
#include "framework/persistence/files/detail/in_flight_jobs.h"
#include "framework/persistence/files/detail/main_thread_call.h"
#include "framework/persistence/files/detail/name_rules.h"
#include "framework/persistence/files/detail/open_paths.h"
#include "framework/persistence/files/detail/stale_temporaries.h"

namespace VelderFramework {
namespace fs = std::filesystem;
using detail::files::FileDescriptor;

namespace {

constexpr std::string_view kInvalidPath = "invalid path:";
constexpr std::string_view kFileNotFound = "file not found:";
constexpr std::string_view kDomainNotFound = "domain not found:";
constexpr std::string_view kDomainNotCreatable = "domain directory could not be created:";

// The first name that would leave the base directory, if any.
std::optional<std::string> RefusedName(std::string_view domain, std::optional<std::string_view> fileName = {}) {
    // Each name can be checked alone, because joining two relative names without ".." cannot climb
    // out either. The result doubles as the failure message: domain "../x" gives "invalid
    // path:../x".
    if (!detail::files::IsContainedName(domain)) return std::string(kInvalidPath) + std::string(domain);
    if (fileName && !detail::files::IsContainedName(*fileName)) {
        return std::string(kInvalidPath) + std::string(*fileName);
    }
    return std::nullopt;
}

bool IsDirectory(const fs::path& path) {
    std::error_code ignored;
    return fs::is_directory(path, ignored);
}

// A file in the store's sense: anything present that is not a directory.
bool IsFile(const fs::path& path) {
    std::error_code ignored;
    // Follows symbolic links, so a link whose target is missing does not count as present. An
    // error also ends up as "not present".
    const fs::file_status status = fs::status(path, ignored);
    return fs::exists(status) && !fs::is_directory(status);
}

// The span only views the caller's memory, so the text must outlive its use.
std::span<const std::byte> AsBytes(std::string_view text) {
    return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

std::span<const std::byte> AsBytes(const FilePersistence::Bytes& bytes) {
    return std::as_bytes(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
}

void AppendToFile(const fs::path& path, std::span<const std::byte> data) {
    // O_APPEND makes the kernel put each write at the current end of the file, so no seek is
    // needed. Neither a claim nor a file lock is taken here.
    FileDescriptor file = FileDescriptor::Open(path, O_WRONLY | O_CREAT | O_APPEND);
    file.WriteAll(data);
    // Closed by hand because the destructor would swallow a late write error, while this call
    // throws it.
    file.Close();
}

// False when the file was already gone; throws for any other failure.
bool RemoveFile(const fs::path& path) {
    // unlink does not remove directories, so a directory at this path ends in the exception below.
    if (::unlink(path.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    detail::files::ThrowLastError("cannot delete file", path);
}

void Call(const FilePersistence::SucceededCallback& callback) {
    // An empty callback is allowed; the outcome is then dropped.
    if (callback) callback();
}

void Call(const FilePersistence::FailedCallback& callback, const std::string& reason) {
    if (callback) callback(reason);
}

}  // namespace

// The path registry and the job counter are held by shared pointers because posted jobs keep their
// own references to them.
FilePersistence::FilePersistence(fs::path basePathSource, platform::WorkerPool& workers, IFrameTaskUpdater& updater)
    : basePath(std::move(basePathSource)),
      workers_(workers),
      updater_(updater),
      openPaths_(detail::files::OpenPaths::Create()),
      jobs_(std::make_shared<detail::files::InFlightJobs>()),
      staleTemporaries_(std::make_shared<detail::files::StaleTemporaries>()) {}

// Jobs use updater_ through a raw pointer, so they must be done before the store goes. Completions
// already committed may run later, as they carry only callbacks and data. Never destroy the store
// from a delete callback: that callback runs inside a counted job, and the wait would be for
// itself.
FilePersistence::~FilePersistence() { jobs_->WaitNone(); }

void FilePersistence::post(std::function<void()> job) {
    // Counted before posting, so that the destructor also waits for a job that is queued but has
    // not started.
    jobs_->Enter();
    // Copies the shared pointer to the counter: once Leave has let the destructor go on, the
    // store's own member may be gone while this lambda is still unwinding.
    workers_.Post([jobs = jobs_, job = std::move(job)] {
        // Left also when the job throws; the pool logs it.
        struct Leave {
            detail::files::InFlightJobs& jobs;
            ~Leave() { jobs.Leave(); }
        } leave{*jobs};
        job();
    });
}

fs::path FilePersistence::DomainPath(std::string_view domain) const { return basePath / fs::path(domain); }

bool FilePersistence::EnsureDomain(const fs::path& dir) const {
    // A false result means that no directory is there and none could be made, for instance because
    // a plain file has the name.
    if (!IsDirectory(dir) && !CreateDirectory(dir)) return false;
    // Every write comes here first: the place to tidy what a crash left behind.
    staleTemporaries_->SweepOnce(dir);
    return true;
}

// --- Synchronous ---

bool FilePersistence::IsExist(std::string_view domain, std::string_view fileName) const {
    // A refused name looks the same as a missing file to the caller.
    if (RefusedName(domain, fileName)) return false;
    const fs::path dir = DomainPath(domain);
    return IsDirectory(dir) && IsFile(dir / fs::path(fileName));
}

bool FilePersistence::CreateDirectory(const fs::path& path) const {
    std::error_code ignored;
    fs::create_directories(path, ignored);
    // The state afterwards decides, not the error code, so a directory that another thread created
    // in the meantime counts as success.
    return IsDirectory(path);
}

// False covers a refused name or a directory that cannot be made; failures while opening, writing
// or closing the file travel as exceptions.
bool FilePersistence::Append(std::string_view domain, std::string_view fileName, std::string_view text) {
    if (RefusedName(domain, fileName)) return false;
    const fs::path dir = DomainPath(domain);
    if (!EnsureDomain(dir)) return false;
    AppendToFile(dir / fs::path(fileName), AsBytes(text));
    return true;
}

bool FilePersistence::Append(std::string_view domain, std::string_view fileName, const Bytes& bytes) {
    if (RefusedName(domain, fileName)) return false;
    const fs::path dir = DomainPath(domain);
    if (!EnsureDomain(dir)) return false;
    AppendToFile(dir / fs::path(fileName), AsBytes(bytes));
    return true;
}

bool FilePersistence::Update(std::string_view domain, std::string_view fileName, std::string_view text) {
    if (RefusedName(domain, fileName)) return false;
    const fs::path dir = DomainPath(domain);
    if (!EnsureDomain(dir)) return false;
    // Unlike Append, this never writes into the target itself, so a reader sees either the old
    // content or the new one.
    detail::files::ReplaceFileAtomically(dir / fs::path(fileName), AsBytes(text));
    return true;
}

bool FilePersistence::Update(std::string_view domain, std::string_view fileName, const Bytes& bytes) {
    if (RefusedName(domain, fileName)) return false;
    const fs::path dir = DomainPath(domain);
    if (!EnsureDomain(dir)) return false;
    detail::files::ReplaceFileAtomically(dir / fs::path(fileName), AsBytes(bytes));
    return true;
}

std::string FilePersistence::Load(std::string_view domain, std::string_view fileName) const {
    // Empty text stands for a refused name, a missing file and an empty file alike. A file that
    // disappears between this check and the open makes the open throw.
    if (!IsExist(domain, fileName)) return {};
    return FileDescriptor::Open(DomainPath(domain) / fs::path(fileName), O_RDONLY).ReadAllText();
}

FilePersistence::Bytes FilePersistence::LoadAsBytes(std::string_view domain, std::string_view fileName) const {
    if (!IsExist(domain, fileName)) return {};
    return FileDescriptor::Open(DomainPath(domain) / fs::path(fileName), O_RDONLY).ReadAll();
}

bool FilePersistence::Delete(std::string_view domain, std::string_view fileName) {
    // Directories do not pass this check, so only DeleteByDomain removes them. A file that
    // vanishes after the check still gives false, through RemoveFile.
    if (!IsExist(domain, fileName)) return false;
    return RemoveFile(DomainPath(domain) / fs::path(fileName));
}

bool FilePersistence::DeleteByDomain(std::string_view domain) {
    if (RefusedName(domain)) return false;
    const fs::path dir = DomainPath(domain);
    if (!IsDirectory(dir)) return false;
    // Removes the directory with everything below it, nested directories included. This overload
    // throws when something cannot be deleted, possibly after part of the tree is gone.
    fs::remove_all(dir);
    return true;
}

std::vector<std::string> FilePersistence::FileNamesInDomain(std::string_view domain) const {
    std::vector<std::string> names;
    if (RefusedName(domain)) return names;
    const fs::path dir = DomainPath(domain);
    if (!IsDirectory(dir)) return names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // Skipping hidden names also keeps the temporary files of a running replace out of the
        // list.
        if (name.starts_with('.')) continue;
        std::error_code ignored;
        if (entry.is_directory(ignored)) continue;
        // The entries are paths that include the base directory, not bare names: base "/data",
        // domain "saves" and file "a.json" give "/data/saves/a.json". Their order is whatever the
        // directory iteration yields.
        names.push_back((dir / name).string());
    }
    return names;
}

// --- Asynchronous ---

void FilePersistence::Append(std::string_view domain, std::string_view fileName, Bytes bytes,
                             SucceededCallback onSuceeded, FailedCallback onFailed) {
    // Refusals call back at once, in the calling thread and before this method returns, whereas
    // failures of the later file work arrive through the main thread.
    if (auto refused = RefusedName(domain, fileName)) return Call(onFailed, *refused);
    const fs::path dir = DomainPath(domain);
    // The directory is made, and on first use swept, in the calling thread; only the file work
    // goes to a worker.
    if (!EnsureDomain(dir)) return Call(onFailed, std::string(kDomainNotCreatable) + dir.string());
    ProcessAppend(dir / fs::path(fileName), std::move(bytes), std::move(onSuceeded), std::move(onFailed));
}

void FilePersistence::Update(std::string_view domain, std::string_view fileName, Bytes bytes,
                             SucceededCallback onSuceeded, FailedCallback onFailed) {
    if (auto refused = RefusedName(domain, fileName)) return Call(onFailed, *refused);
    const fs::path dir = DomainPath(domain);
    if (!EnsureDomain(dir)) return Call(onFailed, std::string(kDomainNotCreatable) + dir.string());
    ProcessUpdate(dir / fs::path(fileName), std::move(bytes), std::move(onSuceeded), std::move(onFailed));
}

void FilePersistence::Load(std::string_view domain, std::string_view fileName, LoadedCallback onSuceeded,
                           FailedCallback onFailed) {
    if (auto refused = RefusedName(domain, fileName)) return Call(onFailed, *refused);
    // The message carries the base path, not the name that was asked for.
    if (!IsExist(domain, fileName)) return Call(onFailed, std::string(kFileNotFound) + basePath.string());
    ProcessLoad(DomainPath(domain) / fs::path(fileName), std::move(onSuceeded), std::move(onFailed));
}

void FilePersistence::LoadText(std::string_view domain, std::string_view fileName, TextLoadedCallback onSuceeded,
                               FailedCallback onFailed) {
    if (auto refused = RefusedName(domain, fileName)) return Call(onFailed, *refused);
    if (!IsExist(domain, fileName)) return Call(onFailed, std::string(kFileNotFound) + basePath.string());
    ProcessLoad(DomainPath(domain) / fs::path(fileName), std::move(onSuceeded), std::move(onFailed));
}

void FilePersistence::Delete(std::string_view domain, std::string_view fileName, SucceededCallback onSuceeded,
                             FailedCallback onFailed) {
    if (auto refused = RefusedName(domain, fileName)) return Call(onFailed, *refused);
    const fs::path dir = DomainPath(domain);
    // Only the directory is checked. A missing file inside it is not a failure: the job ignores
    // RemoveFile's result and reports success.
    if (!IsDirectory(dir)) return Call(onFailed, std::string(kDomainNotFound) + basePath.string());
    ProcessDeleteFile(dir / fs::path(fileName), std::move(onSuceeded), std::move(onFailed));
}

void FilePersistence::DeleteByDomain(std::string_view domain, SucceededCallback onSuceeded, FailedCallback onFailed) {
    if (auto refused = RefusedName(domain)) return Call(onFailed, *refused);
    const fs::path dir = DomainPath(domain);
    if (!IsDirectory(dir)) return Call(onFailed, std::string(kDomainNotFound) + basePath.string());
    ProcessDeleteDirectory(dir, std::move(onSuceeded), std::move(onFailed));
}

void FilePersistence::ProcessAppend(const fs::path& path, Bytes bytes, SucceededCallback onSuceeded,
                                    FailedCallback onFailed) {
    FileManuipulateTask(FileMode::Append, FileAccess::Write, path, std::move(bytes), std::move(onSuceeded),
                        std::move(onFailed));
}

void FilePersistence::ProcessUpdate(const fs::path& path, Bytes bytes, SucceededCallback onSuceeded,
                                    FailedCallback onFailed) {
    FileManuipulateTask(FileMode::CreateNew, FileAccess::Write, path, std::move(bytes), std::move(onSuceeded),
                        std::move(onFailed));
}

void FilePersistence::ProcessLoad(const fs::path& path, LoadedCallback onSuceeded, FailedCallback onFailed) {
    FileReadTask(FileMode::Open, FileAccess::Read, path, std::move(onSuceeded), std::move(onFailed));
}

void FilePersistence::ProcessLoad(const fs::path& path, TextLoadedCallback onSuceeded, FailedCallback onFailed) {
    FileReadTask(FileMode::Open, FileAccess::Read, path, std::move(onSuceeded), std::move(onFailed));
}

void FilePersistence::ProcessDeleteFile(const fs::path& path, SucceededCallback onSuceeded, FailedCallback onFailed) {
    FileDeleteTask(path, std::move(onSuceeded), std::move(onFailed));
}

void FilePersistence::ProcessDeleteDirectory(const fs::path& path, SucceededCallback onSuceeded,
                                             FailedCallback onFailed) {
    DirectoryDeleteTask(path, std::move(onSuceeded), std::move(onFailed));
}

namespace {

// Append with write access gives O_WRONLY | O_CREAT | O_APPEND, and a plain read gives O_RDONLY.
// O_EXCL makes the open fail when the path already exists.
int OpenFlags(bool append, bool createNew, bool write) {
    int flags = write ? O_WRONLY : O_RDONLY;
    if (append) flags |= O_CREAT | O_APPEND;
    if (createNew) flags |= O_CREAT | O_EXCL;
    return flags;
}

std::string InUseMessage(const fs::path& path) {
    // The exception is never thrown; it is built for its text, so that a refused claim reads much
    // like a failed file lock.
    return std::filesystem::filesystem_error("file is in use", path,
                                             std::make_error_code(std::errc::device_or_resource_busy))
        .what();
}

// What a worker needs to run one asynchronous read or write and hand the
// outcome to the main thread. Shared so the worker's job stays copyable.
template <class Succeeded>
struct IoJob {
    // The fields are filled by position in the two tasks below, so their order must match those
    // initialisers.
    detail::files::OpenPaths::Claim claim;
    fs::path path;
    int flags;
    // Left empty for reads, which collect their result in a local buffer.
    FilePersistence::Bytes data;
    Succeeded onSuceeded;
    FilePersistence::FailedCallback onFailed;
    // Stays valid while the job runs because the store's destructor waits for it.
    IFrameTaskUpdater* updater;
};

template <class Succeeded>
void ReportFailureOnMainThread(IoJob<Succeeded>& job, std::string message) {
    // Moves the callback out of the job, so this can be called only once per job.
    detail::files::CallOnMainThread(*job.updater, [onFailed = std::move(job.onFailed), message = std::move(message)] {
        Call(onFailed, message);
    });
}

}  // namespace

void FilePersistence::FileManuipulateTask(FileMode mode, FileAccess access, const fs::path& filePath, Bytes data,
                                          SucceededCallback onSuceeded, FailedCallback onFailed) {
    // Claimed in the calling thread, not in the job: a second call for the same file fails even
    // while the first is still queued.
    auto claim = openPaths_->TryClaim(filePath);
    if (!claim) {
        // This failure goes through the main thread, just like one met by the worker.
        detail::files::CallOnMainThread(updater_, [onFailed = std::move(onFailed), message = InUseMessage(filePath)] {
            Call(onFailed, message);
        });
        return;
    }
    auto job = std::make_shared<IoJob<SucceededCallback>>(IoJob<SucceededCallback>{
        std::move(*claim), filePath,
        OpenFlags(mode == FileMode::Append, mode == FileMode::CreateNew, access == FileAccess::Write),
        std::move(data), std::move(onSuceeded), std::move(onFailed), &updater_});
    post([job] {
        std::string message;
        try {
            // Declared inside the try block, so the descriptor and its lock are gone before the
            // claim is released, also after an exception.
            FileDescriptor file = FileDescriptor::Open(job->path, job->flags);
            file.LockExclusiveNoWait();
            file.WriteAll(AsBytes(job->data));
            file.Close();
        } catch (const std::exception& error) {
            message = error.what();
        }
        // Released before reporting, so that the callback can start another operation on the same
        // file without meeting its own claim.
        job->claim.Release();
        // An empty message is the sign of success; any caught error is recognised by its text.
        if (!message.empty()) return ReportFailureOnMainThread(*job, std::move(message));
        detail::files::CallOnMainThread(*job->updater, [onSuceeded = std::move(job->onSuceeded)] { Call(onSuceeded); });
    });
}

template <class Loaded>
void FilePersistence::FileReadTask(FileMode mode, FileAccess access, const fs::path& filePath, Loaded onSuceeded,
                                   FailedCallback onFailed) {
    // Chooses at compile time between a string and a byte buffer, so one body serves both loading
    // forms and neither needs a conversion.
    constexpr bool kText = std::is_same_v<Loaded, TextLoadedCallback>;
    auto claim = openPaths_->TryClaim(filePath);
    if (!claim) {
        detail::files::CallOnMainThread(updater_, [onFailed = std::move(onFailed), message = InUseMessage(filePath)] {
            Call(onFailed, message);
        });
        return;
    }
    auto job = std::make_shared<IoJob<Loaded>>(IoJob<Loaded>{
        std::move(*claim), filePath,
        OpenFlags(mode == FileMode::Append, mode == FileMode::CreateNew, access == FileAccess::Write), {},
        std::move(onSuceeded), std::move(onFailed), &updater_});
    post([job] {
        std::string message;
        // Lives outside the try block because it is handed on after the file has been closed.
        std::conditional_t<kText, std::string, Bytes> buffer;
        try {
            FileDescriptor file = FileDescriptor::Open(job->path, job->flags);
            file.LockExclusiveNoWait();
            if constexpr (kText)
                buffer = file.ReadAllText();
            else
                buffer = file.ReadAll();
            file.Close();
        } catch (const std::exception& error) {
            message = error.what();
        }
        job->claim.Release();
        if (!message.empty()) return ReportFailureOnMainThread(*job, std::move(message));
        // The lambda is mutable so that the buffer can be moved into the callback instead of
        // copied, which suits a completion that runs once.
        detail::files::CallOnMainThread(
            *job->updater, [onSuceeded = std::move(job->onSuceeded), buffer = std::move(buffer)]() mutable {
                if (onSuceeded) onSuceeded(std::move(buffer));
            });
    });
}

void FilePersistence::FileDeleteTask(const fs::path& filePath, SucceededCallback onSuceeded,
                                     FailedCallback onFailed) {
    // Takes no claim, so a read or write in progress does not hold the delete back.
    post([filePath, onSuceeded = std::move(onSuceeded), onFailed = std::move(onFailed)] {
        std::string message;
        try {
            RemoveFile(filePath);
        } catch (const std::exception& error) {
            message = error.what();
        }
        // The callbacks run here on the worker thread, unlike those of reads and writes, so they
        // must not assume the main thread.
        if (message.empty()) return Call(onSuceeded);
        Call(onFailed, message);
    });
}

void FilePersistence::DirectoryDeleteTask(const fs::path& filePath, SucceededCallback onSuceeded,
                                          FailedCallback onFailed) {
    post([filePath, onSuceeded = std::move(onSuceeded), onFailed = std::move(onFailed)] {
        std::string message;
        try {
            // A directory that vanished between the caller's check and this job is no error:
            // remove_all then removes nothing and success is reported.
            fs::remove_all(filePath);
        } catch (const std::exception& error) {
            message = error.what();
        }
        // As with single files, the outcome is called back on the worker, before the job is
        // counted as finished.
        if (message.empty()) return Call(onSuceeded);
        Call(onFailed, message);
    });
}

}  // namespace VelderFramework
