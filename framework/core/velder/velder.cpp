#include "framework/core/velder/velder.h"

#include <cmath>
#include <chrono>

#include "framework/auth/settings/auth_settings.h"
#include "framework/core/dispatcher/velder_mainthread_dispatcher.h"
#include "platform/engine/engine.h"
#include "platform/http/http_client.h"
#include "platform/log/log.h"

namespace VelderFramework {

std::unique_ptr<Velder> Velder::velder;

namespace {

// Instances replaced by a later EntryPoint: their tasks may still run on the
// shared dispatcher, so they live until Release().
std::vector<std::unique_ptr<Velder>>& retiredInstances() {
    static std::vector<std::unique_ptr<Velder>> retired;
    return retired;
}

}  // namespace

Velder::Velder(const VelderServices& services_, std::filesystem::path basePath)
    : services(services_), _velderHttp(services_.engine.GetClock(), services_.http) {
    // 1. Field defaults.
    onAuthenticated = [] {};
    onBootAuthFailed = [](int, const std::string&) {};
    onRefreshAuthFailed = [](int, const std::string&) {};
    onMaintenanceAction = [] { return DefaultOnMaintenance(); };
    OnNewAppRequested = [](const std::string& version) {
        platform::Log::Info("new app version:" + version + " is ready on store!");
    };
    installAssetBundleHandlers();
    // Every transfer on the client stalls out after the deployment's limit:
    // bundles, lists, the URL cache and the information view's pages alike.
    services.http.SetStallLimit(std::chrono::milliseconds(std::llround(services.settings.stallLimitSec * 1000.0)));
    // And trusts the deployment's own certificate authority, when it names
    // one, with the game server's key pinned when a pin is set.
    services.http.SetTlsTrust(services.settings.TlsTrust());

    // 2. Play mode.
    isPlayer = services.engine.IsPlayMode();

    // 3. The dispatcher: one scene object for the whole run, kept across scenes.
    if (isPlayer) {
        const std::string name(VelderMainthreadDispatcher::kObjectName);
        platform::SceneObject* object = services.engine.FindObject(name);
        VelderMainthreadDispatcher* dispatcher = object ? object->GetComponent<VelderMainthreadDispatcher>() : nullptr;
        if (!object) {
            object = &services.engine.CreateObject(name);
            services.engine.KeepAcrossScenes(*object);
        }
        if (!dispatcher) dispatcher = &object->AddComponent<VelderMainthreadDispatcher>();
        dispatcherHandle = std::make_unique<DispatcherHandle>(dispatcher->Handle());
        mainthreadDispatcher = dispatcherHandle.get();
    } else {
        editorUpdator = std::make_unique<EditorUpdator>();
        mainthreadDispatcher = editorUpdator.get();
    }

    // 4. The file store, and the token kept in it.
    _velderFilePersistence = std::make_unique<FilePersistence>(std::move(basePath), services.workers, *mainthreadDispatcher);
    tokenStore = std::make_unique<TokenStore>(*_velderFilePersistence, services.keys);

    // 5. Notifications through the dispatcher's native observers.
    _notification = std::make_unique<Notification::Notifications>(
        [this](const std::string& key, NativeEventHandler handler) {
            if (editorUpdator)
                EditorUpdator::AddNativeObserver(key, std::move(handler));
            else
                VelderMainthreadDispatcher::AddNativeObserver(key, std::move(handler));
        },
        _velderFilePersistence->BasePath());

    // 6. The HTTP client was made above; 7. the boot runs in the next frames.
    mainthreadDispatcher->Commit(bootTask());
}

Velder::~Velder() {
    // A framework that is gone runs nothing more; the file store's destruction
    // then waits for its jobs, whose completions the stopped dispatcher drops.
    if (dispatcherHandle) dispatcherHandle->Destroy();
}

bool Velder::IsRunning() const { return !dispatcherHandle || dispatcherHandle->IsRunning(); }

const platform::Clock& Velder::Clock() const { return services.engine.GetClock(); }

void Velder::replaceInstance(std::unique_ptr<Velder> instance) {
    if (velder) retiredInstances().push_back(std::move(velder));
    velder = std::move(instance);
}

void Velder::Shutdown() {
    if (velder) velder->mainthreadDispatcher->Destroy();
}

const char* Velder::releaseRefusal() {
    const Velder* any = velder ? velder.get() : retiredInstances().front().get();
    if (std::this_thread::get_id() != any->mainThread) return "Velder.Release() refused: not on the main thread.";
    // Inside a frame a task or a callback of the framework may be running on
    // the very objects Release would destroy.
    if (any->services.engine.IsInFrame() || any->immediateCallbacks > 0)
        return "Velder.Release() refused inside a frame task or callback; call Velder.Shutdown() there and "
               "Velder.Release() after the frame.";
    return nullptr;
}

void Velder::Release() {
    if (!velder && retiredInstances().empty()) return;
    if (const char* refusal = releaseRefusal()) return platform::Log::Error(refusal);
    if (velder) velder->mainthreadDispatcher->Destroy();
    for (auto& retired : retiredInstances()) retired->mainthreadDispatcher->Destroy();
    velder.reset();
    retiredInstances().clear();
}

void Velder::ResetAllForceSetting() {
    forceFailFirstBoot = false;
    forceFailTokenRefresh = false;
    forceFailAuthentication = false;
    forceFailHttp = false;
    forceSetHttpCodeAsUnauthorized = false;
    forceMaintenance = false;
}

Velder* Velder::instanceOrWarn(const char* operation) {
    if (!velder) platform::Log::Warning(std::string("Velder is null. ") + operation + " needs Velder.EntryPoint first.");
    return velder.get();
}

Velder* Velder::runningOrWarn(const char* operation) {
    Velder* self = instanceOrWarn(operation);
    if (!self || self->IsRunning()) return self;
    platform::Log::Warning(std::string("Velder is shut down. ") + operation + " needs a running framework.");
    return nullptr;
}

// ---- boot ----

platform::FrameTask Velder::bootTask() {
    // The override points are called here, not in the constructor, so that
    // an application's overrides are the ones that run.
    co_yield OnBootApplication();
    // A token file that can no longer be read is removed first, so that the
    // device boots anew instead of sending garbage.
    tokenStore->Sanitize();
    platform::FrameTask firstBootTest = IsFirstBoot([this](bool isFirstBoot) { onBootContinuation(isFirstBoot); });
    co_yield std::move(firstBootTest);
}

void Velder::onBootContinuation(bool isFirstBoot) {
    InitializeAppManifest();
    InitializeAssetBundleFeature();
    Authenticate(isFirstBoot, [this] {
        if (isPlayer) ReloadPurchasability();
    });
}

platform::FrameTask Velder::OnBootApplication() { co_return; }

platform::FrameTask Velder::IsFirstBoot(std::function<void(bool)> result) {
    const bool hasFile = !_velderFilePersistence->FileNamesInDomain(AuthSettings::AUTH_STORED_FRAMEWORK_DOMAIN).empty();
    platform::Log::Info(std::string("IsFirstBoot result:") + (hasFile ? "false" : "true"));
    result(!hasFile);
    co_return;
}

void Velder::Authenticate(bool isFirstBoot, std::function<void()> internalOnAuthenticated) {
    httpRequestHeaderDelegate = [this](const std::string& method, const std::string& url, RequestHeaders header,
                                       const HttpData& data) { return OnHttpRequest(method, url, std::move(header), data); };
    httpResponseHandlingDelegate = [this](const std::string& connectionId, const ResponseHeaders& responseHeader,
                                          int httpCode, const HttpData& data, const std::string& errorReason,
                                          HandlingSucceeded succeeded, HandlingFailed failed) {
        HttpResponseHandling(connectionId, responseHeader, httpCode, data, errorReason, std::move(succeeded),
                             std::move(failed));
    };
    assetBundleListGetRequestHeaderDelegate = [this](const std::string& url, RequestHeaders header) {
        return OnAssetBundleListGetRequest(url, std::move(header));
    };
    assetBundlePreloadListGetRequestHeaderDelegate = [this](const std::string& url, RequestHeaders header) {
        return OnAssetBundlePreloadListGetRequest(url, std::move(header));
    };
    assetBundleGetRequestHeaderDelegate = [this](const std::string& url, RequestHeaders header) {
        return OnAssetBundleGetRequest(url, std::move(header));
    };
    // The callbacks read the fields when they fire, so later replacements take effect.
    auto authenticated = [this, internalOnAuthenticated] {
        internalOnAuthenticated();
        if (onAuthenticated) onAuthenticated();
    };
    _velderAuthRouter = std::make_unique<AuthRouter>(
        *this, *mainthreadDispatcher, authenticated,
        [this](int code, const std::string& reason) {
            if (onBootAuthFailed) onBootAuthFailed(code, reason);
        },
        authenticated,
        [this](int code, const std::string& reason) {
            if (onRefreshAuthFailed) onRefreshAuthFailed(code, reason);
        },
        isFirstBoot);
}

// ---- main thread and resources ----

void Velder::Mainthread_Commit(platform::FrameTask task) {
    if (Velder* self = runningOrWarn("Mainthread_Commit")) self->mainthreadDispatcher->Commit(std::move(task));
}

void Velder::Resources_Unload(const std::shared_ptr<platform::Asset>& asset) {
    if (Velder* self = instanceOrWarn("Resources_Unload")) self->services.resources.Unload(asset);
}

// ---- maintenance ----

void Velder::Maintenance_SetOnMaintenance(MaintenanceAction onMaintenance) {
    if (Velder* self = instanceOrWarn("Maintenance_SetOnMaintenance")) self->onMaintenanceAction = std::move(onMaintenance);
}

platform::FrameTask Velder::DefaultOnMaintenance() { co_return; }

// ---- notifications ----

void Velder::Notification_SetURLSchemeReceiver(Notification::Notifications::Receiver onReceive) {
    if (Velder* self = instanceOrWarn("Notification_SetURLSchemeReceiver"))
        self->_notification->SetURLSchemeReceiver(std::move(onReceive));
}

}  // namespace VelderFramework
