#pragma once

#include <memory>
#include <vector>

#include "framework/core/dispatcher/i_frame_task_updater.h"
#include "framework/framework_export.h"

namespace VelderFramework {

namespace detail {
struct CommitQueue;
}

// The framework's way to reach the dispatcher, which the engine may destroy
// first (Shutdown, application quit, the engine's own end). While the
// dispatcher runs, a commit goes to it; once it has stopped, a commit is
// refused with a warning and the task dropped, from any thread, and Destroy()
// does nothing. Obtained from VelderMainthreadDispatcher::Handle().
class VELDER_FRAMEWORK_EXPORT DispatcherHandle final : public IFrameTaskUpdater {
public:
    explicit DispatcherHandle(std::shared_ptr<detail::CommitQueue> queue) : queue_(std::move(queue)) {}

    void Commit(FrameTask task) override;
    void Commit(std::vector<FrameTask> tasks) override;
    // Main thread only, like the engine's Destroy.
    void Destroy() override;

    // False once the dispatcher was asked to stop or is gone.
    bool IsRunning() const;

private:
    std::shared_ptr<detail::CommitQueue> queue_;
};

}  // namespace VelderFramework
