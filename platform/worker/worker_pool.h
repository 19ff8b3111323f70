#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform_export.h"

namespace platform {

// A small fixed pool of worker threads for blocking work (file deletes, socket
// completions). Jobs run in submission order per worker and may finish in any
// order. Destruction runs the jobs already queued, then joins.
class VELDER_PLATFORM_EXPORT WorkerPool {
public:
    explicit WorkerPool(std::size_t threads = 2);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void Post(std::function<void()> job);

    // Blocks until every job posted before the call has finished (tests and shutdown).
    void WaitIdle();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    std::size_t busy_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace platform
