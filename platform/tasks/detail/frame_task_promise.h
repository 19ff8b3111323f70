#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/clock/clock.h"

namespace platform {

class FrameTask;
struct NextFrame;
struct NextFrameWithTime;
struct WaitSeconds;
struct WaitForSignal;

namespace detail {

struct FrameTaskAccess;

// What the last step of a frame task handed back to its runner.
// Finished and Failed are set by the routine's own end, so that one read
// after a resume tells the runner everything.
// Parked: waiting for a signal or a deadline (a NextFrame outside a runner).
enum class YieldKind : std::uint8_t { Finished, NextFrame, Nested, Wait, Failed, Parked };  // the first four in FrameTask::StepKind's order

// Kept small (the frame loop touches every running task's frame each frame):
// the kind of the last step selects which one of the frame's time, the wait,
// the nested task or the exception the frame holds.
class FrameTaskPromise {
public:
    FrameTaskPromise() noexcept {}
    FrameTaskPromise(const FrameTaskPromise&) = delete;
    FrameTaskPromise& operator=(const FrameTaskPromise&) = delete;

    // Destroys a frame with what it owns. The promise itself is trivially
    // destructible, which keeps the routine's resume path free of cleanup
    // code; every frame is destroyed through here.
    static void Destroy(std::coroutine_handle<FrameTaskPromise> frame) noexcept;

    FrameTask get_return_object() noexcept;

    // A task does nothing until its runner takes the first step.
    std::suspend_always initial_suspend() noexcept { return {}; }
    // Stays suspended at the end so the owner sees done() and destroys the frame.
    std::suspend_always final_suspend() noexcept { return {}; }

    // Resuming after a nested yield drops a nested task nobody took.
    struct NestedAwaiter {
        FrameTaskPromise* promise;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<>) const noexcept {}
        void await_resume() const noexcept { promise->dropNested(); }
    };

    std::suspend_always yield_value(const NextFrame&) noexcept {
        kind_ = YieldKind::NextFrame;
        return {};
    }

    // Resuming after NextFrameWithTime hands the routine its frame's time.
    // (A separate yield, so that a plain NextFrame keeps no awaiter in the frame.)
    struct NextFrameAwaiter {
        const FrameTaskPromise* promise;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<>) const noexcept {}
        std::optional<Ticks> await_resume() const noexcept {
            if (!promise->inRunner_) return std::nullopt;
            return promise->frameTime_;
        }
    };

    NextFrameAwaiter yield_value(const NextFrameWithTime&) noexcept {
        kind_ = YieldKind::NextFrame;
        return {this};
    }
    std::suspend_always yield_value(WaitSeconds wait) noexcept;
    // The yielded wait lives in the frame until the task resumes (it is a
    // temporary of the suspended co_yield expression); the runner reads it there.
    NextFrameAwaiter yield_value(const WaitForSignal& wait) noexcept {
        kind_ = YieldKind::Parked;
        parkedOn_ = &wait;
        return {this};
    }
    NestedAwaiter yield_value(FrameTask&& nested) noexcept;

    void return_void() noexcept { kind_ = YieldKind::Finished; }
    void unhandled_exception() noexcept {
        dropNested();
        kind_ = YieldKind::Failed;
        new (exception_) std::exception_ptr(std::current_exception());
    }

    YieldKind Kind() const noexcept { return kind_; }
    const WaitForSignal& ParkedOn() const noexcept { return *parkedOn_; }
    // The runner resumes a parked task as if it had yielded NextFrame.
    void Unpark() noexcept { kind_ = YieldKind::NextFrame; }
    double WaitSecondsValue() const noexcept { return waitSeconds_; }
    std::coroutine_handle<FrameTaskPromise> TakeNested() noexcept { return std::exchange(nested_, {}); }
    std::exception_ptr TakeException() noexcept { return std::exchange(*exception(), nullptr); }

    // Runner bookkeeping kept in the frame, so that the runner's list holds
    // bare handles: when a wait ends (replacing its length), and the task
    // this one runs nested in.
    std::int64_t ResumeAt() const noexcept { return resumeAt_; }
    void SetResumeAt(std::int64_t ticks) noexcept { resumeAt_ = ticks; }
    std::coroutine_handle<FrameTaskPromise> TakeParent() noexcept { return std::exchange(parent_, {}); }
    void AdoptParent(std::coroutine_handle<FrameTaskPromise> parent) noexcept;
    // A runner advances this task: it sets the frame's time before every
    // resume after NextFrame. Outside a runner there is none.
    void MarkInRunner() noexcept { inRunner_ = true; }
    void SetFrameTime(Ticks frameTime) noexcept { frameTime_ = frameTime; }

private:
    void dropNested() noexcept {
        if (kind_ == YieldKind::Nested && nested_) Destroy(std::exchange(nested_, {}));
    }
    std::exception_ptr* exception() noexcept { return std::launder(reinterpret_cast<std::exception_ptr*>(exception_)); }

    YieldKind kind_ = YieldKind::NextFrame;
    bool inRunner_ = false;
    union {
        Ticks frameTime_;                           // kind_ NextFrame, set by the runner before a resume
        double waitSeconds_ = 0.0;                  // kind_ Wait, as yielded
        std::int64_t resumeAt_;                     // kind_ Wait, once the runner took it
        std::coroutine_handle<FrameTaskPromise> nested_;  // kind_ Nested, until taken
        const WaitForSignal* parkedOn_;             // kind_ Parked
        alignas(std::exception_ptr) unsigned char exception_[sizeof(std::exception_ptr)];  // kind_ Failed
    };
    // Owned, so a parent's frame outlives its nested task's: a chain is
    // destroyed innermost first, like a call stack unwinding.
    std::coroutine_handle<FrameTaskPromise> parent_{};
};

static_assert(std::is_trivially_destructible_v<FrameTaskPromise>, "cleanup belongs in Destroy, off the resume path");
static_assert(sizeof(FrameTaskPromise) <= 24, "a small routine's whole frame stays within one cache line");

}  // namespace detail
}  // namespace platform
