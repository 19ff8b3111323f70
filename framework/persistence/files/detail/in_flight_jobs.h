#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace VelderFramework::detail::files {

// Counts the worker jobs of one store that have been posted and have not yet
// finished, so that the store's end can wait for them: a finished job has
// committed its completion (or called back) and touches the store's updater
// no more. Shared with the jobs, which may still be unwinding when the wait ends.
class InFlightJobs {
public:
    void Enter();
    void Leave();
    // Blocks until every job that entered has left.
    void WaitNone();

private:
    std::mutex mutex_;
    std::condition_variable none_;
    std::size_t count_ = 0;
};

}  // namespace VelderFramework::detail::files
