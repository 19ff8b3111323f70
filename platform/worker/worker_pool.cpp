/*
 * Runs posted jobs on a fixed set of threads that share one queue. Post appends under the mutex
 * and wakes a thread; run takes the front job and executes it with the mutex released, so other
 * threads can post and take jobs meanwhile.
 */
#include "platform/worker/worker_pool.h"

#include <exception>
#include <string>

#include "platform/log/log.h"

namespace platform {

WorkerPool::WorkerPool(std::size_t threads) {
    if (threads == 0) threads = 1;
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void WorkerPool::Post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void WorkerPool::WaitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && busy_ == 0; });
}

void WorkerPool::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // The queue is tested rather than stopping_, so jobs queued before destruction still
            // run.
            if (jobs_.empty()) return;  // stopping, and nothing left to run
            job = std::move(jobs_.front());
            jobs_.pop_front();
            // Counted under the same lock as the pop; otherwise WaitIdle could see an empty queue
            // and return before this job ran.
            ++busy_;
        }
        // An exception leaving the thread function would end the process through std::terminate.
        try {
            job();
        } catch (const std::exception& e) {
            Log::Error(std::string("worker job failed: ") + e.what());
        } catch (...) {
            Log::Error("worker job failed: unknown error");
        }
        {
            std::lock_guard lock(mutex_);
            --busy_;
            if (jobs_.empty() && busy_ == 0) idle_.notify_all();
        }
    }
}

}  // namespace platform
