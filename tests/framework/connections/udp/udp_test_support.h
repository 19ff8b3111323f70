#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/log.h"

namespace udp_testing {

// An upper bound for a real socket completion on loopback, never reached when
// things work.
inline constexpr std::chrono::seconds kGenerous{10};

inline std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }
inline std::string Text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Collects what arrives on other threads and lets the test wait for it.
class Inbox {
public:
    void Put(std::string item) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
        }
        changed_.notify_all();
    }
    bool WaitForCount(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kGenerous, [&] { return items_.size() >= count; });
    }
    std::vector<std::string> Items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> items_;
};

// Records log lines and lets the test wait for one written on another thread.
class LogWaiter {
public:
    LogWaiter()
        : sinkId_(platform::Log::AddSink([this](platform::LogLevel level, std::string_view line) {
              lines_.Put(std::string(platform::ToString(level)) + " " + std::string(line));
          })) {}
    ~LogWaiter() { platform::Log::RemoveSink(sinkId_); }
    LogWaiter(const LogWaiter&) = delete;
    LogWaiter& operator=(const LogWaiter&) = delete;

    bool WaitForLines(std::size_t count) { return lines_.WaitForCount(count); }
    // Each line as "<level> <text>".
    std::vector<std::string> Lines() const { return lines_.Items(); }

private:
    Inbox lines_;
    int sinkId_;
};

}  // namespace udp_testing
