#include "platform/tasks/frame_task_runner.h"

#include <exception>
#include <iterator>
#include <string>

#include "platform/log/log.h"
#include "platform/tasks/detail/frame_task_access.h"

namespace platform {

using Access = detail::FrameTaskAccess;

void FrameTaskRunner::Start(FrameTask task) {
    if (task.IsFinished()) return;
    Access::MarkInRunner(task);
    if (step(task)) started_.push_back(std::move(task));
}

void FrameTaskRunner::AdvanceFrame() {
    if (advancing_) return;  // a task step must not re-enter the frame
    advancing_ = true;
    // One reading for the whole frame: what waits and deadlines are measured against.
    if (!running_.empty()) frameTime_ = clock_->UtcNow();
    bool anyEnded = false;
    // Steps never add to running_ (Start goes to started_, BeginFrame waits
    // while a frame advances), so its storage stays put during the loop.
    FrameTask* const end = running_.data() + running_.size();
    for (FrameTask* next = running_.data(); next != end; ++next) {
        FrameTask& task = *next;
        // The common step, resume and yield NextFrame again, stays here; the
        // rest (waits, nesting, ends, exceptions) goes out of line.
        if (Access::YieldedNextFrame(task)) [[likely]] {
            Access::SetFrameTime(task, frameTime_);
            Access::ResumeRaw(task);
            if (Access::YieldedNextFrame(task)) [[likely]] continue;
            if (finishStep(task)) continue;
        } else if (advanceWaiting(task)) {
            continue;
        }
        task = FrameTask{};
        anyEnded = true;
    }
    // Only a frame in which a task ended pays for compaction.
    if (anyEnded) std::erase_if(running_, [](const FrameTask& task) { return task.IsEmpty(); });
    advancing_ = false;
}

void FrameTaskRunner::BeginFrame() {
    // Inside a step the tasks started so far wait for the next frame's start.
    if (advancing_ || started_.empty()) return;
    if (running_.empty()) {
        running_.swap(started_);
        return;
    }
    running_.insert(running_.end(), std::make_move_iterator(started_.begin()), std::make_move_iterator(started_.end()));
    started_.clear();
}

void FrameTaskRunner::StopAll() {
    running_.clear();
    started_.clear();
}

bool FrameTaskRunner::advanceWaiting(FrameTask& task) {
    if (frameTime_ < Access::ResumeAt(task)) return true;
    return step(task);
}

bool FrameTaskRunner::finishStep(FrameTask& task) noexcept {
    try {
        return after(task, Access::LastStep(task));
    } catch (...) {
        logFailure(std::current_exception());
    }
    return false;
}

bool FrameTaskRunner::step(FrameTask& task) noexcept {
    try {
        return after(task, Access::Resume(task));
    } catch (...) {
        logFailure(std::current_exception());
    }
    return false;
}

bool FrameTaskRunner::after(FrameTask& task, FrameTask::StepKind kind) {
    for (;;) {
        switch (kind) {
        case FrameTask::StepKind::NextFrame:
            return true;
        case FrameTask::StepKind::Wait:
            Access::SetResumeAt(task, clock_->UtcNow() + SecondsToTicks(Access::LastWaitSeconds(task)));
            return true;
        case FrameTask::StepKind::Nested: {
            FrameTask nested = Access::TakeNested(task);
            Access::MarkInRunner(nested);
            Access::AdoptParent(nested, std::move(task));
            task = std::move(nested);
            break;  // the nested task's first step runs at once
        }
        case FrameTask::StepKind::Finished: {
            FrameTask parent = Access::TakeParent(task);
            if (parent.IsEmpty()) return false;
            task = std::move(parent);
            break;  // the parent resumes as soon as its nested task is done
        }
        }
        kind = Access::Resume(task);
    }
}

void FrameTaskRunner::logFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        Log::Error(std::string("frame task failed: ") + e.what());
    } catch (...) {
        Log::Error("frame task failed: unknown error");
    }
}

}  // namespace platform
