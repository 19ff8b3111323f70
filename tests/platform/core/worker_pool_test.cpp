/*
 * Posts jobs to a worker pool and reads their effects only after WaitIdle, which must not return
 * while a job is queued or running.
 */
#include "platform/worker/worker_pool.h"

#include <atomic>

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

namespace {

TEST(WorkerPool, RunsEveryJobAndWaitsForIdle) {
    platform::WorkerPool pool(3);
    std::atomic<int> count{0};
    for (int i = 0; i < 1000; ++i) pool.Post([&] { count.fetch_add(1); });
    pool.WaitIdle();
    EXPECT_EQ(count.load(), 1000);
}

TEST(WorkerPool, AFailingJobIsLoggedAndTheNextStillRuns) {
    testing_support::LogCapture log;
    platform::WorkerPool pool(1);
    std::atomic<bool> ran{false};
    // With a single thread, the second job runs only if that thread outlives the exception.
    pool.Post([] { throw std::runtime_error("disk on fire"); });
    pool.Post([&] { ran = true; });
    pool.WaitIdle();
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(log.Contains("worker job failed: disk on fire"));
}

}  // namespace
