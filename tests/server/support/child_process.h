#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace server_testing {

// A program the test runs, its output into a log file. As root it may run as
// another (unprivileged) user. It dies with the test process should that die
// first, so nothing outlives a crashed test.
class ChildProcess {
public:
    struct Options {
        std::filesystem::path log;
        std::optional<uid_t> uid;
        std::optional<gid_t> gid;
        // Sent on the test process's death (and by Stop before SIGKILL).
        int stopSignal = SIGTERM;
    };

    ChildProcess(const std::vector<std::string>& argv, Options options);
    // Stops the program when it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    bool Running();
    // Waits at most `limit` for the program to end; its exit code, or absent.
    std::optional<int> Wait(std::chrono::milliseconds limit);
    // The stop signal, a bounded wait, then SIGKILL.
    void Stop(std::chrono::milliseconds grace = std::chrono::seconds(10));
    void Kill();

private:
    pid_t pid_ = -1;
    int stopSignal_;
    std::optional<int> status_;
};

// Runs a program to its end (bounded); throws with its log when it fails.
void RunToEnd(const std::vector<std::string>& argv, ChildProcess::Options options, std::chrono::seconds limit);

// A free port on 127.0.0.1 at the time of asking.
std::uint16_t FreeLoopbackPort();

}  // namespace server_testing
