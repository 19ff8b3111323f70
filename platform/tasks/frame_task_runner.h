#pragma once

#include <cstddef>
#include <exception>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/tasks/frame_task.h"

namespace platform {

// Advances frame tasks once per frame.
//
// Start() takes a task's first step at once; every later step happens in
// AdvanceFrame(), at most once per frame per task. A frame is BeginFrame()
// followed by AdvanceFrame() (RunFrame() does both); a task started after
// BeginFrame takes its second step in the next frame, so a task started by an
// engine hook or by another task's step is not advanced twice in one frame. A yielded nested task takes
// its first step at once and replaces its parent until it finishes; the parent
// then resumes in the same step. A timed wait is measured on the clock given
// at construction, which is read once per frame: that reading is the frame's
// time that `co_yield NextFrame{}` gives every task it resumes in the frame.
// An exception escaping a step is logged and ends that task (with its nested
// chain) only. Main thread only.
class FrameTaskRunner {
public:
    explicit FrameTaskRunner(const Clock& clock) : clock_(&clock) {}
    FrameTaskRunner(const FrameTaskRunner&) = delete;
    FrameTaskRunner& operator=(const FrameTaskRunner&) = delete;

    void Start(FrameTask task);
    void BeginFrame();
    void AdvanceFrame();
    void RunFrame() {
        BeginFrame();
        AdvanceFrame();
    }
    void StopAll();

    std::size_t RunningCount() const { return running_.size() + started_.size(); }

private:
    // Goes on with a running task whose last step did not end in NextFrame:
    // a wait that may be over by the frame's time. False when the task ended.
    bool advanceWaiting(FrameTask& task);
    // Goes on after a step that did not end in NextFrame; false when it ended.
    bool finishStep(FrameTask& task) noexcept;
    // Steps the task until it yields a frame or a wait; false when it ended.
    bool step(FrameTask& task) noexcept;
    // Goes on from a step that ended with `kind` (may throw from nested steps).
    bool after(FrameTask& task, FrameTask::StepKind kind);
    static void logFailure(const std::exception_ptr& failure);

    const Clock* clock_;
    // The innermost task of each chain, in start order; a nested task owns
    // the parents it stands for, and a waiting one keeps its deadline in its
    // frame, so the frame loop walks bare handles. Every task here last
    // yielded NextFrame or a wait.
    std::vector<FrameTask> running_;
    std::vector<FrameTask> started_;  // started since the last BeginFrame
    bool advancing_ = false;
    // The clock's reading at the start of the frame being advanced, handed
    // to each task it resumes (see FrameTime).
    Ticks frameTime_ = 0;
};

}  // namespace platform
