/*
 * Gives window tests a private X server, finds the processes below a given one, and decides
 * whether the web process sandbox must be switched off. Start forks the server and reads its
 * display number from a pipe; the object it returns owns the process, and its destructor ends and
 * reaps it. The sandbox functions build on each other: the command form uses the variable form,
 * which uses the probe's cached result.
 */
#include "tests/support/display/virtual_display.h"

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

std::variant<std::unique_ptr<VirtualDisplay>, std::string> VirtualDisplay::Start(std::chrono::milliseconds limit) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::string("no pipe: ") + std::strerror(errno);
    // The write end stays open in the server (a copy without close-on-exec),
    // which writes its display number there. Everything the child needs is
    // made before the fork: a test process has threads, so only exec-safe
    // calls follow it.
    const int out = dup(fds[1]);
    const std::string fd = std::to_string(out);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid < 0) return std::string("no fork: ") + std::strerror(errno);
    if (pid == 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        // Reached only when execlp fails. The parent reads status 127 as a missing program, and
        // _exit avoids running the exit handlers of the copied test process.
        _exit(127);
    }
    ::close(out);
    ::close(null);
    ::close(fds[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (number.find('\n') == std::string::npos) {
        // The time left is worked out anew in each round, so the limit covers the whole wait and
        // not each single read.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[32];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        // The parent has closed its own copies of the write end, so a server that exits early
        // shows up here as end of file instead of using up the limit.
        if (n <= 0) break;
        number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        // A child that has already exited keeps its status despite the signal, so 127 can still be
        // told from a server that was merely too slow.
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
            return std::string("Xvfb is not installed (./dev setup installs it)");
        return std::string("Xvfb did not report a display in time");
    }
    // "99\n" becomes "99" and then the name ":99".
    number.resize(number.find('\n'));
    return std::unique_ptr<VirtualDisplay>(new VirtualDisplay(pid, ":" + number));
}

VirtualDisplay::~VirtualDisplay() {
    kill(pid_, SIGTERM);
    int status = 0;
    // Allows about two seconds, 200 waits of 10 ms, for a clean exit.
    for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10'000);
    // If the loop has already reaped the server, waitpid returns -1 here and not 0, so no signal
    // goes to a process id that may have been reused.
    if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
}

std::vector<pid_t> DescendantsNamed(pid_t parent, const std::string& name) {
    std::multimap<pid_t, std::pair<pid_t, std::string>> children;  // parent -> (pid, command)
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string dir = entry.path().filename();
        if (dir.empty() || dir.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process can end between the listing and this read; it is then left out.
        if (!std::getline(stat, line)) continue;
        // "pid (command) state ppid ...": the command may hold spaces and parentheses.
        const auto open = line.find('('), close = line.rfind(')');
        // The parent's id begins four characters after the last parenthesis: in "42 (a b) S 7" a
        // space, the state and another space come first.
        if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) continue;
        const std::string command = line.substr(open + 1, close - open - 1);
        const pid_t ppid = static_cast<pid_t>(std::atoi(line.c_str() + close + 4));
        children.emplace(ppid, std::make_pair(static_cast<pid_t>(std::stoi(dir)), command));
    }
    std::vector<pid_t> found, queue{parent};
    // Matching and non-matching children are both queued, so a match is found below processes of
    // other names too. The parent itself is not reported.
    while (!queue.empty()) {
        const pid_t at = queue.back();
        queue.pop_back();
        const auto [from, to] = children.equal_range(at);
        for (auto it = from; it != to; ++it) {
            if (it->second.second.rfind(name, 0) == 0) found.push_back(it->second.first);
            queue.push_back(it->second.first);
        }
    }
    return found;
}

}  // namespace testing_support

namespace testing_support {

std::optional<std::string> WebSandboxUnavailable() {
    // The engine's sandbox is bubblewrap with new namespaces; try the same.
    const int status = std::system("bwrap --ro-bind / / --unshare-all --die-with-parent true > /dev/null 2>&1");
    if (status == 0) return std::nullopt;
    return std::string("bubblewrap cannot make the web process sandbox here (no user namespaces?)");
}

std::optional<std::pair<std::string, std::string>> WebSandboxSwitchForTests() {
    // The static keeps the probe to one run per process, however often callers ask.
    static const std::optional<std::string> why = WebSandboxUnavailable();
    if (!why) return std::nullopt;
    static const bool said = [] {
        std::fprintf(stderr, "web process sandbox switched off for this test run: %s\n", why->c_str());
        return true;
    }();
    (void)said;
    return std::make_pair(std::string("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"), std::string("1"));
}

std::string WebSandboxSwitchForCommand() {
    const auto sandbox = WebSandboxSwitchForTests();
    // The trailing space lets callers put the result straight in front of a command.
    return sandbox ? sandbox->first + "=" + sandbox->second + " " : "";
}

}  // namespace testing_support
