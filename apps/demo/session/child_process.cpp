/*
 * Runs a program through posix_spawn and keeps its pid, pipe ends and exit status in one move-only
 * object. Start connects the child's standard streams and keeps this process's ends; ReadLine then
 * cuts the output into lines by way of a buffer, and WaitForExit polls for the status. Once
 * exitStatus_ is set the child has been reaped and its pid may belong to another process, so Kill,
 * Terminate and release check it before they send a signal. RunToEnd joins these steps for
 * programs that need no input.
 */
#include "apps/demo/session/child_process.h"

#include "apps/stopping/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

namespace mirlo_demo {

namespace {

// Both ends close on exec: only the end handed to the child (by dup2) survives
// into it, so no child holds another child's pipe open.
bool MakePipe(int (&ends)[2]) { return pipe2(ends, O_CLOEXEC) == 0; }

void CloseIfOpen(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// An inherited entry is dropped when `extra` sets the same key, so the child doesn't get two: with
// FOO=1 inherited and FOO=2 in `extra`, it sees only FOO=2.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> out;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        const auto eq = text.find('=');
        if (eq != std::string::npos && extra.count(text.substr(0, eq))) continue;
        out.push_back(text);
    }
    for (const auto& [key, value] : extra) out.push_back(key + "=" + value);
    return out;
}

// The pointers lead into `texts`, which must stay alive and unchanged while they are used; the
// closing null marks the end of the array.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 128 + 9 = 137.
int StatusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

}  // namespace

std::optional<ChildProcess> ChildProcess::Start(const Launch& launch) {
    // A child that stops reading must show up as a failed write, not end this process.
    signal(SIGPIPE, SIG_IGN);

    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (launch.input == Input::Pipe && !MakePipe(in)) return std::nullopt;
    if (launch.outputFile.empty() && !MakePipe(out)) {
        CloseIfOpen(in[0]);
        CloseIfOpen(in[1]);
        return std::nullopt;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (launch.input == Input::Pipe) {
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (launch.outputFile.empty()) {
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, launch.outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    }
    if (launch.errorsTo == ErrorsTo::Output) {
        // File actions run in the order they were added, so descriptor 1 already leads to the pipe
        // or file. Added before that step, this one would give the child this process's own
        // standard output for its errors.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, launch.errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    }

    std::vector<std::string> argvTexts = {launch.program.string()};
    argvTexts.insert(argvTexts.end(), launch.arguments.begin(), launch.arguments.end());
    auto envTexts = ChildEnvironment(launch.environment);
    auto argv = Pointers(argvTexts);
    auto envp = Pointers(envTexts);

    // The child starts as any program does, not with this process's stop signals blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    mirlo_apps::StopSignals::PrepareChild(attributes);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the program has to be given as a path.
    const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies by now. If out[1] stayed open here, reading out[0] would not
    // come to an end even after the child had exited.
    CloseIfOpen(in[0]);
    CloseIfOpen(out[1]);
    if (error != 0) {
        CloseIfOpen(in[1]);
        CloseIfOpen(out[0]);
        return std::nullopt;
    }

    ChildProcess child;
    child.pid_ = pid;
    child.input_ = in[1];
    child.output_ = out[0];
    // With the output going to a file there is no pipe, and ReadLine must answer absent at once
    // instead of polling descriptor -1.
    child.outputEnded_ = child.output_ < 0;
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far is killed and reaped before its pid is overwritten. The exchanges
        // below leave -1 in `other`, so its destructor neither closes the pipes nor kills the
        // child that moved.
        release();
        pid_ = std::exchange(other.pid_, -1);
        input_ = std::exchange(other.input_, -1);
        output_ = std::exchange(other.output_, -1);
        buffered_ = std::move(other.buffered_);
        outputEnded_ = other.outputEnded_;
        exitStatus_ = other.exitStatus_;
    }
    return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::Kill() {
    if (pid_ <= 0 || exitStatus_) return;
    kill(pid_, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this waits without a deadline.
    WaitForExit(Clock::time_point::max());
}

void ChildProcess::release() {
    CloseIfOpen(input_);
    CloseIfOpen(output_);
    if (pid_ > 0 && !exitStatus_) {
        kill(pid_, SIGKILL);
        int raw = 0;
        while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
}

bool ChildProcess::WriteLine(const std::string& line) {
    if (input_ < 0) return false;
    const std::string text = line + "\n";
    std::size_t written = 0;
    while (written < text.size()) {
        // A pipe may take only part of the text, so `written` says where the next write goes on.
        // Since Start ignores SIGPIPE, a child that closed its input shows up as an error here.
        const ssize_t n = write(input_, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

void ChildProcess::CloseInput() { CloseIfOpen(input_); }

std::optional<std::string> ChildProcess::ReadLine(Clock::time_point deadline) {
    while (true) {
        // Buffered lines are served first, even after the deadline. If a read brings "ab\ncd",
        // this call returns "ab" and "cd" waits in the buffer for its line break or the end of the
        // output.
        const auto end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        if (outputEnded_) {
            if (buffered_.empty()) return std::nullopt;
            return std::exchange(buffered_, {});
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Less than a whole millisecond counts as passed. An unfinished line stays in buffered_
        // for the next call.
        if (left <= 0) return std::nullopt;
        pollfd ready{output_, POLLIN, 0};
        // The cap of one second keeps the wait within an int however far off the deadline is; the
        // loop then works out the time left again.
        const int polled = poll(&ready, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (polled < 0 && errno != EINTR) outputEnded_ = true;
        if (polled <= 0) continue;
        char chunk[4096];
        const ssize_t n = read(output_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            outputEnded_ = true;
            continue;
        }
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
}

void ChildProcess::Terminate() {
    if (pid_ > 0 && !exitStatus_) kill(pid_, SIGTERM);
}

ChildProcess::Finished ChildProcess::RunToEnd(Launch launch, std::chrono::milliseconds limit) {
    launch.input = Input::Nothing;
    launch.outputFile.clear();
    Finished finished;
    auto process = Start(launch);
    if (!process) return finished;
    // One deadline covers both reading and waiting. If it passes, the status stays -1 and the
    // destructor of `process` kills the child.
    const auto deadline = Clock::now() + limit;
    while (auto line = process->ReadLine(deadline)) finished.output += *line + "\n";
    finished.status = process->WaitForExit(deadline).value_or(-1);
    return finished;
}

std::optional<int> ChildProcess::WaitForExit(Clock::time_point deadline) {
    // A reaped child can't be waited for again, so later calls answer with the stored status.
    if (exitStatus_ || pid_ <= 0) return exitStatus_;
    while (true) {
        int raw = 0;
        const pid_t done = waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            exitStatus_ = StatusOf(raw);
            return exitStatus_;
        }
        if (done < 0 && errno != EINTR) return std::nullopt;
        // Tested only after waitpid, so a deadline already in the past still gets one look at the
        // child.
        if (Clock::now() >= deadline) return std::nullopt;
        // Polled: a child's exit wakes nothing here, and the wait is short and bounded.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace mirlo_demo
