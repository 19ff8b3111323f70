#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/app_manifest/app_manifest_store.h"
#include "framework/asset_bundles/feature/asset_bundle_list_downloader.h"
#include "framework/asset_bundles/feature/asset_bundles_feature_types.h"
#include "framework/asset_bundles/list/asset_bundle_list.h"
#include "framework/asset_bundles/loader/asset_bundle_loader.h"
#include "framework/asset_bundles/preloader/asset_bundle_preloader.h"
#include "framework/auth/router/auth_host.h"
#include "framework/auth/router/auth_router.h"
#include "framework/auth/token_store/token_store.h"
#include "framework/connections/handling/connection_error_instance.h"
#include "framework/connections/handling/http_delegates.h"
#include "framework/connections/http/http_connection.h"
#include "framework/core/dispatcher/dispatcher_handle.h"
#include "framework/core/dispatcher/editor_updator.h"
#include "framework/core/dispatcher/i_frame_task_updater.h"
#include "framework/core/resources/request_frame_task.h"
#include "framework/core/velder/velder_services.h"
#include "framework/framework_export.h"
#include "framework/notification/notifications.h"
#include "framework/persistence/files/file_persistence.h"
#include "framework/persistence/url_caching/url_cache.h"
#include "framework/purchase/feature/error_codes.h"
#include "framework/purchase/feature/purchase_feature_state.h"
#include "framework/purchase/router/purchase_router.h"
#include "platform/engine/scene_object.h"
#include "platform/resources/resource_loader.h"

namespace VelderFramework {

// The optional arguments of the framework's HTTP operations.
struct VELDER_FRAMEWORK_EXPORT HttpOptions {
    // When given, modified in place: it comes back holding the framework's fields.
    RequestHeaders* additionalHeader = nullptr;
    double timeoutSec = 5.0;
    // Replaces the generated connection id unless empty.
    std::optional<std::string> userConnectionId;
};

// The framework object: one per application run, reachable through the
// static operations below from anywhere on the main thread.
//
// Construction wires the dispatcher, the file store, the notifications and
// the HTTP client, and commits the boot; the boot runs in the following
// frames: OnBootApplication, IsFirstBoot, then the app manifest and the
// asset-bundle feature are initialised and the authentication router is
// created. From then on the framework classifies every answer of the game
// server (maintenance, unauthorized, time-out) and refreshes the token when
// the server asks for it.
//
// An application adapts the framework by deriving from Velder and overriding
// the virtual override points (On...), then starting it with
// EntryPoint<TheirVelder>(services). The defaults are the ones in force.
// Override points run on the main thread, inside frame tasks.
//
// Tear-down, in this order:
//  1. Shutdown() (optional; the application's quit or the engine's end does
//     the same): the dispatcher stops at once, queued tasks are dropped and
//     nothing committed later starts. From then on the framework cannot run
//     tasks: operations that would commit one refuse as they do without an
//     instance (Http_* fail at once with 10401 "Velder is shut down.", the
//     asynchronous file reads and writes fail at once, the others log a
//     warning), and commits made from inside the framework are dropped.
//  2. Release(), on the main thread, outside the engine's frame and outside
//     every callback of the framework: it shuts down, waits for the file jobs
//     still running on the worker pool (their completions are dropped) and
//     destroys every instance. Called from a frame task, a callback or another
//     thread it is refused with an error in the log and changes nothing: call
//     Shutdown() there and Release() after the frame.
//  3. Only then the services the framework borrowed (engine, HTTP client,
//     worker pool, key store) may go.
class VELDER_FRAMEWORK_EXPORT Velder : public IAuthHost {
public:
    using AuthRouter = VelderFramework::AuthRouter;
    using TextSucceeded = std::function<void(const std::string& connectionId, const std::string& data)>;
    using BytesSucceeded = std::function<void(const std::string& connectionId, const HttpBytes& data)>;
    using Failed = HandlingFailed;
    using AuthFailedCallback = std::function<void(int code, const std::string& reason)>;
    using MaintenanceAction = std::function<platform::FrameTask()>;
    using RuntimeManifestObject = AppManifest::RuntimeManifestObject;
    using BuildManifestObject = AppManifest::BuildManifestObject;
    using ManifestStore = AppManifest::AppManifestStore<RuntimeManifestObject, BuildManifestObject>;

    using AssetBundleFeatState = AssetBundlesFeatureState;

    // ---- the instance and its life ----

    // The one framework instance (absent before EntryPoint).
    static std::unique_ptr<Velder> velder;

    // Creates the framework object on the platform's persistent data directory.
    static Velder& EntryPoint(const VelderServices& services) { return EntryPoint<Velder>(services); }
    template <class T = Velder>
    static T& EntryPoint(const VelderServices& services) {
        return install<T>(services, services.persistentDataPath);
    }
    // The same with another base path (tests point the file store at a scratch directory).
    static Velder& TestEntryPoint(const VelderServices& services, const std::filesystem::path& basePath) {
        return TestEntryPoint<Velder>(services, basePath);
    }
    template <class T = Velder>
    static T& TestEntryPoint(const VelderServices& services, const std::filesystem::path& basePath) {
        return install<T>(services, basePath);
    }
    // Destroys the dispatcher's scene object (queued tasks are dropped). A
    // second call does nothing.
    static void Shutdown();
    // Shuts down and destroys every framework instance of the run (the
    // current one and those replaced by a later EntryPoint). For the end of
    // the application and of tests; see the tear-down order above.
    static void Release();
    static void ResetAllForceSetting();

    explicit Velder(const VelderServices& services, std::filesystem::path basePath = {});
    ~Velder() override;
    Velder(const Velder&) = delete;
    Velder& operator=(const Velder&) = delete;

    // ---- debug switches (all false in normal operation) ----
    static inline bool forceFailFirstBoot = false;
    static inline bool forceFailTokenRefresh = false;
    static inline bool forceFailAuthentication = false;
    static inline bool forceFailHttp = false;
    static inline bool forceSetHttpCodeAsUnauthorized = false;
    static inline bool forceMaintenance = false;
    static inline bool forceAppUpdated = false;

    // ---- main thread and packaged resources ----
    static void Mainthread_Commit(platform::FrameTask task);
    template <class T>
    static void Resources_LoadAsset(const std::string& assetPath, AssetLoadSucceeded<T> succeeded, AssetLoadFailed failed);
    static void Resources_Unload(const std::shared_ptr<platform::Asset>& asset);

    // ---- file store ----
    using Bytes = FilePersistence::Bytes;
    static bool Persist_IsExist(const std::string& domain, const std::string& filePath);
    static bool Persist_Update(const std::string& domain, const std::string& filePath, const std::string& text);
    static bool Persist_Append(const std::string& domain, const std::string& filePath, const std::string& text);
    static std::string Persist_Load(const std::string& domain, const std::string& filePath);
    static bool Persist_Delete(const std::string& domain, const std::string& filePath);
    static bool Persist_DeleteByDomain(const std::string& domain);
    static std::vector<std::string> Persist_FileNamesInDomain(const std::string& domain);
    static void Persist_Update(const std::string& domain, const std::string& filePath, const std::string& text,
                               std::function<void()> onSucceeded, std::function<void(const std::string&)> onFailed);
    static void Persist_Update(const std::string& domain, const std::string& filePath, Bytes bytes,
                               std::function<void()> onSucceeded, std::function<void(const std::string&)> onFailed);
    static void Persist_Append(const std::string& domain, const std::string& filePath, const std::string& text,
                               std::function<void()> onSucceeded, std::function<void(const std::string&)> onFailed);
    static void Persist_Append(const std::string& domain, const std::string& filePath, Bytes bytes,
                               std::function<void()> onSucceeded, std::function<void(const std::string&)> onFailed);
    static void Persist_Load(const std::string& domain, const std::string& filePath,
                             std::function<void(Bytes)> onSucceeded, std::function<void(const std::string&)> onFailed);
    static void Persist_LoadText(const std::string& domain, const std::string& filePath,
                                 std::function<void(const std::string&)> onSucceeded,
                                 std::function<void(const std::string&)> onFailed);
    static void Persist_Delete(const std::string& domain, const std::string& filePath, std::function<void()> onSucceeded,
                               std::function<void(const std::string&)> onFailed);
    static void Persist_DeleteByDomain(const std::string& domain, std::function<void()> onSucceeded,
                                       std::function<void(const std::string&)> onFailed);

    // ---- URL cache (created on first use; each load is committed to the dispatcher) ----
    template <class T>
    static void Persist_URLCaching_Load(const std::string& domain, const std::string& url,
                                        URLCache::Converter<T> converter, URLCache::Loaded<T> onLoaded,
                                        URLCache::LoadFailed onLoadFailed,
                                        std::optional<RequestHeaders> requestHeader = std::nullopt) {
        if (URLCache* cache = urlCacheOrFail("Persist_URLCaching_Load", onLoadFailed)) {
            auto load = cache->LoadFromURLAs<T>(domain, url, std::move(converter), std::move(onLoaded),
                                                std::move(onLoadFailed), std::move(requestHeader));
            Mainthread_Commit(std::move(load));
        }
    }
    // Known by `key`, downloaded from `url`.
    template <class T>
    static void Persist_URLCaching_Load(const std::string& domain, const std::string& key, const std::string& url,
                                        URLCache::Converter<T> converter, URLCache::Loaded<T> onLoaded,
                                        URLCache::LoadFailed onLoadFailed,
                                        std::optional<RequestHeaders> requestHeader = std::nullopt) {
        if (URLCache* cache = urlCacheOrFail("Persist_URLCaching_Load", onLoadFailed)) {
            auto load = cache->LoadFromURLAs<T>(domain, key, url, std::move(converter), std::move(onLoaded),
                                                std::move(onLoadFailed), std::move(requestHeader));
            Mainthread_Commit(std::move(load));
        }
    }
    // Deletes the stored versions of `url` (host, port and path; the query does not matter).
    static void Persist_URLCaching_Purge(const std::string& domain, const std::string& url);
    static void Persist_URLCaching_PurgeByDomain(const std::string& domain);

    // ---- authentication ----
    static bool Auth_IsAuthenticated();
    // Called after each boot or refresh that succeeded (at once when already
    // authenticated). It runs just before the router counts as logged on:
    // Auth_IsAuthenticated() still answers false inside it, so work that
    // checks it belongs in the game loop, or in a task committed with
    // Mainthread_Commit, which runs after this step.
    static void Auth_SetOnAuthenticated(std::function<void()> authenticated);
    // Called when a boot (or a refresh) failed for good; at once when it has
    // already. Kept when set right after EntryPoint, before the boot's first
    // frames made the router.
    static void Auth_SetOnBootAuthFailed(AuthFailedCallback bootAuthenticationFailed);
    static void Auth_SetOnRefreshAuthFailed(AuthFailedCallback refreshAuthenticationFailed);
    static bool Auth_AttemptAuthenticationIfNeed();
    static void Auth_Logout(std::function<void()> succeeded, std::function<void(const std::string&)> failed);

    // ---- authenticated HTTP; each returns the connection id ----
    // `url` is an absolute URL ("https://host/tq_mirlo/..."): nothing is
    // resolved against the game server, and a relative one fails as a network
    // failure. Make a game server URL from its path with ServerUrl.
    // `additionalHeader`, when given, is modified in place and comes back
    // holding the framework's fields.
    using HttpOptions = VelderFramework::HttpOptions;
    // The game server's URL of `path` (relative to SERVER_URL, e.g.
    // "payment/na_purchase_ready.php"): the framework's deployment setting
    // (the build's defaults, VELDER_SETTINGS_FILE, VELDER_SERVER_URL when no
    // instance exists yet) followed by the path. Absent, with a warning in
    // the log, for a path that could leave the server's base: an absolute URL,
    // a leading "/", a "." or ".." segment (JoinServerUrl has the rules).
    static std::optional<std::string> ServerUrl(std::string_view path);
    static std::string Http_Get(const std::string& url, TextSucceeded succeeded, Failed failed, HttpOptions options = {});
    static std::string Http_Post(const std::string& url, const std::string& data, TextSucceeded succeeded,
                                 Failed failed, HttpOptions options = {});
    static std::string Http_Put(const std::string& url, const std::string& data, TextSucceeded succeeded, Failed failed,
                                HttpOptions options = {});
    static std::string Http_Delete(const std::string& url, TextSucceeded succeeded, Failed failed,
                                   HttpOptions options = {});
    static std::string Http_GetByBytes(const std::string& url, BytesSucceeded succeeded, Failed failed,
                                       HttpOptions options = {});
    static std::string Http_PostByBytes(const std::string& url, const std::string& data, BytesSucceeded succeeded,
                                        Failed failed, HttpOptions options = {});
    static std::string Http_PutByBytes(const std::string& url, const std::string& data, BytesSucceeded succeeded,
                                       Failed failed, HttpOptions options = {});
    // `data` goes only to the request-header delegate; no body is sent.
    static std::string Http_DeleteByBytes(const std::string& url, const std::string& data, BytesSucceeded succeeded,
                                          Failed failed, HttpOptions options = {});
    static std::string Http_Post(const std::string& url, const HttpBytes& data, BytesSucceeded succeeded, Failed failed,
                                 HttpOptions options = {});
    static std::string Http_Put(const std::string& url, const HttpBytes& data, BytesSucceeded succeeded, Failed failed,
                                HttpOptions options = {});

    static void Debug_SetOverridePoint_OnNewAppRequested(std::function<void(const std::string&)> onNewAppDetected);

    // ---- purchase ----
    using PurchaseFeatureState = VelderFramework::PurchaseFeatureState;
    using PurchaseDone = std::function<void(const std::string& purchaseId)>;
    using PurchaseFailed = std::function<void(const std::string& purchaseId, ErrorCodes codes, const std::string& reason,
                                              VelderStatus status)>;
    // The status of the last purchase request that met maintenance or an
    // authorization failure; cleared when a readying or a purchase starts.
    static inline VelderStatus purchaseErrorStatus;

    static bool Purchase_IsReady();
    static std::vector<ProductInfo> Purchase_ProductInfos();
    static bool Purchase_NeedAttemptReadyPurchase();
    static void Purchase_AttemptReadyPurcase();
    // Refusals only log a warning; otherwise exactly one of the callbacks runs.
    static void Purchase(const std::string& purchaseId, const std::string& productId, PurchaseDone done,
                         PurchaseFailed failed);
    static void Purchase_DEBUG_Shutdown();
    static void Purchase_DEBUG_Reload();

    // Creates and installs a new purchase router (after every authentication, and on request).
    void ReloadPurchasability();

    // ---- app manifest ----
    static BuildManifestObject Manifest_GetBuildManifest();
    static AppManifest::ParamDict& Manifest_GetAppManifest();
    static bool Manifest_UpdateRuntimeManifest(const RuntimeManifestObject& updated);
    static RuntimeManifestObject& Manifest_LoadRuntimeManifest();
    static std::string Manifest_ResourceVersionDescription();
    static void Debug_Manifest_RenewRuntimeManifest();

    // ---- maintenance ----
    static void Maintenance_SetOnMaintenance(MaintenanceAction onMaintenance);
    static platform::FrameTask DefaultOnMaintenance();

    // ---- information view ----
    // Shows the markup page at `url` as a view named `viewName` under the
    // "Content" object of `scrollView`, sized as `scrollView`'s layout
    // rectangle; its answers pass the framework's response-handling
    // delegate, and its requests to the game server's origin (that of the
    // server URL) its request-header delegate: pages and pictures of other
    // origins are fetched without the framework's fields. Pages, pictures,
    // decoded pixels and concurrent fetches are bounded as
    // platform::markup::MarkupViewSettings says. `scrollView` needs a
    // component that implements platform::markup::MarkupViewEvents (it
    // receives the view's events) and a "Content" object among itself and
    // its descendants; without either, InformationViewError is thrown and
    // nothing is created.
    static void Info_Show(platform::SceneObject& scrollView, const std::string& url, const std::string& viewName);

    // ---- notifications ----
    static void Notification_SetURLSchemeReceiver(Notification::Notifications::Receiver onReceive);

    // ---- asset bundles ----
    // Guarded operations run only while the lists named by the runtime
    // manifest are on the device (state Ready); otherwise they report the
    // guard's failure from a frame task, after the call returned, or (silent
    // forms) answer their "nothing" value.
    using ListDownloadSucceeded = std::function<void(ListDownloadResult result)>;
    using ListDownloadFailed =
        std::function<void(ListDownloadErrorAndCode error, const std::string& reason, VelderStatus status)>;
    using AssetBundlesFailed = std::function<void(AssetBundlesError error, const std::string& reason)>;
    using BundleNamesReady = std::function<void(std::vector<std::string> bundleNames)>;
    using FactoryResetFailed = std::function<void(FactoryResetError error, const std::string& reason)>;
    using LoadFailedCallback = AssetBundleLoader::LoadFailed;
    using ShouldUpdateHandler = std::function<void(CurrentUsingBundleCondition condition, std::function<void()> proceed,
                                                   std::function<void()> cancel)>;
    using ListUpdatedHandler = std::function<void(CurrentUsingBundleCondition condition, std::function<void()> ready)>;
    using RequestNewListHandler =
        std::function<ShouldRequestOrNot(const std::string& identity, const std::string& newVersion)>;

    static void AssetBundle_DownloadAssetBundleListsIfNeed(ListDownloadSucceeded downloadSucceeded,
                                                           ListDownloadFailed downloadFailed, double timeoutSec = 10.0);
    static void AssetBundle_DownloadAssetBundleListFromUrlManually(const std::string& listUrl,
                                                                   ListDownloadSucceeded downloadSucceeded,
                                                                   ListDownloadFailed downloadFailed,
                                                                   double timeoutSec = 10.0);
    static bool AssetBundle_IsAssetBundleFeatureReady();
    static std::vector<AssetBundleList> AssetBundle_AssetBundleLists();
    static bool AssetBundle_IsAssetExist(const std::string& assetName);
    static bool AssetBundle_IsAssetBundleExist(const std::string& bundleName);
    static std::int64_t AssetBundle_GetAssetBundlesWeight(const std::vector<std::string>& bundleNames);
    static std::vector<std::string> AssetBundle_GetOnMemoryAssetBundleNames();
    static void AssetBundle_CachedBundleNames(BundleNamesReady onBundleNamesReady, AssetBundlesFailed onError);
    static void AssetBundle_NotCachedBundleNames(BundleNamesReady onBundleNamesReady, AssetBundlesFailed onError);
    // T: platform::TextAsset, platform::BytesAsset, platform::SceneAsset, or platform::Asset for any type.
    template <class T>
    static void AssetBundle_LoadAsset(const std::string& assetName, AssetBundleLoader::LoadSucceededWith<T> loadSucceeded,
                                      LoadFailedCallback loadFailed) {
        if (!CheckAssetBundlesFeatureCondition(loadFailureGuard(assetName, loadFailed))) return;
        auto load = velder->_assetBundleLoader->LoadAsset<T>(assetName, std::move(loadSucceeded), std::move(loadFailed), 0.0);
        Mainthread_Commit(std::move(load));
    }
    static void AssetBundle_LoadScene(const std::string& assetName, platform::SceneLoadMode mode,
                                      AssetBundleLoader::LoadSucceeded loadSucceeded, LoadFailedCallback loadFailed,
                                      bool async = true);
    static bool AssetBundle_UnloadOnMemoryAssetBundles();
    static void AssetBundle_UnloadOnMemoryAssetBundle(const std::string& bundleName);
    static void AssetBundle_UnloadOnMemoryAsset(const std::string& assetName);
    static bool AssetBundle_DeleteAllStorageCache();
    static void AssetBundle_DiscardAssetBundleList(std::function<void()> onDiscarded, AssetBundlesFailed onDiscardFailed);
    static void AssetBundle_FactoryReset(std::function<void()> succeeded, FactoryResetFailed failed);
    // Fills the bundle storage cache from the preload list at
    // ASSETBUNDLES_URL_DOWNLOAD_PRELOADLIST + preloadListUrl (the deployment
    // setting), or from `preloadList`; a guard failure goes to
    // preloadListDownloadFailed (by URL with the negated error value).
    // `bytesProgress` hears the bytes fetched and to fetch after each bundle.
    static void AssetBundle_Preload(const std::string& preloadListUrl,
                                    AssetBundlePreloader::OnBeforePreloading onBeforePreloading,
                                    AssetBundlePreloader::Progress progress, AssetBundlePreloader::Done done,
                                    AssetBundlePreloader::PreloadFailed preloadListDownloadFailed,
                                    AssetBundlePreloader::BundlePreloadFailed bundleDownloadFailed, int maxParallelCount,
                                    double timeoutSec = 10.0, AssetBundlePreloader::BytesProgress bytesProgress = {});
    static void AssetBundle_PreloadByList(PreloadList preloadList,
                                          AssetBundlePreloader::OnBeforePreloading onBeforePreloading,
                                          AssetBundlePreloader::Progress progress, AssetBundlePreloader::Done done,
                                          AssetBundlePreloader::PreloadFailed preloadListDownloadFailed,
                                          AssetBundlePreloader::BundlePreloadFailed bundleDownloadFailed,
                                          int maxParallelCount, AssetBundlePreloader::BytesProgress bytesProgress = {});
    static AssetBundlesFeatureState Debug_AssetBundle_FeatureState();
    static void Debug_SetOverridePoint_ShouldRequestNewAssetBundleList(RequestNewListHandler f);
    static void Debug_SetOverridePoint_ShouldUpdateToNewAssetBundleList(ShouldUpdateHandler f);
    static void Debug_SetOnOverridePoint_OnAssetBundleListUpdated(ListUpdatedHandler f);

    // ---- override points ----
    virtual platform::FrameTask OnBootApplication();
    virtual platform::FrameTask IsFirstBoot(std::function<void(bool)> result);
    platform::FrameTask OnBootAuthRequest(SetHeaderAndData setHeaderAndDataToRequest) override;
    platform::FrameTask OnBootAuthResponse(ResponseHeaders responseHeader, std::string data,
                                           AuthFailed bootAuthFailed) override;
    platform::FrameTask OnTokenRefreshRequest(SetHeaderAndData setHeaderToRequest) override;
    platform::FrameTask OnTokenRefreshResponse(ResponseHeaders responseHeader, std::string data,
                                               AuthFailed refreshFailed) override;
    platform::FrameTask OnLogout(std::function<void()> succeeded, std::function<void(std::string reason)> failed) override;
    virtual RequestHeaders OnHttpRequest(const std::string& method, const std::string& url, RequestHeaders requestHeader,
                                         const HttpData& data);
    virtual bool OnValidateHttpResponse(const std::string& method, const std::string& url,
                                        const ResponseHeaders& responseHeader, const std::string& data,
                                        std::string& reason);
    virtual bool OnValidateHttpResponse(const std::string& method, const std::string& url,
                                        const ResponseHeaders& responseHeader, const HttpBytes& data,
                                        std::string& reason);
    virtual std::string OnAppVersionRequired();
    virtual std::string OnResourceVersionRequired();
    virtual bool OnOverwriteRuntimeManifest(const std::string& data);
    virtual std::string OnLoadRuntimeManifest();
    virtual void OnRestoreRuntimeManifest();

    // Asset-bundle hooks. The URL suppliers throw std::runtime_error for an
    // identity the runtime manifest does not name.
    virtual std::vector<std::string> OnAssetBundleListUrlsRequired();
    virtual std::string OnAssetBundleListDownloadUrlRequired(const std::string& listIdentity);
    virtual std::string OnAssetBundleDownloadUrlRequired(const std::string& listIdentity);
    virtual void OnUpdateToNewAssetBundleList(const std::string& identity, const std::string& newVersion);
    virtual platform::FrameTask OnNewAssetBundleListStoreFailed(std::string reason);
    virtual RequestHeaders OnAssetBundleListGetRequest(const std::string& url, RequestHeaders header);
    virtual RequestHeaders OnAssetBundlePreloadListGetRequest(const std::string& url, RequestHeaders header);
    virtual RequestHeaders OnAssetBundleGetRequest(const std::string& url, RequestHeaders header);

    // Purchase protocol hooks.
    virtual std::optional<std::vector<ProductInfo>> OnLoadProductsResponse(const std::string& responseData);
    virtual std::string OnTicketRequest(const std::string& choosedProductId);
    virtual std::string OnTicketResponse(const std::string& ticketData);
    virtual platform::FrameTask OnPurchaseReadyFailed(PurchaseRouter::PurchaseReadyError err, int code,
                                                      const std::string& reason, VelderStatus status);
    virtual void OnPurchaseReady() {}
    virtual void onPaidPurchaseDoneInBackground(const std::string& backgroundPurchasedProductId);

    // ---- response classification (instance; also the default delegates) ----
    void AddFrameworkHeaderParam(RequestHeaders& additionalRequestHeaders);
    void HttpResponseHandling(const std::string& connectionId, const ResponseHeaders& responseHeader, int httpCode,
                              const HttpData& data, const std::string& errorReason, HandlingSucceeded succeeded,
                              HandlingFailed failed) override;
    virtual bool CheckMaintenance(int httpCode, const ResponseHeaders& responseHeader);
    virtual bool IsMaintenance(int httpCode, const ResponseHeaders& responseHeader);
    virtual bool IsUnderMaintenance(int httpCode, const ResponseHeaders& responseHeader);
    virtual bool CheckAuthFailed(int httpCode, const ResponseHeaders& responseHeader);
    virtual bool IsAuthFailed(int httpCode, const ResponseHeaders& responseHeader);
    virtual bool IsUnauthorized(int httpCode, const ResponseHeaders& responseHeader);

    // ---- state, for the application and tests ----
    IFrameTaskUpdater& Dispatcher() { return *mainthreadDispatcher; }
    // False once the dispatcher has stopped (Shutdown, quit, the engine's end).
    bool IsRunning() const;
    FilePersistence& Files() { return *_velderFilePersistence; }
    TokenStore& Tokens() { return *tokenStore; }
    const AuthRouter* Router() const { return _velderAuthRouter.get(); }
    AssetBundleFeatState AssetBundleState() const { return assetBundleFeatState; }
    NewListDownloaderState NewListState() const { return newListDownloaderState; }
    // The loader, once the first list was handed to it.
    AssetBundleLoader* Loader() const { return _assetBundleLoader.get(); }
    platform::BundleStorageCache& BundleCache();
    PurchaseFeatureState PurchaseState() const { return purchaseState; }
    const PurchaseRouter* CurrentPurchaseRouter() const { return _purchaseRouter.get(); }
    const DeploymentSettings& Settings() const { return services.settings; }

    // IAuthHost
    bool ForceFailFirstBoot() const override { return forceFailFirstBoot; }
    bool ForceFailTokenRefresh() const override { return forceFailTokenRefresh; }
    void DiscardRejectedToken() override;
    const HTTPConnection& Http() const override { return _velderHttp; }
    const platform::Clock& Clock() const override;
    std::string ServerUrl() const override { return services.settings.serverUrl; }

    // Fields (the application may replace the callbacks at any time).
    std::function<void()> onAuthenticated;
    AuthFailedCallback onBootAuthFailed;
    AuthFailedCallback onRefreshAuthFailed;
    MaintenanceAction onMaintenanceAction;
    std::function<void(const std::string&)> OnNewAppRequested;
    HttpRequestHeaderDelegate httpRequestHeaderDelegate;
    HttpResponseHandlingDelegate httpResponseHandlingDelegate;
    // Request fields of list, preload-list and bundle downloads; set to the
    // On...GetRequest override points when authentication starts, and read
    // each time a download starts.
    AssetBundleListGetRequestHeaderDelegate assetBundleListGetRequestHeaderDelegate;
    AssetBundleListGetRequestHeaderDelegate assetBundlePreloadListGetRequestHeaderDelegate;
    AssetBundleGetRequestHeaderDelegate assetBundleGetRequestHeaderDelegate;
    // Whether, and from where, to fetch a list a "resversion" answer announced
    // (default: yes, from its version's folder on the manifest's host).
    RequestNewListHandler OnRequestNewAssetBundleList;
    // Asks the application whether to switch to a downloaded list (default: proceed at once).
    ShouldUpdateHandler ShouldUpdateToNewAssetBundleList;
    // Tells the application the switch is done (default: ready at once).
    ListUpdatedHandler OnAssetBundleListUpdated;

protected:
    // Boot steps, in order; an application rarely needs to touch them.
    void InitializeAppManifest();
    virtual void InitializeAssetBundleFeature();
    void Authenticate(bool isFirstBoot, std::function<void()> internalOnAuthenticated);
    // Reads a "resversion" response field while asset bundles are Ready:
    // fetches the announced lists of the app and offers them to the application.
    virtual void OnResourceVersionAnnounced(const std::string& resversion);

    // ---- the asset-bundle feature's inner steps ----
    bool StoreAssetBundleListToStorage(const AssetBundleList& list);
    // Absent when a stored file is not a list (the whole read fails).
    std::optional<std::vector<AssetBundleList>> LoadAssetBundleListsFromStorage();
    bool DeleteAssetBundleListsFromStorage();
    // Throws what the loader's URL supplier throws.
    void ReadyLoaderAndPreloader(const AssetBundleList& list);
    // Runs on the current instance; without one fails at once.
    static bool CheckAssetBundlesFeatureCondition(const AssetBundlesFailed& failed);
    void Internal_AssetBundle_DownloadAssetBundleListFromUrl(std::vector<std::string> listUrls,
                                                             ListDownloadSucceeded downloadSucceeded,
                                                             ListDownloadFailed downloadFailed, double timeoutSec = 10.0);
    std::vector<std::string> LoadAppUsingAssetBundleListIdentities();
    std::vector<std::pair<std::string, std::string>> GetListIdentityAndNewVersionDescriptions(const std::string& text);
    void DownloadNewAssetBundleList(std::vector<std::string> urls);
    platform::FrameTask RunAllUpdateFrameTask(std::vector<std::string> urls);
    platform::FrameTask CustomEndCor(std::string url);
    platform::FrameTask OnUpdatingListReceived(AssetBundleList newList);
    CurrentUsingBundleCondition GetCurrentAssetBundleUsingCondition(const AssetBundleList& newList);
    static platform::FrameTask FailEnumerationEmitter(std::function<void()> failAct);
    platform::FrameTask GetCachedAssetBundleNames(BundleNamesReady onBundleNamesReady, bool cached);

private:
    template <class T>
    static T& install(const VelderServices& services, const std::filesystem::path& basePath) {
        auto instance = std::make_unique<T>(services, basePath);
        T& ref = *instance;
        replaceInstance(std::move(instance));
        return ref;
    }
    static void replaceInstance(std::unique_ptr<Velder> instance);
    static Velder* instanceOrWarn(const char* operation);
    // The URL cache, created on first use; without an instance, fails the load with 10401.
    static URLCache* urlCacheOrFail(const char* operation, const URLCache::LoadFailed& onLoadFailed);
    // The instance when it can still run tasks; otherwise null after a warning.
    static Velder* runningOrWarn(const char* operation);
    // Why Release() may not destroy the instances now, if it may not.
    static const char* releaseRefusal();
    // Marks a callback that a static operation runs at once, inside itself.
    struct ImmediateCallback {
        explicit ImmediateCallback(Velder& self) : self_(self) { ++self_.immediateCallbacks; }
        ~ImmediateCallback() { --self_.immediateCallbacks; }
        ImmediateCallback(const ImmediateCallback&) = delete;
        ImmediateCallback& operator=(const ImmediateCallback&) = delete;
        Velder& self_;
    };
    static ManifestStore* manifestOrWarn(const char* operation);
    // The guard's failure as a load failure of `assetName`.
    static AssetBundlesFailed loadFailureGuard(const std::string& assetName, LoadFailedCallback loadFailed);
    // Tells the storage cache which bundles the held lists name.
    void protectHeldBundles();
    // A stored list that names another version than the runtime manifest was
    // stored by a switch that a crash interrupted before the manifest was
    // written: the manifest is brought forward to it.
    void reconcileManifestWithStoredLists(const std::vector<AssetBundleList>& stored);
    void createListDownloader();
    // Forwards to HttpResponseHandling: the response hook of the asset-bundle downloads.
    HttpResponseHandlingDelegate frameworkResponseHandling();
    AssetBundleLoader& ensureLoader();
    void installAssetBundleHandlers();
    // Why `list` cannot be handed to the loader (its identity has no download
    // base URL: the runtime manifest does not name it); absent when it can.
    std::optional<std::string> unusableListReason(const AssetBundleList& list);

    platform::FrameTask bootTask();
    void onBootContinuation(bool isFirstBoot);

    // The ten request operations differ only in method, body form and answer form.
    enum class HttpOperation { Get, Post, Put, Delete, GetByBytes, PostByBytes, PutByBytes, DeleteByBytes, PostBytes, PutBytes };
    static const char* MethodOf(HttpOperation operation);
    static std::string send(HttpOperation operation, const std::string& url, HttpData data, HandlingSucceeded succeeded,
                            Failed failed, HttpOptions options);
    platform::FrameTask connectionTask(HttpOperation operation, const std::string& connectionId,
                                       RequestHeaders requestHeader, const std::string& url, HttpData data,
                                       HandlingSucceeded succeeded, Failed failed, double timeoutSec);
    void responseHeaderFollowUp(const ResponseHeaders& responseHeader);

    VelderServices services;
    bool isPlayer = true;
    IFrameTaskUpdater* mainthreadDispatcher = nullptr;
    // In play mode mainthreadDispatcher is this handle, which outlives the
    // scene object; declared before the file store, whose jobs commit into it.
    std::unique_ptr<DispatcherHandle> dispatcherHandle;
    std::unique_ptr<EditorUpdator> editorUpdator;
    std::thread::id mainThread = std::this_thread::get_id();
    int immediateCallbacks = 0;
    std::unique_ptr<FilePersistence> _velderFilePersistence;
    std::unique_ptr<TokenStore> tokenStore;
    std::unique_ptr<Notification::Notifications> _notification;
    HTTPConnection _velderHttp;
    std::unique_ptr<AuthRouter> _velderAuthRouter;
    std::unique_ptr<ManifestStore> _appManifestStore;
    AssetBundleFeatState assetBundleFeatState = AssetBundleFeatState::None;
    NewListDownloaderState newListDownloaderState = NewListDownloaderState::Ready;
    std::unique_ptr<platform::BundleStorageCache> ownBundleCache;  // when the services lend none
    std::unique_ptr<AssetBundleListDownloader> _assetBundleListDownloader;
    std::unique_ptr<AssetBundleLoader> _assetBundleLoader;
    std::unique_ptr<AssetBundlePreloader> _assetBundlePreloader;
    // Expires with this object; callbacks that may outlive it check it first.
    std::shared_ptr<void> lifetime = std::make_shared<int>(0);
    std::shared_ptr<PurchaseRouter> _purchaseRouter;
    PurchaseFeatureState purchaseState = PurchaseFeatureState::Loading;
    std::unique_ptr<URLCache> _velderURLCache;
};

template <class T>
void Velder::Resources_LoadAsset(const std::string& assetPath, AssetLoadSucceeded<T> succeeded, AssetLoadFailed failed) {
    Velder* self = runningOrWarn("Resources_LoadAsset");
    if (!self) return;
    auto request = self->services.resources.LoadAsync(assetPath);
    Mainthread_Commit(RequestFrameTask<T>(assetPath, std::move(request), std::move(succeeded), std::move(failed)));
}

}  // namespace VelderFramework
