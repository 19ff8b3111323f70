#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/platform_export.h"
#include "platform/tasks/frame_task.h"

namespace platform {

namespace detail {
class WakeInbox;
}  // namespace detail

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
// time that `co_yield NextFrameWithTime{}` gives every task it resumes in the frame.
// A task that yields WaitForSignal is kept aside, untouched by the frames,
// until its signal was raised (from any thread) before a frame's start or the
// frame's time is past its deadline; it then resumes in that frame in its
// place among the running tasks (start order), like a NextFrame task.
// An exception escaping a step is logged and ends that task (with its nested
// chain) only. Main thread only.
class VELDER_PLATFORM_EXPORT FrameTaskRunner {
public:
    explicit FrameTaskRunner(const Clock& clock);
    FrameTaskRunner(const FrameTaskRunner&) = delete;
    FrameTaskRunner& operator=(const FrameTaskRunner&) = delete;
    ~FrameTaskRunner();

    void Start(FrameTask task);
    void BeginFrame();
    void AdvanceFrame();
    void RunFrame() {
        BeginFrame();
        AdvanceFrame();
    }
    void StopAll();

    // For a runner run from another task's frames (a task that drives
    // runners of its own and wants to park while they all wait):
    // True when the next frame would resume nothing: no task running or
    // started, and no parked one woken or past its deadline.
    bool HasNothingDue() const noexcept { return running_.empty() && started_.empty() && !parkedDue(); }
    // The earliest deadline of the parked tasks (possibly one of a task
    // woken already: waking then is early, never late); empty without one.
    std::optional<Ticks> EarliestDeadline() const noexcept;
    // Called on any thread when a parked task's signal is raised; set before
    // any task parks.
    void SetWakeNotice(std::function<void()> notice);

    std::size_t RunningCount() const { return running_.size() + started_.size() + parkedCount_; }

private:
    // A task kept aside on a signal; `order` is its chain's place in start order.
    struct Parked {
        FrameTask task;
        std::shared_ptr<detail::SignalState> signal;
        std::uint64_t order = 0;
        std::uint32_t generation = 0;  // tells a slot's parks apart in deadlines_
    };
    struct Deadline {
        Ticks at;
        std::size_t slot;
        std::uint32_t generation;
    };
    struct Woken {
        std::uint64_t order;
        FrameTask task;
    };

    // Goes on with a running task whose last step did not end in NextFrame:
    // a wait that may be over by the frame's time. False when the task left
    // the running list (it ended or was parked).
    bool advanceWaiting(FrameTask& task, std::uint64_t order);
    // Goes on after a step that did not end in NextFrame; false as above.
    bool finishStep(FrameTask& task, std::uint64_t order) noexcept;
    // Steps the task until it yields a frame or a wait; false as above.
    bool step(FrameTask& task, std::uint64_t order) noexcept;
    // Goes on from a step that ended with `kind` (may throw from nested steps).
    bool after(FrameTask& task, FrameTask::StepKind kind, std::uint64_t order);
    // Keeps a task that yielded WaitForSignal aside; false when it was parked,
    // true when its signal was raised already (it goes on next frame).
    bool park(FrameTask& task, std::uint64_t order);
    // Moves the tasks whose signal or deadline came back among the running ones.
    void wakeParked();
    static bool laterFirst(const Deadline& a, const Deadline& b) noexcept;
    void unpark(std::size_t slot);
    void dropEnded();
    void dropParked() noexcept;
    static void logFailure(const std::exception_ptr& failure);
    // True when a parked task's signal was raised or its deadline may have
    // passed (a lingering deadline of a woken task answers true too).
    bool parkedDue() const noexcept;

    const Clock* clock_;
    // The innermost task of each chain, in start order; a nested task owns
    // the parents it stands for, and a waiting one keeps its deadline in its
    // frame, so the frame loop walks bare handles. Every task here last
    // yielded NextFrame or a wait.
    std::vector<FrameTask> running_;
    std::vector<FrameTask> started_;  // started since the last BeginFrame
    // Next to the list, as the frame loop reads them with it.
    bool advancing_ = false;
    // The clock's reading at the start of the frame being advanced, handed
    // to each task it resumes (see FrameTime).
    Ticks frameTime_ = 0;
    // Each running (started) task's chain's place in start order, so that a
    // woken task resumes where it would have without parking.
    std::vector<std::uint64_t> runningOrder_;
    std::vector<std::uint64_t> startedOrder_;
    std::uint64_t nextOrder_ = 0;

    // Parked tasks in reusable slots (an empty task marks a free one).
    std::vector<Parked> parked_;
    std::vector<std::size_t> freeSlots_;
    std::size_t parkedCount_ = 0;
    std::vector<Deadline> deadlines_;  // a min-heap on `at`; entries of woken tasks linger until popped
    std::shared_ptr<detail::WakeInbox> inbox_;
    std::vector<std::shared_ptr<detail::SignalState>> raised_;  // storage kept between frames
    std::vector<Woken> woken_;
};

}  // namespace platform
