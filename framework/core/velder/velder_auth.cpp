// The authentication operations of the framework object and the default
// override points of the boot, refresh and logout requests.
#include "framework/core/velder/velder.h"
#include "framework/representation/base64.h"
#include "platform/log/log.h"

namespace VelderFramework {

namespace {
using Representation::Base64::Base64;
// Failure text that Auth_Logout passes on when the instance still exists but is no longer running.
constexpr const char* kShutDown = "Velder is shut down.";
}  // namespace

// False covers three cases: no instance, an instance whose router has not been created yet, and a
// router that is not logged on. That lets send() use it as its single gate before a request goes
// out.
bool Velder::Auth_IsAuthenticated() {
    Velder* self = instanceOrWarn("Auth_IsAuthenticated");
    return self && self->_velderAuthRouter && self->_velderAuthRouter->IsLogon();
}

// An empty callback is ignored, so it cannot clear one registered earlier. When the login has
// already happened the callback runs at once, inside this call, and is stored afterwards as well.
void Velder::Auth_SetOnAuthenticated(std::function<void()> authenticated) {
    Velder* self = instanceOrWarn("Auth_SetOnAuthenticated");
    if (!self || !authenticated) return;
    if (Auth_IsAuthenticated()) {
        const ImmediateCallback running(*self);
        // The call has to come before the std::move below, because a moved-from std::function no
        // longer reliably holds its target.
        authenticated();
    }
    self->onAuthenticated = std::move(authenticated);
}

void Velder::Auth_SetOnBootAuthFailed(AuthFailedCallback bootAuthenticationFailed) {
    Velder* self = instanceOrWarn("Auth_SetOnBootAuthFailed");
    if (!self || !bootAuthenticationFailed) return;
    // Kept also before the router exists (right after EntryPoint): the router
    // calls the kept callback, so a boot failure is never missed.
    if (self->_velderAuthRouter && self->_velderAuthRouter->IsBootAuthFailed()) {
        const ImmediateCallback running(*self);
        bootAuthenticationFailed(0, "already failed. let's show interface.");
    }
    self->onBootAuthFailed = std::move(bootAuthenticationFailed);
}

void Velder::Auth_SetOnRefreshAuthFailed(AuthFailedCallback refreshAuthenticationFailed) {
    Velder* self = instanceOrWarn("Auth_SetOnRefreshAuthFailed");
    if (!self || !refreshAuthenticationFailed) return;
    if (self->_velderAuthRouter && self->_velderAuthRouter->IsTokenRefreshFailed()) {
        const ImmediateCallback running(*self);
        refreshAuthenticationFailed(0, "already failed to refresh token. let's show interface.");
    }
    self->onRefreshAuthFailed = std::move(refreshAuthenticationFailed);
}

// Goes through runningOrWarn rather than the instanceOrWarn used by the other Auth_ operations
// here. The result is the router's own answer, or false when there is no running instance or no
// router to ask.
bool Velder::Auth_AttemptAuthenticationIfNeed() {
    Velder* self = runningOrWarn("Auth_AttemptAuthenticationIfNeed");
    return self && self->_velderAuthRouter && self->_velderAuthRouter->RetryAuthentication();
}

// The conditions are tested in order: instance and router, then running, then login state. Each
// refusal calls failed directly, before this method returns, and leaves the router untouched.
void Velder::Auth_Logout(std::function<void()> succeeded, std::function<void(const std::string&)> failed) {
    Velder* self = instanceOrWarn("Auth_Logout");
    if (!self || !self->_velderAuthRouter) {
        if (failed)
            failed("Velder is not ready. maybe OverrideoPoints/OnBootApplication, IsFirstBoot, OnBootAuthRequest or "
                   "OnBootAuthResponse is not finished yet.");
        return;
    }
    if (!self->IsRunning()) {
        if (failed) failed(kShutDown);
        return;
    }
    using State = AuthRouter::AuthState;
    const State state = self->_velderAuthRouter->State();
    // RefreshFailed is accepted beside Logon, so a user whose token refresh failed can still log
    // out. In the other states nothing is started.
    if (state != State::Logon && state != State::RefreshFailed) {
        if (failed) failed("not logged in yet.");
        return;
    }
    // Both callbacks are optional for the application. Calling an empty std::function throws, so
    // these wrappers give the router targets it can call without a test.
    self->_velderAuthRouter->Logout([succeeded = std::move(succeeded)] { if (succeeded) succeeded(); },
                                    [failed = std::move(failed)](const std::string& reason) { if (failed) failed(reason); });
}

// Default boot request. It hands header and body over through the callback and contains no
// co_await, so once started it runs to its end in one step. An override may wait for something
// first, but has to call setHeaderAndDataToRequest to pass its values on.
platform::FrameTask Velder::OnBootAuthRequest(SetHeaderAndData setHeaderAndDataToRequest) {
    RequestHeaders header;
    header.Set("Authorization", Base64::FromString(services.settings.authBoot));
    setHeaderAndDataToRequest(std::move(header), "some boot data");
    co_return;
}

// Takes the whole response body as the token, without parsing it. The AuthFailed parameter is
// unnamed and unused, so this default does not turn an answer down; an override that judges the
// body has to use it.
platform::FrameTask Velder::OnBootAuthResponse(ResponseHeaders, std::string data, AuthFailed) {
    // A token that cannot be stored is logged and kept in memory by the store:
    // the server has issued it, so the authentication still succeeds.
    tokenStore->Save(data);
    co_return;
}

// Like OnBootAuthRequest, but the credential is the stored token instead of the boot setting. Load
// gives an optional; when it holds nothing, value_or supplies an empty string, so the header is
// still set.
platform::FrameTask Velder::OnTokenRefreshRequest(SetHeaderAndData setHeaderToRequest) {
    RequestHeaders header;
    header.Set("Authorization", Base64::FromString(tokenStore->Load().value_or("")));
    setHeaderToRequest(std::move(header), "some refresh data");
    co_return;
}

// Saves the body into the same store that OnTokenRefreshRequest and OnHttpRequest load from.
platform::FrameTask Velder::OnTokenRefreshResponse(ResponseHeaders, std::string data, AuthFailed) {
    tokenStore->Save(data);  // as for the boot: the old token is retired already
    co_return;
}

// The result of Delete is dropped here, whereas OnLogout turns it into success or failure.
void Velder::DiscardRejectedToken() { tokenStore->Delete(); }

// Exactly one of the two callbacks is called, depending on whether the token could be deleted.
// Neither is tested for empty, so both must hold a target; the wrappers made in Auth_Logout do.
platform::FrameTask Velder::OnLogout(std::function<void()> succeeded, std::function<void(std::string reason)> failed) {
    if (tokenStore->Delete())
        succeeded();
    else
        failed("failed to delete token.");
    co_return;
}

}  // namespace VelderFramework
