#pragma once

#include <vector>

#include "framework/framework_export.h"
#include "platform/tasks/frame_task.h"

namespace VelderFramework {

// One task that runs `tasks` one after another, each as a nested task, in
// array order; finishes after the last one (at its first step when empty).
VELDER_FRAMEWORK_EXPORT platform::FrameTask CombineFrameTasks(std::vector<platform::FrameTask> tasks);

}  // namespace VelderFramework
