/*
 * Keeps a count under a mutex and wakes the waiters when it drops to zero; each Leave needs an
 * earlier Enter.
 */
#include "framework/persistence/files/detail/in_flight_jobs.h"

namespace VelderFramework::detail::files {

void InFlightJobs::Enter() {
    std::lock_guard lock(mutex_);
    ++count_;
}

void InFlightJobs::Leave() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) none_.notify_all();
}

void InFlightJobs::WaitNone() {
    std::unique_lock lock(mutex_);
    none_.wait(lock, [this] { return count_ == 0; });
}

}  // namespace VelderFramework::detail::files
