#include "framework/core/dispatcher/velder_mainthread_dispatcher.h"

#include "framework/core/dispatcher/combine_frame_tasks.h"
#include "framework/core/dispatcher/detail/commit_queue.h"
#include "platform/engine/engine.h"

namespace VelderFramework {

VelderMainthreadDispatcher::VelderMainthreadDispatcher(platform::SceneObject& owner)
    : Component(owner), queue_(std::make_shared<detail::CommitQueue>(*this)) {}

VelderMainthreadDispatcher::~VelderMainthreadDispatcher() { queue_->Close(); }

void VelderMainthreadDispatcher::Commit(FrameTask task) {
    queue_->Commit(std::move(task));
}

void VelderMainthreadDispatcher::Commit(std::vector<FrameTask> tasks) {
    FrameTask combined = CombineFrameTasks(std::move(tasks));
    Commit(std::move(combined));
}

void VelderMainthreadDispatcher::Destroy() {
    if (queue_->IsClosed()) return;
    // Closed first: nothing committed from here on can start.
    queue_->Close();
    Owner().GetEngine().Destroy(Owner());
}

void VelderMainthreadDispatcher::Update() {
    detail::CommitQueue& queue = *queue_;
    if (!queue.hasTasks.load(std::memory_order_acquire)) return;
    std::lock_guard lock(queue.lockObj);
    std::vector<FrameTask> snapshot;
    snapshot.swap(queue.frameTasks);
    queue.hasTasks.store(false, std::memory_order_release);
    for (auto& task : snapshot) {
        if (queue.IsClosed()) break;  // a task stopped the dispatcher: the rest are dropped
        Tasks().Start(std::move(task));
    }
}

void VelderMainthreadDispatcher::AddNativeObserver(const std::string& key, NativeEventHandler handler) {
    nativeObserver()[key] = std::move(handler);
}

void VelderMainthreadDispatcher::OnNativeEvent(std::string_view param) { DispatchNativeEvent(nativeObserver(), param); }

std::size_t VelderMainthreadDispatcher::QueuedCount() const {
    std::lock_guard lock(queue_->lockObj);
    return queue_->frameTasks.size();
}

NativeObserverMap& VelderMainthreadDispatcher::nativeObserver() {
    // One map for the whole process, created on first use; it outlives any
    // dispatcher so that observers survive a restart of the framework.
    static NativeObserverMap observers;
    return observers;
}

}  // namespace VelderFramework
