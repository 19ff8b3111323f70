/*
 * Steps a task and its nested tasks by hand, so that an exception from one of them becomes a
 * stored value instead of ending the task that yielded it.
 */
#include "framework/auth/router/detail/catching_task.h"

#include <string>
#include <utility>
#include <vector>

namespace VelderFramework::detail::auth {

platform::FrameTask RunCatching(std::function<platform::FrameTask()> make, std::shared_ptr<std::exception_ptr> failure) {
    using Kind = platform::FrameTask::StepKind;
    // The innermost task last; a finished one hands back to its parent at once.
    std::vector<platform::FrameTask> chain;
    try {
        chain.push_back(make());
    } catch (...) {
        *failure = std::current_exception();
        co_return;
    }
    while (!chain.empty()) {
        platform::FrameTask::Step step;
        try {
            step = chain.back().Advance();
        } catch (...) {
            *failure = std::current_exception();
            // Returning drops the whole chain: the parents of the task that threw are not resumed.
            co_return;
        }
        if (step.kind == Kind::Finished) {
            chain.pop_back();
        } else if (step.kind == Kind::Nested) {
            chain.push_back(std::move(step.nested));
        } else if (step.kind == Kind::Wait) {
            co_yield platform::WaitSeconds{step.waitSeconds};
        } else {
            co_yield platform::NextFrame{};
        }
    }
}

// failure must hold an exception, since rethrowing a null pointer is undefined. An exception not
// derived from std::exception has no text to read, hence the fixed answer.
std::string Describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace VelderFramework::detail::auth
