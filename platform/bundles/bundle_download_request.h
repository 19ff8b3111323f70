#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/bundles/asset_bundle.h"
#include "platform/bundles/bundle_crc.h"
#include "platform/bundles/bundle_storage_cache.h"
#include "platform/bundles/version_hash.h"
#include "platform/http/http_client.h"
#include "platform/http/http_request.h"
#include "platform/platform_export.h"

namespace platform {

namespace detail {
struct BundleDownloadState;
}
class BundleTransferLane;

// The asset-bundle download request: (URL, version hash, CRC) in, an opened
// bundle out, with the bundle in the storage cache.
//
// A bundle already in the cache is opened from there without any network
// access (status 200, no header fields); so is one whose bytes the cache
// holds under another URL with the same version hash, CRC and size: its
// entry is made from them (and, should they fail their CRC check, the bundle
// is downloaded after all). Otherwise it is fetched with the HTTP
// facility's file download: the CRC is computed while the bytes stream to the
// disk (the bundle is never held in memory whole), and the file enters the
// cache only after the CRC matched and the archive opened. An interrupted
// download keeps its bytes, keyed by (URL, version hash); the next request of
// the same pair asks only for the missing ones, guarded by the validator the
// server gave ("If-Range"), and starts over when the server sends the whole
// file. The CRC check covers the whole file either way. The validator file
// beside kept bytes is only ever replaced atomically, so a kill at any moment
// leaves the old or the new one.
//
// With the size the bundle's list gives (SetListedSize), an answer whose
// Content-Length (after the kept bytes) is larger is refused before anything
// is written, and one without a length is stopped at the network read that
// passes the size (the HTTP facility shows the observer a read once it is in
// the file, so at most that read lands past the size); either fails as a
// network error whose text says so (IsLargerThanListed), and none of its bytes
// are kept.
//
// With the URL of a patch index (SetPatchIndexUrl) and the listed size, a
// request for a bundle that is not cached, while the cache holds an older
// version of it (BundleStorageCache::HeldOtherVersion), first reads the index
// and, when it names a patch from that version, downloads the patch (kept
// and resumed as a bundle's bytes are, under the patch's URL), checks its
// CRC, applies it to the held archive into a file of its own and enters the
// result only when its CRC is the expected one. A missing index, a 404, a
// patch that does not apply or any other failure falls back to the whole
// bundle, so a patch never gives a bundle the whole download would not.
// PatchBytes() then says what the patch cost.
//
// OpenedBundle() is empty when the archive failed the CRC check or did not
// open; OpenFailureReason() then says why, and CrcMismatched() which. A write
// failing for lack of space fails the request as a network error whose text
// says so, and leaves the cache as it was.
//
// Set up, Send, Abort and IsDone are for one thread (the main thread); IsDone
// drives the request. A caller may poll it once per frame, or sleep between
// the request's steps: the progress notice says when one has ended (while
// AwaitsProgressNotice()), and IsDone() then moves the request on. The check
// of a downloaded bundle does not wait for the caller: it starts on the
// cache's workers as the transfer ends, so its result may be there at the
// first look after the transfer's notice. The cache, the client and the
// cache's worker pool must outlive the request.
class VELDER_PLATFORM_EXPORT BundleDownloadRequest {
public:
    BundleDownloadRequest(BundleStorageCache& cache, HttpClient& client, std::string url, VersionHash hash,
                          std::uint32_t crc);
    ~BundleDownloadRequest();
    BundleDownloadRequest(const BundleDownloadRequest&) = delete;
    BundleDownloadRequest& operator=(const BundleDownloadRequest&) = delete;

    void AddHeader(std::string name, std::string value);
    void SetTimeout(std::chrono::milliseconds timeout);
    // The bundle's size as its list gives it: no answer larger is taken. Set before Send().
    void SetListedSize(std::uint64_t bytes);
    // Called on the network thread or a worker, once for each step that ends
    // (the transfer, the check of its bytes, the opening of a cached copy),
    // after what it ends is visible to IsDone(). Set before Send().
    void SetProgressNotice(std::function<void()> notice);
    // Sends every transfer of the request through `lane`, behind the
    // transfers sent through it before (see BundleTransferLane). Set before Send().
    void SetTransferLane(std::shared_ptr<BundleTransferLane> lane);
    // Where the patch index beside the bundle's list is; without it (or
    // without a listed size) the whole bundle is fetched. Set before Send().
    void SetPatchIndexUrl(std::string url);

    void Send();
    // Ends the request as a network error ("aborted") unless it is done; the
    // bytes received so far are kept for the next request. A transfer still
    // waiting in its lane is taken out and the request is done at once.
    void Abort();
    bool IsDone();
    // True while the request waits for a step that ends with the progress
    // notice; false before Send(), while the cache is still loading (poll
    // then) and once done.
    bool AwaitsProgressNotice() const {
        return phase_ == Phase::Transferring || phase_ == Phase::Checking || phase_ == Phase::FetchingPatchIndex ||
               phase_ == Phase::TransferringPatch || phase_ == Phase::CheckingPatch;
    }

    // Bytes of the bundle (or of its patch) written so far, kept bytes of an
    // earlier run included (0 for a bundle taken from the cache); any time, for progress.
    std::uint64_t BytesReceived() const;

    // --- results, valid once IsDone() ---
    int StatusCode() const { return status_; }
    const std::optional<HttpHeaderMap>& ResponseHeaders() const { return headers_; }
    bool IsNetworkError() const { return networkError_; }
    const std::string& ErrorText() const { return errorText_; }
    // True when writing the bundle failed for lack of space (or a file-size limit).
    bool IsOutOfSpace() const { return outOfSpace_; }
    const std::shared_ptr<AssetBundle>& OpenedBundle() const { return bundle_; }
    const std::string& OpenFailureReason() const { return openFailure_; }
    // True when the downloaded bytes were not the expected CRC; false when
    // they were and the archive itself did not open (or the cache's copy did not).
    bool CrcMismatched() const { return crcMismatched_; }
    // True when the answer was larger than the listed size.
    bool IsLargerThanListed() const { return tooLarge_; }
    bool WasTakenFromCache() const { return fromCache_; }
    // Where the transfer continued kept bytes; 0 when it fetched the whole file.
    std::uint64_t ResumedFrom() const { return resumedFrom_; }

    // The patch's size when the bundle was made from a patch; 0 otherwise.
    std::uint64_t PatchBytes() const { return patchBytes_; }
    // Why a patch was tried and not used (the whole bundle was fetched then); empty otherwise.
    const std::string& PatchFallbackReason() const { return patchFallback_; }

    const std::string& Url() const { return url_; }

private:
    enum class Phase {
        Created,
        WaitingForCache,
        FetchingPatchIndex,
        TransferringPatch,
        CheckingPatch,
        Transferring,
        Checking,
        Done
    };

    void start();
    // Downloads `url` (the bundle's, or its patch's) into the kept files of (url, hash).
    void startTransfer(const std::string& url, std::optional<std::uint64_t> listedSize);
    // The whole bundle, after a patch that could not be used.
    void fallBack(std::string why);
    void patchIndexArrived();
    void takeResults();
    // Sends one of the request's transfers, through the lane when there is
    // one, with `notice` as its done notice.
    void send(const std::shared_ptr<HttpRequest>& http, std::function<void()> notice);
    // Aborts a transfer of the request and waits until it ended; one still
    // waiting in the lane is taken out instead (false then: it never ran).
    bool endTransfer(const std::shared_ptr<HttpRequest>& http);
    // Posts the check of the bundle's finished transfer to the cache's workers (any thread).
    std::function<void(std::shared_ptr<HttpRequest>)> checkJob() const;
    void finishNetworkError(std::string text);

    BundleStorageCache* cache_;
    HttpClient* client_;
    std::string url_;
    VersionHash hash_;
    std::uint32_t crc_;
    HttpHeaderList headersToSend_;
    std::chrono::milliseconds timeout_{0};

    Phase phase_ = Phase::Created;
    std::shared_ptr<HttpRequest> http_;
    std::shared_ptr<detail::BundleDownloadState> shared_;  // what the network thread and the worker write
    std::optional<BundleStorageCache::PartialPaths> partial_;
    std::string transferUrl_;  // whose kept files partial_ are
    std::optional<std::uint64_t> listedSize_;
    std::function<void()> progressNotice_;
    std::shared_ptr<BundleTransferLane> lane_;
    bool aborted_ = false;

    std::optional<std::string> patchIndexUrl_;
    std::optional<BundleStorageCache::Key> heldVersion_;
    std::shared_ptr<HttpRequest> indexHttp_;
    std::uint64_t patchSize_ = 0;  // of the patch being fetched
    std::uint32_t patchCrc_ = 0;
    std::uint64_t patchBytes_ = 0;
    std::string patchFallback_;

    int status_ = 0;
    std::optional<HttpHeaderMap> headers_;
    bool networkError_ = false;
    bool outOfSpace_ = false;
    std::string errorText_;
    std::shared_ptr<AssetBundle> bundle_;
    std::string openFailure_;
    bool crcMismatched_ = false;
    bool tooLarge_ = false;
    bool fromCache_ = false;
    std::uint64_t resumedFrom_ = 0;
};

}  // namespace platform
