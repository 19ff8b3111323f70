#pragma once

namespace testing_support {

// Counts live instances, so tests can tell a coroutine frame (and what it
// holds) was destroyed exactly once.
class LifetimeCounter {
public:
    explicit LifetimeCounter(int& live) : live_(&live) { ++*live_; }
    LifetimeCounter(const LifetimeCounter& other) : live_(other.live_) { ++*live_; }
    LifetimeCounter& operator=(const LifetimeCounter&) = delete;
    ~LifetimeCounter() { --*live_; }

private:
    int* live_;
};

}  // namespace testing_support
