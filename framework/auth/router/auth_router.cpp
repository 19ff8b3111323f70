/*
 * Runs boot, token refresh and logout as frame tasks around one state, authState. An attempt
 * passes through request(), where a host override fills the request, then OnBootResult() or
 * OnRefreshResult(), where the host classifies the answer. A success commits the task that gives
 * the answer to a second override, and the router logs on once that override accepts it; a failure
 * commits a delayed retry or ends in a failed state. Expired() and RetryAuthentication() change
 * the state before they commit, and an outcome changes it before its callback runs, so a callback
 * can start the next attempt at once.
 */
#include "framework/auth/router/auth_router.h"

#include <cmath>
#include <memory>

#include "framework/auth/router/detail/catching_task.h"
#include "framework/auth/settings/auth_settings.h"
#include "framework/connections/http/http_connection.h"
#include "framework/settings/backyard_settings.h"
#include "platform/device/guid.h"
#include "platform/log/log.h"

namespace VelderFramework {

namespace {

// A failed attempt, as the log tells it: the code and the reason (the HTTP
// library's error text, or the server's error answer cut to a log line's
// length), never the request's headers.
void logFailedAttempt(const char* attempt, int code, const std::string& reason) {
    constexpr std::size_t kMaxReason = 200;
    std::string shown = reason;
    if (shown.size() > kMaxReason) {
        // Byte 200 is the first one dropped. If a three-byte character fills bytes 199 to 201,
        // byte 200 is a continuation byte, so the cut moves back to 199 and the whole character
        // goes.
        std::size_t cut = kMaxReason;
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;  // whole UTF-8 characters
        shown = shown.substr(0, cut) + "...";
    }
    platform::Log::Warning(std::string("AuthRouter: ") + attempt + " attempt failed. code:" + std::to_string(code) +
                           " reason:" + shown);
}

constexpr const char* kForceFailFirstBootReason = "failed by forceFailFirstBoot = true.";
constexpr const char* kForceFailTokenRefreshReason = "failed by forceFailTokenRefresh = true.";
constexpr int kForceFailTokenRefreshCode = 500;
// An override that threw has no status code to report.
constexpr int kOverrideThrewCode = 0;

using detail::auth::RunCatching;

}  // namespace

AuthRouter::AuthRouter(IAuthHost& host_, IFrameTaskUpdater& dispatcher, Succeeded bootSucceeded, Failed bootFailed,
                       Succeeded refreshSucceeded, Failed refreshFailed, bool isFirstBoot)
    : host(host_),
      mainthreadDispatcher(dispatcher),
      onBootSucceeded(std::move(bootSucceeded)),
      onBootFailed(std::move(bootFailed)),
      onRefreshSucceeded(std::move(refreshSucceeded)),
      onRefreshFailed(std::move(refreshFailed)) {
    if (isFirstBoot) {
        authState = AuthState::Booting;
        // The committed task and the callbacks it creates keep a pointer to this router, so the
        // router has to outlive them.
        mainthreadDispatcher.Commit(FirstBoot());
    } else {
        authState = AuthState::Logon;
        // Called from inside the constructor, so this callback runs before the caller has the
        // finished router in hand.
        if (onBootSucceeded) onBootSucceeded();
    }
}

void AuthRouter::Expired() {
    // Booting and Refreshing are left out, so when several requests are rejected together only the
    // first starts a refresh, as the state has already changed for the second. RefreshFailed is
    // let in so that a later rejection can try again without the application.
    if (authState == AuthState::Logon || authState == AuthState::RefreshFailed) {
        authState = AuthState::Refreshing;
        mainthreadDispatcher.Commit(RefreshToken());
    }
}

// Returns true only when it has committed a new attempt. While an attempt runs or the router is
// logged on it returns false and changes nothing.
bool AuthRouter::RetryAuthentication() {
    switch (authState) {
    case AuthState::BootFailed:
    case AuthState::Logout:
        authState = AuthState::Booting;
        mainthreadDispatcher.Commit(FirstBoot());
        return true;
    case AuthState::RefreshFailed:
        // The flag stays set until a boot is accepted in OnBootSucceeded(); committing this boot
        // does not clear it.
        if (tokenRejected) {
            authState = AuthState::Booting;
            mainthreadDispatcher.Commit(FirstBoot());
            return true;
        }
        authState = AuthState::Refreshing;
        mainthreadDispatcher.Commit(RefreshToken());
        return true;
    default:
        return false;
    }
}

void AuthRouter::Logout(std::function<void()> succeeded, std::function<void(std::string reason)> failed) {
    // Shared by both callbacks and logoutTask(), which needs to know whether the host had already
    // answered when its override threw.
    auto answered = std::make_shared<bool>(false);
    auto done = [this, answered, succeeded = std::move(succeeded)] {
        *answered = true;
        authState = AuthState::Logout;
        if (succeeded) succeeded();
    };
    auto onFailed = [answered, failed = std::move(failed)](std::string reason) {
        *answered = true;
        if (failed) failed(std::move(reason));
    };
    mainthreadDispatcher.Commit(logoutTask(std::move(done), std::move(onFailed), std::move(answered)));
}

platform::FrameTask AuthRouter::logoutTask(std::function<void()> done, std::function<void(std::string reason)> failed,
                                           std::shared_ptr<bool> answered) {
    auto failure = std::make_shared<std::exception_ptr>();
    // done and failed are parameters kept in this coroutine's frame, which stays alive during the
    // yield, so they can be captured by reference.
    platform::FrameTask guarded = RunCatching([this, &done, &failed] { return host.OnLogout(done, failed); }, failure);
    co_yield std::move(guarded);
    // An exception after an answer is not reported, so a caller told of success does not get a
    // failure on top.
    if (!*failure || *answered) co_return;
    const std::string reason = "OnLogout threw: " + detail::auth::Describe(*failure);
    platform::Log::Error("AuthRouter: " + reason);
    failed(reason);
}

// An exception from an override ends the attempt at once: no back-off retry is committed, and the
// retry counts are left alone here.
void AuthRouter::endWithException(Attempt attempt, const char* step, const std::exception_ptr& failure) {
    const std::string reason = std::string(step) + " threw: " + detail::auth::Describe(failure);
    platform::Log::Error("AuthRouter: " + reason);
    if (attempt == Attempt::Boot) {
        authState = AuthState::BootFailed;
        if (onBootFailed) onBootFailed(kOverrideThrewCode, reason);
    } else {
        authState = AuthState::RefreshFailed;
        if (onRefreshFailed) onRefreshFailed(kOverrideThrewCode, reason);
    }
}

platform::FrameTask AuthRouter::FirstBoot() { return request(Attempt::Boot); }

platform::FrameTask AuthRouter::RefreshToken() { return request(Attempt::Refresh); }

platform::FrameTask AuthRouter::BootRetryFrameTask() {
    // The count was raised before this task was committed, so the waits are 2^1 = 2, 2^2 = 4 and
    // 2^3 = 8 seconds. A forced failure waits 0 seconds.
    co_yield waitOnLocalClock(host.ForceFailFirstBoot() ? 0.0 : std::pow(2.0, bootRetryCount));
    co_yield request(Attempt::Boot);
}

platform::FrameTask AuthRouter::TokenRefreshRetryFrameTask() {
    co_yield waitOnLocalClock(host.ForceFailTokenRefresh() ? 0.0 : std::pow(2.0, tokenRefreshRetryCount));
    co_yield request(Attempt::Refresh);
}

platform::FrameTask AuthRouter::waitOnLocalClock(double seconds) {
    // The device's wall clock, polled each frame: a user moving the clock
    // forward shortens the wait, as on the device.
    const platform::Ticks deadline = host.Clock().LocalNow() + platform::SecondsToTicks(seconds);
    while (host.Clock().LocalNow() < deadline) co_yield platform::NextFrame{};
}

platform::FrameTask AuthRouter::request(Attempt attempt) {
    const bool boot = attempt == Attempt::Boot;
    // A refresh committed before a logout that has succeeded since: the
    // device stays logged out until the application authenticates again.
    if (!boot && authState == AuthState::Logout) co_return;
    const std::string connectionId =
        std::string(boot ? AuthSettings::AUTH_CONNECTIONID_BOOT_PREFIX : AuthSettings::AUTH_CONNECTIONID_REFRESH_TOKEN_PREFIX) +
        platform::NewGuid();
    const std::string url =
        host.ServerUrl() + std::string(boot ? AuthSettings::AUTH_URL_BOOT : AuthSettings::AUTH_URL_REFRESH_TOKEN);

    // The override fills what is sent; shared so the setter stays valid
    // however long the override keeps it.
    struct Filled {
        // Remains unset if the override never calls the setter; the request is then a GET with no
        // header set.
        std::optional<RequestHeaders> header;
        std::string data;
    };
    auto filled = std::make_shared<Filled>();
    auto setter = [filled](std::optional<RequestHeaders> header, std::string data) {
        filled->header = std::move(header);
        filled->data = std::move(data);
    };
    // Named, not a temporary inside the yield: the task must outlive the suspension as a local.
    auto failure = std::make_shared<std::exception_ptr>();
    platform::FrameTask fill = RunCatching(
        [this, boot, &setter] { return boot ? host.OnBootAuthRequest(setter) : host.OnTokenRefreshRequest(setter); },
        failure);
    co_yield std::move(fill);
    if (*failure) {
        endWithException(attempt, boot ? "OnBootAuthRequest" : "OnTokenRefreshRequest", *failure);
        co_return;
    }

    auto onResult = [this, boot, attempt](const std::string& id, const ResponseHeaders& headers, int code,
                                          const std::string& data, std::string reason) {
        try {
            if (boot)
                OnBootResult(id, headers, code, data, std::move(reason));
            else
                OnRefreshResult(id, headers, code, data, std::move(reason));
        } catch (...) {
            // Still in the attempt: the host's classification (an override) threw.
            // Otherwise it came from the application's failure callback.
            if (authState != (boot ? AuthState::Booting : AuthState::Refreshing)) throw;
            endWithException(attempt, "HttpResponseHandling", std::current_exception());
        }
    };
    auto succeeded = [onResult](const std::string& id, int code, const ResponseHeaders& headers, const std::string& body) {
        onResult(id, headers, code, body, "");
    };
    auto failed = [onResult](const std::string& id, int code, const std::string& reason, const ResponseHeaders& headers) {
        onResult(id, headers, code, "", reason);
    };
    const double timeout = BackyardSettings::HTTP_TIMEOUT_SEC;
    // A token is a short text: a huge answer fails while it arrives instead of becoming the token file.
    const HTTPConnection http = host.Http().WithAnswerLimit(AuthSettings::AUTH_MAX_TOKEN_ANSWER_BYTES);
    // An override that sets no data gets a GET, one that sets data a POST. http is a local so that
    // it lasts until the connection's task has ended.
    platform::FrameTask connection =
        filled->data.empty() ? http.Get(connectionId, filled->header, url, succeeded, failed, timeout)
                             : http.Post(connectionId, filled->header, url, filled->data, succeeded, failed, timeout);
    co_yield std::move(connection);
}

void AuthRouter::OnBootResult(const std::string& connectionId, const ResponseHeaders& responseHeader, int code,
                              const std::string& data, std::string errorReason) {
    // The switch acts on an answer that has already arrived: it replaces the code and reason but
    // keeps the body, and the result goes through the same classification as a real failure.
    if (host.ForceFailFirstBoot()) {
        code = AuthSettings::FORCE_FAIL_FIRSTBOOT_CODE;
        errorReason = kForceFailFirstBootReason;
    }
    host.HttpResponseHandling(
        connectionId, responseHeader, code, HttpData(data), errorReason,
        [this, responseHeader](const std::string&, const HttpData& body) {
            mainthreadDispatcher.Commit(OnBootSucceeded(responseHeader, DataAsText(body)));
        },
        [this](const std::string&, int failedCode, const std::string& reason, VelderStatus status) {
            // A logout may have succeeded while the request was out; the late failure must then
            // neither retry nor report.
            if (authState != AuthState::Booting) return;
            logFailedAttempt("boot", failedCode, reason);
            if (status.isAuthFailed) {
                // The server refused the boot credential itself: retrying
                // cannot help, so the boot ends here and the application decides.
                authState = AuthState::BootFailed;
                if (onBootFailed) onBootFailed(failedCode, reason);
                return;
            }
            // Tested before the count is raised: failures one to three bring retries, and the
            // fourth, with the count at 3, ends the boot with its own code and reason.
            if (bootRetryCount >= AuthSettings::AUTH_FIRSTBOOT_MAX_RETRY_COUNT) {
                authState = AuthState::BootFailed;
                if (onBootFailed) onBootFailed(failedCode, reason);
                return;
            }
            ++bootRetryCount;
            mainthreadDispatcher.Commit(BootRetryFrameTask());
        });
}

void AuthRouter::OnRefreshResult(const std::string& connectionId, const ResponseHeaders& responseHeader, int code,
                                 const std::string& data, std::string errorReason) {
    if (host.ForceFailTokenRefresh()) {
        code = kForceFailTokenRefreshCode;
        errorReason = kForceFailTokenRefreshReason;
    }
    host.HttpResponseHandling(
        connectionId, responseHeader, code, HttpData(data), errorReason,
        [this, responseHeader](const std::string&, const HttpData& body) {
            if (authState == AuthState::Logout) return;  // logged out meanwhile: the answer is void
            mainthreadDispatcher.Commit(OnTokenRefreshSucceeded(responseHeader, DataAsText(body)));
        },
        [this](const std::string&, int failedCode, const std::string& reason, VelderStatus status) {
            // Without this check a late failure would move the router from Logout to
            // RefreshFailed.
            if (authState == AuthState::Logout) return;
            logFailedAttempt("refresh", failedCode, reason);
            // An authorization failure during maintenance does not count as a verdict on the
            // token, so the token is kept.
            if (status.isAuthFailed && !status.inMaintenance) {
                authState = AuthState::RefreshFailed;
                // Set before the callback, so that a RetryAuthentication() made from inside it
                // boots instead of refreshing the refused token.
                tokenRejected = true;
                host.DiscardRejectedToken();
                platform::Log::Warning("the refresh endpoint refused the token; the next authentication boots afresh.");
                if (onRefreshFailed) onRefreshFailed(failedCode, reason);
                return;
            }
            // Maintenance ends the refresh without a retry and without onRefreshFailed; the state
            // allows a later Expired() or RetryAuthentication() to start another.
            if (status.inMaintenance) {
                authState = AuthState::RefreshFailed;
                return;
            }
            if (tokenRefreshRetryCount >= AuthSettings::AUTH_TOKENREFRESH_MAX_RETRY_COUNT) {
                authState = AuthState::RefreshFailed;
                if (onRefreshFailed) onRefreshFailed(failedCode, reason);
                return;
            }
            ++tokenRefreshRetryCount;
            mainthreadDispatcher.Commit(TokenRefreshRetryFrameTask());
        });
}

// This task changes the state only after the override has ended, so a positive HTTP answer alone
// does not log the router on.
platform::FrameTask AuthRouter::OnBootSucceeded(ResponseHeaders responseHeader, std::string tokenData) {
    struct Outcome {
        bool failed = false;
        int code = 0;
        std::string reason;
    };
    // Shared because the override may keep bootAuthFailed beyond this task. The outcome is read
    // once the override has ended; a later call changes nothing.
    auto outcome = std::make_shared<Outcome>();
    IAuthHost::AuthFailed bootAuthFailed = [outcome](int code, std::string reason) {
        *outcome = {true, code, std::move(reason)};
    };
    auto failure = std::make_shared<std::exception_ptr>();
    // The arguments are moved out of this coroutine's frame, which works because RunCatching()
    // calls the lambda once.
    platform::FrameTask response = RunCatching(
        [&] { return host.OnBootAuthResponse(std::move(responseHeader), std::move(tokenData), std::move(bootAuthFailed)); },
        failure);
    co_yield std::move(response);
    // The server has answered, so the next back-off starts from the beginning even if the override
    // refuses the answer.
    bootRetryCount = 0;
    // After an accepted boot, RetryAuthentication() from RefreshFailed refreshes again instead of
    // booting.
    if (!*failure && !outcome->failed) tokenRejected = false;
    if (*failure) {
        endWithException(Attempt::Boot, "OnBootAuthResponse", *failure);
    } else if (outcome->failed) {
        logFailedAttempt("boot", outcome->code, outcome->reason);
        // A refusal by the override is final for this attempt: no retry follows, whatever the
        // count.
        authState = AuthState::BootFailed;
        if (onBootFailed) onBootFailed(outcome->code, outcome->reason);
    } else {
        authState = AuthState::Logon;
        if (onBootSucceeded) onBootSucceeded();
    }
}

platform::FrameTask AuthRouter::OnTokenRefreshSucceeded(ResponseHeaders responseHeader, std::string tokenData) {
    struct Outcome {
        bool failed = false;
        int code = 0;
        std::string reason;
    };
    auto outcome = std::make_shared<Outcome>();
    IAuthHost::AuthFailed refreshFailed = [outcome](int code, std::string reason) {
        *outcome = {true, code, std::move(reason)};
    };
    // Logged out since the answer came: its token is not stored.
    if (authState == AuthState::Logout) co_return;
    auto failure = std::make_shared<std::exception_ptr>();
    platform::FrameTask response = RunCatching(
        [&] {
            return host.OnTokenRefreshResponse(std::move(responseHeader), std::move(tokenData), std::move(refreshFailed));
        },
        failure);
    co_yield std::move(response);
    tokenRefreshRetryCount = 0;
    if (*failure) {
        endWithException(Attempt::Refresh, "OnTokenRefreshResponse", *failure);
    } else if (outcome->failed) {
        logFailedAttempt("refresh", outcome->code, outcome->reason);
        // tokenRejected is not set here: a refusal by the override does not by itself make the
        // next retry a boot.
        authState = AuthState::RefreshFailed;
        if (onRefreshFailed) onRefreshFailed(outcome->code, outcome->reason);
    } else {
        authState = AuthState::Logon;
        if (onRefreshSucceeded) onRefreshSucceeded();
    }
}

}  // namespace VelderFramework
