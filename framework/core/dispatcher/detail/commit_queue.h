#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/tasks/frame_task.h"

namespace VelderFramework {
class VelderMainthreadDispatcher;
}

namespace VelderFramework::detail {

// The dispatcher's queue of committed tasks. It is shared with the handles
// that commit into it, so it outlives the dispatcher: once closed (the
// dispatcher stopped or destroyed) a commit is refused and its task dropped,
// instead of reaching freed memory from whatever thread committed.
struct CommitQueue {
    explicit CommitQueue(VelderMainthreadDispatcher& dispatcher) : owner(&dispatcher) {}

    // Queues the task; once the queue is closed, drops it with a warning.
    void Commit(platform::FrameTask task);
    // Refuses every later commit; hands back what was queued so that it is
    // dropped outside the lock.
    std::vector<platform::FrameTask> Close();
    bool IsClosed() const { return closed.load(std::memory_order_acquire); }

    mutable std::recursive_mutex lockObj;
    std::vector<platform::FrameTask> frameTasks;
    // Mirrors !frameTasks.empty() so the per-frame emptiness test needs no lock.
    std::atomic<bool> hasTasks{false};
    std::atomic<bool> closed{false};
    // The live dispatcher; null once closed. Read and cleared on the main thread.
    VelderMainthreadDispatcher* owner;
};

}  // namespace VelderFramework::detail
