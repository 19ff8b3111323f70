#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/asset_bundles/list/asset_bundle_list_storage.h"
#include "framework/connections/handling/http_delegates.h"
#include "framework/core/types/asset_bundle_load_error.h"
#include "framework/core/types/velder_status.h"
#include "framework/framework_export.h"
#include "platform/bundles/asset_bundle.h"
#include "platform/bundles/bundle_scene_loader.h"
#include "platform/bundles/bundle_storage_cache.h"
#include "platform/bundles/version_hash.h"
#include "platform/clock/clock.h"
#include "platform/tasks/frame_task.h"

namespace platform {
class BundleTransferLane;
class Engine;
class HttpClient;
}  // namespace platform

namespace VelderFramework {

// A dependency of a load that failed, as it was reported.
struct VELDER_FRAMEWORK_EXPORT DependentBundleError {
    std::string bundleName;
    AssetBundleLoadError err = AssetBundleLoadError::Undefined;
    std::string reason;
    VelderStatus status;
};

// (url, fields so far) -> the fields to send with a bundle download.
using AssetBundleGetRequestHeaderDelegate =
    std::function<RequestHeaders(const std::string& url, RequestHeaders requestHeader)>;

// Turns asset names into loaded assets: finds the bundle in the held lists,
// loads its dependencies, downloads it (or takes it from the platform's
// storage cache), keeps it open in memory and loads the asset from it. Every
// long operation is a frame task that reports through exactly one of its
// callbacks; the loader never retries by itself. Main thread only.
//
// The platform services are borrowed and must outlive the loader's tasks.
class VELDER_FRAMEWORK_EXPORT AssetBundleLoader {
public:
    using BundleDownloadUrlRequired = AssetBundleListStorage::BundleDownloadUrlRequired;
    using AssetPtr = std::shared_ptr<platform::Asset>;
    template <class T>
    using LoadSucceededWith = std::function<void(const std::string& name, std::shared_ptr<T> asset)>;
    using LoadSucceeded = std::function<void(const std::string& name)>;
    using LoadFailed = std::function<void(const std::string& name, AssetBundleLoadError error,
                                          const std::string& reason, VelderStatus status)>;
    // An absolute UTC instant in ticks; absent: no time-out.
    using Deadline = std::optional<platform::Ticks>;
    using DependencyNames = std::shared_ptr<std::vector<std::string>>;
    using DownloadSucceeded = std::function<void(const std::string& connectionId, int code,
                                                 const ResponseHeaders& responseHeaders,
                                                 std::shared_ptr<platform::AssetBundle> bundle)>;
    using DownloadFailed = std::function<void(const std::string& connectionId, int code, const std::string& reason,
                                              const ResponseHeaders& responseHeaders)>;

    struct Services {
        platform::BundleStorageCache& cache;
        platform::HttpClient& http;
        const platform::Clock& clock;
        platform::Engine& engine;
    };

    // Which asset type a load asks for: absent accepts any, with its name for texts.
    struct AssetKind {
        std::optional<platform::BundleAssetType> type;
        std::string typeName;
        std::function<bool(const platform::Asset*)> matches;
    };
    template <class T>
    static AssetKind KindOf() {
        return AssetKind{platform::BundleAssetTypeOf<T>(), AssetTypeName<T>(),
                         [](const platform::Asset* asset) { return dynamic_cast<const T*>(asset) != nullptr; }};
    }

    static constexpr int CODE_CRC_MISMATCHED = 399;

    // A missing request-header delegate sends the fields unchanged; a missing
    // response delegate accepts 200..298 and fails every other code.
    AssetBundleLoader(BundleDownloadUrlRequired onBundleDownloadUrlRequired,
                      AssetBundleGetRequestHeaderDelegate requestHeader,
                      HttpResponseHandlingDelegate httpResponseHandlingDelegate, Services services);
    ~AssetBundleLoader();
    AssetBundleLoader(const AssetBundleLoader&) = delete;
    AssetBundleLoader& operator=(const AssetBundleLoader&) = delete;

    // ---- frame tasks ----

    // A time-out of 0.0 never times out (it only bounds the sending of downloads).
    template <class T>
    platform::FrameTask LoadAsset(std::string assetName, LoadSucceededWith<T> loadSucceeded, LoadFailed loadFailed,
                                  double timeoutSec = 0.0) {
        return LoadAsset(std::move(assetName), KindOf<T>(), Typed<T>(std::move(loadSucceeded)), std::move(loadFailed),
                         timeoutSec);
    }
    platform::FrameTask LoadAsset(std::string assetName, AssetKind kind, LoadSucceededWith<platform::Asset> loadSucceeded,
                                  LoadFailed loadFailed, double timeoutSec = 0.0);
    platform::FrameTask LoadAssetBundleOnMemory(std::string bundleName, std::string assetName, std::uint32_t crc,
                                                platform::VersionHash hash, AssetKind kind,
                                                LoadSucceededWith<platform::Asset> loadSucceeded, LoadFailed loadFailed,
                                                Deadline deadline, bool isDependency = false,
                                                DependencyNames dependencyNames = nullptr);
    // With a lane, the bundle's transfer waits behind those sent through it
    // before and starts as soon as they ended (the preloader's slots).
    platform::FrameTask LoadAssetBundleThenNotUse(std::string bundleName, std::uint32_t crc, platform::VersionHash hash,
                                                  bool considerDependencies, LoadSucceeded loadSucceeded,
                                                  LoadFailed loadFailed, Deadline deadline, bool isDependency = false,
                                                  DependencyNames dependencyNames = nullptr,
                                                  std::shared_ptr<platform::BundleTransferLane> lane = nullptr);
    platform::FrameTask DownloadAssetThenCacheAndLoadToMemory(std::string bundleName, std::string assetName,
                                                              std::string url, std::uint32_t crc,
                                                              platform::VersionHash hash, LoadFailed failed,
                                                              Deadline deadline);
    platform::FrameTask DownloadAssetBundle(std::string bundleName, std::string connectionId,
                                            std::optional<RequestHeaders> requestHeader, std::string url,
                                            std::uint32_t crc, platform::VersionHash hash, DownloadSucceeded succeeded,
                                            DownloadFailed failed, Deadline deadline,
                                            std::shared_ptr<platform::BundleTransferLane> lane = nullptr);
    platform::FrameTask LoadOnMemoryAssetAsync(std::string bundleName, std::string assetName, AssetKind kind,
                                               LoadSucceededWith<platform::Asset> loadSucceeded, LoadFailed loadFailed);
    platform::FrameTask LoadScene(std::string assetName, platform::SceneLoadMode mode, LoadSucceeded loadSucceeded,
                                  LoadFailed loadFailed, bool async = true, double timeoutSec = 0.0);
    platform::FrameTask LoadSceneAssetBundleOnMemory(std::string bundleName, std::string sceneAssetName,
                                                     platform::SceneLoadMode mode, std::uint32_t crc,
                                                     platform::VersionHash hash, LoadSucceeded loadSucceeded,
                                                     LoadFailed loadFailed, bool async = true, Deadline deadline = {},
                                                     bool isDependency = false, DependencyNames dependencyNames = nullptr);

    // ---- immediate operations ----

    // May throw when the URL supplier fails for a held list (see AssetBundleListStorage::Update).
    // Warns about every entry of `newList` whose hash is not a version hash.
    void UpdateAssetBundleList(const AssetBundleList& newList);
    bool HasAssetBundleList(const std::string& identity) const { return bundleListStorage.HasList(identity); }
    const AssetBundleList& GetAssetBundleListByIdentity(const std::string& identity) const;
    // The held entry of the bundle (first non-empty one, lists in order); the
    // empty entry when there is none or its hash is not a version hash (such
    // a bundle cannot be loaded, preloaded or found in the storage cache).
    AssetBundleInfo AssetBundleInfoFromBundleName(const std::string& bundleName) const;
    AssetBundleInfo AssetBundleInfoOfAsset(const std::string& assetName) const;
    std::vector<std::string> GetWholeBundleNames() const;
    std::int64_t GetAssetBundlesWeight(const std::vector<std::string>& bundleNames) const;
    std::string GetAssetBundleDownloadUrl(const std::string& bundleName) const;
    bool IsAssetExists(const std::string& assetName) const;
    bool IsBundleExists(const std::string& bundleName) const;
    std::string GetContainedAssetBundleName(const std::string& assetName) const;
    bool IsAssetBundleCachedOnMemory(const std::string& bundleName) const;
    bool IsAssetBundleCachedOnStorage(const std::string& bundleName) const;
    std::vector<std::string> OnMemoryBundleNames() const;
    std::vector<std::string> OnMemoryAssetNames() const;
    void UnloadOnMemoryAssetBundle(const std::string& bundleName);
    void UnloadOnMemoryAsset(const std::string& assetName);
    void UnloadOnMemoryAssetBundles();
    bool CleanCachedAssetBundles();
    // "list:<identity> ver:<version>" of every held list, joined by ", ".
    std::string CurrentAssetBundleListInfos() const { return bundleListStorage.CurrentAssetBundleListInfos(); }
    // The (download URL, version hash) of every entry of the held lists whose hash parses.
    std::vector<platform::BundleStorageCache::Key> HeldBundleKeys() const;
    const std::vector<std::string>& LoadingAssetBundleNames() const { return *loadingAssetBundleNames; }

    platform::BundleStorageCache& StorageCache() const { return services.cache; }

    // The version hash of a list entry; an unreadable text gives the all-zero
    // hash. Entries with such a text are never handed out by the lookups
    // above, so no load or cache query uses it for them.
    static platform::VersionHash ParseHash(const std::string& text);

    template <class T>
    static std::string AssetTypeName() {
        if constexpr (requires { T::kTypeName; }) return std::string(T::kTypeName);
        else return "platform.Asset";
    }

    HttpResponseHandlingDelegate httpResponseHandlingDelegate;
    AssetBundleGetRequestHeaderDelegate assetBundleGetRequestHeaderDelegate;

private:
    template <class T>
    static LoadSucceededWith<platform::Asset> Typed(LoadSucceededWith<T> succeeded) {
        return [succeeded = std::move(succeeded)](const std::string& name, std::shared_ptr<platform::Asset> asset) {
            succeeded(name, std::dynamic_pointer_cast<T>(std::move(asset)));
        };
    }
    Deadline deadlineAfter(double timeoutSec) const;
    std::string newConnectionId() const;
    RequestHeaders requestHeadersFor(const std::string& url) const;
    using DependencyErrors = std::shared_ptr<std::vector<DependentBundleError>>;
    bool isDownloading(const std::string& bundleName) const;
    // The entry of the bundle holding `assetName`; absent after reporting why there is none.
    std::optional<AssetBundleInfo> entryOfAsset(const std::string& assetName, const LoadFailed& loadFailed) const;
    // Steps shared by every load routine before its memory check: wait for
    // the storage cache, check the entry, load the dependencies, wait out
    // another download of the bundle. `ready` tells whether to go on (a
    // failure was reported otherwise).
    struct Prepared {
        bool ready = false;
        std::string url;
        DependencyErrors errors = std::make_shared<std::vector<DependentBundleError>>();
    };
    platform::FrameTask Prepare(std::string bundleName, std::string name, platform::VersionHash hash,
                                bool followDependencies, bool bundlesOnly, LoadFailed loadFailed, Deadline deadline,
                                DependencyNames dependencyNames, std::shared_ptr<Prepared> prepared);
    // The loads of `info`'s dependencies that this load tree has not started
    // and that are not open in memory; their failures go to `errors`.
    std::vector<platform::FrameTask> dependencyLoads(const AssetBundleInfo& info, const DependencyNames& dependencyNames,
                                                     const DependencyErrors& errors, Deadline deadline, bool bundlesOnly);
    // The running children of a routine, one step each per frame, until all ended.
    platform::FrameTask runChildren(std::vector<platform::FrameTask> children);
    platform::FrameTask waitForStorageCache();
    // One download judged by the response delegate: `opened` gets the bundle
    // of an accepted answer, a refused one is reported to `failed` as `name`'s.
    platform::FrameTask judgedDownload(std::string bundleName, std::string name, std::string url, std::uint32_t crc,
                                       platform::VersionHash hash, LoadFailed failed, Deadline deadline,
                                       std::function<void(std::shared_ptr<platform::AssetBundle>)> opened,
                                       std::shared_ptr<platform::BundleTransferLane> lane = nullptr);
    // Hands a finished download to the response delegate; exactly one of
    // `opened` and `failed` runs.
    void judgeDownload(const std::string& connectionId, const ResponseHeaders& headers, int code,
                       const std::string& reason, std::function<void()> opened,
                       std::function<void(int code, const std::string& reason, VelderStatus status)> failed) const;
    static void reportDownloadFailure(const LoadFailed& failed, const std::string& name, int code,
                                      const std::string& reason, VelderStatus status);
    static std::string DependencyMessage(const std::vector<DependentBundleError>& errors);
    bool isFreshInMemory(const std::string& bundleName, const std::string& url, const platform::VersionHash& hash) const;

    Services services;
    AssetBundleListStorage bundleListStorage;
    std::shared_ptr<std::vector<std::string>> loadingAssetBundleNames = std::make_shared<std::vector<std::string>>();
    std::map<std::string, std::string> assetNamesAndAssetBundleNamesDict;
    std::map<std::string, std::shared_ptr<platform::AssetBundle>> onMemoryCache;
    std::map<std::string, platform::VersionHash> hashCache;
};

}  // namespace VelderFramework
