#pragma once

#include <vector>

#include "framework/framework_export.h"
#include "platform/tasks/frame_task.h"

namespace VelderFramework {

using platform::FrameTask;

// Where framework code hands its frame tasks over to be started on the main
// thread.
class VELDER_FRAMEWORK_EXPORT IFrameTaskUpdater {
public:
    virtual ~IFrameTaskUpdater() = default;

    // Queues one task; its first step runs in a later frame, never inside Commit.
    virtual void Commit(FrameTask task) = 0;
    // Queues tasks that run one after another, in order, as one combined task.
    virtual void Commit(std::vector<FrameTask> tasks) = 0;
    // Stops the updater and releases its scene object.
    virtual void Destroy() = 0;
};

}  // namespace VelderFramework
