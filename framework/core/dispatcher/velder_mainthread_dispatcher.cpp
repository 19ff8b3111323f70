#include "framework/core/dispatcher/velder_mainthread_dispatcher.h"

#include "framework/core/dispatcher/combine_frame_tasks.h"
#include "platform/engine/engine.h"

namespace VelderFramework {

void VelderMainthreadDispatcher::Commit(FrameTask task) {
    std::lock_guard lock(lockObj);
    frameTasks.push_back(std::move(task));
    hasTasks_.store(true, std::memory_order_release);
}

void VelderMainthreadDispatcher::Commit(std::vector<FrameTask> tasks) {
    FrameTask combined = CombineFrameTasks(std::move(tasks));
    Commit(std::move(combined));
}

void VelderMainthreadDispatcher::Destroy() { Owner().GetEngine().Destroy(Owner()); }

void VelderMainthreadDispatcher::Update() {
    if (!hasTasks_.load(std::memory_order_acquire)) return;
    std::lock_guard lock(lockObj);
    std::vector<FrameTask> snapshot;
    snapshot.swap(frameTasks);
    hasTasks_.store(false, std::memory_order_release);
    for (auto& task : snapshot) Tasks().Start(std::move(task));
}

void VelderMainthreadDispatcher::AddNativeObserver(const std::string& key, NativeEventHandler handler) {
    nativeObserver()[key] = std::move(handler);
}

void VelderMainthreadDispatcher::OnNativeEvent(std::string_view param) { DispatchNativeEvent(nativeObserver(), param); }

std::size_t VelderMainthreadDispatcher::QueuedCount() const {
    std::lock_guard lock(lockObj);
    return frameTasks.size();
}

NativeObserverMap& VelderMainthreadDispatcher::nativeObserver() {
    // One map for the whole process, created on first use; it outlives any
    // dispatcher so that observers survive a restart of the framework.
    static NativeObserverMap observers;
    return observers;
}

}  // namespace VelderFramework
