#pragma once

#include <cstddef>
#include <exception>
#include <memory>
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
// at construction. An exception escaping a step is logged and ends that task
// (with its nested chain) only. Main thread only.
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
    // What only waiting or nesting tasks need, kept out of line.
    struct Extra {
        Ticks resumeAt = 0;              // 0: not waiting
        std::vector<FrameTask> parents;  // outer tasks waiting for the nested one, outermost first
    };
    // Kept small: most tasks never wait or nest, and the frame loop walks these.
    struct Entry {
        FrameTask task;  // the innermost task: the one to advance
        std::unique_ptr<Extra> extra;
        bool Waiting() const { return extra && extra->resumeAt != 0; }
    };

    // Steps the entry until it yields a frame or a wait; false when it ended.
    bool step(Entry& entry);
    // Goes on from a step that ended with `kind` (may throw from nested steps).
    bool after(Entry& entry, FrameTask::StepKind kind);
    static void logFailure(const std::exception_ptr& failure);

    const Clock* clock_;
    std::vector<Entry> running_;
    std::vector<Entry> started_;  // started since the last BeginFrame
    bool advancing_ = false;
};

}  // namespace platform
