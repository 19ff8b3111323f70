#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "platform/tasks/frame_task.h"

namespace VelderFramework::detail::auth {

// Runs the task that `make` returns (called at this task's first step) to its
// end, one step per frame, as the runner would: its nested tasks take their
// first step at once, its waits are passed on. An exception out of `make` or
// ending any step is stored in `failure` and ends only this task, so the
// caller that yielded it goes on and can report it; the runner itself would
// end the caller's whole chain and leave its state behind.
platform::FrameTask RunCatching(std::function<platform::FrameTask()> make, std::shared_ptr<std::exception_ptr> failure);

// The text of a caught exception, for a failure reason.
std::string Describe(const std::exception_ptr& failure);

}  // namespace VelderFramework::detail::auth
