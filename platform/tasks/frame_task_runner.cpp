#include "platform/tasks/frame_task_runner.h"

#include <exception>
#include <string>

#include "platform/log/log.h"

namespace platform {

void FrameTaskRunner::Start(FrameTask task) {
    if (task.IsFinished()) return;
    Entry entry{std::move(task), nullptr};
    if (step(entry)) started_.push_back(std::move(entry));
}

void FrameTaskRunner::AdvanceFrame() {
    if (advancing_) return;  // a task step must not re-enter the frame
    advancing_ = true;
    Ticks now = 0;
    std::size_t kept = 0;
    const std::size_t count = running_.size();
    std::size_t i = 0;
    while (i < count) {
        // The common step (resume, yield NextFrame) stays in this loop; the
        // rest goes through step(). An exception from the common path ends
        // that entry and the loop goes on with the next one.
        try {
            for (; i < count; ++i) {
                Entry& entry = running_[i];
                bool alive;
                if (entry.Waiting()) [[unlikely]] {
                    if (now == 0) now = clock_->UtcNow();
                    if (now < entry.extra->resumeAt) {
                        alive = true;
                    } else {
                        entry.extra->resumeAt = 0;
                        alive = step(entry);
                    }
                } else {
                    const FrameTask::StepKind kind = entry.task.ResumeRunning();
                    alive = kind == FrameTask::StepKind::NextFrame || after(entry, kind);
                }
                if (alive) {
                    if (kept != i) running_[kept] = std::move(entry);
                    ++kept;
                }
            }
        } catch (...) {
            logFailure(std::current_exception());
            ++i;
        }
    }
    running_.resize(kept);
    advancing_ = false;
}

void FrameTaskRunner::BeginFrame() {
    if (started_.empty()) return;
    for (auto& entry : started_) running_.push_back(std::move(entry));
    started_.clear();
}

void FrameTaskRunner::StopAll() {
    running_.clear();
    started_.clear();
}

bool FrameTaskRunner::step(Entry& entry) {
    try {
        return after(entry, entry.task.Resume());
    } catch (...) {
        logFailure(std::current_exception());
    }
    return false;
}

bool FrameTaskRunner::after(Entry& entry, FrameTask::StepKind kind) {
    for (;;) {
        switch (kind) {
        case FrameTask::StepKind::NextFrame:
            return true;
        case FrameTask::StepKind::Wait:
            if (!entry.extra) entry.extra = std::make_unique<Extra>();
            entry.extra->resumeAt = clock_->UtcNow() + SecondsToTicks(entry.task.LastWaitSeconds());
            if (entry.extra->resumeAt == 0) entry.extra->resumeAt = 1;
            return true;
        case FrameTask::StepKind::Nested: {
            FrameTask nested = entry.task.TakeNested();
            if (!entry.extra) entry.extra = std::make_unique<Extra>();
            entry.extra->parents.push_back(std::move(entry.task));
            entry.task = std::move(nested);
            break;  // the nested task's first step runs at once
        }
        case FrameTask::StepKind::Finished:
            if (!entry.extra || entry.extra->parents.empty()) return false;
            entry.task = std::move(entry.extra->parents.back());
            entry.extra->parents.pop_back();
            break;  // the parent resumes as soon as its nested task is done
        }
        kind = entry.task.Resume();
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
