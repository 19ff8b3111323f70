#pragma once

#include <vector>

#include "framework/framework_export.h"
#include "platform/clock/clock.h"
#include "platform/tasks/frame_task.h"

namespace VelderFramework {

// One task that advances every unfinished task of `tasks` once per frame, in
// the given order (their nested tasks and waits included), and finishes in
// the frame the last of them finished. An error ending one of them is logged
// and ends only that one.
VELDER_FRAMEWORK_EXPORT platform::FrameTask RunSideBySide(const platform::Clock& clock, std::vector<platform::FrameTask> tasks);

}  // namespace VelderFramework
