#include "platform/tasks/frame_task_runner.h"

#include <exception>
#include <string>

#include "platform/log/log.h"

namespace platform {

void FrameTaskRunner::Start(FrameTask task) {
    if (task.IsFinished()) return;
    Entry entry{std::move(task), {}, 0};
    if (step(entry)) started_.push_back(std::move(entry));
}

void FrameTaskRunner::AdvanceFrame() {
    if (advancing_) return;  // a task step must not re-enter the frame
    advancing_ = true;
    Ticks now = 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < running_.size(); ++i) {
        Entry& entry = running_[i];
        bool alive = true;
        if (entry.resumeAt != 0) {
            if (now == 0) now = clock_->UtcNow();
            if (now < entry.resumeAt) {
                alive = true;
            } else {
                entry.resumeAt = 0;
                alive = step(entry);
            }
        } else {
            alive = step(entry);
        }
        if (alive) {
            if (kept != i) running_[kept] = std::move(entry);
            ++kept;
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
        for (;;) {
            FrameTask::Step result = entry.task.Advance();
            switch (result.kind) {
            case FrameTask::StepKind::NextFrame:
                return true;
            case FrameTask::StepKind::Wait:
                entry.resumeAt = clock_->UtcNow() + SecondsToTicks(result.waitSeconds);
                if (entry.resumeAt == 0) entry.resumeAt = 1;
                return true;
            case FrameTask::StepKind::Nested:
                entry.parents.push_back(std::move(entry.task));
                entry.task = std::move(result.nested);
                continue;  // the nested task's first step runs at once
            case FrameTask::StepKind::Finished:
                if (entry.parents.empty()) return false;
                entry.task = std::move(entry.parents.back());
                entry.parents.pop_back();
                continue;  // the parent resumes as soon as its nested task is done
            }
        }
    } catch (const std::exception& e) {
        Log::Error(std::string("frame task failed: ") + e.what());
    } catch (...) {
        Log::Error("frame task failed: unknown error");
    }
    return false;
}

}  // namespace platform
