#pragma once

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

#include "platform/clock/clock.h"
#include "platform/platform_export.h"
#include "platform/tasks/frame_signal.h"

#include "platform/tasks/detail/frame_task_promise.h"

namespace platform {

// `co_yield NextFrame{};` — advance this task again in the next frame.
struct VELDER_PLATFORM_EXPORT NextFrame {};

// `const FrameTime now = co_yield NextFrameWithTime{};` — NextFrame, and the
// expression's value is the time of the frame it resumes in (see FrameTime).
struct VELDER_PLATFORM_EXPORT NextFrameWithTime {};

// `co_yield WaitSeconds{2.0};` — advance this task again once the given time
// has passed on the runner's clock.
struct VELDER_PLATFORM_EXPORT WaitSeconds {
    double seconds;
};

// `const FrameTime now = co_yield WaitForSignal{signal, deadline};` — park
// this task until `signal` is raised or, with a deadline, until the first
// frame whose time is past it; the task then goes on at the start of that
// frame (a signal raised during a frame wakes it in the next one), and the
// expression's value is the frame's time. A parked task costs its runner
// nothing per frame. The task tests for itself why it woke. Outside a
// runner (Advance()) the wait is a NextFrame, so the routine polls.
struct VELDER_PLATFORM_EXPORT WaitForSignal {
    const FrameSignal& signal;
    std::optional<Ticks> deadline;
};

// The time of the frame that resumed a task after NextFrameWithTime: the
// runner's clock read once per frame, the same for every task of that frame,
// so that a task that tests a deadline each frame needs no clock read of its
// own.
// Absent when the task is advanced outside a runner (Advance()).
using FrameTime = std::optional<Ticks>;

// A frame task: a resumable routine that does a little work per frame.
//
// A frame task is a C++20 coroutine returning FrameTask. Each step runs it to
// its next `co_yield`, which hands the runner one of three things:
//   co_yield NextFrame{};          run me again next frame (NextFrameWithTime{}:
//                                  the same, and tell me that frame's time)
//   co_yield SomeOtherTask(...);   run that task nested (its first step at
//                                  once); run me again only after it finished
//   co_yield WaitSeconds{s};       run me again after s seconds
//   co_yield WaitForSignal{...};   run me again once a signal is raised or
//                                  a deadline passed
// Finishing (`co_return` or falling off the end) ends the task; a finished
// task is never advanced again and a task cannot be restarted.
//
// Name a nested task before yielding it (`auto t = Make(x); co_yield
// std::move(t);`) whenever its call builds temporaries (lambdas, strings,
// functions): GCC 12 may destroy temporaries of a co_yield expression twice.
//
// The task owns its coroutine frame and is move-only. Arguments are copied
// into the frame, so pass values, not references to temporaries; a lambda
// coroutine must not capture state it relies on after its first suspension.
class VELDER_PLATFORM_EXPORT FrameTask {
public:
    using promise_type = detail::FrameTaskPromise;

    // What one step ended with.
    enum class StepKind { Finished, NextFrame, Nested, Wait };
    struct Step;

    FrameTask() noexcept = default;
    FrameTask(FrameTask&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    FrameTask& operator=(FrameTask&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    FrameTask(const FrameTask&) = delete;
    FrameTask& operator=(const FrameTask&) = delete;
    ~FrameTask() { reset(); }

    // An empty task (default-constructed or moved from) holds no routine.
    bool IsEmpty() const noexcept { return !handle_; }
    bool IsFinished() const noexcept { return !handle_ || handle_.done(); }

    // Runs the routine to its next suspension. An exception escaping the
    // routine ends the task and is rethrown here, once. Advancing a finished
    // or empty task does nothing and reports Finished.
    Step Advance();

private:
    using Handle = std::coroutine_handle<promise_type>;
    friend class detail::FrameTaskPromise;
    friend struct detail::FrameTaskAccess;

    explicit FrameTask(Handle handle) noexcept : handle_(handle) {}
    Handle release() noexcept { return std::exchange(handle_, {}); }
    void reset() noexcept {
        if (handle_) detail::FrameTaskPromise::Destroy(handle_);
        handle_ = {};
    }
    StepKind resume();
    StepKind lastStep();
    FrameTask takeNested() noexcept { return FrameTask(handle_.promise().TakeNested()); }

    Handle handle_{};
};

struct FrameTask::Step {
    StepKind kind = StepKind::Finished;
    FrameTask nested{};      // set when kind == Nested
    double waitSeconds = 0;  // set when kind == Wait
};

inline FrameTask::StepKind FrameTask::resume() {
    if (IsFinished()) return StepKind::Finished;
    handle_.resume();
    return lastStep();
}

inline FrameTask::StepKind FrameTask::lastStep() {
    auto& promise = handle_.promise();
    switch (promise.Kind()) {
    case detail::YieldKind::NextFrame:
    case detail::YieldKind::Parked: return StepKind::NextFrame;
    case detail::YieldKind::Nested: return StepKind::Nested;
    case detail::YieldKind::Wait: return StepKind::Wait;
    case detail::YieldKind::Finished: return StepKind::Finished;
    case detail::YieldKind::Failed: break;
    }
    std::rethrow_exception(promise.TakeException());
}

inline FrameTask::Step FrameTask::Advance() {
    switch (resume()) {
    case StepKind::NextFrame: return {StepKind::NextFrame, {}, 0};
    case StepKind::Nested: return {StepKind::Nested, takeNested(), 0};
    case StepKind::Wait: return {StepKind::Wait, {}, handle_.promise().WaitSecondsValue()};
    case StepKind::Finished: break;
    }
    return {};
}

namespace detail {

inline FrameTask FrameTaskPromise::get_return_object() noexcept {
    return FrameTask(std::coroutine_handle<FrameTaskPromise>::from_promise(*this));
}

inline std::suspend_always FrameTaskPromise::yield_value(WaitSeconds wait) noexcept {
    kind_ = YieldKind::Wait;
    waitSeconds_ = wait.seconds;
    return {};
}

inline FrameTaskPromise::NestedAwaiter FrameTaskPromise::yield_value(FrameTask&& nested) noexcept {
    // Yielding an empty or finished task is the same as yielding nothing: there
    // is nothing to wait for.
    if (nested.IsFinished()) {
        kind_ = YieldKind::NextFrame;
        return {this};
    }
    kind_ = YieldKind::Nested;
    // Ownership of the nested frame moves to the runner through TakeNested.
    nested_ = nested.release();
    return {this};
}

inline void FrameTaskPromise::AdoptParent(std::coroutine_handle<FrameTaskPromise> parent) noexcept {
    if (parent_) Destroy(parent_);
    parent_ = parent;
}

inline void FrameTaskPromise::Destroy(std::coroutine_handle<FrameTaskPromise> frame) noexcept {
    auto& promise = frame.promise();
    promise.dropNested();
    if (promise.kind_ == YieldKind::Failed) std::destroy_at(promise.exception());
    const auto parent = std::exchange(promise.parent_, {});
    frame.destroy();
    if (parent) Destroy(parent);  // the chain goes innermost first
}

}  // namespace detail
}  // namespace platform
