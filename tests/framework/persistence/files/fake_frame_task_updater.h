/*
 * Lets persistence tests decide when main-thread work happens: commits are queued under a mutex,
 * and none starts until the test calls RunFrame on its own thread.
 */
#pragma once

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "framework/core/dispatcher/combine_frame_tasks.h"
#include "framework/core/dispatcher/i_frame_task_updater.h"
#include "platform/clock/manual_clock.h"
#include "platform/tasks/frame_task_runner.h"

namespace persistence_files_tests {

// Takes commits from any thread and starts them on the thread that calls
// RunFrame, as the dispatcher does on the main thread.
class FakeFrameTaskUpdater final : public VelderFramework::IFrameTaskUpdater {
public:
    void Commit(platform::FrameTask task) override {
        std::lock_guard lock(mutex_);
        queued_.push_back(std::move(task));
    }
    // The whole batch becomes one combined task, so it adds one to Queued whatever its size.
    void Commit(std::vector<platform::FrameTask> tasks) override {
        Commit(VelderFramework::CombineFrameTasks(std::move(tasks)));
    }
    void Destroy() override {}

    void RunFrame() {
        runner_.BeginFrame();
        std::vector<platform::FrameTask> snapshot;
        {
            std::lock_guard lock(mutex_);
            // Taking the queue out under the lock lets the tasks start without holding it. A task
            // that commits another would otherwise deadlock; its new task waits for the next
            // RunFrame.
            snapshot.swap(queued_);
        }
        for (auto& task : snapshot) runner_.Start(std::move(task));
        runner_.AdvanceFrame();
    }

    std::size_t Queued() const {
        std::lock_guard lock(mutex_);
        return queued_.size();
    }

private:
    // Declared before the runner, whose initializer takes it.
    platform::ManualClock clock_;
    platform::FrameTaskRunner runner_{clock_};
    mutable std::mutex mutex_;
    std::vector<platform::FrameTask> queued_;
};

}  // namespace persistence_files_tests
