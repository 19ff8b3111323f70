#pragma once

#include <string>

#include "framework/connections/handling/http_delegates.h"
#include "framework/framework_export.h"
#include "platform/tasks/frame_task.h"

namespace VelderFramework {

// A refusal before sending, delivered one frame later so that the caller's
// failure callback never runs inside the request call itself.
class VELDER_FRAMEWORK_EXPORT ConnectionErrorInstance {
public:
    static constexpr int VELDER_HTTP_CODE_INTERNAL_UNAUTHORIZED = 10401;

    ConnectionErrorInstance(std::string connectionId_, std::string reason_, VelderStatus status_, HandlingFailed failed_)
        : connectionId(std::move(connectionId_)), reason(std::move(reason_)), failed(std::move(failed_)), status(status_) {}

    // The task owns a copy of the instance, so the instance may go away first.
    platform::FrameTask FrameTask() const { return run(connectionId, reason, failed, status); }

    std::string connectionId;
    std::string reason;
    HandlingFailed failed;
    VelderStatus status;

private:
    static platform::FrameTask run(std::string connectionId, std::string reason, HandlingFailed failed,
                                   VelderStatus status) {
        co_yield platform::NextFrame{};
        failed(connectionId, VELDER_HTTP_CODE_INTERNAL_UNAUTHORIZED, reason, status);
    }
};

}  // namespace VelderFramework
