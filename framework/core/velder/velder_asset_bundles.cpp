// The asset-bundle feature of the framework object: which lists the app
// uses, their first download, their replacement when the server announces
// newer versions, and the guarded public API over the loader.
#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "framework/asset_bundles/list/asset_bundles_settings.h"
#include "framework/asset_bundles/list/resversion.h"
#include "framework/asset_bundles/loader/side_by_side.h"
#include "framework/core/velder/velder.h"
#include "platform/bundles/bundle_storage_cache.h"
#include "platform/engine/engine.h"
#include "platform/log/log.h"

namespace VelderFramework {

namespace {

// Names the storage domain that the store, load and delete methods below share. Each stored list
// is one file in it, named by the list's identity, so storing an identity again updates that file
// rather than adding a second.
constexpr std::string_view kDomain = AssetBundlesSettings::ASSETBUNDLES_LIST_STORED_DOMAIN;
constexpr const char* kVelderNotReady = "Velder not ready.";

std::string notInManifestText(const std::string& listIdentity) {
    return "failed to detect bundle info from runtime manifest. requested listIdentity:" + listIdentity +
           " is not contained in runtime manifest.";
}

}  // namespace

// Fills the three hooks with default behaviour; the Debug_SetOverridePoint methods near the end
// replace them. The lambdas capture this, so they must not outlive the object.
void Velder::installAssetBundleHandlers() {
    // Answers an announcement with the URL of the announced version, not the version in the
    // manifest. With base B, identity main and version 5 the result is B/main/, then the platform
    // string, then /5/main.json. An identity the manifest lacks throws, and
    // OnResourceVersionAnnounced catches that.
    OnRequestNewAssetBundleList = [this](const std::string& identity, const std::string& version) {
        const auto& infos = _appManifestStore->GetRuntimeManifest().resourceInfos;
        const auto entry = std::find_if(infos.begin(), infos.end(),
                                        [&](const auto& info) { return info.listIdentity == identity; });
        if (entry == infos.end()) throw std::runtime_error(notInManifestText(identity));
        return ShouldRequestOrNot::Yes(entry->listDownloadUrl + "/" + identity + "/" +
                                       std::string(AssetBundlesSettings::PLATFORM_STR) + "/" + version + "/" +
                                       identity + ".json");
    };
    // By default an update is accepted at once, whatever the condition. OnUpdatingListReceived
    // waits until one of the two callbacks has been called, so a replacement has to call proceed
    // or cancel at some point.
    ShouldUpdateToNewAssetBundleList = [](CurrentUsingBundleCondition, std::function<void()> proceed,
                                          std::function<void()>) { proceed(); };
    // OnUpdatingListReceived waits for ready before it ends, so the default calls it immediately.
    // A replacement that keeps the callback holds that coroutine until it calls it.
    OnAssetBundleListUpdated = [](CurrentUsingBundleCondition, std::function<void()> ready) { ready(); };
}

// A cache supplied through services wins over a private one. Otherwise the cache is built on first
// use and kept, so the loader, the protection of held bundles and the cache queries all work on
// the same object.
platform::BundleStorageCache& Velder::BundleCache() {
    if (services.bundleCache) return *services.bundleCache;
    if (!ownBundleCache) {
        // A sibling of the data directory: never a file of a framework domain.
        const std::filesystem::path base = _velderFilePersistence->BasePath();
        // The folder name is the data directory's own name plus a suffix: a base path of /data/app
        // gives /data/app-bundles. Deleting the stored lists therefore leaves the cached bundles
        // in place, and clearing the cache leaves the lists.
        ownBundleCache = std::make_unique<platform::BundleStorageCache>(
            base.parent_path() / (base.filename().string() + "-bundles"), services.workers);
    }
    return *ownBundleCache;
}

// ---- stored lists ----

bool Velder::StoreAssetBundleListToStorage(const AssetBundleList& list) {
    // The identity names the file and comes from the server.
    if (!IsPlainListIdentity(list.identity)) {
        // An identity with path parts could otherwise point the write outside the domain
        // directory. The refusal returns false, which callers handle like a failed write.
        platform::Log::Error("refused to store AssetBundleList: identity:\"" + list.identity +
                             "\" is not a plain file name.");
        return false;
    }
    // Exceptions from serialising or writing become a logged false, so the download callbacks have
    // one failure path and no exception reaches the code that runs them.
    try {
        return _velderFilePersistence->Update(kDomain, list.identity, ToJson(list));
    } catch (const std::exception& error) {
        platform::Log::Error(std::string("failed to store AssetBundleList:") + list.identity + " error:" + error.what());
        return false;
    }
}

// Returns all stored lists or none: one unreadable file, or one with an unusable identity, gives
// nullopt even if the rest are good. An empty vector means that nothing is stored, which
// InitializeAssetBundleFeature treats differently from nullopt.
std::optional<std::vector<AssetBundleList>> Velder::LoadAssetBundleListsFromStorage() {
    std::vector<AssetBundleList> lists;
    for (const std::string& path : _velderFilePersistence->FileNamesInDomain(kDomain)) {
        // The persistence layer lists paths, while Load takes a domain and a file name, so the
        // directory part is cut off first.
        const std::string fileName = std::filesystem::path(path).filename().string();
        auto read = ReadAssetBundleList(_velderFilePersistence->Load(kDomain, fileName));
        if (const auto* failure = std::get_if<ListReadFailure>(&read)) {
            platform::Log::Error("stored AssetBundleList:" + fileName + " cannot be read. " + failure->reason);
            return std::nullopt;
        }
        auto& list = std::get<AssetBundleList>(read);
        // The identity is read from inside the file, not taken from its name, so it needs the same
        // check as one that has just been downloaded.
        if (!IsPlainListIdentity(list.identity)) {
            platform::Log::Error("stored AssetBundleList:" + fileName + " names identity:\"" + list.identity +
                                 "\", which is not a plain file name.");
            return std::nullopt;
        }
        lists.push_back(std::move(list));
    }
    return lists;
}

// The delete call may return false when there was nothing to remove, so the directory is checked
// as well. False is returned when the domain still exists afterwards or an exception was thrown.
bool Velder::DeleteAssetBundleListsFromStorage() {
    try {
        // No domain: nothing is stored, which is what was asked.
        return _velderFilePersistence->DeleteByDomain(kDomain) ||
               !std::filesystem::exists(_velderFilePersistence->BasePath() / kDomain);
    } catch (const std::exception& error) {
        platform::Log::Error(std::string("failed to delete stored AssetBundleLists. error:") + error.what());
        return false;
    }
}

std::vector<AssetBundleList> Velder::AssetBundle_AssetBundleLists() {
    Velder* self = instanceOrWarn("AssetBundle_AssetBundleLists");
    if (!self) return {};
    // A failed read and an empty storage both come back as an empty vector; the log tells them
    // apart.
    return self->LoadAssetBundleListsFromStorage().value_or(std::vector<AssetBundleList>{});
}

// ---- initialisation and the loader ----

HttpResponseHandlingDelegate Velder::frameworkResponseHandling() {
    // Adapts the member function to the delegate type shared by the list downloader, the loader
    // and the preloader, so their HTTP answers pass through the same handling. The lambda holds
    // this, so those three must not outlive the object.
    return [this](const std::string& connectionId, const ResponseHeaders& responseHeader, int httpCode,
                  const HttpData& data, const std::string& errorReason, HandlingSucceeded succeeded,
                  HandlingFailed failed) {
        HttpResponseHandling(connectionId, responseHeader, httpCode, data, errorReason, std::move(succeeded),
                             std::move(failed));
    };
}

void Velder::createListDownloader() {
    _assetBundleListDownloader = std::make_unique<AssetBundleListDownloader>(
        [this](const std::string& url, RequestHeaders header) {
            // The header delegate is looked up on each request, not when the downloader is built,
            // so one assigned later still takes effect. Without a delegate the header goes through
            // unchanged.
            return assetBundleListGetRequestHeaderDelegate ? assetBundleListGetRequestHeaderDelegate(url, std::move(header))
                                                           : header;
        },
        frameworkResponseHandling(),
        services.engine.GetClock(), services.http);
}

// Decides at boot whether the lists on storage are enough to start. The feature becomes Ready when
// each identity in the manifest has a stored list; otherwise it is None and the app has to
// download lists first.
void Velder::InitializeAssetBundleFeature() {
    // The downloader is created before any early return because the guard and the download methods
    // take its existence as the sign that the feature was initialised. With state None they can
    // then start a download instead of reporting VelderNotReady.
    createListDownloader();
    const auto stored = LoadAssetBundleListsFromStorage();
    if (!stored) {
        assetBundleFeatState = AssetBundleFeatState::None;
        return;
    }
    // This has to run before lists reach the loader: bundle URLs are built from the manifest's
    // version, so a manifest behind the stored list would point to the wrong version's directory.
    reconcileManifestWithStoredLists(*stored);
    const auto identities = LoadAppUsingAssetBundleListIdentities();
    // With no identities this is true, so a manifest that names no list becomes Ready at once.
    // With identities main and sub and a stored file for main alone it is false, and neither list
    // is loaded.
    const bool allStored = std::all_of(identities.begin(), identities.end(), [&](const std::string& identity) {
        return std::any_of(stored->begin(), stored->end(),
                           [&](const AssetBundleList& list) { return list.identity == identity; });
    });
    if (!allStored) {
        assetBundleFeatState = AssetBundleFeatState::None;
        return;
    }
    for (const AssetBundleList& list : *stored) {
        // A stored list of an identity the app no longer uses has no download
        // base URL; it stays on storage and is not handed to the loader.
        if (std::find(identities.begin(), identities.end(), list.identity) == identities.end()) {
            platform::Log::Warning("stored AssetBundleList:" + list.identity +
                                   " is not named by the runtime manifest; it is not used.");
            continue;
        }
        ReadyLoaderAndPreloader(list);
    }
    assetBundleFeatState = AssetBundleFeatState::Ready;
}

void Velder::reconcileManifestWithStoredLists(const std::vector<AssetBundleList>& stored) {
    // The loop runs over a copy of the entries because OnUpdateToNewAssetBundleList updates the
    // manifest in the store during the loop, which could change the vector being walked.
    for (const auto& info : std::vector(_appManifestStore->GetRuntimeManifest().resourceInfos)) {
        const auto list = std::find_if(stored.begin(), stored.end(),
                                       [&](const AssetBundleList& l) { return l.identity == info.listIdentity; });
        // Entries without a stored list keep their version, since there is nothing to bring them
        // in line with. Versions are compared for equality, not for order, so the stored list's
        // version wins whichever is newer.
        if (list == stored.end() || list->version == info.listVersion) continue;
        platform::Log::Warning("stored AssetBundleList:" + list->identity + " ver:" + list->version +
                               " differs from the runtime manifest's ver:" + info.listVersion +
                               "; the manifest is brought forward to the stored list.");
        OnUpdateToNewAssetBundleList(list->identity, list->version);
    }
}

// Builds the loader on first need and returns the same one afterwards. The guard calls it too,
// which is why guarded operations can use the loader pointer without a null check.
AssetBundleLoader& Velder::ensureLoader() {
    if (!_assetBundleLoader) {
        // The loader asks for the download URL through this callback instead of keeping one, so a
        // version written to the manifest later is used in the URLs it asks for from then on.
        _assetBundleLoader = std::make_unique<AssetBundleLoader>(
            [this](const std::string& identity) { return OnAssetBundleDownloadUrlRequired(identity); },
            [this](const std::string& url, RequestHeaders header) {
                return assetBundleGetRequestHeaderDelegate ? assetBundleGetRequestHeaderDelegate(url, std::move(header))
                                                           : header;
            },
            frameworkResponseHandling(),
            AssetBundleLoader::Services{BundleCache(), services.http, services.engine.GetClock(), services.engine});
    }
    return *_assetBundleLoader;
}

// Hands a list to the loader and makes sure that a preloader exists. Boot, first downloads and
// announced updates all go through here, so the cache protection is refreshed on each of these
// paths.
void Velder::ReadyLoaderAndPreloader(const AssetBundleList& list) {
    ensureLoader();
    try {
        _assetBundleLoader->UpdateAssetBundleList(list);
    } catch (...) {
        // The loader may have changed what it holds before it threw, so the protected set is
        // rebuilt from its present state before the exception goes on to the caller.
        protectHeldBundles();
        throw;
    }
    // A new list can change which cached bundles are in use. The set is recomputed after the
    // update, because one taken before would still describe the old list.
    protectHeldBundles();
    if (!_assetBundlePreloader) {
        _assetBundlePreloader = std::make_unique<AssetBundlePreloader>(
            [this](const std::string& url, RequestHeaders header) {
                return assetBundlePreloadListGetRequestHeaderDelegate
                           ? assetBundlePreloadListGetRequestHeaderDelegate(url, std::move(header))
                           : header;
            },
            frameworkResponseHandling(), services.engine.GetClock(), services.http);
    }
}

// Tests a list by trying to build its bundle URL: the exception text is the reason for refusal,
// and nullopt means that the manifest names the identity. Callers use it before storing, so a
// refused list leaves no trace on storage.
std::optional<std::string> Velder::unusableListReason(const AssetBundleList& list) {
    try {
        OnAssetBundleDownloadUrlRequired(list.identity);
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

// Replaces the cache's protected set with the keys the loader holds now. The loader must exist
// already; ReadyLoaderAndPreloader creates it first.
void Velder::protectHeldBundles() { BundleCache().SetProtected(_assetBundleLoader->HeldBundleKeys()); }

std::vector<std::string> Velder::LoadAppUsingAssetBundleListIdentities() {
    std::vector<std::string> identities;
    for (const auto& info : _appManifestStore->GetRuntimeManifest().resourceInfos)
        identities.push_back(info.listIdentity);
    return identities;
}

// ---- URL override points ----

std::string Velder::OnAssetBundleListDownloadUrlRequired(const std::string& listIdentity) {
    // The result is a directory ending in a slash, to which callers add a file name. With base B,
    // identity main and version 3 it is B/main/, the platform string, then /3/. An identity the
    // manifest lacks throws instead of giving an empty string.
    for (const auto& info : _appManifestStore->GetRuntimeManifest().resourceInfos)
        if (info.listIdentity == listIdentity)
            return info.listDownloadUrl + "/" + info.listIdentity + "/" +
                   std::string(AssetBundlesSettings::PLATFORM_STR) + "/" + info.listVersion + "/";
    throw std::runtime_error(notInManifestText(listIdentity));
}

// Bundles are expected in the same versioned directory as their list. This is a separate method so
// that the bundle location can be changed without moving the lists.
std::string Velder::OnAssetBundleDownloadUrlRequired(const std::string& listIdentity) {
    return OnAssetBundleListDownloadUrlRequired(listIdentity);
}

// Gives one URL per manifest entry, each the directory from OnAssetBundleListDownloadUrlRequired
// plus identity.json. An empty result is valid, and the download method counts it as finished.
std::vector<std::string> Velder::OnAssetBundleListUrlsRequired() {
    std::vector<std::string> urls;
    for (const std::string& identity : LoadAppUsingAssetBundleListIdentities())
        urls.push_back(OnAssetBundleListDownloadUrlRequired(identity) + identity + ".json");
    return urls;
}

void Velder::OnUpdateToNewAssetBundleList(const std::string& identity, const std::string& newVersion) {
    // Works on a copy and writes the whole manifest back through the store, so the change goes
    // through one update. The first entry with the identity is changed; if there is none, the
    // manifest is written back with the same contents.
    RuntimeManifestObject manifest = _appManifestStore->GetRuntimeManifest();
    for (auto& info : manifest.resourceInfos)
        if (info.listIdentity == identity) {
            info.listVersion = newVersion;
            break;
        }
    _appManifestStore->UpdateRuntimeManifest(manifest);
}

platform::FrameTask Velder::OnNewAssetBundleListStoreFailed(std::string reason) {
    platform::Log::Error(reason);
    co_return;
}

// These three hand the headers back unchanged; they are the points where an app can add its own
// headers to list, preload-list and bundle requests.
RequestHeaders Velder::OnAssetBundleListGetRequest(const std::string&, RequestHeaders header) { return header; }
RequestHeaders Velder::OnAssetBundlePreloadListGetRequest(const std::string&, RequestHeaders header) { return header; }
RequestHeaders Velder::OnAssetBundleGetRequest(const std::string&, RequestHeaders header) { return header; }

// ---- the guard ----

platform::FrameTask Velder::FailEnumerationEmitter(std::function<void()> failAct) {
    failAct();
    co_return;
}

// Gate for the public operations: true means that the state is Ready and the loader exists. When
// it returns false it has reported the reason, or queued the report, so a caller just returns and
// must not call the failure callback again.
bool Velder::CheckAssetBundlesFeatureCondition(const AssetBundlesFailed& failed) {
    Velder* self = velder.get();
    // Before the boot initialised the feature there is nothing to guard yet.
    if (!self || !self->_assetBundleListDownloader) {
        // This failure is reported directly, before the guard returns, whereas the two below are
        // queued on the main thread. Callers have to cope with both timings.
        failed(AssetBundlesError::VelderNotReady, kVelderNotReady);
        return false;
    }
    switch (self->assetBundleFeatState) {
    case AssetBundleFeatState::Ready:
        self->ensureLoader();  // a manifest that names no list is Ready without one
        return true;
    case AssetBundleFeatState::None:
        // The lambda copies failed, since the parameter is a reference that may be gone by the
        // time the task runs.
        Mainthread_Commit(FailEnumerationEmitter([failed] {
            failed(AssetBundlesError::NeedToDownloadAssetBundleList,
                   "need to download AssetBundleList first. use AssetBundle_DownloadAssetBundleListIfNeed().");
        }));
        return false;
    case AssetBundleFeatState::ListDownoading:
        Mainthread_Commit(FailEnumerationEmitter(
            [failed] { failed(AssetBundlesError::ListLoading, "AssetBundleList is loading. please wait end."); }));
        return false;
    }
    return false;
}

Velder::AssetBundlesFailed Velder::loadFailureGuard(const std::string& assetName, LoadFailedCallback loadFailed) {
    // Turns a guard error into the loader's failure signature, so LoadScene callers need one
    // failure callback. For example, ListLoading becomes AssetBundleListIsNotReady, while the
    // original code name is kept in the text. Both captures are copies because the guard may call
    // this later.
    return [assetName, loadFailed](AssetBundlesError error, const std::string& reason) {
        AssetBundleLoadError mapped = AssetBundleLoadError::Undefined;
        if (error == AssetBundlesError::VelderNotReady) mapped = AssetBundleLoadError::DownloadFailed;
        else if (error == AssetBundlesError::NeedToDownloadAssetBundleList || error == AssetBundlesError::ListLoading)
            mapped = AssetBundleLoadError::AssetBundleListIsNotReady;
        loadFailed(assetName, mapped, "code:" + std::string(ToString(error)) + " reason:" + reason, VelderStatus{});
    };
}

namespace {
// Used by queries that tell the caller about a refusal through their return value alone, such as
// false, 0 or an empty list.
const Velder::AssetBundlesFailed kSilent = [](AssetBundlesError, const std::string&) {};
}

// ---- list downloads ----

void Velder::AssetBundle_DownloadAssetBundleListsIfNeed(ListDownloadSucceeded downloadSucceeded,
                                                        ListDownloadFailed downloadFailed, double timeoutSec) {
    // Starts a download from state None alone. Ready reports success at once as AlreadyDownloaded,
    // without a request, and a running download is refused so that two runs don't change the same
    // state.
    Velder* self = velder.get();
    if (!self || !self->_assetBundleListDownloader) return downloadFailed({ListDownloadError::VelderNotReady, 0}, kVelderNotReady, VelderStatus{});
    switch (self->assetBundleFeatState) {
    case AssetBundleFeatState::None: {
        std::vector<std::string> urls;
        // Building the URLs can throw when an identity has no manifest entry. It happens before
        // the state changes, so the feature is still None afterwards and the call can be repeated.
        try {
            urls = self->OnAssetBundleListUrlsRequired();
        } catch (const std::exception& error) {
            return downloadFailed({ListDownloadError::NotCointainedInRuntimeManifestOrOther, 0}, error.what(),
                                  VelderStatus{});
        }
        return self->Internal_AssetBundle_DownloadAssetBundleListFromUrl(std::move(urls), std::move(downloadSucceeded),
                                                                         std::move(downloadFailed), timeoutSec);
    }
    case AssetBundleFeatState::Ready: return downloadSucceeded(ListDownloadResult::AlreadyDownloaded);
    case AssetBundleFeatState::ListDownoading:
        return downloadFailed({ListDownloadError::AlreadyDownloading, 0}, "already downloading.", VelderStatus{});
    }
}

void Velder::AssetBundle_DownloadAssetBundleListFromUrlManually(const std::string& listUrl,
                                                                ListDownloadSucceeded downloadSucceeded,
                                                                ListDownloadFailed downloadFailed, double timeoutSec) {
    Velder* self = velder.get();
    if (!self || !self->_assetBundleListDownloader) return downloadFailed({ListDownloadError::VelderNotReady, 0}, kVelderNotReady, VelderStatus{});
    // Unlike the IfNeed variant, this one goes ahead from Ready too, so a list can be fetched
    // again or replaced by hand. A download that is already running is still refused.
    if (self->assetBundleFeatState == AssetBundleFeatState::ListDownoading)
        return downloadFailed({ListDownloadError::AlreadyDownloading, 0},
                              "already downloading another AssetBundleList. please wait finish downloading.",
                              VelderStatus{});
    self->Internal_AssetBundle_DownloadAssetBundleListFromUrl({listUrl}, std::move(downloadSucceeded),
                                                              std::move(downloadFailed), timeoutSec);
}

// Downloads all the URLs as one job: success is reported once, after the last list is stored and
// loaded, and of several failures just the first is reported. Callers must have ruled out a
// running download.
void Velder::Internal_AssetBundle_DownloadAssetBundleListFromUrl(std::vector<std::string> listUrls,
                                                                 ListDownloadSucceeded downloadSucceeded,
                                                                 ListDownloadFailed downloadFailed, double timeoutSec) {
    // The earlier state is kept because a refused list has to restore it. A manual download
    // started from Ready then ends in Ready, with the old lists still in use.
    const AssetBundleFeatState before = assetBundleFeatState;
    assetBundleFeatState = AssetBundleFeatState::ListDownoading;
    // A manifest that names no list has nothing to wait for.
    if (listUrls.empty()) {
        assetBundleFeatState = AssetBundleFeatState::Ready;
        return downloadSucceeded(ListDownloadResult::ListDownloaded);
    }
    struct Shared {
        bool failed = false;
        std::size_t expected = 0;
        std::vector<std::string> finished;
        AssetBundleFeatState before = AssetBundleFeatState::None;
    };
    // The callbacks of all the downloads share this record through a shared pointer, since they
    // run after this method has returned. The failed flag is what limits the job to one report.
    auto shared = std::make_shared<Shared>();
    shared->expected = listUrls.size();
    shared->before = before;
    for (const std::string& url : listUrls) {
        auto done = [this, shared, downloadSucceeded, downloadFailed](const std::string&, const AssetBundleList& newList) {
            // A list the loader could not take (the runtime manifest does not
            // name it) changes nothing: not stored, not handed over, and the
            // feature is back in the state the download found it in, so a
            // later download fetches again and later updates still switch.
            if (auto refusal = unusableListReason(newList)) {
                // The refusal is logged even when the job has already failed, so a second bad list
                // still shows up although the caller hears nothing more.
                platform::Log::Error("downloaded AssetBundleList:" + newList.identity + " refused. " + *refusal);
                if (shared->failed) return;
                shared->failed = true;
                assetBundleFeatState = shared->before;
                return downloadFailed({ListDownloadError::NotCointainedInRuntimeManifestOrOther, 0}, *refusal,
                                      VelderStatus{});
            }
            // Storing comes before the manifest and loader steps. If it fails, neither of them has
            // been given this list, and the state goes to None so that a later call downloads
            // again.
            if (!StoreAssetBundleListToStorage(newList)) {
                if (shared->failed) return;
                shared->failed = true;
                assetBundleFeatState = AssetBundleFeatState::None;
                return downloadFailed({ListDownloadError::FailedToStoreDownloadedAssetBundleList, 0},
                                      "failed to store assetBundleList info to device. downloaded list identity:" +
                                          newList.identity,
                                      VelderStatus{});
            }
            // The manifest takes the new version before the loader gets the list, because the
            // loader's URL callback reads the version from the manifest.
            OnUpdateToNewAssetBundleList(newList.identity, newList.version);
            try {
                ReadyLoaderAndPreloader(newList);
            } catch (const std::exception& error) {
                // After a reported failure the state stays None and nothing more is reported.
                if (shared->failed) return platform::Log::Error(error.what());
                shared->failed = true;
                assetBundleFeatState = AssetBundleFeatState::Ready;
                return downloadFailed({ListDownloadError::NotCointainedInRuntimeManifestOrOther, 0}, error.what(),
                                      VelderStatus{});
            }
            // With two URLs the first list makes this 1 of 2 and the job goes on; the second makes
            // it 2 of 2 and reports success. If the other download failed, this list is still
            // stored and loaded, but success is not reported.
            shared->finished.push_back(newList.identity);
            if (!shared->failed && shared->finished.size() == shared->expected) {
                assetBundleFeatState = AssetBundleFeatState::Ready;
                downloadSucceeded(ListDownloadResult::ListDownloaded);
            }
        };
        auto failed = [this, shared, downloadFailed, url](int code, const std::string& reason, VelderStatus status) {
            // After the first failure, later ones return here without changing the state or
            // calling the host again. The first sets None, so that the IfNeed method will start a
            // fresh download.
            if (shared->failed) return;
            shared->failed = true;
            assetBundleFeatState = AssetBundleFeatState::None;
            downloadFailed({ListDownloadError::FailedToDownload, code}, reason + " url:" + url, status);
        };
        auto task = _assetBundleListDownloader->DownloadAssetBundleList(url, std::move(done), std::move(failed),
                                                                        timeoutSec);
        Mainthread_Commit(std::move(task));
    }
}

// ---- announced lists ----

std::vector<std::pair<std::string, std::string>> Velder::GetListIdentityAndNewVersionDescriptions(
    const std::string& text) {
    return ReadResourceVersions(text);
}

// Reacts to a version text sent by the server. Announcements are ignored unless the feature is
// Ready, since before that the lists come from the first download instead.
void Velder::OnResourceVersionAnnounced(const std::string& resversion) {
    if (assetBundleFeatState != AssetBundleFeatState::Ready) return;
    const auto identities = LoadAppUsingAssetBundleListIdentities();
    std::vector<std::string> urls;
    for (const auto& [identity, version] : GetListIdentityAndNewVersionDescriptions(resversion)) {
        // Identities that the app does not use are skipped without a log entry, so a server can
        // announce lists for several apps in one text.
        if (std::find(identities.begin(), identities.end(), identity) == identities.end()) continue;
        try {
            // The handler decides for each identity whether to fetch and from where. The try block
            // sits inside the loop, so an error for one identity doesn't stop the others from
            // being requested.
            const ShouldRequestOrNot request = OnRequestNewAssetBundleList(identity, version);
            if (request.doOrNot) urls.push_back(request.url);
        } catch (const std::exception& error) {
            // The caller of the answer was served already; an announcement never breaks it.
            platform::Log::Error(std::string("announced AssetBundleList:") + identity + " ignored. " + error.what());
        }
    }
    DownloadNewAssetBundleList(std::move(urls));
}

void Velder::DownloadNewAssetBundleList(std::vector<std::string> urls) {
    // Without this an empty announcement would start a run that has nothing to do but still takes
    // the Downloading state for a while.
    if (urls.empty()) return;
    auto task = RunAllUpdateFrameTask(std::move(urls));
    Mainthread_Commit(std::move(task));
}

platform::FrameTask Velder::RunAllUpdateFrameTask(std::vector<std::string> urls) {
    // One update run at a time: URLs that arrive during a run are dropped, not queued. Another
    // announcement after the run has ended is needed to fetch them.
    if (newListDownloaderState == NewListDownloaderState::Downloading) co_return;
    newListDownloaderState = NewListDownloaderState::Downloading;
    // Back to Ready however the run ends.
    struct Release {
        // A destructor does the reset because it also runs on an exception or when the unfinished
        // coroutine is destroyed. If the state stayed at Downloading, later announcements would
        // all be ignored.
        Velder* self;
        ~Release() { self->newListDownloaderState = NewListDownloaderState::Ready; }
    } release{this};
    std::vector<platform::FrameTask> tasks;
    for (const std::string& url : urls) tasks.push_back(CustomEndCor(url));
    auto all = RunSideBySide(services.engine.GetClock(), std::move(tasks));
    co_yield std::move(all);
}

// Fetches one list and, if it arrived, takes it through the update. The result travels in a shared
// optional, because the success callback can't return a value to the coroutine that waits for the
// download.
platform::FrameTask Velder::CustomEndCor(std::string url) {
    auto received = std::make_shared<std::optional<AssetBundleList>>();
    // The failure callback does nothing: the optional stays empty and the coroutine ends below. A
    // failed background update thus leaves the current list in use and the host unbothered.
    auto download = _assetBundleListDownloader->DownloadAssetBundleList(
        url, [received](const std::string&, const AssetBundleList& newList) { *received = newList; },
        [](int, const std::string&, VelderStatus) {}, 0.0);
    co_yield std::move(download);
    if (!*received) co_return;
    auto update = OnUpdatingListReceived(std::move(**received));
    co_yield std::move(update);
}

// Asks the host about a newly fetched list and then switches to it in a fixed order: list file,
// manifest, loader, notification. A refusal, a cancel or a failed store ends it before the
// manifest and the loader are touched.
platform::FrameTask Velder::OnUpdatingListReceived(AssetBundleList newList) {
    // The host answered a list the loader cannot take: like a failed
    // download, it is not offered, stored or handed over.
    if (auto refusal = unusableListReason(newList)) {
        platform::Log::Error("announced AssetBundleList answer:" + newList.identity + " refused. " + *refusal);
        co_return;
    }
    enum class Answer { None, Proceed, Cancel };
    // The answer is shared because the host may keep the callbacks and call them after this
    // coroutine has ended. The first answer counts: a cancel after proceed changes nothing.
    auto answer = std::make_shared<Answer>(Answer::None);
    // This is worked out before the loader gets the new list, because it compares that list with
    // the one the loader still holds.
    const CurrentUsingBundleCondition condition = GetCurrentAssetBundleUsingCondition(newList);
    ShouldUpdateToNewAssetBundleList(
        condition, [answer] { if (*answer == Answer::None) *answer = Answer::Proceed; },
        [answer] { if (*answer == Answer::None) *answer = Answer::Cancel; });
    while (*answer == Answer::None) co_yield platform::NextFrame{};
    if (*answer == Answer::Cancel) co_return;

    // A failed write stops the switch here, so the manifest and the loader both stay on the old
    // version. The failure hook runs as a task of its own and is waited for, which gives an
    // override room to take several frames.
    if (!StoreAssetBundleListToStorage(newList)) {
        auto storeFailed =
            OnNewAssetBundleListStoreFailed("failed to store new AssetBundleList to storage. maybe shortage of storage size.");
        co_yield std::move(storeFailed);
        co_return;
    }
    // The list file is written first: a crash before the manifest is written
    // leaves a stored list ahead of the manifest, which the next boot brings
    // the manifest forward to.
    OnUpdateToNewAssetBundleList(newList.identity, newList.version);
    try {
        ReadyLoaderAndPreloader(newList);
    } catch (const std::exception& error) {
        // The list file and the manifest already name the new version at this point and are not
        // rolled back. The host gets no update notice, and the next boot reads the new list from
        // storage.
        platform::Log::Error(std::string("failed to hand the new AssetBundleList to the loader. ") + error.what());
        co_return;
    }
    const CurrentUsingBundleCondition after = GetCurrentAssetBundleUsingCondition(newList);
    auto ready = std::make_shared<bool>(false);
    OnAssetBundleListUpdated(after, [ready] { *ready = true; });
    while (!*ready) co_yield platform::NextFrame{};
}

// Tells the host how disruptive a switch would be. UsingAssetsAreChanged needs a bundle that is in
// both lists, has a different crc and is in memory now; a loader without a list for this identity
// has nothing in use.
CurrentUsingBundleCondition Velder::GetCurrentAssetBundleUsingCondition(const AssetBundleList& newList) {
    if (!_assetBundleLoader || !_assetBundleLoader->HasAssetBundleList(newList.identity))
        return CurrentUsingBundleCondition::NoUsingAssetsChanged;
    const AssetBundleList& old = _assetBundleLoader->GetAssetBundleListByIdentity(newList.identity);
    if (old.version == newList.version) return CurrentUsingBundleCondition::AlreadyUpdated;
    // Indexing the new list by name avoids searching it again for each old bundle. If bundle a
    // goes from crc 10 to 12 while in memory, the switch affects assets in use; if a is not in
    // memory, the search continues.
    std::map<std::string, std::uint32_t> newCrcs;
    for (const AssetBundleInfo& info : newList.assetBundles) newCrcs[info.bundleName] = info.crc;
    for (const AssetBundleInfo& info : old.assetBundles) {
        // A bundle missing from the new list is not counted as changed, even if it is in memory.
        const auto changed = newCrcs.find(info.bundleName);
        if (changed != newCrcs.end() && changed->second != info.crc &&
            _assetBundleLoader->IsAssetBundleCachedOnMemory(info.bundleName))
            return CurrentUsingBundleCondition::UsingAssetsAreChanged;
    }
    return CurrentUsingBundleCondition::NoUsingAssetsChanged;
}

// ---- guarded operations ----

bool Velder::AssetBundle_IsAssetBundleFeatureReady() {
    // Asks for the state without going through the guard, so no failure task is queued and no
    // loader is created. That makes it suitable for polling.
    return velder && velder->assetBundleFeatState == AssetBundleFeatState::Ready;
}

bool Velder::AssetBundle_IsAssetExist(const std::string& assetName) {
    // The guard comes first in the expression: it ensures the instance and the loader exist before
    // they are used. False can therefore also mean that the feature is not Ready.
    return CheckAssetBundlesFeatureCondition(kSilent) && velder->_assetBundleLoader->IsAssetExists(assetName);
}

bool Velder::AssetBundle_IsAssetBundleExist(const std::string& bundleName) {
    return CheckAssetBundlesFeatureCondition(kSilent) && velder->_assetBundleLoader->IsBundleExists(bundleName);
}

std::int64_t Velder::AssetBundle_GetAssetBundlesWeight(const std::vector<std::string>& bundleNames) {
    // A 0 can also mean that the feature is not Ready, so check readiness first when the total
    // decides whether to download.
    if (!CheckAssetBundlesFeatureCondition(kSilent)) return 0;
    return velder->_assetBundleLoader->GetAssetBundlesWeight(bundleNames);
}

std::vector<std::string> Velder::AssetBundle_GetOnMemoryAssetBundleNames() {
    if (!CheckAssetBundlesFeatureCondition(kSilent)) return {};
    return velder->_assetBundleLoader->OnMemoryBundleNames();
}

// One walk serves both public queries: the flag selects the names that are cached or the ones that
// are not. The callback gets the result even when it is empty.
platform::FrameTask Velder::GetCachedAssetBundleNames(BundleNamesReady onBundleNamesReady, bool cached) {
    platform::BundleStorageCache& cache = BundleCache();
    while (!cache.IsReady()) co_yield platform::NextFrame{};
    std::vector<std::string> names;
    for (const std::string& name : _assetBundleLoader->GetWholeBundleNames()) {
        const AssetBundleInfo info = _assetBundleLoader->AssetBundleInfoFromBundleName(name);
        // Cached means this exact version: both the URL and the hash have to match, so a bundle
        // kept from an older list counts as not cached. The empty check comes first, so no URL or
        // hash is looked up for a bundle without info.
        const bool isCached = !AssetBundleInfo::IsEmpty(info) &&
                              cache.IsCached(_assetBundleLoader->GetAssetBundleDownloadUrl(name),
                                             AssetBundleLoader::ParseHash(info.hash));
        if (isCached == cached) names.push_back(name);
    }
    onBundleNamesReady(std::move(names));
}

void Velder::AssetBundle_CachedBundleNames(BundleNamesReady onBundleNamesReady, AssetBundlesFailed onError) {
    if (!CheckAssetBundlesFeatureCondition(onError)) return;
    Mainthread_Commit(velder->GetCachedAssetBundleNames(std::move(onBundleNamesReady), true));
}

void Velder::AssetBundle_NotCachedBundleNames(BundleNamesReady onBundleNamesReady, AssetBundlesFailed onError) {
    if (!CheckAssetBundlesFeatureCondition(onError)) return;
    Mainthread_Commit(velder->GetCachedAssetBundleNames(std::move(onBundleNamesReady), false));
}

void Velder::AssetBundle_LoadScene(const std::string& assetName, platform::SceneLoadMode mode,
                                   AssetBundleLoader::LoadSucceeded loadSucceeded, LoadFailedCallback loadFailed,
                                   bool async) {
    // The guard gets a copy of loadFailed inside the adapter, so the original can still be moved
    // into the loader call below. A refusal reaches the same callback as a failed load.
    if (!CheckAssetBundlesFeatureCondition(loadFailureGuard(assetName, loadFailed))) return;
    auto load = velder->_assetBundleLoader->LoadScene(assetName, mode, std::move(loadSucceeded), std::move(loadFailed),
                                                      async, 0.0);
    Mainthread_Commit(std::move(load));
}

bool Velder::AssetBundle_UnloadOnMemoryAssetBundles() {
    if (!CheckAssetBundlesFeatureCondition(kSilent)) return false;
    velder->_assetBundleLoader->UnloadOnMemoryAssetBundles();
    return true;
}

void Velder::AssetBundle_UnloadOnMemoryAssetBundle(const std::string& bundleName) {
    if (CheckAssetBundlesFeatureCondition(kSilent)) velder->_assetBundleLoader->UnloadOnMemoryAssetBundle(bundleName);
}

void Velder::AssetBundle_UnloadOnMemoryAsset(const std::string& assetName) {
    if (!CheckAssetBundlesFeatureCondition(kSilent)) return;
    AssetBundleLoader& loader = *velder->_assetBundleLoader;
    // Memory is freed per bundle, so unloading one asset unloads the bundle that contains it,
    // including the other assets in that bundle.
    loader.UnloadOnMemoryAssetBundle(loader.GetContainedAssetBundleName(assetName));
}

bool Velder::AssetBundle_DeleteAllStorageCache() {
    if (!CheckAssetBundlesFeatureCondition(kSilent)) return false;
    return velder->BundleCache().ClearAll();
}

// Puts the feature back to the state before its first download. The loader object is kept, but
// with state None the guard refuses its use until lists have been downloaded again.
void Velder::AssetBundle_DiscardAssetBundleList(std::function<void()> onDiscarded, AssetBundlesFailed onDiscardFailed) {
    if (!CheckAssetBundlesFeatureCondition(onDiscardFailed)) return;
    Velder& self = *velder;
    // Storage is cleared first. If that fails, the manifest and the state are left as they were
    // and the feature goes on working with its current lists.
    if (!self.DeleteAssetBundleListsFromStorage())
        return onDiscardFailed(AssetBundlesError::FailedToDiscardList, "failed to discard list data.");
    // The manifest still carries versions taken over from downloaded lists. It is restored before
    // the state becomes None, so that the next download builds its URLs from the restored
    // versions.
    self.OnRestoreRuntimeManifest();
    self.assetBundleFeatState = AssetBundleFeatState::None;
    onDiscarded();
}

// Runs three steps in order and stops at the first failure, without undoing earlier steps: memory,
// storage cache, then lists. The lists go last because discarding them sets the state to None,
// after which the guard would refuse the other two.
void Velder::AssetBundle_FactoryReset(std::function<void()> succeeded, FactoryResetFailed failed) {
    // The unload step returns false when the guard refuses, so a reset requested while the feature
    // is not Ready ends here with UnloadAssetBundles_Failed.
    if (!AssetBundle_UnloadOnMemoryAssetBundles())
        return failed(FactoryResetError::UnloadAssetBundles_Failed, "failed to unload AssetBundles on memory.");
    if (!AssetBundle_DeleteAllStorageCache())
        return failed(FactoryResetError::DeleteAllStorageCache_Failed, "failed to delete cached AssetBundles.");
    // The discard step's own error code and text are replaced, so callers see just
    // FactoryResetError values.
    AssetBundle_DiscardAssetBundleList(std::move(succeeded), [failed](AssetBundlesError, const std::string&) {
        failed(FactoryResetError::DiscardAssetBundleList_Failed, "failed to delete AssetBundleList.");
    });
}

// ---- debug ----

AssetBundlesFeatureState Velder::Debug_AssetBundle_FeatureState() {
    return velder ? velder->assetBundleFeatState : AssetBundlesFeatureState::None;
}

// Replaces the default handler from installAssetBundleHandlers. Without an instance nothing is
// stored, so it has to be called after the framework object exists. An exception thrown by f is
// logged and skips that identity.
void Velder::Debug_SetOverridePoint_ShouldRequestNewAssetBundleList(RequestNewListHandler f) {
    if (Velder* self = instanceOrWarn("Debug_SetOverridePoint_ShouldRequestNewAssetBundleList"))
        self->OnRequestNewAssetBundleList = [f](const std::string& identity, const std::string& version) {
            return f(identity, version);
        };
}

void Velder::Debug_SetOverridePoint_ShouldUpdateToNewAssetBundleList(ShouldUpdateHandler f) {
    if (Velder* self = instanceOrWarn("Debug_SetOverridePoint_ShouldUpdateToNewAssetBundleList"))
        self->ShouldUpdateToNewAssetBundleList = [f](CurrentUsingBundleCondition condition,
                                                     std::function<void()> proceed, std::function<void()> cancel) {
            f(condition, std::move(proceed), std::move(cancel));
        };
}

void Velder::Debug_SetOnOverridePoint_OnAssetBundleListUpdated(ListUpdatedHandler f) {
    if (Velder* self = instanceOrWarn("Debug_SetOnOverridePoint_OnAssetBundleListUpdated"))
        self->OnAssetBundleListUpdated = [f](CurrentUsingBundleCondition condition, std::function<void()> ready) {
            f(condition, std::move(ready));
        };
}

// ---- preloading ----

void Velder::AssetBundle_Preload(const std::string& preloadListUrl,
                                 AssetBundlePreloader::OnBeforePreloading onBeforePreloading,
                                 AssetBundlePreloader::Progress progress, AssetBundlePreloader::Done done,
                                 AssetBundlePreloader::PreloadFailed preloadListDownloadFailed,
                                 AssetBundlePreloader::BundlePreloadFailed bundleDownloadFailed, int maxParallelCount,
                                 double timeoutSec, AssetBundlePreloader::BytesProgress bytesProgress) {
    // Copies the failure callback, so that the original can still be moved into Preload once the
    // guard has passed.
    const auto guardFailed = [preloadListDownloadFailed](AssetBundlesError error, const std::string& reason) {
        preloadListDownloadFailed(-static_cast<int>(error), reason, VelderStatus{});
    };
    if (!CheckAssetBundlesFeatureCondition(guardFailed)) return;
    // The base URL and the argument are joined as they are: base B/ and list.json give
    // B/list.json, while B without the slash would give Blist.json. One of the two has to bring
    // the separator.
    auto task = velder->_assetBundlePreloader->Preload(
        velder->_assetBundleLoader.get(), velder->services.settings.preloadListBaseUrl + preloadListUrl,
        std::move(onBeforePreloading), std::move(progress), std::move(done), std::move(preloadListDownloadFailed),
        std::move(bundleDownloadFailed), maxParallelCount, timeoutSec, std::move(bytesProgress));
    Mainthread_Commit(std::move(task));
}

void Velder::AssetBundle_PreloadByList(PreloadList preloadList,
                                       AssetBundlePreloader::OnBeforePreloading onBeforePreloading,
                                       AssetBundlePreloader::Progress progress, AssetBundlePreloader::Done done,
                                       AssetBundlePreloader::PreloadFailed preloadListDownloadFailed,
                                       AssetBundlePreloader::BundlePreloadFailed bundleDownloadFailed,
                                       int maxParallelCount, AssetBundlePreloader::BytesProgress bytesProgress) {
    const auto guardFailed = [preloadListDownloadFailed](AssetBundlesError error, const std::string& reason) {
        preloadListDownloadFailed(static_cast<int>(error), reason, VelderStatus{});
    };
    if (!CheckAssetBundlesFeatureCondition(guardFailed)) return;
    // The list is already in memory, so no base URL or timeout is passed here. It is wrapped in an
    // optional and moved, so the caller's copy is not shared with the running task.
    auto task = velder->_assetBundlePreloader->Preload(
        velder->_assetBundleLoader.get(), std::optional(std::move(preloadList)), std::move(onBeforePreloading),
        std::move(progress), std::move(done), std::move(preloadListDownloadFailed), std::move(bundleDownloadFailed),
        maxParallelCount, std::move(bytesProgress));
    Mainthread_Commit(std::move(task));
}

}  // namespace VelderFramework
