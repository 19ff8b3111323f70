#include "platform/tasks/frame_task_runner.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <string>

#include "platform/log/log.h"
#include "platform/tasks/detail/frame_task_access.h"
#include "platform/tasks/detail/signal_state.h"

namespace platform {

using Access = detail::FrameTaskAccess;

FrameTaskRunner::FrameTaskRunner(const Clock& clock)
    : clock_(&clock), inbox_(std::make_shared<detail::WakeInbox>()) {}

FrameTaskRunner::~FrameTaskRunner() { dropParked(); }

void FrameTaskRunner::Start(FrameTask task) {
    if (task.IsFinished()) return;
    Access::MarkInRunner(task);
    const std::uint64_t order = nextOrder_++;
    if (step(task, order)) {
        started_.push_back(std::move(task));
        startedOrder_.push_back(order);
    }
}

void FrameTaskRunner::AdvanceFrame() {
    if (advancing_) return;  // a task step must not re-enter the frame
    // Every task parked, none of them due: nothing to do in this frame but
    // a few loads (a preload's slots mostly wait for their downloads).
    if (running_.empty() && parkedCount_ != 0 && !parkedDue()) return;
    advancing_ = true;
    // One reading for the whole frame: what waits and deadlines are measured against.
    if (!running_.empty() || parkedCount_ != 0) frameTime_ = clock_->UtcNow();
    if (parkedCount_ != 0) wakeParked();
    bool anyLeft = false;
    // Steps never add to running_ (Start goes to started_, BeginFrame waits
    // while a frame advances), so its storage stays put during the loop.
    FrameTask* const begin = running_.data();
    FrameTask* const end = begin + running_.size();
    for (FrameTask* next = begin; next != end; ++next) {
        FrameTask& task = *next;
        // The common step, resume and yield NextFrame again, stays here; the
        // rest (waits, parking, nesting, ends, exceptions) goes out of line.
        if (Access::YieldedNextFrame(task)) [[likely]] {
            Access::SetFrameTime(task, frameTime_);
            Access::ResumeRaw(task);
            if (Access::YieldedNextFrame(task)) [[likely]] continue;
            if (finishStep(task, runningOrder_[static_cast<std::size_t>(next - begin)])) continue;
        } else if (advanceWaiting(task, runningOrder_[static_cast<std::size_t>(next - begin)])) {
            continue;
        }
        task = FrameTask{};
        anyLeft = true;
    }
    // Only a frame in which a task ended or parked pays for compaction.
    if (anyLeft) dropEnded();
    advancing_ = false;
}

void FrameTaskRunner::BeginFrame() {
    // Inside a step the tasks started so far wait for the next frame's start.
    if (advancing_ || started_.empty()) return;
    if (running_.empty()) {
        running_.swap(started_);
        runningOrder_.swap(startedOrder_);
        return;
    }
    running_.insert(running_.end(), std::make_move_iterator(started_.begin()), std::make_move_iterator(started_.end()));
    runningOrder_.insert(runningOrder_.end(), startedOrder_.begin(), startedOrder_.end());
    started_.clear();
    startedOrder_.clear();
}

void FrameTaskRunner::StopAll() {
    running_.clear();
    started_.clear();
    runningOrder_.clear();
    startedOrder_.clear();
    dropParked();
}

void FrameTaskRunner::dropEnded() {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < running_.size(); ++i) {
        if (running_[i].IsEmpty()) continue;
        if (kept != i) {
            running_[kept] = std::move(running_[i]);
            runningOrder_[kept] = runningOrder_[i];
        }
        ++kept;
    }
    running_.resize(kept);
    runningOrder_.resize(kept);
}

void FrameTaskRunner::dropParked() noexcept {
    for (Parked& parked : parked_) {
        if (parked.signal) parked.signal->Unpark();
    }
    // The tasks' frames go after every signal let go of them, in case one
    // frame's destruction raises another parked task's signal.
    std::vector<Parked> doomed = std::move(parked_);
    parked_.clear();
    freeSlots_.clear();
    deadlines_.clear();
    parkedCount_ = 0;
}

// std heaps keep the greatest on top: ordered this way, the earliest deadline.
bool FrameTaskRunner::laterFirst(const Deadline& a, const Deadline& b) noexcept { return a.at > b.at; }

bool FrameTaskRunner::park(FrameTask& task, std::uint64_t order) {
    const WaitForSignal& wait = Access::ParkedOn(task);
    const std::shared_ptr<detail::SignalState>& signal = Access::StateOf(wait.signal);
    const std::optional<Ticks> deadline = wait.deadline;
    if (!signal->Park(inbox_)) {
        Access::Unpark(task);
        return true;
    }
    std::size_t slot = parked_.size();
    if (freeSlots_.empty()) {
        parked_.emplace_back();
    } else {
        slot = freeSlots_.back();
        freeSlots_.pop_back();
    }
    Parked& parked = parked_[slot];
    parked.task = std::move(task);
    parked.signal = signal;
    parked.order = order;
    ++parked.generation;
    signal->slot = slot;
    ++parkedCount_;
    if (deadline) {
        deadlines_.push_back({*deadline, slot, parked.generation});
        std::push_heap(deadlines_.begin(), deadlines_.end(), laterFirst);
    }
    return false;
}

void FrameTaskRunner::unpark(std::size_t slot) {
    Parked& parked = parked_[slot];
    parked.signal->Unpark();
    parked.signal.reset();
    Access::Unpark(parked.task);
    woken_.push_back({parked.order, std::move(parked.task)});
    freeSlots_.push_back(slot);
    --parkedCount_;
}

std::optional<Ticks> FrameTaskRunner::EarliestDeadline() const noexcept {
    if (deadlines_.empty()) return std::nullopt;
    return deadlines_.front().at;
}

void FrameTaskRunner::SetWakeNotice(std::function<void()> notice) { inbox_->SetNotice(std::move(notice)); }

bool FrameTaskRunner::parkedDue() const noexcept {
    return inbox_->Any() || (!deadlines_.empty() && deadlines_.front().at < clock_->UtcNow());
}

void FrameTaskRunner::wakeParked() {
    woken_.clear();
    if (inbox_->Any()) {
        inbox_->TakeInto(raised_);
        for (const auto& signal : raised_) {
            // A signal whose task left the wait already (its deadline) is stale.
            if (signal->slot != detail::SignalState::kNotParked) unpark(signal->slot);
        }
        raised_.clear();
    }
    while (!deadlines_.empty() && deadlines_.front().at < frameTime_) {
        std::pop_heap(deadlines_.begin(), deadlines_.end(), laterFirst);
        const Deadline due = deadlines_.back();
        deadlines_.pop_back();
        const Parked& parked = parked_[due.slot];
        if (!parked.task.IsEmpty() && parked.generation == due.generation) unpark(due.slot);
    }
    // Deadlines of tasks woken by their signal stay in the heap until due;
    // when they outnumber the parked tasks, they are swept out.
    if (deadlines_.size() > 2 * parkedCount_ + 64) {
        std::erase_if(deadlines_, [this](const Deadline& d) {
            const Parked& parked = parked_[d.slot];
            return parked.task.IsEmpty() || parked.generation != d.generation;
        });
        std::make_heap(deadlines_.begin(), deadlines_.end(), laterFirst);
    }
    if (woken_.empty()) return;
    // Back among the running tasks, each in its place in start order: one
    // merge from the back, in the frames where something woke only.
    std::sort(woken_.begin(), woken_.end(), [](const Woken& a, const Woken& b) { return a.order < b.order; });
    std::size_t from = running_.size();
    std::size_t to = from + woken_.size();
    running_.resize(to);
    runningOrder_.resize(to);
    for (std::size_t w = woken_.size(); w > 0;) {
        --to;
        if (from > 0 && runningOrder_[from - 1] > woken_[w - 1].order) {
            --from;
            running_[to] = std::move(running_[from]);
            runningOrder_[to] = runningOrder_[from];
        } else {
            --w;
            running_[to] = std::move(woken_[w].task);
            runningOrder_[to] = woken_[w].order;
        }
    }
    woken_.clear();
}

bool FrameTaskRunner::advanceWaiting(FrameTask& task, std::uint64_t order) {
    if (frameTime_ < Access::ResumeAt(task)) return true;
    return step(task, order);
}

bool FrameTaskRunner::finishStep(FrameTask& task, std::uint64_t order) noexcept {
    try {
        return after(task, Access::LastStep(task), order);
    } catch (...) {
        logFailure(std::current_exception());
    }
    return false;
}

bool FrameTaskRunner::step(FrameTask& task, std::uint64_t order) noexcept {
    try {
        return after(task, Access::Resume(task), order);
    } catch (...) {
        logFailure(std::current_exception());
    }
    return false;
}

bool FrameTaskRunner::after(FrameTask& task, FrameTask::StepKind kind, std::uint64_t order) {
    for (;;) {
        switch (kind) {
        case FrameTask::StepKind::NextFrame:
            if (Access::IsParked(task)) return park(task, order);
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
