#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/core/dispatcher/i_frame_task_updater.h"
#include "framework/core/dispatcher/native_observers.h"
#include "framework/framework_export.h"

namespace VelderFramework {

// The updater used when the host runs outside play mode (inside an editing
// tool): the tool calls EditorFrameTaskUpdate() on its own update tick. Tasks
// are advanced by one step per update, whatever they yield; tasks committed
// take their first step on the next update. Single-threaded; no lock.
class VELDER_FRAMEWORK_EXPORT EditorUpdator final : public IFrameTaskUpdater {
public:
    void Commit(FrameTask task) override;
    void Commit(std::vector<FrameTask> tasks) override;
    void Destroy() override {}

    void EditorFrameTaskUpdate();

    static void AddNativeObserver(const std::string& key, NativeEventHandler handler);
    void OnNativeEvent(std::string_view param);

    std::size_t RunningCount() const { return runningFrameTasks.size(); }

private:
    static NativeObserverMap& nativeObserver();

    std::vector<FrameTask> readyFrameTasks;
    std::vector<FrameTask> runningFrameTasks;
    std::vector<FrameTask> finishedFrameTasks;
};

}  // namespace VelderFramework
