/*
 * Yields the tasks in turn from a coroutine that holds the vector by value, so they stay alive
 * between steps.
 */
#include "framework/core/dispatcher/combine_frame_tasks.h"

namespace VelderFramework {

platform::FrameTask CombineFrameTasks(std::vector<platform::FrameTask> tasks) {
    for (auto& task : tasks) co_yield std::move(task);
}

}  // namespace VelderFramework
