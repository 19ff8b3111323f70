#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/dispatcher/i_frame_task_updater.h"
#include "framework/framework_export.h"
#include "platform/worker/worker_pool.h"

namespace VelderFramework {

namespace detail::files {
class InFlightJobs;
class OpenPaths;
class StaleTemporaries;
}

// The framework's file store: plain files under one base directory, grouped
// into domains (sub-directories, possibly several levels deep such as "a/b").
// A file lives at basePath / domain / fileName; the directory listing is the
// catalogue. Text is UTF-8 without a byte-order mark and is read back as the
// file's bytes unchanged.
//
// Names that would leave the base directory — absolute, or with a ".."
// component — are refused by every operation, because names that arrive from
// the network become file names here.
//
// Synchronous operations run on the caller's thread and take no lock. Beyond
// the results listed with each, they let file-system errors (no space, no
// permission, a missing sub-directory inside fileName) reach the caller as
// std::filesystem::filesystem_error (a std::system_error).
//
// Asynchronous operations never throw for file-system errors and call exactly
// one of their callbacks. Refused names, missing inputs and an uncreatable
// domain are reported at once, before the call returns. Otherwise:
//  - reads and writes run on the worker pool and their callback runs on the
//    main thread, in a later frame, through the frame-task updater;
//  - deletes run on the worker pool and call back on that worker thread.
// Asynchronous reads and writes hold their file exclusively: a second one on
// the same path while the first is in progress fails through onFailed.
//
// The worker pool and the updater are borrowed. The store's destruction waits
// for its worker jobs still queued or running (each is one bounded file
// operation), so no job of a destroyed store reaches the updater; callbacks
// that such a job commits are then the updater's to run or drop.
class VELDER_FRAMEWORK_EXPORT FilePersistence {
public:
    using Bytes = std::vector<std::uint8_t>;
    using SucceededCallback = std::function<void()>;
    using LoadedCallback = std::function<void(Bytes bytes)>;
    using TextLoadedCallback = std::function<void(std::string text)>;
    using FailedCallback = std::function<void(const std::string& reason)>;

    FilePersistence(std::filesystem::path basePathSource, platform::WorkerPool& workers,
                    IFrameTaskUpdater& updater);
    ~FilePersistence();
    FilePersistence(const FilePersistence&) = delete;
    FilePersistence& operator=(const FilePersistence&) = delete;

    const std::filesystem::path& BasePath() const { return basePath; }

    // --- Synchronous ---

    // True when the domain directory exists and holds the file.
    bool IsExist(std::string_view domain, std::string_view fileName) const;
    // True when `path` (as given, not below the base) is a directory afterwards.
    bool CreateDirectory(const std::filesystem::path& path) const;

    // Add at the end of the file, creating domain and file when missing. False
    // when the domain directory cannot be created or a name is refused.
    bool Append(std::string_view domain, std::string_view fileName, std::string_view text);
    bool Append(std::string_view domain, std::string_view fileName, const Bytes& bytes);

    // Replace the whole content, creating domain and file when missing. The
    // replacement is atomic: readers and a crash see the old or the new content,
    // never a mix. False when the domain directory cannot be created or a name
    // is refused. The first write into a domain also removes the temporary
    // files that replaces interrupted before this process started left there.
    bool Update(std::string_view domain, std::string_view fileName, std::string_view text);
    bool Update(std::string_view domain, std::string_view fileName, const Bytes& bytes);

    // The content; empty when the domain or the file is missing or a name is refused.
    std::string Load(std::string_view domain, std::string_view fileName) const;
    Bytes LoadAsBytes(std::string_view domain, std::string_view fileName) const;

    // True after deleting an existing file; false when it is missing or a name is refused.
    bool Delete(std::string_view domain, std::string_view fileName);
    // True after deleting the domain directory with everything below it.
    bool DeleteByDomain(std::string_view domain);

    // Full paths (base, domain and name joined) of the files directly in the
    // domain whose names do not begin with "." (hidden and temporary files),
    // in directory listing order; empty when the domain is missing.
    std::vector<std::string> FileNamesInDomain(std::string_view domain) const;

    // --- Asynchronous ---

    // Appends the bytes, creating domain and file when missing.
    void Append(std::string_view domain, std::string_view fileName, Bytes bytes, SucceededCallback onSuceeded,
                FailedCallback onFailed);
    // Creates a new file with the bytes; fails when the file exists already.
    void Update(std::string_view domain, std::string_view fileName, Bytes bytes, SucceededCallback onSuceeded,
                FailedCallback onFailed);
    // Reads the whole file; "file not found:" + basePath when domain or file is missing.
    void Load(std::string_view domain, std::string_view fileName, LoadedCallback onSuceeded,
              FailedCallback onFailed);
    // The same, read straight into text (no bytes buffer copied into a string).
    void LoadText(std::string_view domain, std::string_view fileName, TextLoadedCallback onSuceeded,
                  FailedCallback onFailed);
    // Deletes the file (a missing file in an existing domain succeeds);
    // "domain not found:" + basePath when the domain is missing.
    void Delete(std::string_view domain, std::string_view fileName, SucceededCallback onSuceeded,
                FailedCallback onFailed);
    // Deletes the domain with everything below it; "domain not found:" + basePath
    // when it is missing.
    void DeleteByDomain(std::string_view domain, SucceededCallback onSuceeded, FailedCallback onFailed);

private:
    enum class FileMode { Append, CreateNew, Open };
    enum class FileAccess { Read, Write };

    std::filesystem::path DomainPath(std::string_view domain) const;
    // Runs `job` on the worker pool, counted until it has finished.
    void post(std::function<void()> job);
    bool EnsureDomain(const std::filesystem::path& dir) const;

    void ProcessAppend(const std::filesystem::path& path, Bytes bytes, SucceededCallback onSuceeded,
                       FailedCallback onFailed);
    void ProcessUpdate(const std::filesystem::path& path, Bytes bytes, SucceededCallback onSuceeded,
                       FailedCallback onFailed);
    void ProcessLoad(const std::filesystem::path& path, LoadedCallback onSuceeded, FailedCallback onFailed);
    void ProcessLoad(const std::filesystem::path& path, TextLoadedCallback onSuceeded, FailedCallback onFailed);
    void ProcessDeleteFile(const std::filesystem::path& path, SucceededCallback onSuceeded, FailedCallback onFailed);
    void ProcessDeleteDirectory(const std::filesystem::path& path, SucceededCallback onSuceeded,
                                FailedCallback onFailed);

    void FileManuipulateTask(FileMode mode, FileAccess access, const std::filesystem::path& filePath, Bytes data,
                             SucceededCallback onSuceeded, FailedCallback onFailed);
    // Loaded is LoadedCallback or TextLoadedCallback; the buffer type follows it.
    template <class Loaded>
    void FileReadTask(FileMode mode, FileAccess access, const std::filesystem::path& filePath, Loaded onSuceeded,
                      FailedCallback onFailed);
    void FileDeleteTask(const std::filesystem::path& filePath, SucceededCallback onSuceeded, FailedCallback onFailed);
    void DirectoryDeleteTask(const std::filesystem::path& filePath, SucceededCallback onSuceeded,
                             FailedCallback onFailed);

    const std::filesystem::path basePath;
    platform::WorkerPool& workers_;
    IFrameTaskUpdater& updater_;
    std::shared_ptr<detail::files::OpenPaths> openPaths_;
    std::shared_ptr<detail::files::InFlightJobs> jobs_;
    std::shared_ptr<detail::files::StaleTemporaries> staleTemporaries_;
};

}  // namespace VelderFramework
