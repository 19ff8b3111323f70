#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "framework/auth/router/auth_host.h"
#include "framework/core/dispatcher/i_frame_task_updater.h"
#include "framework/framework_export.h"

namespace VelderFramework {

// Obtains the device's token on the first start, refreshes it when the server
// rejects a request as unauthorized, retries both with exponential back-off
// (2, 4, 8 s on the device's local wall clock), and answers whether the
// framework is logged on.
//
// Every step runs as a frame task committed to the dispatcher; the router
// itself never blocks and takes no lock (main thread only). The host's
// response handling classifies every answer; an authorization failure calls
// Expired(), which starts at most one refresh at a time.
//
// One decision beyond the plain state table: a boot attempt whose failure
// carries the authorization flag ends the boot in BootFailed and reports it,
// instead of leaving the router in Booting for ever; the application can
// retry with RetryAuthentication().
//
// And one for a refresh refused as unauthorized: the server will never take
// that token again (a lost refresh answer leaves a device holding a retired
// token), so refreshing it again cannot help. The token is discarded, the
// refresh failure is reported through onRefreshFailed, and the next
// RetryAuthentication() boots afresh, as does the next start (it finds no
// token file).
//
// Two more edges: an override point (or the host's response handling) that
// throws ends the attempt in BootFailed or RefreshFailed with the failure
// callback, code 0 and the reason "<override> threw: <what>", so a retry is
// possible; and after a logout has succeeded, a refresh committed before it
// ends without a request and its answer is ignored: the router stays Logout
// until the application authenticates again.
class VELDER_FRAMEWORK_EXPORT AuthRouter {
public:
    enum class AuthState : int { None = 0, Booting = 1, BootFailed = 2, Logon = 3, Logout = 4, Refreshing = 5, RefreshFailed = 6 };

    using Succeeded = std::function<void()>;
    using Failed = std::function<void(int code, const std::string& reason)>;

    AuthRouter(IAuthHost& host, IFrameTaskUpdater& mainthreadDispatcher, Succeeded onBootSucceeded, Failed onBootFailed,
               Succeeded onRefreshSucceeded, Failed onRefreshFailed, bool isFirstBoot);
    AuthRouter(const AuthRouter&) = delete;
    AuthRouter& operator=(const AuthRouter&) = delete;

    bool IsLogon() const { return authState == AuthState::Logon; }
    bool IsBootAuthFailed() const { return authState == AuthState::BootFailed; }
    bool IsTokenRefreshFailed() const { return authState == AuthState::RefreshFailed; }
    AuthState State() const { return authState; }
    int BootRetryCount() const { return bootRetryCount; }
    int TokenRefreshRetryCount() const { return tokenRefreshRetryCount; }

    void Expired();
    bool RetryAuthentication();
    void Logout(std::function<void()> succeeded, std::function<void(std::string reason)> failed);

private:
    enum class Attempt { Boot, Refresh };

    platform::FrameTask FirstBoot();
    platform::FrameTask BootRetryFrameTask();
    platform::FrameTask RefreshToken();
    platform::FrameTask TokenRefreshRetryFrameTask();
    platform::FrameTask OnBootSucceeded(ResponseHeaders responseHeader, std::string tokenData);
    platform::FrameTask OnTokenRefreshSucceeded(ResponseHeaders responseHeader, std::string tokenData);

    // One request to the boot or refresh endpoint, from the override that
    // fills it to the handling of its answer.
    platform::FrameTask request(Attempt attempt);
    platform::FrameTask waitOnLocalClock(double seconds);
    platform::FrameTask logoutTask(std::function<void()> done, std::function<void(std::string reason)> failed,
                                   std::shared_ptr<bool> answered);
    void endWithException(Attempt attempt, const char* step, const std::exception_ptr& failure);
    void OnBootResult(const std::string& connectionId, const ResponseHeaders& responseHeader, int code,
                      const std::string& data, std::string errorReason);
    void OnRefreshResult(const std::string& connectionId, const ResponseHeaders& responseHeader, int code,
                         const std::string& data, std::string errorReason);

    IAuthHost& host;
    IFrameTaskUpdater& mainthreadDispatcher;
    AuthState authState = AuthState::None;
    Succeeded onBootSucceeded;
    Failed onBootFailed;
    Succeeded onRefreshSucceeded;
    Failed onRefreshFailed;
    int bootRetryCount = 0;
    int tokenRefreshRetryCount = 0;
    // The refresh endpoint refused the token: the next attempt is a boot.
    bool tokenRejected = false;
};

}  // namespace VelderFramework
