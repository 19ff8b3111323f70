#pragma once

#include <functional>
#include <optional>
#include <string>

#include "framework/connections/handling/http_delegates.h"
#include "framework/framework_export.h"
#include "platform/clock/clock.h"
#include "platform/tasks/frame_task.h"

namespace VelderFramework {

class HTTPConnection;

// What the authentication router needs of the framework object: its override
// points, its response handling, its debug switches and its services.
class VELDER_FRAMEWORK_EXPORT IAuthHost {
public:
    using SetHeaderAndData = std::function<void(std::optional<RequestHeaders> header, std::string data)>;
    using AuthFailed = std::function<void(int code, std::string reason)>;

    virtual ~IAuthHost() = default;

    virtual platform::FrameTask OnBootAuthRequest(SetHeaderAndData setHeaderAndDataToRequest) = 0;
    virtual platform::FrameTask OnBootAuthResponse(ResponseHeaders responseHeader, std::string data,
                                                   AuthFailed bootAuthFailed) = 0;
    virtual platform::FrameTask OnTokenRefreshRequest(SetHeaderAndData setHeaderToRequest) = 0;
    virtual platform::FrameTask OnTokenRefreshResponse(ResponseHeaders responseHeader, std::string data,
                                                       AuthFailed refreshFailed) = 0;
    virtual platform::FrameTask OnLogout(std::function<void()> succeeded,
                                         std::function<void(std::string reason)> failed) = 0;

    virtual void HttpResponseHandling(const std::string& connectionId, const ResponseHeaders& responseHeader,
                                      int httpCode, const HttpData& data, const std::string& errorReason,
                                      HandlingSucceeded succeeded, HandlingFailed failed) = 0;

    // The refresh endpoint refused the stored token as unauthorized: it will
    // never be taken again, so it goes, and the next start is a first boot.
    virtual void DiscardRejectedToken() = 0;

    virtual bool ForceFailFirstBoot() const = 0;
    virtual bool ForceFailTokenRefresh() const = 0;

    virtual const HTTPConnection& Http() const = 0;
    virtual const platform::Clock& Clock() const = 0;
    // The game server base URL, ending in "/".
    virtual std::string ServerUrl() const = 0;
};

}  // namespace VelderFramework
