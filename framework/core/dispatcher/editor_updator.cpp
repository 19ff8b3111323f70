/*
 * Steps frame tasks from an external tick, moving each from the ready list to the running list and
 * dropping it once finished. Native events take a separate path, through a handler map.
 */
#include "framework/core/dispatcher/editor_updator.h"

#include <exception>
#include <string>

#include "framework/core/dispatcher/combine_frame_tasks.h"
#include "platform/log/log.h"

namespace VelderFramework {

void EditorUpdator::Commit(FrameTask task) { readyFrameTasks.push_back(std::move(task)); }

void EditorUpdator::Commit(std::vector<FrameTask> tasks) { readyFrameTasks.push_back(CombineFrameTasks(std::move(tasks))); }

void EditorUpdator::EditorFrameTaskUpdate() {
    std::vector<FrameTask> stillRunning;
    for (auto& task : runningFrameTasks) {
        try {
            // What a step yields is ignored here; a yielded nested task is
            // dropped with the step result.
            task.Advance();
        } catch (const std::exception& e) {
            platform::Log::Error(std::string("frame task failed: ") + e.what());
        }
        // Also reached after a logged exception: IsFinished() alone decides whether the task
        // stays.
        if (task.IsFinished())
            finishedFrameTasks.push_back(std::move(task));
        else
            stillRunning.push_back(std::move(task));
    }
    runningFrameTasks.swap(stillRunning);
    finishedFrameTasks.clear();
    // Joining after the loop means a step may commit without disturbing the iteration. A task
    // committed before update 1 moves here in update 1 and takes its first step in update 2.
    for (auto& task : readyFrameTasks) runningFrameTasks.push_back(std::move(task));
    readyFrameTasks.clear();
}

void EditorUpdator::AddNativeObserver(const std::string& key, NativeEventHandler handler) {
    nativeObserver()[key] = std::move(handler);
}

void EditorUpdator::OnNativeEvent(std::string_view param) { DispatchNativeEvent(nativeObserver(), param); }

NativeObserverMap& EditorUpdator::nativeObserver() {
    // Shared by all instances; registering a key again replaces its handler.
    static NativeObserverMap observers;
    return observers;
}

}  // namespace VelderFramework
