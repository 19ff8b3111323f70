#include "framework/persistence/url_caching/url_cache.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "framework/encrypt/sha_2.h"
#include "framework/persistence/files/detail/name_rules.h"
#include "framework/persistence/url_caching/detail/download_request.h"
#include "framework/persistence/url_caching/detail/folder_files.h"
#include "framework/persistence/url_caching/detail/url_parts.h"
#include "framework/representation/base64.h"
#include "framework/settings/backyard_settings.h"
#include "platform/log/log.h"

namespace VelderFramework {
namespace fs = std::filesystem;
using detail::url_caching::CachedObject;

struct URLCache::State {
    State(FilePersistence& fp, platform::HttpClient& client) : filePersist(fp), http(client) {}

    // True when the folder was free and is now this caller's.
    bool TryAcquire(const std::string& folderName) {
        std::lock_guard lock(writeLock);
        return cachingLock.try_emplace(folderName, CONST_VALUE).second;
    }
    void Release(const std::string& folderName) {
        std::lock_guard lock(writeLock);
        cachingLock.erase(folderName);
    }
    bool IsCaching(const std::string& folderName) const {
        std::lock_guard lock(writeLock);
        return cachingLock.contains(folderName);
    }
    // The object under `filePath` when it has the type asked for; a copy,
    // since the callback it goes to may purge the cache.
    std::optional<CachedObject> FindObject(const std::string& filePath, std::type_index type) const {
        const auto it = pathObjectCache.find(filePath);
        if (it == pathObjectCache.end() || it->second.type != type) return std::nullopt;
        return it->second;
    }

    FilePersistence& filePersist;
    platform::HttpClient& http;
    mutable std::mutex writeLock;
    std::unordered_map<std::string, std::string> cachingLock;
    std::unordered_map<std::string, CachedObject> pathObjectCache;
    // The file path each (store path, URL) names, so that a load served from
    // memory skips parsing and digesting; names never change, so this only grows.
    std::unordered_map<std::string, std::string> filePathByUrl;
};

namespace {

// Holds a folder of cachingLock for one load and lets go of it exactly once:
// on every outcome, when the converter throws, and when the load's frame is
// destroyed unfinished.
class FolderLease {
public:
    FolderLease(std::shared_ptr<URLCache::State> state, std::string folderName)
        : state_(std::move(state)), folderName_(std::move(folderName)) {}
    FolderLease(const FolderLease&) = delete;
    FolderLease& operator=(const FolderLease&) = delete;
    ~FolderLease() { Release(); }

    void Release() noexcept {
        if (!state_) return;
        state_->Release(folderName_);
        state_.reset();
    }

private:
    std::shared_ptr<URLCache::State> state_;
    std::string folderName_;
};

// Aborts the download when the load's frame is destroyed before the answer.
class DownloadLease {
public:
    explicit DownloadLease(std::shared_ptr<platform::HttpRequest> request) : request_(std::move(request)) {}
    DownloadLease(const DownloadLease&) = delete;
    DownloadLease& operator=(const DownloadLease&) = delete;
    ~DownloadLease() {
        if (!request_->IsDone()) request_->Abort();
    }

private:
    std::shared_ptr<platform::HttpRequest> request_;
};

// The outcome of the file store's asynchronous read, filled by its callback.
struct ReadOutcome {
    std::atomic<bool> done{false};
    bool failed = false;
    URLCache::Bytes bytes;
    std::string error;
};

std::string CacheName(std::string_view text, std::string_view storePath) {
    std::string name =
        Representation::Base64::Base64::FromBytes(Encrypt::SHA_2::SHA_2::Sha256Bytes(text, storePath));
    std::replace_if(name.begin(), name.end(), [](char c) { return c == '/' || c == '+' || c == '='; }, '_');
    return name;
}

// Joins store path, folder and file the way the file store joins domains.
std::string Join(std::string_view directory, std::string_view name) {
    return (fs::path(directory) / fs::path(name)).string();
}

// Where one version of one URL lives.
struct Location {
    std::string folderName;
    std::string fileName;
    std::string folderPath;  // the folder's domain: store path and folder name
    std::string filePath;    // the key of its object: folder path and file name
};

Location Locate(const std::string& pathWithoutHash, const std::string& hash, const std::string& storePath) {
    UrlAndHash names = URLCache::GenerateFolderAndFilePath(pathWithoutHash, hash, storePath);
    Location location;
    location.fileName = names.url + std::string(URLCache::CONST_VALUE) + names.hash;
    location.folderPath = Join(storePath, names.url);
    location.filePath = Join(location.folderPath, location.fileName);
    location.folderName = std::move(names.url);
    return location;
}

void Fail(const URLCache::LoadFailed& onLoadFailed, int code, const std::string& reason) {
    if (onLoadFailed) onLoadFailed(code, reason);
}

}  // namespace

URLCache::URLCache(FilePersistence& fp, platform::HttpClient& http) : state_(std::make_shared<State>(fp, http)) {}

UrlAndHash URLCache::GenerateFolderAndFilePath(std::string_view urlWithoutHash, std::string_view hashSource,
                                               std::string_view storePath) {
    return UrlAndHash{CacheName(urlWithoutHash, storePath), CacheName(hashSource, storePath)};
}

bool URLCache::IsCaching(const std::string& folderName) const { return state_->IsCaching(folderName); }

std::size_t URLCache::CachedObjectCount() const { return state_->pathObjectCache.size(); }

platform::FrameTask URLCache::LoadDerived(std::shared_ptr<State> state, std::string identityUrl, LoadJob job) {
    std::string urlKey = job.storePath;
    urlKey += '\0';
    urlKey += identityUrl;
    if (const auto known = state->filePathByUrl.find(urlKey); known != state->filePathByUrl.end()) {
        if (const std::optional<CachedObject> object = state->FindObject(known->second, job.type)) {
            job.onLoaded(*object);
            co_return;
        }
    }

    detail::url_caching::UrlPartsResult derived = detail::url_caching::DeriveUrlParts(identityUrl);
    if (!derived.parts) {
        Fail(job.onLoadFailed, 0, "invalid url: " + derived.error);
        co_return;
    }
    job.pathWithoutHash = std::move(derived.parts->urlWithoutHash);
    job.hash = std::move(derived.parts->hashSource);
    if (!state->filePathByUrl.contains(urlKey) && detail::files::IsContainedName(job.storePath)) {
        state->filePathByUrl.emplace(std::move(urlKey), Locate(job.pathWithoutHash, job.hash, job.storePath).filePath);
    }
    auto load = LoadObject(std::move(state), std::move(job));
    co_yield std::move(load);
}

platform::FrameTask URLCache::LoadObject(std::shared_ptr<State> state, LoadJob job) {
    if (!detail::files::IsContainedName(job.storePath)) {
        Fail(job.onLoadFailed, 0, "refused store path: " + job.storePath);
        co_return;
    }
    const Location location = Locate(job.pathWithoutHash, job.hash, job.storePath);
    const std::string& fileName = location.fileName;
    const std::string& folderPath = location.folderPath;

    // One load per folder at a time; a waiting one takes the object its
    // predecessor left in memory. An object of another type than the one
    // asked for is converted again from the file.
    for (;;) {
        if (const std::optional<CachedObject> object = state->FindObject(location.filePath, job.type)) {
            job.onLoaded(*object);
            co_return;
        }
        if (state->TryAcquire(location.folderName)) break;
        do {
            co_yield platform::NextFrame{};
        } while (state->IsCaching(location.folderName));
    }
    FolderLease lease(state, location.folderName);

    FilePersistence& files = state->filePersist;
    const fs::path folderDir = files.BasePath() / fs::path(folderPath);
    detail::url_caching::RemoveTemporaries(folderDir);

    // The file to read: the cached one, or an answer that is handed over
    // without being cached because its end could not be told from a cut.
    std::string readName = fileName;
    bool cacheable = true;
    if (!files.IsExist(folderPath, fileName)) {
        if (!files.CreateDirectory(folderDir)) {
            lease.Release();
            Fail(job.onLoadFailed, 0, "cannot create the cache folder " + folderDir.string());
            co_return;
        }
        // Not a cache file name: a kill before the decision below leaves a
        // temporary that the next load removes.
        const std::string downloadName = fileName + ".download";
        const auto request =
            detail::url_caching::MakeDownloadRequest(job.url, job.requestHeader, folderDir / downloadName);
        DownloadLease download(request);
        state->http.Send(request);
        while (!request->IsDone()) co_yield platform::NextFrame{};

        const int code = request->StatusCode();
        if (request->IsNetworkError() || code < 200 || code > 299) {
            const std::string reason = request->IsNetworkError()
                                           ? request->ErrorText()
                                           : std::string(BackyardSettings::HTTP_CODE_ERROR_SUFFIX) + std::to_string(code);
            lease.Release();
            Fail(job.onLoadFailed, code, reason);
            co_return;
        }
        cacheable = request->BodyEndVerified();
        if (cacheable) {
            std::error_code renameError;
            fs::rename(folderDir / downloadName, folderDir / fileName, renameError);
            if (renameError) {
                std::error_code ignored;
                fs::remove(folderDir / downloadName, ignored);
                lease.Release();
                Fail(job.onLoadFailed, 0, "cannot keep the download: " + renameError.message());
                co_return;
            }
        } else {
            readName = downloadName;
        }
    }
    if (cacheable) {
        // The version asked for is in place: only now do older ones go, with their objects.
        for (const std::string& removed : detail::url_caching::RemoveAllBut(folderDir, fileName)) {
            state->pathObjectCache.erase(Join(folderPath, removed));
        }
    }

    const auto read = std::make_shared<ReadOutcome>();
    files.Load(
        folderPath, readName,
        [read](Bytes bytes) {
            read->bytes = std::move(bytes);
            read->done.store(true, std::memory_order_release);
        },
        [read](const std::string& error) {
            read->failed = true;
            read->error = error;
            read->done.store(true, std::memory_order_release);
        });
    while (!read->done.load(std::memory_order_acquire)) co_yield platform::NextFrame{};
    if (!cacheable) {
        std::error_code ignored;
        fs::remove(folderDir / readName, ignored);
    }
    if (read->failed) {
        lease.Release();
        Fail(job.onLoadFailed, 0, read->error);
        co_return;
    }

    std::optional<CachedObject> object;
    std::string conversionError;
    try {
        object = job.converter(std::move(read->bytes));
    } catch (const std::exception& error) {
        conversionError = error.what();
    } catch (...) {
        conversionError = "unknown exception";
    }
    if (!object) {
        lease.Release();
        Fail(job.onLoadFailed, 0, "converter failed: " + conversionError);
        co_return;
    }
    if (cacheable) state->pathObjectCache.insert_or_assign(location.filePath, *object);
    lease.Release();
    job.onLoaded(*object);
}

void URLCache::PurgeCache(const std::string& storePath, const std::string& urlWithoutHash) {
    const std::string folderPath = Join(storePath, GenerateFolderAndFilePath(urlWithoutHash, "", storePath).url);
    // Every version's object goes, not only the one of the first file listed.
    const std::string prefix = Join(folderPath, "");
    std::erase_if(state_->pathObjectCache, [&](const auto& entry) { return entry.first.starts_with(prefix); });
    FilePersistence& files = state_->filePersist;
    if (files.FileNamesInDomain(folderPath).empty()) return;
    try {
        files.DeleteByDomain(folderPath);
    } catch (const std::exception& error) {
        platform::Log::Warning(std::string("URLCache: cannot delete a cache folder: ") + error.what());
    }
}

void URLCache::ClearCaching(const std::string& storePath) {
    try {
        state_->filePersist.DeleteByDomain(storePath);
    } catch (const std::exception& error) {
        platform::Log::Warning(std::string("URLCache: cannot delete a cache store path: ") + error.what());
    }
    state_->pathObjectCache.clear();
    state_->filePathByUrl.clear();
}

}  // namespace VelderFramework
