// The app manifest of the framework object: created at boot, reached
// through the Manifest_* operations, stored through the override points.
#include "framework/app_manifest/build_info.h"
#include "framework/app_manifest/runtime_manifest_file.h"
#include "framework/core/velder/velder.h"

namespace VelderFramework {

void Velder::InitializeAppManifest() {
    auto build = AppManifest::BuildManifest<BuildManifestObject>::FromResources(services.resources,
                                                                                AppManifest::BuildInfo::ENGINE_VERSION);
    // A new manifest names the lists of the deployment setting, each below the default host.
    std::vector<AppManifest::AssetBundleListInfo> initialLists;
    for (const auto& list : services.settings.initialAssetBundleLists)
        initialLists.push_back({list.identity, services.settings.assetBundleHostUrl, list.version});
    _appManifestStore = std::make_unique<ManifestStore>(
        [this](const std::string& data) { return OnOverwriteRuntimeManifest(data); },
        [this] { return OnLoadRuntimeManifest(); }, std::move(build),
        [initialLists] { return RuntimeManifestObject(initialLists); });
}

// Gives null both without an instance and before the boot has created the store, with a separate
// warning for the second case. The pointer stays owned by the framework object, so callers must
// not keep or delete it.
Velder::ManifestStore* Velder::manifestOrWarn(const char* operation) {
    Velder* self = instanceOrWarn(operation);
    if (self && !self->_appManifestStore)
        platform::Log::Warning(std::string("the app manifest is not ready yet. ") + operation +
                               " needs the boot to have run.");
    return self ? self->_appManifestStore.get() : nullptr;
}

// Without a store the caller gets a default-constructed manifest, which cannot be told from a real
// one by the return type.
Velder::BuildManifestObject Velder::Manifest_GetBuildManifest() {
    ManifestStore* store = manifestOrWarn("Manifest_GetBuildManifest");
    return store ? store->GetRawBuildManifest() : BuildManifestObject{};
}

// Returns a reference, so with a store the caller works on the store's own dictionary. Without one
// it gets a shared fallback, emptied on each call so that entries written by an earlier caller do
// not show up; what is written there reaches no store.
AppManifest::ParamDict& Velder::Manifest_GetAppManifest() {
    ManifestStore* store = manifestOrWarn("Manifest_GetAppManifest");
    if (store) return store->GetParamDict();
    static AppManifest::ParamDict none;  // handed out only while there is no store
    none.clear();
    return none;
}

bool Velder::Manifest_UpdateRuntimeManifest(const RuntimeManifestObject& updated) {
    ManifestStore* store = manifestOrWarn("Manifest_UpdateRuntimeManifest");
    return store && store->UpdateRuntimeManifest(updated);
}

// Same scheme as Manifest_GetAppManifest: the store's own object, or a shared fallback that is
// reset to default values on each call.
Velder::RuntimeManifestObject& Velder::Manifest_LoadRuntimeManifest() {
    ManifestStore* store = manifestOrWarn("Manifest_LoadRuntimeManifest");
    if (store) return store->GetRuntimeManifest();
    static RuntimeManifestObject none;  // handed out only while there is no store
    none = RuntimeManifestObject{};
    return none;
}

std::string Velder::Manifest_ResourceVersionDescription() {
    ManifestStore* store = manifestOrWarn("Manifest_ResourceVersionDescription");
    return store ? store->GetRuntimeManifest().ResourceVersionDescription() : std::string();
}

// Takes a fresh manifest from the store and applies it through the normal update operation.
// Whether the update succeeded is not reported.
void Velder::Debug_Manifest_RenewRuntimeManifest() {
    if (ManifestStore* store = manifestOrWarn("Debug_Manifest_RenewRuntimeManifest"))
        Manifest_UpdateRuntimeManifest(store->NewRuntimeManifest());
}

// Called for each request by AddFrameworkHeaderParam, so it reads the store directly and gives no
// warning while there is none.
std::string Velder::OnAppVersionRequired() {
    return _appManifestStore ? _appManifestStore->GetRawBuildManifest().appVersion : BuildManifestObject{}.appVersion;
}

std::string Velder::OnResourceVersionRequired() {
    return _appManifestStore ? _appManifestStore->GetRuntimeManifest().ResourceVersionDescription() : std::string();
}

// The file object is built per call and keeps nothing between calls; the shared state is the
// FilePersistence it works on.
bool Velder::OnOverwriteRuntimeManifest(const std::string& data) {
    return AppManifest::RuntimeManifestFile(*_velderFilePersistence).Overwrite(data);
}

std::string Velder::OnLoadRuntimeManifest() { return AppManifest::RuntimeManifestFile(*_velderFilePersistence).Load(); }

// The file must be deleted before the reload, otherwise the store would read the old content back
// in. Without a store only the file is removed.
void Velder::OnRestoreRuntimeManifest() {
    AppManifest::RuntimeManifestFile(*_velderFilePersistence).Delete();
    if (_appManifestStore) _appManifestStore->ReloadFromStorage();
}

}  // namespace VelderFramework
