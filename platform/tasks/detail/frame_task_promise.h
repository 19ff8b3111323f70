#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <utility>

namespace platform {

class FrameTask;
struct NextFrame;
struct WaitSeconds;

namespace detail {

// What the last step of a frame task handed back to its runner.
// Finished and Failed are set by the routine's own end, so that one read
// after a resume tells the runner everything.
enum class YieldKind { Finished, NextFrame, Nested, Wait, Failed };  // the first four in FrameTask::StepKind's order

class FrameTaskPromise {
public:
    FrameTask get_return_object() noexcept;

    // A task does nothing until its runner takes the first step.
    std::suspend_always initial_suspend() noexcept { return {}; }
    // Stays suspended at the end so the owner sees done() and destroys the frame.
    std::suspend_always final_suspend() noexcept { return {}; }

    std::suspend_always yield_value(const NextFrame&) noexcept {
        kind_ = YieldKind::NextFrame;
        return {};
    }
    std::suspend_always yield_value(WaitSeconds wait) noexcept;
    std::suspend_always yield_value(FrameTask&& nested) noexcept;

    void return_void() noexcept { kind_ = YieldKind::Finished; }
    void unhandled_exception() noexcept {
        kind_ = YieldKind::Failed;
        exception_ = std::current_exception();
    }

    YieldKind Kind() const noexcept { return kind_; }
    double WaitSecondsValue() const noexcept { return waitSeconds_; }
    std::coroutine_handle<FrameTaskPromise> TakeNested() noexcept { return std::exchange(nested_, {}); }
    std::exception_ptr TakeException() noexcept { return std::exchange(exception_, nullptr); }
    bool HasException() const noexcept { return static_cast<bool>(exception_); }

    // Runner bookkeeping kept in the frame, so that the runner's list holds
    // bare handles: when a wait ends, and the task this one runs nested in.
    std::int64_t ResumeAt() const noexcept { return resumeAt_; }
    void SetResumeAt(std::int64_t ticks) noexcept { resumeAt_ = ticks; }
    std::coroutine_handle<FrameTaskPromise> TakeParent() noexcept { return std::exchange(parent_, {}); }
    void AdoptParent(std::coroutine_handle<FrameTaskPromise> parent) noexcept;

    ~FrameTaskPromise();

private:
    YieldKind kind_ = YieldKind::NextFrame;
    double waitSeconds_ = 0.0;
    std::coroutine_handle<FrameTaskPromise> nested_{};
    std::exception_ptr exception_{};
    std::int64_t resumeAt_ = 0;
    // Owned, so a parent's frame outlives its nested task's: a chain is
    // destroyed innermost first, like a call stack unwinding.
    std::coroutine_handle<FrameTaskPromise> parent_{};
};

}  // namespace detail
}  // namespace platform
