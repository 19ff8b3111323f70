#pragma once

#include <cstdint>
#include <memory>

#include "platform/clock/clock.h"
#include "platform/tasks/frame_task.h"
#include "platform/tasks/detail/signal_state.h"

namespace platform::detail {

// The runner's hold on a frame task's machinery: stepping without reading
// the outcome, the outcome of the last step, the nested task and the wait it
// handed back, and the bookkeeping the runner keeps in the task's frame.
// Only the runner uses it; a routine's author sees FrameTask alone.
//
// The frame loop's common case stays a resume and a compare:
// YieldedNextFrame() tells whether the last step of a running task ended in
// NextFrame, ResumeRaw() takes a step of a running task without reading its
// outcome, LastStep() reads it (rethrowing, once, an exception that ended
// the step).
struct FrameTaskAccess {
    using StepKind = FrameTask::StepKind;

    static bool YieldedNextFrame(const FrameTask& task) noexcept {
        return task.handle_.promise().Kind() == YieldKind::NextFrame;
    }
    static void ResumeRaw(const FrameTask& task) { task.handle_.resume(); }
    static StepKind LastStep(FrameTask& task) { return task.lastStep(); }
    // One step of a task that may have finished; Finished when it has.
    static StepKind Resume(FrameTask& task) { return task.resume(); }

    // After Nested: the nested task; after Wait: how long.
    static FrameTask TakeNested(FrameTask& task) noexcept { return task.takeNested(); }
    static double LastWaitSeconds(const FrameTask& task) noexcept { return task.handle_.promise().WaitSecondsValue(); }

    // When a wait ends, in clock ticks (replacing its length in the frame).
    static std::int64_t ResumeAt(const FrameTask& task) noexcept { return task.handle_.promise().ResumeAt(); }
    static void SetResumeAt(FrameTask& task, std::int64_t ticks) noexcept { task.handle_.promise().SetResumeAt(ticks); }
    // The nested task owns the parent it replaces until it hands it back.
    static void AdoptParent(FrameTask& nested, FrameTask parent) noexcept {
        nested.handle_.promise().AdoptParent(parent.release());
    }
    static FrameTask TakeParent(FrameTask& task) noexcept { return FrameTask(task.handle_.promise().TakeParent()); }
    // The task is advanced by a runner, which hands it the frame's time
    // (SetFrameTime) before each resume after NextFrame.
    static void MarkInRunner(FrameTask& task) noexcept { task.handle_.promise().MarkInRunner(); }
    static void SetFrameTime(FrameTask& task, Ticks frameTime) noexcept { task.handle_.promise().SetFrameTime(frameTime); }

    // A step that reported NextFrame may have parked the task on a signal
    // (WaitForSignal); the runner then keeps it aside until it wakes, and
    // Unpark() makes it an ordinary NextFrame task again.
    static bool IsParked(const FrameTask& task) noexcept { return task.handle_.promise().Kind() == YieldKind::Parked; }
    static const WaitForSignal& ParkedOn(const FrameTask& task) noexcept { return task.handle_.promise().ParkedOn(); }
    static void Unpark(FrameTask& task) noexcept { task.handle_.promise().Unpark(); }
    static const std::shared_ptr<SignalState>& StateOf(const FrameSignal& signal) noexcept { return signal.state_; }
};

}  // namespace platform::detail
