/*
 * Loads assets and scenes out of downloaded bundles and keeps the opened bundles in memory by
 * name. A load maps an asset name to its bundle through the current lists, then runs Prepare,
 * which brings in the dependencies and waits for a download of the same bundle already under way.
 * After that it reuses the opened bundle or fetches it through judgedDownload and
 * DownloadAssetBundle. The routines are frame tasks without a return value, so they pass results
 * through callbacks, shared objects and onMemoryCache. UpdateAssetBundleList has to supply a list
 * before an asset name can be resolved.
 */
#include "framework/asset_bundles/loader/asset_bundle_loader.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "framework/asset_bundles/list/asset_bundles_settings.h"
#include "framework/asset_bundles/loader/asset_bundle_loading_constraint.h"
#include "framework/asset_bundles/loader/basic_delegates.h"
#include "framework/asset_bundles/loader/detail/step_wake.h"
#include "framework/asset_bundles/loader/side_by_side.h"
#include "platform/bundles/bundle_download_request.h"
#include "platform/bundles/bundle_patch_index.h"
#include "platform/bundles/bundle_transfer_lane.h"
#include "platform/device/guid.h"
#include "platform/log/log.h"

namespace VelderFramework {

namespace {

std::string notContainedText(const std::string& assetName) {
    return "searching asset name:" + assetName + " is not contained by any AssetBundles in all AssetBundleList.";
}

// Shared by Prepare and entryOfAsset, so a bundle missing from the lists reads the same whether it
// was asked for by its own name or through an asset.
std::string noBundleText(const std::string& bundleName) { return "no assetBundle found:" + bundleName + " in list."; }

const char* flag(bool value) { return value ? "True" : "False"; }

}  // namespace

// Either delegate may be passed empty. The basic one then takes its place, which lets
// requestHeadersFor and judgeDownload call them without a check.
AssetBundleLoader::AssetBundleLoader(BundleDownloadUrlRequired onBundleDownloadUrlRequired,
                                     AssetBundleGetRequestHeaderDelegate requestHeader,
                                     HttpResponseHandlingDelegate responseHandling, Services services_)
    : httpResponseHandlingDelegate(std::move(responseHandling)),
      assetBundleGetRequestHeaderDelegate(std::move(requestHeader)),
      services(services_),
      bundleListStorage(std::move(onBundleDownloadUrlRequired)) {
    if (!assetBundleGetRequestHeaderDelegate) assetBundleGetRequestHeaderDelegate = BasicRequestHeaderDelegate();
    if (!httpResponseHandlingDelegate) httpResponseHandlingDelegate = BasicResponseHandlingDelegate();
}

AssetBundleLoader::~AssetBundleLoader() = default;

// ---- helpers ----

platform::VersionHash AssetBundleLoader::ParseHash(const std::string& text) {
    // Text that does not parse gives a default hash instead of an error. Entries obtained through
    // AssetBundleInfoFromBundleName have already passed the same parse, so for them the fallback
    // does not arise.
    return platform::VersionHash::Parse(text).value_or(platform::VersionHash{});
}

// Turns a time-out into one absolute end time that a load hands down to its dependencies, so the
// whole tree shares a single budget. With 10 seconds and dependencies that take 7, the bundle
// itself has 3 left. A time-out of exactly 0 means no deadline.
AssetBundleLoader::Deadline AssetBundleLoader::deadlineAfter(double timeoutSec) const {
    if (timeoutSec == 0.0) return std::nullopt;
    return services.clock.UtcNow() + platform::SecondsToTicks(timeoutSec);
}

// The GUID gives every download an identifier of its own, even when the same bundle is fetched
// again, so the delegate can tell the attempts apart.
std::string AssetBundleLoader::newConnectionId() const {
    return std::string(AssetBundlesSettings::ASSETBUNDLES_DOWNLOAD_PREFIX) + platform::NewGuid();
}

// The delegate starts from an empty header set, and what it returns is what DownloadAssetBundle
// adds to the request.
RequestHeaders AssetBundleLoader::requestHeadersFor(const std::string& url) const {
    return assetBundleGetRequestHeaderDelegate(url, RequestHeaders{});
}

// Polls once per frame. Prepare runs it first because the later steps decide by IsCached what has
// to be downloaded.
platform::FrameTask AssetBundleLoader::waitForStorageCache() {
    while (!services.cache.IsReady()) co_yield platform::NextFrame{};
}

platform::FrameTask AssetBundleLoader::runChildren(std::vector<platform::FrameTask> children) {
    return RunSideBySide(services.clock, std::move(children));
}

// Common first part of the three bundle loads. The result comes back in prepared: ready stays
// false when a failure has already been reported through loadFailed, so the caller must then
// return without a further report. The name is what loadFailed is given, an asset, scene or bundle
// name depending on the caller. Parameters are taken by value because the routine goes on after
// the call that created it has returned.
platform::FrameTask AssetBundleLoader::Prepare(std::string bundleName, std::string name, platform::VersionHash hash,
                                               bool followDependencies, bool bundlesOnly, LoadFailed loadFailed,
                                               Deadline deadline, DependencyNames dependencyNames,
                                               std::shared_ptr<Prepared> prepared) {
    auto waitCache = waitForStorageCache();
    co_yield std::move(waitCache);
    const AssetBundleInfo info = AssetBundleInfoFromBundleName(bundleName);
    if (AssetBundleInfo::IsEmpty(info)) {
        loadFailed(name, AssetBundleLoadError::NoAssetBundleFoundInList, noBundleText(bundleName), VelderStatus{});
        co_return;
    }
    // Dependencies finish before the bundle itself is looked at. Their failures do not stop this
    // routine; they collect in prepared->errors, and the caller decides what to do with them after
    // its own download.
    if (followDependencies) {
        auto dependencies = dependencyLoads(info, dependencyNames, prepared->errors, deadline, bundlesOnly);
        if (!dependencies.empty()) {
            auto run = runChildren(std::move(dependencies));
            co_yield std::move(run);
        }
    }
    prepared->url = GetAssetBundleDownloadUrl(bundleName);
    // Another routine downloads the bundle: its result is taken instead of a second download.
    if (isDownloading(bundleName)) {
        while (isDownloading(bundleName)) co_yield platform::NextFrame{};
        // The other routine reports a failure to its own callbacks, not to these, so the storage
        // cache is asked whether it succeeded. If the bundle is there, the caller carries on and
        // finds it in memory or opens it from storage.
        if (!services.cache.IsCached(prepared->url, hash)) {
            loadFailed(name, AssetBundleLoadError::DownloadFailed, "caching failed.", VelderStatus{});
            co_return;
        }
    }
    prepared->ready = true;
}

// Reads the list of names that is also handed to each AssetBundleLoadingConstraint. Prepare polls
// it once per frame while it waits.
bool AssetBundleLoader::isDownloading(const std::string& bundleName) const {
    return std::find(loadingAssetBundleNames->begin(), loadingAssetBundleNames->end(), bundleName) !=
           loadingAssetBundleNames->end();
}

// Builds one task for each dependency that still needs work, without running them. The
// dependencyNames list is shared by the whole tree of one load and stops repeats and cycles. If A
// needs B and B needs A, B is noted while A prepares; B then starts A, and that A finds B in the
// list and goes no further. With a null list there is no such check.
std::vector<platform::FrameTask> AssetBundleLoader::dependencyLoads(const AssetBundleInfo& info,
                                                                    const DependencyNames& dependencyNames,
                                                                    const DependencyErrors& errors, Deadline deadline,
                                                                    bool bundlesOnly) {
    std::vector<platform::FrameTask> children;
    for (const std::string& dependency : info.dependsBundleNames) {
        if (dependencyNames && std::find(dependencyNames->begin(), dependencyNames->end(), dependency) !=
                                   dependencyNames->end())
            continue;
        if (IsAssetBundleCachedOnMemory(dependency)) continue;
        const AssetBundleInfo dependencyInfo = AssetBundleInfoFromBundleName(dependency);
        if (AssetBundleInfo::IsEmpty(dependencyInfo)) continue;
        // A child never ends its parent: its failure is only recorded.
        LoadFailed record = [errors, dependency](const std::string&, AssetBundleLoadError error,
                                                 const std::string& reason, VelderStatus status) {
            // The closure owns a share of errors, so recording works for as long as the child
            // holds the callback.
            errors->push_back(DependentBundleError{dependency, error, reason, status});
        };
        const platform::VersionHash hash = ParseHash(dependencyInfo.hash);
        // The choice passes down the tree. With bundlesOnly the children too just fill the storage
        // cache; otherwise they are opened and stay in memory, where the parent's assets can refer
        // to them. No asset name is given, since a dependency returns before the step that loads
        // an asset.
        if (bundlesOnly)
            children.push_back(LoadAssetBundleThenNotUse(dependency, dependencyInfo.crc, hash, true,
                                                         [](const std::string&) {}, std::move(record), deadline, true,
                                                         dependencyNames));
        else
            children.push_back(LoadAssetBundleOnMemory(
                dependency, std::string(), dependencyInfo.crc, hash, KindOf<platform::Asset>(),
                [](const std::string&, std::shared_ptr<platform::Asset>) {}, std::move(record), deadline, true,
                dependencyNames));
        // Noted here and not when the child finishes, so that siblings running side by side skip a
        // bundle which one of them has already taken on.
        if (dependencyNames) dependencyNames->push_back(dependency);
    }
    return children;
}

// Joins the failures into a single text in the order they were recorded, without a separator
// between entries. Each entry carries the status flags, as the callers pass an empty VelderStatus
// beside this message.
std::string AssetBundleLoader::DependencyMessage(const std::vector<DependentBundleError>& errors) {
    std::string message = "failed to load/download dependent bundle:";
    for (const DependentBundleError& error : errors)
        message += "bundleName:" + error.bundleName + " error:" + std::string(ToString(error.err)) +
                   " reason:" + error.reason + " velderStatus:" + "  inMaintenance:" + flag(error.status.inMaintenance) +
                   "  isAuthFailed:" + flag(error.status.isAuthFailed);
    return message;
}

// Turns a numeric code into the loader's error value. The CRC code has its own value and keeps the
// reason as it is; another code, such as 404, becomes DownloadFailed with the number written into
// the text.
void AssetBundleLoader::reportDownloadFailure(const LoadFailed& failed, const std::string& name, int code,
                                              const std::string& reason, VelderStatus status) {
    if (code == CODE_CRC_MISMATCHED) failed(name, AssetBundleLoadError::CrcMismatched, reason, status);
    else
        failed(name, AssetBundleLoadError::DownloadFailed,
               "failed to download AssetBundle. code:" + std::to_string(code) + " reason:" + reason, status);
}

// Lets the response delegate decide the outcome, for answers that arrived well and for failed ones
// alike. It can therefore turn a 200 into a failure, for instance with a maintenance status. The
// body passed is empty because the bundle's bytes do not travel this way.
void AssetBundleLoader::judgeDownload(const std::string& connectionId, const ResponseHeaders& headers, int code,
                                      const std::string& reason, std::function<void()> opened,
                                      std::function<void(int, const std::string&, VelderStatus)> failed) const {
    httpResponseHandlingDelegate(
        connectionId, headers, code, HttpData{std::string()}, reason,
        [opened = std::move(opened)](const std::string&, const HttpData&) { opened(); },
        [failed = std::move(failed)](const std::string&, int failedCode, const std::string& failedReason,
                                     VelderStatus status) { failed(failedCode, failedReason, status); });
}

// Tells whether the opened copy is the version now wanted. If a new list changes a bundle from
// hash H1 to H2, the copy recorded under H1 fails the comparison even when H2 is already in
// storage, and the caller unloads it. A bundle with no recorded hash passes on the storage check
// alone.
bool AssetBundleLoader::isFreshInMemory(const std::string& bundleName, const std::string& url,
                                        const platform::VersionHash& hash) const {
    if (!services.cache.IsCached(url, hash)) return false;
    const auto held = hashCache.find(bundleName);
    return held == hashCache.end() || held->second == hash;
}

// ---- frame tasks ----

std::optional<AssetBundleInfo> AssetBundleLoader::entryOfAsset(const std::string& assetName,
                                                               const LoadFailed& loadFailed) const {
    // Two lookups with separate errors: NotContained when no list names the asset,
    // NoAssetBundleFoundInList when the asset is known but its bundle has no usable entry. In both
    // cases loadFailed has been called before the empty result returns, so LoadAsset and LoadScene
    // simply stop.
    const auto found = assetNamesAndAssetBundleNamesDict.find(assetName);
    if (found == assetNamesAndAssetBundleNamesDict.end()) {
        loadFailed(assetName, AssetBundleLoadError::NotContained, notContainedText(assetName), VelderStatus{});
        return std::nullopt;
    }
    AssetBundleInfo info = AssetBundleInfoFromBundleName(found->second);
    if (AssetBundleInfo::IsEmpty(info)) {
        loadFailed(assetName, AssetBundleLoadError::NoAssetBundleFoundInList, noBundleText(found->second),
                   VelderStatus{});
        return std::nullopt;
    }
    return info;
}

// Resolves the asset to its bundle and fixes the deadline before handing over. The loader must
// outlive the task, which keeps using its members across frames.
platform::FrameTask AssetBundleLoader::LoadAsset(std::string assetName, AssetKind kind,
                                                 LoadSucceededWith<platform::Asset> loadSucceeded,
                                                 LoadFailed loadFailed, double timeoutSec) {
    const auto entry = entryOfAsset(assetName, loadFailed);
    if (!entry) co_return;
    const Deadline deadline = deadlineAfter(timeoutSec);
    // These references point into entry, which lives in the routine's frame until the load below
    // has ended.
    const std::string& bundleName = entry->bundleName;
    const AssetBundleInfo& info = *entry;
    // A new list of dependency names for each top-level load, so separate loads do not suppress
    // each other's dependencies.
    auto load = LoadAssetBundleOnMemory(bundleName, assetName, info.crc, ParseHash(info.hash), std::move(kind),
                                        std::move(loadSucceeded), std::move(loadFailed), deadline, false,
                                        std::make_shared<std::vector<std::string>>());
    co_yield std::move(load);
}

// Ends with the bundle in onMemoryCache and, for a top-level call, one asset loaded from it. As a
// dependency it stops once the bundle is held and does not call loadSucceeded; the parent learns
// of trouble through loadFailed alone.
platform::FrameTask AssetBundleLoader::LoadAssetBundleOnMemory(std::string bundleName, std::string assetName,
                                                               std::uint32_t crc, platform::VersionHash hash,
                                                               AssetKind kind,
                                                               LoadSucceededWith<platform::Asset> loadSucceeded,
                                                               LoadFailed loadFailed, Deadline deadline,
                                                               bool isDependency, DependencyNames dependencyNames) {
    auto prepared = std::make_shared<Prepared>();
    auto prepare = Prepare(bundleName, assetName, hash, true, false, loadFailed, deadline, dependencyNames, prepared);
    co_yield std::move(prepare);
    if (!prepared->ready) co_return;
    const std::string& url = prepared->url;
    const auto& errors = prepared->errors;

    // Looked up after Prepare, because the routine that Prepare waited for may have put the bundle
    // into memory.
    if (onMemoryCache.count(bundleName) != 0) {
        if (isFreshInMemory(bundleName, url, hash)) {
            if (isDependency) co_return;
            auto load = LoadOnMemoryAssetAsync(bundleName, assetName, std::move(kind), std::move(loadSucceeded),
                                               std::move(loadFailed));
            co_yield std::move(load);
            co_return;
        }
        // The held copy is out of date. It has to leave the map before the download, since
        // DownloadAssetThenCacheAndLoadToMemory does not replace an entry that exists.
        UnloadOnMemoryAssetBundle(bundleName);
    }

    // Marks the bundle as being loaded so that others wait in Prepare. It must come after this
    // routine's own Prepare, which would otherwise wait for a name that this routine itself holds.
    // It stays in scope to the end, so the mark also covers the asset load below.
    AssetBundleLoadingConstraint constraint(bundleName, loadingAssetBundleNames);
    auto download = DownloadAssetThenCacheAndLoadToMemory(bundleName, assetName, url, crc, hash, loadFailed, deadline);
    co_yield std::move(download);

    if (onMemoryCache.count(bundleName) == 0) co_return;  // reported by the download
    if (isDependency) co_return;
    // Checked after the download, so the bundle stays in memory even though the load is reported
    // as failed.
    if (!errors->empty()) {
        loadFailed(assetName, AssetBundleLoadError::FailedToLoadDependentBundles, DependencyMessage(*errors),
                   VelderStatus{});
        co_return;
    }
    auto load =
        LoadOnMemoryAssetAsync(bundleName, assetName, std::move(kind), std::move(loadSucceeded), std::move(loadFailed));
    co_yield std::move(load);
}

// Stores the opened bundle and its hash together, which is what isFreshInMemory later compares.
// There is no direct result: the caller looks in onMemoryCache to see whether it worked.
platform::FrameTask AssetBundleLoader::DownloadAssetThenCacheAndLoadToMemory(std::string bundleName,
                                                                             std::string assetName, std::string url,
                                                                             std::uint32_t crc,
                                                                             platform::VersionHash hash,
                                                                             LoadFailed failed, Deadline deadline) {
    auto download = judgedDownload(bundleName, assetName, url, crc, hash, std::move(failed), deadline,
                                   [this, bundleName, hash](std::shared_ptr<platform::AssetBundle> bundle) {
                                       // An entry that appeared during the download is kept, and
                                       // the newly opened bundle is dropped.
                                       if (onMemoryCache.count(bundleName) != 0) return;
                                       onMemoryCache[bundleName] = std::move(bundle);
                                       hashCache[bundleName] = hash;
                                   });
    co_yield std::move(download);
}

// Connects a raw download with the response delegate and the loader's error values. Both outcomes
// of DownloadAssetBundle pass through judgeDownload; what the delegate accepts reaches opened, and
// what it rejects reaches failed by way of reportDownloadFailure. The lane is passed on untouched
// and may be null.
platform::FrameTask AssetBundleLoader::judgedDownload(std::string bundleName, std::string name, std::string url,
                                                      std::uint32_t crc, platform::VersionHash hash, LoadFailed failed,
                                                      Deadline deadline,
                                                      std::function<void(std::shared_ptr<platform::AssetBundle>)> opened,
                                                      std::shared_ptr<platform::BundleTransferLane> lane) {
    // Holds copies of the callback and name, because both closures below use it after this point
    // in the routine has passed.
    auto onFailure = [failed, name](int failedCode, const std::string& reason, VelderStatus status) {
        reportDownloadFailure(failed, name, failedCode, reason, status);
    };
    RequestHeaders headers = requestHeadersFor(url);
    auto download = DownloadAssetBundle(
        bundleName, newConnectionId(), std::move(headers), url, crc, hash,
        [this, opened, onFailure](const std::string& id, int code, const ResponseHeaders& responseHeaders,
                                  std::shared_ptr<platform::AssetBundle> bundle) {
            judgeDownload(id, responseHeaders, code, std::string(), [opened, bundle] { opened(bundle); }, onFailure);
        },
        [this, onFailure](const std::string& id, int code, const std::string& reason,
                          const ResponseHeaders& responseHeaders) {
            // A transfer cut (or stopped) after a 2xx answer began keeps that
            // code; a delegate that accepts it must not leave the load without an outcome.
            judgeDownload(id, responseHeaders, code, reason,
                          [onFailure, code, reason] { onFailure(code, reason, VelderStatus{}); }, onFailure);
        },
        deadline, std::move(lane));
    co_yield std::move(download);
}

// Runs one request to its end and calls either succeeded or failed once. The request is destroyed
// before the callback in each path, so the code, headers, reason and bundle are taken out of it
// first.
platform::FrameTask AssetBundleLoader::DownloadAssetBundle(std::string bundleName, std::string connectionId,
                                                           std::optional<RequestHeaders> requestHeader, std::string url,
                                                           std::uint32_t crc, platform::VersionHash hash,
                                                           DownloadSucceeded succeeded, DownloadFailed failed,
                                                           Deadline deadline,
                                                           std::shared_ptr<platform::BundleTransferLane> lane) {
    // Has to be read before the request is sent: afterwards a finished download would make the
    // bundle look as if it had been cached all along.
    const bool alreadyCached = services.cache.IsCached(url, hash);
    auto request = std::make_unique<platform::BundleDownloadRequest>(services.cache, services.http, url, hash, crc);
    // No answer is taken that is larger than the bundle's list says.
    if (const std::int64_t listed = bundleListStorage.AssetBundleInfoFromBundleName(bundleName).size; listed > 0)
        request->SetListedSize(static_cast<std::uint64_t>(listed));
    // The hosts publish patches from older versions beside the list, which lies beside the bundle.
    if (const auto patchIndex = platform::BundlePatchIndexUrlBeside(url)) request->SetPatchIndexUrl(*patchIndex);
    if (requestHeader)
        for (const auto& [name, value] : *requestHeader) request->AddHeader(name, value);
    // Between the request's steps the routine is parked: a frame of many
    // downloads in flight does not resume them until a step has ended or the
    // deadline passed.
    auto wake = std::make_shared<detail::StepWake>();
    // Set before Send, so a step cannot end without the notice in place. The closure shares
    // ownership of wake, which stays alive as long as either the request or this routine needs it.
    request->SetProgressNotice([wake] { wake->Raise(); });
    if (lane) request->SetTransferLane(std::move(lane));
    request->Send();
    platform::FrameTime now;  // the frame's time, once a runner gave one
    for (;;) {
        // Armed before IsDone is read. In the other order a step that ended between the check and
        // the wait could be missed, and the routine would sleep on until the deadline.
        const platform::FrameSignal& stepEnded = wake->Arm();
        if (request->IsDone()) break;
        // The first pass reads the clock, and later ones use the time the runner handed back.
        // IsDone is tested before this, so a request that finished late but before this check
        // still counts as finished.
        if (deadline && (now ? *now : services.clock.UtcNow()) > *deadline) {
            request->Abort();
            request.reset();
            // 408 is the HTTP status for a request time-out. It is set here and not received from
            // the host, so a time-out takes the same way through the delegate as a real answer.
            failed(connectionId, 408, "timeout to download bundle:" + bundleName, platform::HttpHeaderMap{});
            co_return;
        }
        if (request->AwaitsProgressNotice())
            now = co_yield platform::WaitForSignal{stepEnded, deadline};
        else
            now = co_yield platform::NextFrameWithTime{};  // the cache is still loading
    }
    int code = request->StatusCode();
    ResponseHeaders headers = request->ResponseHeaders();
    if (request->IsNetworkError()) {
        const std::string reason = request->ErrorText();
        request.reset();
        failed(connectionId, code, reason, headers);
        co_return;
    }
    // A bundle that was in storage beforehand counts as a 200 without headers, whatever the
    // request reports, so the delegate judges it like a good answer. For the others just 200 to
    // 299 pass; a 304 or 404 fails here.
    if (alreadyCached) {
        code = 200;
        headers = platform::HttpHeaderMap{};
    } else if (code < 200 || code > 299) {
        request.reset();
        failed(connectionId, code,
               "failed to load assetBundle. downloaded bundle:" + bundleName + " was not downloaded.", headers);
        co_return;
    }
    std::shared_ptr<platform::AssetBundle> bundle = request->OpenedBundle();
    // Bytes of the right CRC whose archive does not open keep the error
    // value, but say why they do not open.
    const std::string why = request->CrcMismatched() || request->OpenFailureReason().empty()
                                ? std::string("requested crc was not matched")
                                : request->OpenFailureReason();
    request.reset();
    // The answer was good but gave no bundle. The special code lets reportDownloadFailure choose
    // CrcMismatched over DownloadFailed, provided the delegate passes the code on unchanged.
    if (!bundle) {
        failed(connectionId, CODE_CRC_MISMATCHED,
               "failed to load assetBundle. downloaded bundle:" + bundleName + ", " + why + ".", headers);
        co_return;
    }
    while (!services.cache.IsCached(url, hash)) co_yield platform::NextFrame{};
    succeeded(connectionId, code, headers, std::move(bundle));
}

// Loads one asset from a bundle that is expected in onMemoryCache. A bundle that is not held, an
// asset that is not found and an asset of the wrong type all end as NullAssetFound.
platform::FrameTask AssetBundleLoader::LoadOnMemoryAssetAsync(std::string bundleName, std::string assetName,
                                                              AssetKind kind,
                                                              LoadSucceededWith<platform::Asset> loadSucceeded,
                                                              LoadFailed loadFailed) {
    const auto held = onMemoryCache.find(bundleName);
    // A shared copy is kept instead of the iterator, because the map may change during the frames
    // spent waiting below.
    std::shared_ptr<platform::AssetBundle> bundle = held != onMemoryCache.end() ? held->second : nullptr;
    std::shared_ptr<platform::AssetLoadOperation> operation =
        bundle ? bundle->LoadAssetAsync(assetName, kind.type) : nullptr;
    while (operation && !operation->IsDone()) co_yield platform::NextFrame{};
    try {
        std::shared_ptr<platform::Asset> asset = operation ? operation->LoadedAsset() : nullptr;
        // The type is checked again on the loaded object, since the callback hands it on as a
        // plain platform::Asset and the receiver relies on its kind.
        if (!asset || !kind.matches(asset.get())) {
            loadFailed(assetName, AssetBundleLoadError::NullAssetFound,
                       "loaded assetName:" + assetName + " type:" + kind.typeName +
                           " is null. maybe type does not matched. from bundleName:" + bundleName +
                           ". please check asset type and that bundle contains this asset.",
                       VelderStatus{});
            co_return;
        }
        loadSucceeded(assetName, std::move(asset));
    } catch (const std::exception& error) {
        loadFailed(assetName, AssetBundleLoadError::AssetLoadFailed,
                   "failed to load assetName:" + assetName + " from bundleName:" + bundleName + " error:" + error.what(),
                   VelderStatus{});
    }
}

// Brings a bundle into the storage cache without keeping it open, as for preloading. The bundle
// name also serves as the name given to the callbacks. The lane applies to this bundle alone;
// dependencies are started without one.
platform::FrameTask AssetBundleLoader::LoadAssetBundleThenNotUse(std::string bundleName, std::uint32_t crc,
                                                                 platform::VersionHash hash, bool considerDependencies,
                                                                 LoadSucceeded loadSucceeded, LoadFailed loadFailed,
                                                                 Deadline deadline, bool isDependency,
                                                                 DependencyNames dependencyNames,
                                                                 std::shared_ptr<platform::BundleTransferLane> lane) {
    auto prepared = std::make_shared<Prepared>();
    auto prepare = Prepare(bundleName, bundleName, hash, considerDependencies, true, loadFailed, deadline,
                           dependencyNames, prepared);
    co_yield std::move(prepare);
    if (!prepared->ready) co_return;
    const std::string& url = prepared->url;
    const auto& errors = prepared->errors;
    if (onMemoryCache.count(bundleName) != 0) {
        // A current copy in memory implies a stored one, because isFreshInMemory asks the storage
        // cache first. There is nothing left to fetch.
        if (isFreshInMemory(bundleName, url, hash)) {
            loadSucceeded(bundleName);
            co_return;
        }
        UnloadOnMemoryAssetBundle(bundleName);
    }

    AssetBundleLoadingConstraint constraint(bundleName, loadingAssetBundleNames);
    // The download task returns nothing, so this flag tells whether the bundle was accepted. It is
    // shared with the closure that sets it.
    auto downloaded = std::make_shared<bool>(false);
    auto download = judgedDownload(bundleName, bundleName, url, crc, hash, loadFailed, deadline,
                                   [downloaded](std::shared_ptr<platform::AssetBundle> bundle) {
                                       bundle->Unload();  // only the storage cache keeps it
                                       *downloaded = true;
                                   },
                                   std::move(lane));
    co_yield std::move(download);
    if (!*downloaded) co_return;  // reported by the download
    // By now the bundle itself is stored; the failure says that the set with its dependencies is
    // incomplete. A dependency skips this check and reports success for its own bundle.
    if (!isDependency && !errors->empty()) {
        loadFailed(bundleName, AssetBundleLoadError::FailedToLoadDependentBundles, DependencyMessage(*errors),
                   VelderStatus{});
        co_return;
    }
    loadSucceeded(bundleName);
}

// Same lookup and deadline as LoadAsset, but the name stands for a scene and loadSucceeded
// receives just that name. The async flag selects how the engine loads the scene; the bundle is
// fetched over several frames either way.
platform::FrameTask AssetBundleLoader::LoadScene(std::string assetName, platform::SceneLoadMode mode,
                                                 LoadSucceeded loadSucceeded, LoadFailed loadFailed, bool async,
                                                 double timeoutSec) {
    const auto entry = entryOfAsset(assetName, loadFailed);
    if (!entry) co_return;
    const Deadline deadline = deadlineAfter(timeoutSec);
    const std::string& bundleName = entry->bundleName;
    const AssetBundleInfo& info = *entry;
    auto load = LoadSceneAssetBundleOnMemory(bundleName, assetName, mode, info.crc, ParseHash(info.hash),
                                             std::move(loadSucceeded), std::move(loadFailed), async, deadline, false,
                                             std::make_shared<std::vector<std::string>>());
    co_yield std::move(load);
}

// Follows LoadAssetBundleOnMemory up to the point where the bundle is held, then gives it to the
// scene loader instead of loading an asset object. As a dependency it returns before the scene is
// touched.
platform::FrameTask AssetBundleLoader::LoadSceneAssetBundleOnMemory(std::string bundleName, std::string sceneAssetName,
                                                                    platform::SceneLoadMode mode, std::uint32_t crc,
                                                                    platform::VersionHash hash,
                                                                    LoadSucceeded loadSucceeded, LoadFailed loadFailed,
                                                                    bool async, Deadline deadline, bool isDependency,
                                                                    DependencyNames dependencyNames) {
    auto prepared = std::make_shared<Prepared>();
    auto prepare = Prepare(bundleName, sceneAssetName, hash, true, false, loadFailed, deadline, dependencyNames,
                           prepared);
    co_yield std::move(prepare);
    if (!prepared->ready) co_return;
    const std::string& url = prepared->url;
    const auto& errors = prepared->errors;

    bool fromMemory = false;
    if (onMemoryCache.count(bundleName) != 0) {
        if (services.cache.IsCached(url, hash)) {
            if (isDependency) co_return;
            fromMemory = true;
        } else {
            UnloadOnMemoryAssetBundle(bundleName);
        }
    }
    // Optional, because a bundle taken from memory needs no mark. It is declared outside the block
    // so that, once set, it lasts through the scene load and not just the download.
    std::optional<AssetBundleLoadingConstraint> constraint;
    if (!fromMemory) {
        constraint.emplace(bundleName, loadingAssetBundleNames);
        auto download =
            DownloadAssetThenCacheAndLoadToMemory(bundleName, sceneAssetName, url, crc, hash, loadFailed, deadline);
        co_yield std::move(download);
        if (onMemoryCache.count(bundleName) == 0) co_return;  // reported by the download
        if (isDependency) co_return;
        if (!errors->empty()) {
            loadFailed(sceneAssetName, AssetBundleLoadError::FailedToLoadDependentBundles, DependencyMessage(*errors),
                       VelderStatus{});
            co_return;
        }
    }

    // A scene the bundle does not hold is a failure, never a silent success.
    const auto sceneMissing = [&] {
        loadFailed(sceneAssetName, AssetBundleLoadError::NullAssetFound,
                   "loaded assetName:" + sceneAssetName + " type:" + std::string(platform::SceneAsset::kTypeName) +
                       " is null. maybe type does not matched. from bundleName:" + bundleName +
                       ". please check asset type and that bundle contains this asset.",
                   VelderStatus{});
    };
    // The entry exists here: either it was found above or the download has just put it there, and
    // no frame has passed since that check. The local copy keeps the bundle object alive during
    // the asynchronous load.
    std::shared_ptr<platform::AssetBundle> bundle = onMemoryCache[bundleName];
    if (!bundle || !bundle->IsValid()) {
        sceneMissing();
        co_return;
    }
    if (async) {
        // Success is asked for once the operation is done, so a scene that cannot be loaded
        // reaches loadFailed and not loadSucceeded.
        auto operation = platform::BundleSceneLoader::LoadSceneAsync(services.engine, *bundle, sceneAssetName, mode);
        while (!operation->IsDone()) co_yield platform::NextFrame{};
        if (!operation->Succeeded()) {
            sceneMissing();
            co_return;
        }
    } else {
        if (!platform::BundleSceneLoader::LoadScene(services.engine, *bundle, sceneAssetName, mode)) {
            sceneMissing();
            co_return;
        }
        if (!fromMemory) platform::Log::Info("load完了");
    }
    loadSucceeded(sceneAssetName);
}

// ---- immediate operations ----

void AssetBundleLoader::UpdateAssetBundleList(const AssetBundleList& newList) {
    // The storage returns the complete asset-to-bundle map after the update, so it replaces the
    // old one. Opened bundles are not touched here; a load that calls isFreshInMemory notices a
    // changed hash. The loop below just warns: the list is accepted, but an entry with an
    // unreadable hash is treated as absent by AssetBundleInfoFromBundleName.
    assetNamesAndAssetBundleNamesDict = bundleListStorage.Update(newList);
    for (const AssetBundleInfo& info : newList.assetBundles)
        if (!AssetBundleInfo::IsEmpty(info) && !platform::VersionHash::Parse(info.hash))
            platform::Log::Warning("AssetBundleList:" + newList.identity + " ver:" + newList.version +
                                   " bundleName:" + info.bundleName +
                                   " has a hash that is not a version hash; the bundle cannot be loaded.");
}

const AssetBundleList& AssetBundleLoader::GetAssetBundleListByIdentity(const std::string& identity) const {
    return bundleListStorage.GetListByIdentity(identity);
}

// The lookup behind the loads and the storage query. An entry whose hash does not parse comes back
// as a default AssetBundleInfo, so callers that test IsEmpty handle it like a bundle that is not
// listed.
AssetBundleInfo AssetBundleLoader::AssetBundleInfoFromBundleName(const std::string& bundleName) const {
    AssetBundleInfo info = bundleListStorage.AssetBundleInfoFromBundleName(bundleName);
    // Without its version hash a bundle has no cache key of its own: every
    // such entry would share one, and another bundle's copy would be served.
    if (!platform::VersionHash::Parse(info.hash)) return AssetBundleInfo{};
    return info;
}

// Quiet counterpart of entryOfAsset: an unknown asset gives a default entry and no callback is
// involved.
AssetBundleInfo AssetBundleLoader::AssetBundleInfoOfAsset(const std::string& assetName) const {
    const auto found = assetNamesAndAssetBundleNamesDict.find(assetName);
    if (found == assetNamesAndAssetBundleNamesDict.end()) return AssetBundleInfo{};
    return AssetBundleInfoFromBundleName(found->second);
}

std::vector<std::string> AssetBundleLoader::GetWholeBundleNames() const { return bundleListStorage.WholeBundleNames(); }

std::int64_t AssetBundleLoader::GetAssetBundlesWeight(const std::vector<std::string>& bundleNames) const {
    return bundleListStorage.AssetBundleWeightFromBundleNames(bundleNames);
}

std::string AssetBundleLoader::GetAssetBundleDownloadUrl(const std::string& bundleName) const {
    return bundleListStorage.GetAssetBundleUrl(bundleName);
}

// Tells whether a list names the asset, not whether it can be loaded. If the bundle's hash is
// unreadable this is still true, while LoadAsset fails with NoAssetBundleFoundInList.
bool AssetBundleLoader::IsAssetExists(const std::string& assetName) const {
    return assetNamesAndAssetBundleNamesDict.count(assetName) != 0;
}

// Searches the bundle side of the asset map, so the cost grows with the number of assets. A listed
// bundle that contributes no asset to the map is reported as not existing.
bool AssetBundleLoader::IsBundleExists(const std::string& bundleName) const {
    return std::any_of(assetNamesAndAssetBundleNamesDict.begin(), assetNamesAndAssetBundleNamesDict.end(),
                       [&](const auto& entry) { return entry.second == bundleName; });
}

// An asset that no list names gives an empty string.
std::string AssetBundleLoader::GetContainedAssetBundleName(const std::string& assetName) const {
    const auto found = assetNamesAndAssetBundleNamesDict.find(assetName);
    return found == assetNamesAndAssetBundleNamesDict.end() ? std::string() : found->second;
}

// Stricter than looking for the name in onMemoryCache: an entry that is null or whose bundle is no
// longer valid does not count.
bool AssetBundleLoader::IsAssetBundleCachedOnMemory(const std::string& bundleName) const {
    const auto found = onMemoryCache.find(bundleName);
    return found != onMemoryCache.end() && found->second && found->second->IsValid();
}

// Asks for the version named by the current lists, since the key is the URL together with the
// hash. An older version left in storage does not make this true.
bool AssetBundleLoader::IsAssetBundleCachedOnStorage(const std::string& bundleName) const {
    const AssetBundleInfo info = AssetBundleInfoFromBundleName(bundleName);
    if (AssetBundleInfo::IsEmpty(info)) return false;
    return services.cache.IsCached(GetAssetBundleDownloadUrl(bundleName), ParseHash(info.hash));
}

std::vector<std::string> AssetBundleLoader::OnMemoryBundleNames() const {
    std::vector<std::string> names;
    for (const auto& [name, bundle] : onMemoryCache)
        if (bundle && bundle->IsValid()) names.push_back(name);
    return names;
}

// Lists the assets that could be loaded without a download because their bundle is open, whether
// or not they have been loaded themselves. The bundle names are collected once, before the loop
// over the assets.
std::vector<std::string> AssetBundleLoader::OnMemoryAssetNames() const {
    const std::vector<std::string> bundles = OnMemoryBundleNames();
    std::vector<std::string> names;
    for (const auto& [asset, bundle] : assetNamesAndAssetBundleNamesDict)
        if (std::find(bundles.begin(), bundles.end(), bundle) != bundles.end()) names.push_back(asset);
    return names;
}

// Does nothing for a name that is not held. The hashCache entry stays behind; it is consulted
// while onMemoryCache holds the name, and storing the bundle again overwrites it.
void AssetBundleLoader::UnloadOnMemoryAssetBundle(const std::string& bundleName) {
    const auto found = onMemoryCache.find(bundleName);
    if (found == onMemoryCache.end()) return;
    if (found->second && found->second->IsValid()) found->second->Unload();
    onMemoryCache.erase(found);
}

// Unloads the whole bundle that contains the asset, so the other assets of that bundle go with it.
void AssetBundleLoader::UnloadOnMemoryAsset(const std::string& assetName) {
    UnloadOnMemoryAssetBundle(GetContainedAssetBundleName(assetName));
}

void AssetBundleLoader::UnloadOnMemoryAssetBundles() {
    for (auto& [name, bundle] : onMemoryCache)
        if (bundle && bundle->IsValid()) bundle->Unload();
    onMemoryCache.clear();
}

// Opened bundles are unloaded first, so none stays in memory after its stored copy has been
// deleted. The result is that of clearing the storage; the memory side is emptied even when this
// returns false.
bool AssetBundleLoader::CleanCachedAssetBundles() {
    UnloadOnMemoryAssetBundles();
    return services.cache.ClearAll();
}

// Gives the cache keys of the bundles that the current lists still name. Entries without a name or
// a readable hash are left out, because no key can be formed for them.
std::vector<platform::BundleStorageCache::Key> AssetBundleLoader::HeldBundleKeys() const {
    std::vector<platform::BundleStorageCache::Key> keys;
    for (const auto& [identity, list] : bundleListStorage.Lists())
        for (const AssetBundleInfo& info : list.assetBundles) {
            const auto hash = platform::VersionHash::Parse(info.hash);
            if (!hash || info.bundleName.empty()) continue;
            // The try surrounds a single entry, so one list without a resolved base URL does not
            // lose the keys of the others. A size of 0 or less is passed as unknown: 2048 gives
            // 2048, while 0 gives nullopt.
            try {
                // The CRC and size let the cache reuse the same bytes held under another URL.
                keys.push_back({GetAssetBundleDownloadUrl(info.bundleName), *hash, info.crc,
                                info.size > 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(info.size))
                                              : std::nullopt});
            } catch (const std::out_of_range&) {
                // a list whose base URL could not be resolved names no download
            }
        }
    return keys;
}

}  // namespace VelderFramework
