/*
 * Forwards to the shared queue, and reaches the dispatcher itself only to destroy it.
 */
#include "framework/core/dispatcher/dispatcher_handle.h"

#include "framework/core/dispatcher/combine_frame_tasks.h"
#include "framework/core/dispatcher/detail/commit_queue.h"
#include "framework/core/dispatcher/velder_mainthread_dispatcher.h"

namespace VelderFramework {

void DispatcherHandle::Commit(FrameTask task) {
    queue_->Commit(std::move(task));
}

void DispatcherHandle::Commit(std::vector<FrameTask> tasks) {
    FrameTask combined = CombineFrameTasks(std::move(tasks));
    Commit(std::move(combined));
}

void DispatcherHandle::Destroy() {
    VelderMainthreadDispatcher* dispatcher = nullptr;
    {
        // The lock covers just the pointer read and is released before Destroy(), which closes the
        // queue. Closing nulls owner, so a second call finds null and does nothing.
        std::lock_guard lock(queue_->lockObj);
        dispatcher = queue_->owner;
    }
    if (dispatcher) dispatcher->Destroy();
}

bool DispatcherHandle::IsRunning() const { return !queue_->IsClosed(); }

}  // namespace VelderFramework
