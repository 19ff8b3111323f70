/*
 * Passes frame tasks from committing threads to the dispatcher under one lock, until Close()
 * empties the queue and turns later commits away.
 */
#include "framework/core/dispatcher/detail/commit_queue.h"

#include <utility>

#include "platform/log/log.h"

namespace VelderFramework::detail {

void CommitQueue::Commit(platform::FrameTask task) {
    {
        std::lock_guard lock(lockObj);
        // A relaxed read is enough, because Close() sets the flag under this same lock.
        if (!closed.load(std::memory_order_relaxed)) {
            frameTasks.push_back(std::move(task));
            hasTasks.store(true, std::memory_order_release);
            return;
        }
    }
    platform::Log::Warning("VelderMainthreadDispatcher is shut down; a frame task was dropped.");
}

std::vector<platform::FrameTask> CommitQueue::Close() {
    std::lock_guard lock(lockObj);
    // Set under the lock, so no commit can slip in behind the hand-back.
    closed.store(true, std::memory_order_release);
    owner = nullptr;
    hasTasks.store(false, std::memory_order_release);
    return std::exchange(frameTasks, {});
}

}  // namespace VelderFramework::detail
