#include "framework/asset_bundles/loader/side_by_side.h"

#include "platform/tasks/frame_task_runner.h"

namespace VelderFramework {

platform::FrameTask RunSideBySide(const platform::Clock& clock, std::vector<platform::FrameTask> tasks) {
    platform::FrameTaskRunner runner(clock);
    // Start takes each task's first step in this frame; later steps one per frame.
    for (auto& task : tasks) runner.Start(std::move(task));
    while (runner.RunningCount() != 0) {
        co_yield platform::NextFrame{};
        runner.RunFrame();
    }
}

}  // namespace VelderFramework
