#pragma once

#include <cstddef>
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
    struct Entry {
        FrameTask task;                 // the innermost task: the one to advance
        std::vector<FrameTask> parents; // outer tasks waiting for it, outermost first
        Ticks resumeAt = 0;             // 0: not waiting
    };

    // Steps the entry until it yields a frame or a wait; false when it ended.
    bool step(Entry& entry);

    const Clock* clock_;
    std::vector<Entry> running_;
    std::vector<Entry> started_;  // started since the last BeginFrame
    bool advancing_ = false;
};

}  // namespace platform
