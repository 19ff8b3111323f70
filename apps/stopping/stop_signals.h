#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <mutex>
#include <thread>
#include <vector>

namespace mirlo_apps {

// SIGINT and SIGTERM as a request to stop that a program's loop looks at,
// with a promise behind it: the program is gone within a second.
//
// Make one first thing in main, before any thread starts: it blocks both
// signals in the calling thread (so every thread started later inherits the
// block) and waits for them on a watcher thread of its own. They are waited
// for even where the program was started with them ignored, as a background
// job of a shell is. On a signal the watcher sets Requested() and calls the
// notice; a loop that sees the request unwinds as it would at its end, and
// main returns ExitStatus(); a main thread that waits for standard input
// reads it through InterruptibleInput, which the notice ends. When the
// program has not ended after the grace (its main thread blocked in a call
// that nothing wakes), the watcher stops the
// program's children (SIGTERM, then SIGKILL), removes the temporary paths it
// was given and ends the process with ExitStatus() itself.
//
// Children started while the signals are blocked inherit the block: start
// them through PrepareChild (posix_spawn), so that they stop on the signals
// as any program does.
class StopSignals {
public:
    // Whether a stop signal that the kernel hands to a thread blocking
    // nothing (libraries of a window start such threads, and some would
    // catch the signal for events of their own) is passed on to the watcher.
    enum class Threads { OursOnly, AlsoLibraries };

    explicit StopSignals(std::chrono::milliseconds grace = std::chrono::milliseconds(700),
                         Threads threads = Threads::OursOnly);
    explicit StopSignals(Threads threads) : StopSignals(std::chrono::milliseconds(700), threads) {}
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    ~StopSignals();

    bool Requested() const noexcept { return signal_.load(std::memory_order_acquire) != 0; }
    // 128 + the signal's number (130 for SIGINT, 143 for SIGTERM); 0 before one came.
    int ExitStatus() const noexcept;

    // Called once on the watcher thread when the signal arrives: wake the
    // main loop, pass the stop on to children. Set before anything can signal.
    void SetNotice(std::function<void()> notice);

    // Removed by the watcher when it has to end the process itself; the
    // program removes them itself on the way out as usual.
    void AddTemporaryPath(std::filesystem::path path);
    void RemoveTemporaryPath(const std::filesystem::path& path);

    // Every child of this process (each thread's, as /proc lists them).
    static std::set<pid_t> Children();

    // Sends SIGTERM to every child of this process, waits up to `limit` for
    // them to end and kills those still there.
    static void StopChildren(std::chrono::milliseconds limit);

    // Makes a spawned child start with no signal blocked and SIGINT, SIGTERM
    // and SIGPIPE at their default action.
    static void PrepareChild(posix_spawnattr_t& attributes);

private:
    void watch();
    void endOverdue();

    std::chrono::milliseconds grace_;
    bool forwarding_ = false;
    std::atomic<int> signal_{0};
    std::atomic<bool> quitting_{false};
    std::mutex mutex_;
    std::function<void()> notice_;
    std::vector<std::filesystem::path> temporary_;
    std::thread watcher_;
};

}  // namespace mirlo_apps
