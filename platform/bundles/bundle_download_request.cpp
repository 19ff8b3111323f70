#include "platform/bundles/bundle_download_request.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/bundles/bundle_patch.h"
#include "platform/bundles/bundle_patch_index.h"
#include "platform/bundles/bundle_transfer_lane.h"
#include "platform/storage/atomic_file.h"

namespace platform {

namespace detail {

struct BundleDownloadState {
    std::atomic<bool> done{false};
    // Set before Send on the main thread; called by whoever ends a step.
    std::function<void()> progressNotice;

    void EndStep() {
        done.store(true, std::memory_order_release);
        if (progressNotice) progressNotice();
    }

    // Taken by whoever posts the check of the bundle's transfer first: the
    // network thread as the transfer ends, or the main thread's IsDone();
    // or by the destructor, so that no check comes for a transfer it gave up.
    std::atomic<bool> checkClaimed{false};
    bool ClaimCheck() { return !checkClaimed.exchange(true, std::memory_order_acq_rel); }

    // The CRC of the kept bytes (their count and value), worked out on the
    // worker before the transfer starts, so the network thread does not read them.
    std::optional<std::pair<std::uint64_t, std::uint32_t>> keptCrc;

    // Bytes of the bundle on the disk so far, kept ones included (for progress).
    std::atomic<std::uint64_t> bytesOnDisk{0};

    // The size the bundle's list gives; an answer may not be larger.
    std::optional<std::uint64_t> listedSize;
    // The validator beside the kept bytes when the transfer started.
    std::string keptValidator;

    // Network thread, during the transfer.
    BundleCrc crc;
    std::string stopReason;
    bool outOfSpace = false;
    bool tooLarge = false;

    // Written by the check on the worker before `done`.
    int status = 0;
    std::optional<HttpHeaderMap> headers;
    bool networkError = false;
    std::string errorText;
    std::shared_ptr<AssetBundle> bundle;
    std::string openFailure;
    bool crcMismatched = false;
    std::uint64_t resumedFrom = 0;
    // Bytes held under another URL could not become the bundle: it is downloaded instead.
    bool reuseFailed = false;
    // Why a patch gave no bundle (written by its check before `done`).
    std::string patchFailure;
};

}  // namespace detail

namespace {

// The validator that may guard a range request: a strong entity tag, else
// the modification date.
std::string ValidatorOf(const HttpHeaderMap& headers) {
    if (auto it = headers.find("ETag"); it != headers.end() && !it->second.starts_with("W/")) return it->second;
    if (auto it = headers.find("Last-Modified"); it != headers.end()) return it->second;
    return {};
}

std::optional<std::uint64_t> ContentLength(const HttpHeaderMap& headers) {
    const auto it = headers.find("Content-Length");
    if (it == headers.end()) return std::nullopt;
    try {
        return std::stoull(it->second);
    } catch (...) {
        return std::nullopt;
    }
}

bool IsOutOfSpaceError(const std::error_code& error) {
    return error.category() == std::generic_category() &&
           (error.value() == ENOSPC || error.value() == EFBIG || error.value() == EDQUOT);
}

std::string ReadText(const std::filesystem::path& file) {
    auto bytes = ReadWholeFile(file);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

void RemoveQuietly(const std::filesystem::path& file) {
    std::error_code ignored;
    if (!file.empty()) std::filesystem::remove(file, ignored);
}

std::string TooLargeText(std::uint64_t bytes, std::uint64_t listed) {
    return "the bundle's answer of " + std::to_string(bytes) + " bytes is larger than its listed size of " +
           std::to_string(listed) + " bytes";
}

// What a finished transfer gave: a bundle that passed the CRC check and
// opened goes into the cache; everything else is reported as it came.
// `enter` takes the whole file of the expected CRC at paths.incoming.
void CheckTransfer(detail::BundleDownloadState& shared, const HttpRequest& http, BundleStorageCache& cache,
                   const BundleStorageCache::PartialPaths& paths, const std::string& url, const VersionHash& hash,
                   std::uint32_t expected, const std::function<void()>& enter) {
    shared.status = http.StatusCode();
    shared.headers = http.ResponseHeaders();
    shared.resumedFrom = http.ResumedFrom();
    bool complete = false;
    std::uint32_t crc = shared.crc.Value();
    if (http.IsNetworkError()) {
        shared.networkError = true;
        shared.errorText = shared.stopReason.empty() ? http.ErrorText() : shared.stopReason;
        if (IsOutOfSpaceError(http.FileError())) {
            shared.outOfSpace = true;
            shared.errorText = "not enough storage space for the bundle: " + http.ErrorText();
        }
        if (shared.tooLarge) {
            // Not the bundle the list describes: nothing of it is worth resuming.
            RemoveQuietly(paths.part);
            RemoveQuietly(paths.meta);
        }
    } else if (shared.status == 416 && paths.resumable) {
        // Nothing was missing: the kept bytes may be the whole bundle already.
        std::error_code ec;
        const auto keptSize = std::filesystem::file_size(paths.part, ec);
        const bool fits = !ec && (!shared.listedSize || keptSize <= *shared.listedSize);
        const auto kept = fits ? BundleCrc::OfFile(paths.part) : std::nullopt;
        if (kept && *kept == expected) {
            std::filesystem::rename(paths.part, paths.incoming, ec);
            complete = !ec;
            crc = *kept;
        }
        if (complete) {
            shared.status = 200;
        } else {
            RemoveQuietly(paths.part);
            RemoveQuietly(paths.meta);
        }
    } else {
        complete = shared.status >= 200 && shared.status <= 299;
    }
    if (complete) {
        RemoveQuietly(paths.meta);
        if (crc != expected) {
            RemoveQuietly(paths.incoming);
            shared.crcMismatched = true;
            shared.openFailure = "the bundle's CRC " + std::to_string(crc) + " does not match the expected " +
                                  std::to_string(expected);
        } else {
            enter();
        }
    }
    // What is left of the kept bytes stays only if it can be resumed.
    if (paths.resumable) cache.ReleasePartial(url, hash);
}

void CheckDownload(detail::BundleDownloadState& shared, const HttpRequest& http, BundleStorageCache& cache,
                   const BundleStorageCache::PartialPaths& paths, const std::string& url, const VersionHash& hash,
                   std::uint32_t expected) {
    CheckTransfer(shared, http, cache, paths, url, hash, expected, [&] {
        auto opened = cache.Insert(url, hash, paths.incoming, expected);
        if (auto* bundle = std::get_if<std::shared_ptr<AssetBundle>>(&opened)) shared.bundle = *bundle;
        else shared.openFailure = "the downloaded bundle does not open: " + std::get<AssetBundle::OpenFailure>(opened).reason;
    });
}

// What a patch to the bundle (url, hash) is for.
struct PatchJob {
    std::string patchUrl;
    std::uint32_t patchCrc = 0;
    std::string url;
    VersionHash hash;
    std::uint32_t expected = 0;  // the bundle's CRC, as its list gives it
    std::uint64_t listedSize = 0;
    BundleStorageCache::Key held;
};

// A finished patch transfer: a patch of its CRC is applied to the held
// version beside the other incoming files, and the result enters the cache
// only with the bundle's CRC. Whatever fails leaves `bundle` empty and says
// why in `patchFailure`; nothing of it enters the cache.
void CheckPatch(detail::BundleDownloadState& shared, const HttpRequest& http, BundleStorageCache& cache,
                const BundleStorageCache::PartialPaths& paths, const PatchJob& job) {
    CheckTransfer(shared, http, cache, paths, job.patchUrl, job.hash, job.patchCrc, [&] {
        const auto pinned = cache.PinEntry(job.held.url, job.held.hash);
        if (!pinned) {
            RemoveQuietly(paths.incoming);
            shared.patchFailure = "the held version left the cache";
            return;
        }
        auto output = paths.incoming;
        output.replace_extension(".patched");
        const auto result = ApplyBundlePatch(pinned->file, paths.incoming, output, job.listedSize);
        RemoveQuietly(paths.incoming);
        if (!result.applied) {
            shared.patchFailure = result.failure;
            return;
        }
        if (result.crc != job.expected) {
            RemoveQuietly(output);
            shared.patchFailure = "the patched bundle's CRC " + std::to_string(result.crc) +
                                  " does not match the expected " + std::to_string(job.expected);
            return;
        }
        auto opened = cache.Insert(job.url, job.hash, output, job.expected);
        if (auto* bundle = std::get_if<std::shared_ptr<AssetBundle>>(&opened)) shared.bundle = *bundle;
        else shared.patchFailure = "the patched bundle does not open: " + std::get<AssetBundle::OpenFailure>(opened).reason;
    });
    if (!shared.bundle && shared.patchFailure.empty()) {
        shared.patchFailure = shared.networkError     ? "the patch did not arrive: " + shared.errorText
                              : shared.crcMismatched  ? "the patch's CRC is not the one its index gives"
                                                      : "the patch's answer was " + std::to_string(shared.status);
    }
}

// The bundle's name: the last segment of its URL.
std::string LastSegment(const std::string& url) {
    const auto slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

}  // namespace

BundleDownloadRequest::BundleDownloadRequest(BundleStorageCache& cache, HttpClient& client, std::string url,
                                             VersionHash hash, std::uint32_t crc)
    : cache_(&cache), client_(&client), url_(std::move(url)), hash_(hash), crc_(crc),
      shared_(std::make_shared<detail::BundleDownloadState>()) {}

BundleDownloadRequest::~BundleDownloadRequest() {
    if (phase_ == Phase::FetchingPatchIndex) endTransfer(indexHttp_);
    // The bundle's check, already posted as its transfer ended, releases the kept bytes.
    const bool checkPosted = phase_ == Phase::Transferring && !shared_->ClaimCheck();
    // The kept bytes stay claimed until nobody writes them any more.
    if ((phase_ == Phase::Transferring && !checkPosted) || phase_ == Phase::TransferringPatch) {
        endTransfer(http_);
        // The check that would release them never comes: released on a worker.
        if (partial_ && partial_->resumable) cache_->ReleasePartialLater(transferUrl_, hash_);
    }
    if (phase_ == Phase::Checking || phase_ == Phase::CheckingPatch || checkPosted) {
        // The check releases the kept bytes.
        while (!shared_->done.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void BundleDownloadRequest::AddHeader(std::string name, std::string value) {
    headersToSend_.Set(std::move(name), std::move(value));
}

void BundleDownloadRequest::SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

void BundleDownloadRequest::SetListedSize(std::uint64_t bytes) {
    if (phase_ == Phase::Created) listedSize_ = bytes;
}

void BundleDownloadRequest::SetProgressNotice(std::function<void()> notice) {
    if (phase_ != Phase::Created) return;
    progressNotice_ = notice;
    shared_->progressNotice = std::move(notice);
}

void BundleDownloadRequest::SetTransferLane(std::shared_ptr<BundleTransferLane> lane) {
    if (phase_ == Phase::Created) lane_ = std::move(lane);
}

void BundleDownloadRequest::send(const std::shared_ptr<HttpRequest>& http, std::function<void()> notice) {
    if (!lane_) {
        if (notice) http->SetDoneNotice(std::move(notice));
        client_->Send(http);
        return;
    }
    http->SetDoneNotice(lane_->Wrap(std::move(notice)));
    lane_->Enter(http, *client_);
}

bool BundleDownloadRequest::endTransfer(const std::shared_ptr<HttpRequest>& http) {
    http->Abort();
    // A transfer may join the lane from a worker (after its kept bytes' CRC)
    // while this waits: it is taken out there.
    while (!http->IsDone()) {
        if (lane_ && lane_->Withdraw(http)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void BundleDownloadRequest::SetPatchIndexUrl(std::string url) {
    if (phase_ == Phase::Created) patchIndexUrl_ = std::move(url);
}

void BundleDownloadRequest::Send() {
    if (phase_ != Phase::Created) return;
    phase_ = Phase::WaitingForCache;
    if (cache_->IsReady()) start();
}

void BundleDownloadRequest::Abort() {
    if (phase_ == Phase::Done) return;
    aborted_ = true;
    if (lane_ && phase_ == Phase::FetchingPatchIndex && lane_->Withdraw(indexHttp_)) {
        // Still waiting for its turn: it never ran.
        indexHttp_.reset();
        finishNetworkError("aborted");
        return;
    }
    if (lane_ && (phase_ == Phase::Transferring || phase_ == Phase::TransferringPatch) && lane_->Withdraw(http_)) {
        shared_->ClaimCheck();  // no transfer, no check: its notice never comes
        if (partial_ && partial_->resumable) cache_->ReleasePartialLater(transferUrl_, hash_);
        partial_.reset();
        finishNetworkError("aborted");
        return;
    }
    if (phase_ == Phase::Transferring || phase_ == Phase::TransferringPatch) http_->Abort();
    else if (phase_ == Phase::FetchingPatchIndex) indexHttp_->Abort();
    else if (phase_ == Phase::Created || phase_ == Phase::WaitingForCache) finishNetworkError("aborted");
}

void BundleDownloadRequest::finishNetworkError(std::string text) {
    networkError_ = true;
    errorText_ = std::move(text);
    phase_ = Phase::Done;
}

void BundleDownloadRequest::start() {
    if (!cache_->HoldsEntry(url_, hash_) && cache_->HoldsSameBytes(url_, hash_, crc_, listedSize_)) {
        // The same bytes under another URL (an unchanged bundle of a new list
        // version): its entry is made from them, without network.
        fromCache_ = true;
        phase_ = Phase::Checking;
        BundleStorageCache* cache = cache_;
        auto shared = shared_;
        auto job = [cache, shared, url = url_, hash = hash_, crc = crc_, size = listedSize_] {
            auto opened = cache->OpenFromSameBytes(url, hash, crc, size);
            shared->status = 200;
            shared->headers = HttpHeaderMap{};
            if (auto* bundle = std::get_if<std::shared_ptr<AssetBundle>>(&opened)) shared->bundle = *bundle;
            else shared->reuseFailed = true;
            shared->EndStep();
        };
        cache_->Workers().Post(std::move(job));
        return;
    }
    if (cache_->HoldsEntry(url_, hash_)) {
        // No network: the cache's copy, reported as a plain success.
        fromCache_ = true;
        phase_ = Phase::Checking;
        BundleStorageCache* cache = cache_;
        auto shared = shared_;
        std::string url = url_;
        VersionHash hash = hash_;
        // Opening reads the archive's table: off the main thread.
        auto job = [cache, shared, url, hash] {
            auto opened = cache->OpenCached(url, hash);
            shared->status = 200;
            shared->headers = HttpHeaderMap{};
            if (auto* bundle = std::get_if<std::shared_ptr<AssetBundle>>(&opened)) shared->bundle = *bundle;
            else shared->openFailure = std::get<AssetBundle::OpenFailure>(opened).reason;
            shared->EndStep();
        };
        cache_->Workers().Post(std::move(job));
        return;
    }
    // An older version held, a size that bounds what a patch may make, and
    // an index to ask: the patch is asked for first.
    if (patchIndexUrl_ && listedSize_) heldVersion_ = cache_->HeldOtherVersion(url_, hash_);
    if (heldVersion_) {
        indexHttp_ = std::make_shared<HttpRequest>(HttpMethod::Get, *patchIndexUrl_);
        for (const auto& [name, value] : headersToSend_) indexHttp_->AddHeader(name, value);
        indexHttp_->SetTimeout(timeout_);
        indexHttp_->SetMaxResponseBytes(BundlePatchIndex::kMaxBytes);
        phase_ = Phase::FetchingPatchIndex;
        send(indexHttp_, progressNotice_);
        return;
    }
    startTransfer(url_, listedSize_);
}

void BundleDownloadRequest::patchIndexArrived() {
    const auto index = indexHttp_;
    indexHttp_.reset();
    if (aborted_) return finishNetworkError("aborted");
    if (index->IsNetworkError()) return fallBack("the patch index did not arrive: " + index->ErrorText());
    if (index->StatusCode() < 200 || index->StatusCode() > 299)
        return fallBack("the patch index's answer was " + std::to_string(index->StatusCode()));
    const auto& body = index->Body();
    const auto parsed = BundlePatchIndex::Parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    if (!parsed) return fallBack("the patch index is unreadable");
    const BundlePatchRecord* record = parsed->Find(LastSegment(url_), heldVersion_->hash);
    if (!record) return fallBack({});  // no patch from the held version: nothing went wrong
    // A patch as large as the bundle saves nothing.
    if (record->size == 0 || record->size >= *listedSize_) return fallBack("the patch is not smaller than the bundle");
    patchSize_ = record->size;
    patchCrc_ = record->crc;
    startTransfer(BundlePatchUrl(*patchIndexUrl_, record->file), record->size);
    phase_ = Phase::TransferringPatch;
}

void BundleDownloadRequest::fallBack(std::string why) {
    patchFallback_ = std::move(why);
    // A fresh state for the whole bundle: nothing of the patch's counts for it.
    shared_ = std::make_shared<detail::BundleDownloadState>();
    shared_->progressNotice = progressNotice_;
    startTransfer(url_, listedSize_);
}

void BundleDownloadRequest::startTransfer(const std::string& url, std::optional<std::uint64_t> listedSize) {
    transferUrl_ = url;
    shared_->listedSize = listedSize;
    partial_ = cache_->ClaimPartial(url, hash_);
    http_ = std::make_shared<HttpRequest>(HttpMethod::Get, url);
    for (const auto& [name, value] : headersToSend_) http_->AddHeader(name, value);
    http_->SetTimeout(timeout_);
    http_->SetDownloadFile(partial_->incoming);
    if (partial_->resumable) {
        shared_->keptValidator = ReadText(partial_->meta);
        http_->SetDownloadPartialFile(partial_->part, shared_->keptValidator);
    }

    const auto paths = *partial_;
    BundleStorageCache* cache = cache_;
    std::weak_ptr<detail::BundleDownloadState> weak = shared_;
    HttpRequest::DownloadObserver observer;
    observer.onStart = [weak, paths, cache](int, const HttpHeaderMap& headers, std::uint64_t offset) {
        auto shared = weak.lock();
        if (!shared) return false;
        const auto length = ContentLength(headers);
        if (shared->listedSize) {
            // Refused before a byte is written: the list says how large the bundle is.
            const std::uint64_t listed = *shared->listedSize;
            const bool larger = offset > listed || (length && *length > listed - offset);
            if (larger) {
                shared->tooLarge = true;
                shared->stopReason = TooLargeText(length ? offset + *length : offset + 1, listed);
                return false;
            }
        }
        if (offset > 0) {
            // Continuing kept bytes: they count for the CRC too.
            const auto kept = shared->keptCrc && shared->keptCrc->first == offset
                                  ? std::optional(shared->keptCrc->second)
                                  : BundleCrc::OfFile(paths.part, offset);
            if (!kept) {
                shared->stopReason = "cannot read the kept part of the bundle";
                return false;
            }
            shared->crc = BundleCrc(*kept);
        } else {
            shared->crc.Reset();
        }
        shared->bytesOnDisk.store(offset, std::memory_order_relaxed);
        if (const auto remaining = length) {
            const std::uint64_t free = cache->FreeSpace();
            if (*remaining > free) {
                shared->outOfSpace = true;
                shared->stopReason = "not enough storage space for the bundle: " + std::to_string(*remaining) +
                                     " bytes needed, " + std::to_string(free) + " free";
                return false;
            }
        }
        if (paths.resumable) {
            // The validator of the bytes that follow, in place before the
            // first of them: a kill at any later moment finds it beside them.
            // A resumed transfer has the kept one and writes nothing. A new
            // one replaces the old atomically, so a kill during the
            // replacement leaves the old or the new one, never none; bytes
            // without a validator (or whose new one could not be written)
            // lose the old one, which no longer describes them.
            const std::string validator = ValidatorOf(headers);
            if (validator != shared->keptValidator &&
                (validator.empty() ||
                 !WriteFileAtomically(paths.meta, std::span(reinterpret_cast<const std::uint8_t*>(validator.data()),
                                                            validator.size()))))
                RemoveQuietly(paths.meta);
        }
        return true;
    };
    observer.onBytes = [weak](std::span<const std::uint8_t> bytes) {
        auto shared = weak.lock();
        if (!shared) return false;
        const std::uint64_t before = shared->bytesOnDisk.load(std::memory_order_relaxed);
        if (shared->listedSize && bytes.size() > *shared->listedSize - std::min(before, *shared->listedSize)) {
            // More than the list says (an answer without a length): stopped at
            // this read, and the kept bytes are removed with the check.
            shared->tooLarge = true;
            shared->stopReason = TooLargeText(before + bytes.size(), *shared->listedSize);
            return false;
        }
        shared->crc.Add(bytes);
        shared->bytesOnDisk.fetch_add(bytes.size(), std::memory_order_relaxed);
        return true;
    };
    http_->SetDownloadObserver(std::move(observer));
    phase_ = Phase::Transferring;
    std::function<void()> notice = shared_->progressNotice;
    if (url == url_) {
        // The check starts as the transfer ends, on the network thread's
        // notice (only a hand-over to a worker there), so that its result is
        // ready when the main thread next looks instead of a frame later.
        std::weak_ptr<HttpRequest> transfer = http_;
        notice = [shared = shared_, transfer, check = checkJob()] {
            if (shared->ClaimCheck())
                if (const auto http = transfer.lock()) check(http);
            if (shared->progressNotice) shared->progressNotice();
        };
    }
    // Without kept bytes (the common case) the transfer starts at once; only
    // a stat on this thread, so a worker busy with a slow disk never delays it.
    std::error_code noPart;
    const auto keptBytes = partial_->resumable ? std::filesystem::file_size(partial_->part, noPart) : 0;
    if (!partial_->resumable || noPart || keptBytes == 0) {
        send(http_, std::move(notice));
        return;
    }
    if (lane_) http_->SetDoneNotice(lane_->Wrap(std::move(notice)));
    else if (notice) http_->SetDoneNotice(std::move(notice));
    // Kept bytes are read for their CRC before the transfer asks for the rest.
    cache_->Workers().Post([shared = shared_, http = http_, client = client_, lane = lane_, cache = cache_,
                            part = partial_->part] {
        std::error_code ec;
        const auto size = std::filesystem::file_size(part, ec);
        if (!ec && size > 0) {
            if (const auto crc = BundleCrc::OfFile(part, size)) shared->keptCrc.emplace(size, *crc);
        }
        if (lane) lane->Enter(http, *client);
        else client->Send(http);
    });
}

bool BundleDownloadRequest::IsDone() {
    switch (phase_) {
    case Phase::Created: return false;
    case Phase::WaitingForCache:
        if (cache_->IsReady()) start();
        return phase_ == Phase::Done;
    case Phase::FetchingPatchIndex:
        if (!indexHttp_->IsDone()) return false;
        patchIndexArrived();
        return phase_ == Phase::Done;
    case Phase::TransferringPatch: {
        if (!http_->IsDone()) return false;
        phase_ = Phase::CheckingPatch;
        PatchJob job{transferUrl_, patchCrc_, url_, hash_, crc_, *listedSize_, *heldVersion_};
        cache_->Workers().Post([shared = shared_, http = http_, cache = cache_, paths = *partial_, job] {
            CheckPatch(*shared, *http, *cache, paths, job);
            shared->EndStep();
        });
        return false;
    }
    case Phase::CheckingPatch: {
        if (!shared_->done.load(std::memory_order_acquire)) return false;
        partial_.reset();  // released by the check
        if (shared_->bundle) {
            patchBytes_ = patchSize_;
            takeResults();
            return true;
        }
        if (aborted_) {
            finishNetworkError("aborted");
            return true;
        }
        fallBack(std::move(shared_->patchFailure));
        return false;
    }
    case Phase::Transferring: {
        if (!http_->IsDone()) return false;
        phase_ = Phase::Checking;
        // Posted here unless the transfer's notice posted it already.
        if (shared_->ClaimCheck()) checkJob()(http_);
        // The check may have ended by now: its result is taken at once.
        return IsDone();
    }
    case Phase::Checking: {
        if (!shared_->done.load(std::memory_order_acquire)) return false;
        if (shared_->reuseFailed) {
            // What a download would have done all along.
            auto fresh = std::make_shared<detail::BundleDownloadState>();
            fresh->progressNotice = std::move(shared_->progressNotice);
            shared_ = std::move(fresh);
            fromCache_ = false;
            startTransfer(url_, listedSize_);
            return false;
        }
        takeResults();
        return true;
    }
    case Phase::Done: return true;
    }
    return false;
}

std::function<void(std::shared_ptr<HttpRequest>)> BundleDownloadRequest::checkJob() const {
    // CRC compare, archive validation and the move into the cache touch the
    // disk: off the main thread (and off the network thread).
    return [shared = shared_, cache = cache_, paths = *partial_, url = url_, hash = hash_,
            expected = crc_](std::shared_ptr<HttpRequest> http) {
        cache->Workers().Post([shared, http = std::move(http), cache, paths, url, hash, expected] {
            CheckDownload(*shared, *http, *cache, paths, url, hash, expected);
            shared->EndStep();
        });
    };
}

void BundleDownloadRequest::takeResults() {
    {
        status_ = shared_->status;
        headers_ = std::move(shared_->headers);
        networkError_ = shared_->networkError;
        outOfSpace_ = shared_->outOfSpace;
        errorText_ = std::move(shared_->errorText);
        bundle_ = std::move(shared_->bundle);
        openFailure_ = std::move(shared_->openFailure);
        resumedFrom_ = shared_->resumedFrom;
        crcMismatched_ = shared_->crcMismatched;
        tooLarge_ = shared_->tooLarge;
        partial_.reset();  // released by the check
        phase_ = Phase::Done;
    }
}

std::uint64_t BundleDownloadRequest::BytesReceived() const {
    return shared_->bytesOnDisk.load(std::memory_order_relaxed);
}

}  // namespace platform
