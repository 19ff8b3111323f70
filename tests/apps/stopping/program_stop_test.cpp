// Each program, started as a background job of a shell starts it (SIGINT
// ignored), gets SIGINT or SIGTERM mid-run: it ends within about a second
// with 128 + the signal, no process it started is left, and its temporary
// folder is gone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/display/virtual_display.h"
#include "apps/stopping/stop_signals.h"
#include "tests/support/scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// This process's children (orphans of a stopped program land here: the test is their subreaper).
std::set<pid_t> Children() { return mirlo_apps::StopSignals::Children(); }

// A program started with SIGINT ignored, as a background job is, with its
// standard output on a pipe and standard input on another (held open, so a
// program reading it blocks).
class Program {
public:
    Program(std::vector<std::string> argv, const std::filesystem::path& tmp) {
        int out[2];
        int in[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return;
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        const std::string tmpdir = "TMPDIR=" + tmp.string();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            signal(SIGINT, SIG_IGN);
            putenv(const_cast<char*>(tmpdir.c_str()));
            execv(args[0], args.data());
            _exit(127);
        }
        close(out[1]);
        close(in[0]);
        output_ = out[0];
        input_ = in[1];
    }
    ~Program() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) close(output_);
        if (input_ >= 0) close(input_);
    }

    // Reads output until `text` appeared (true) or `limit` passed.
    bool AwaitOutput(const std::string& text, std::chrono::seconds limit) {
        const auto end = Clock::now() + limit;
        while (seen_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return false;
            pollfd ready{output_, POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[4096];
            const ssize_t n = read(output_, chunk, sizeof chunk);
            if (n <= 0) return false;
            seen_.append(chunk, static_cast<std::size_t>(n));
            if (seen_.find(text) != std::string::npos) return true;
        }
        return true;
    }

    // The exit status (128 + signal for one that killed it), or absent when it
    // did not end within `limit`.
    std::optional<int> AwaitExit(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            int raw = 0;
            if (waitpid(pid_, &raw, WNOHANG) == pid_) {
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                return status_;
            }
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

    // Waits until its main thread waits for standard input (the kernel's view
    // of the thread's system call: read, number 0, of fd 0; or poll, number 7).
    bool AwaitBlockedOnInput(std::chrono::seconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            std::ifstream call("/proc/" + std::to_string(pid_) + "/syscall");
            std::string number;
            std::string fd;
            // read(0, ...), or the poll of a reader that a stop can end (the main
            // thread polls nothing else while it waits for a line).
            if (call >> number >> fd && ((number == "0" && fd == "0x0") || number == "7")) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    void Write(const std::string& text) {
        [[maybe_unused]] const ssize_t n = write(input_, text.data(), text.size());
    }

    pid_t Pid() const { return pid_; }
    const std::string& Seen() const { return seen_; }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    int input_ = -1;
    std::string seen_;
    std::optional<int> status_;
};

struct Case {
    const char* name;
    // "{SCRATCH}" stands for the test's scratch folder.
    std::vector<std::string> argv;
    // Written to its standard input at the start (which stays open after).
    const char* input;
    // Output that shows the program is mid-run.
    const char* running;
    int signal;
    // Signalled only once its main thread is blocked reading standard input.
    bool blockedOnInput = false;
    // Runs in a window, on a virtual display of the test's own.
    bool window = false;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ProgramStopTest : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    testing_support::ScratchDir scratch_;
};

TEST_P(ProgramStopTest, EndsWithinASecondWithItsChildrenAndTemporaryFolders) {
    const auto& c = GetParam();
    const auto tmp = scratch_ / "tmp";
    std::filesystem::create_directories(tmp);
    {
        std::ofstream(scratch_ / "wait.script") << "frames 2\nwait 60 a line that never comes\n";
    }
    std::vector<std::string> argv;
    for (std::string arg : c.argv) {
        if (const auto at = arg.find("{SCRATCH}"); at != std::string::npos) arg.replace(at, 9, scratch_.Path().string());
        argv.push_back(arg);
    }
    std::unique_ptr<testing_support::VirtualDisplay> display;
    if (c.window) {
        auto started = testing_support::VirtualDisplay::Start();
        if (auto* why = std::get_if<std::string>(&started)) GTEST_FAIL() << "no virtual display: " << *why;
        display = std::move(std::get<std::unique_ptr<testing_support::VirtualDisplay>>(started));
        // Inherited by the program; sound through a driver that needs no device but starts all the same.
        setenv("DISPLAY", display->Name().c_str(), 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
    }
    const std::set<pid_t> before = Children();
    {
        Program program(argv, tmp);
        ASSERT_GT(program.Pid(), 0);
        program.Write(c.input);
        ASSERT_TRUE(program.AwaitOutput(c.running, 60s)) << program.Seen();
        if (c.blockedOnInput) {
            ASSERT_TRUE(program.AwaitBlockedOnInput(10s));
        }
        const auto sent = Clock::now();
        kill(program.Pid(), c.signal);
        const auto status = program.AwaitExit(3s);
        ASSERT_TRUE(status) << "still running 3 s after the signal";
        EXPECT_EQ(*status, 128 + c.signal);
        EXPECT_LT(Clock::now() - sent, 1500ms) << "took longer than about a second";
    }
    // Whatever it started is gone too (ended, or left to this test and reaped here).
    const auto end = Clock::now() + 2s;
    std::set<pid_t> left;
    do {
        left.clear();
        for (const pid_t child : Children())
            if (!before.count(child) && waitpid(child, nullptr, WNOHANG) != child) left.insert(child);
        if (left.empty()) break;
        std::this_thread::sleep_for(10ms);
    } while (Clock::now() < end);
    EXPECT_TRUE(left.empty()) << left.size() << " processes it started are still running";
    for (const pid_t child : left) kill(child, SIGKILL);
    std::vector<std::string> remains;
    for (const auto& entry : std::filesystem::directory_iterator(tmp)) remains.push_back(entry.path().filename());
    EXPECT_THAT(remains, testing::IsEmpty()) << "its temporary folders are removed";
}

const std::string kHeadless = MIRLO_HEADLESS_BINARY;
const std::string kDemo = MIRLO_DEMO_BINARY;
const std::string kServer = MIRLO_DEMO_SERVER_BINARY;
const std::string kDesktop = MIRLO_DESKTOP_BINARY;
// No game server there: the window shows its error page and runs on.
const std::string kNoServer = "http://127.0.0.1:9/tq_mirlo/";

INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramStopTest,
    ::testing::Values(
        // A script read from standard input, which stays open: the shell blocks reading it.
        Case{"HeadlessReadingInput_SIGINT", {kHeadless, "-"}, "frames 2\n", "scene Top", SIGINT, true},
        Case{"HeadlessReadingInput_SIGTERM", {kHeadless, "-"}, "frames 2\n", "scene Top", SIGTERM, true},
        // A script file whose wait runs frames until its limit.
        Case{"HeadlessWaiting_SIGINT", {kHeadless, "{SCRATCH}/wait.script"}, "", "scene Top", SIGINT},
        Case{"HeadlessWaiting_SIGTERM", {kHeadless, "{SCRATCH}/wait.script"}, "", "scene Top", SIGTERM},
        Case{"Server_SIGINT", {kServer, "serve", "--data-dir", "{SCRATCH}/data"}, "", "serving http", SIGINT},
        Case{"Server_SIGTERM", {kServer, "serve", "--data-dir", "{SCRATCH}/data"}, "", "serving http", SIGTERM},
        // Mid-story: the game server and the shell are running as its children.
        Case{"Demo_SIGINT", {kDemo, "--no-purchase"}, "", "A fresh device starts the shell", SIGINT},
        Case{"Demo_SIGTERM", {kDemo, "--no-purchase"}, "", "A fresh device starts the shell", SIGTERM},
        // The window's libraries start threads of their own, some with no signal blocked.
        Case{"Desktop_SIGINT", {kDesktop, "--server", kNoServer, "-"}, "frames 2\n", "scene Top", SIGINT, false, true},
        Case{"Desktop_SIGTERM", {kDesktop, "--server", kNoServer, "-"}, "frames 2\n", "scene Top", SIGTERM, false, true}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
