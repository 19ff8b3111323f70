#include "apps/stopping/stop_signals.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

namespace mirlo_apps {

namespace {

sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}


// True once the child has ended (a zombie waiting for its parent counts).
bool Exited(pid_t pid) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
    return info.si_pid == pid;
}

// The watcher thread, for the forwarding handler below. One StopSignals per
// process (made first in main); a handler can reach nothing else.
pthread_t g_watcher;
volatile sig_atomic_t g_watcherReady = 0;

// Libraries may start threads with no signal blocked (and some catch SIGINT
// and SIGTERM for events of their own unless a handler is already there): a
// stop signal the kernel hands to such a thread comes here and is passed to
// the watcher, where it is blocked and so waits for its sigtimedwait.
void ForwardToWatcher(int signal) {
    const int saved = errno;
    if (g_watcherReady) pthread_kill(g_watcher, signal);
    errno = saved;
}

void WriteError(const char* text) {
    const std::size_t size = std::strlen(text);
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text, size);
}

}  // namespace

StopSignals::StopSignals(std::chrono::milliseconds grace, Threads threads)
    : grace_(grace), forwarding_(threads == Threads::AlsoLibraries) {
    const sigset_t set = StopSet();
    if (!forwarding_) {
        // A signal ignored since exec (a background job's SIGINT) is let through
        // again; a blocked signal is kept pending for sigwait in any case.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        watcher_ = std::thread([this] { watch(); });
        return;
    }
    // Blocked first, then handled: a signal ignored since exec is let through
    // again too, and one that comes before the watcher runs stays pending for
    // its sigtimedwait (there is no other thread yet).
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    struct sigaction forward {};
    forward.sa_handler = ForwardToWatcher;
    sigemptyset(&forward.sa_mask);
    forward.sa_flags = SA_RESTART;
    sigaction(SIGINT, &forward, nullptr);
    sigaction(SIGTERM, &forward, nullptr);
    watcher_ = std::thread([this] { watch(); });
    g_watcher = watcher_.native_handle();
    g_watcherReady = 1;
}

StopSignals::~StopSignals() {
    if (forwarding_) {
        // No forwarding to a watcher that is gone: a late signal ends the program as by default.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        g_watcherReady = 0;
    }
    quitting_.store(true, std::memory_order_release);
    watcher_.join();
}

int StopSignals::ExitStatus() const noexcept {
    const int received = signal_.load(std::memory_order_acquire);
    return received == 0 ? 0 : 128 + received;
}

void StopSignals::SetNotice(std::function<void()> notice) {
    const std::lock_guard lock(mutex_);
    notice_ = std::move(notice);
}

void StopSignals::AddTemporaryPath(std::filesystem::path path) {
    const std::lock_guard lock(mutex_);
    temporary_.push_back(std::move(path));
}

void StopSignals::RemoveTemporaryPath(const std::filesystem::path& path) {
    const std::lock_guard lock(mutex_);
    std::erase(temporary_, path);
}

void StopSignals::PrepareChild(posix_spawnattr_t& attributes) {
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults = StopSet();
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = 0;
    posix_spawnattr_getflags(&attributes, &flags);
    posix_spawnattr_setflags(&attributes, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}

void StopSignals::watch() {
    const sigset_t set = StopSet();
    // Short waits, so the destructor's request to quit is seen soon.
    const timespec tick{0, 100'000'000};
    std::chrono::steady_clock::time_point deadline{};
    while (!quitting_.load(std::memory_order_acquire)) {
        const int received = sigtimedwait(&set, nullptr, &tick);
        if (received > 0) {
            if (signal_.load(std::memory_order_acquire) != 0) return endOverdue();  // a second signal: now
            signal_.store(received, std::memory_order_release);
            deadline = std::chrono::steady_clock::now() + grace_;
            std::function<void()> notice;
            {
                const std::lock_guard lock(mutex_);
                notice = notice_;
            }
            if (notice) notice();
        }
        if (signal_.load(std::memory_order_acquire) != 0 && std::chrono::steady_clock::now() >= deadline) {
            return endOverdue();
        }
    }
}

std::set<pid_t> StopSignals::Children() {
    std::set<pid_t> children;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream list(task.path() / "children");
        pid_t pid = 0;
        while (list >> pid) children.insert(pid);
    }
    return children;
}

void StopSignals::StopChildren(std::chrono::milliseconds limit) {
    auto children = Children();
    for (const pid_t child : children) kill(child, SIGTERM);
    // Only looked at, never reaped: the program's own wait for a child must still find it.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!children.empty() && std::chrono::steady_clock::now() < end) {
        std::erase_if(children, Exited);
        if (!children.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (const pid_t child : children) kill(child, SIGKILL);
}

void StopSignals::endOverdue() {
    StopChildren(std::chrono::milliseconds(250));
    {
        const std::lock_guard lock(mutex_);
        for (const auto& path : temporary_) {
            // The main thread may be removing the same folder as it unwinds: a
            // removal that lost an entry to it stops early, so it goes again.
            std::error_code ec;
            for (int attempt = 0; attempt < 5 && std::filesystem::exists(path, ec); ++attempt)
                std::filesystem::remove_all(path, ec);
        }
    }
    WriteError("stopped by a signal\n");
    _exit(ExitStatus() == 0 ? 1 : ExitStatus());
}

}  // namespace mirlo_apps
