// What hostile pages and pictures cost the headless shell: each case runs in
// a driver process of its own, fed an `info` line through standard input, and
// its peak resident memory (VmHWM) is read from /proc while it still runs,
// then compared with the peak of a driver that showed a plain page.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/apps/mirlo_headless/driver_process.h"
#include "tests/platform/markup/test_images.h"

extern char** environ;

namespace {

using testing_support::TestResponse;

constexpr std::size_t kMiB = std::size_t{1} << 20;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The goal for every hostile case: no more than this above a plain page's
// peak. A sanitizer's shadow of what the program touches is counted too
// (several times the pixels under the thread sanitizer), so its builds get
// a looser bound that still catches a body or a picture held whole.
constexpr std::size_t kAllowedAboveIdle = (kSanitized ? 256 : 64) * kMiB;

// A driver process reading its script from a pipe, its effects read back line by line.
class DriverChild {
public:
    DriverChild(const testing_support::ScratchDir& dir, const std::string& serverUrl) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, (dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string data = (dir / "data").string();
        std::vector<std::string> arguments = {MIRLO_HEADLESS_BINARY, "--data", data, "--server", serverUrl, "-"};
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, MIRLO_HEADLESS_BINARY, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~DriverChild() {
        closeInput();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fromChild_ >= 0) ::close(fromChild_);
    }
    DriverChild(const DriverChild&) = delete;
    DriverChild& operator=(const DriverChild&) = delete;

    bool Running() const { return pid_ > 0; }
    void Write(std::string_view lines) {
        while (!lines.empty()) {
            const ssize_t sent = ::write(toChild_, lines.data(), lines.size());
            if (sent <= 0) return;
            lines.remove_prefix(static_cast<std::size_t>(sent));
        }
    }
    // Reads effect lines until one contains `text`, for at most `limit`;
    // `keepGoing` is asked every few milliseconds and may stop the wait.
    bool ReadUntil(std::string_view text, std::chrono::milliseconds limit, const std::function<bool()>& keepGoing) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (auto end = output_.find('\n', scanned_); end != std::string::npos; end = output_.find('\n', scanned_)) {
                const std::string_view line = std::string_view(output_).substr(scanned_, end - scanned_);
                scanned_ = end + 1;
                if (line.find(text) != std::string_view::npos) return true;
            }
            if (std::chrono::steady_clock::now() >= until || !keepGoing()) return false;
            pollfd ready{fromChild_, POLLIN, 0};
            if (::poll(&ready, 1, 10) > 0) {
                char buffer[4096];
                const ssize_t got = ::read(fromChild_, buffer, sizeof buffer);
                if (got <= 0) return false;  // the driver ended
                output_.append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    // The process's peak resident memory so far; 0 once it is gone.
    std::size_t PeakResidentBytes() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;
        return 0;
    }
    // Ends the script; the driver's exit status, or nullopt when it had to be killed.
    std::optional<int> Finish() {
        closeInput();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }
    const std::string& Output() const { return output_; }

private:
    void closeInput() {
        if (toChild_ >= 0) ::close(toChild_);
        toChild_ = -1;
    }

    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string output_;
    std::size_t scanned_ = 0;
};

struct Outcome {
    std::size_t peak = 0;
    bool settled = false;
    std::string output;
};

struct InformationMemory : ::testing::Test {
    testing_support::TestHttpServer server;

    void SetUp() override {
        driver_testing::ScriptGameServer(server);
        // The server's threads write to drivers that hang up mid-body: the
        // write fails, and the signal must not end the test.
        ::signal(SIGPIPE, SIG_IGN);
    }

    std::string PageUrl(const std::string& path) const { return server.Url("/tq_mirlo/" + path); }

    // Shows `path` in the driver's information view and waits until the view
    // settled; stops (and kills the driver) early once its peak passes `stopAbove`.
    Outcome Show(const std::string& path, std::size_t stopAbove) {
        testing_support::ScratchDir dir;
        DriverChild driver(dir, server.Url("/tq_mirlo/"));
        Outcome outcome;
        if (!driver.Running()) return outcome;
        driver.Write("info " + path + "\nwait 60 info done\n");
        outcome.settled = driver.ReadUntil("info done", std::chrono::seconds(60), [&] {
            return driver.PeakResidentBytes() <= stopAbove;
        });
        outcome.peak = driver.PeakResidentBytes();
        outcome.output = driver.Output();
        if (outcome.settled) driver.Finish();
        return outcome;
    }
};

std::string Pictures(int count, const std::string& prefix) {
    std::string page = "<h1>Pictures</h1>";
    for (int i = 0; i < count; ++i) page += "<img src='" + prefix + std::to_string(i) + ".png' alt='p" + std::to_string(i) + "'>";
    return page;
}

TEST_F(InformationMemory, HostilePagesAndPicturesStayWithinABoundAboveAPlainPage) {
    server.Respond("GET", "/tq_mirlo/plain.php", TestResponse::Text(200, "<h1>Notice</h1><p>All is well.</p>"));
    const Outcome idle = Show("plain.php", std::size_t{1} << 40);
    ASSERT_TRUE(idle.settled) << idle.output;
    ASSERT_GT(idle.peak, 0u);
    const std::size_t bound = idle.peak + kAllowedAboveIdle;

    // Content-Length large enough to be endless for any test run.
    TestResponse endless = TestResponse::Faulty(TestResponse::Fault::Huge);
    endless.hugeBytes = std::size_t{1} << 40;
    TestResponse hugePage = TestResponse::Faulty(TestResponse::Fault::Huge);
    hugePage.hugeBytes = 600 * std::size_t{1000 * 1000};
    server.Respond("GET", "/tq_mirlo/huge.php", hugePage);
    server.Respond("GET", "/tq_mirlo/endless_picture.php", TestResponse::Text(200, "<img src='endless.png' alt='e'>"));
    server.Respond("GET", "/tq_mirlo/endless.png", endless);
    const std::vector<std::uint8_t> big = markup_testing::MakePng(4096, 4096);
    const std::vector<std::uint8_t> medium = markup_testing::MakePng(2048, 2048);
    server.Respond("GET", "/tq_mirlo/big_pictures.php", TestResponse::Text(200, Pictures(40, "big")));
    server.Respond("GET", "/tq_mirlo/medium_pictures.php", TestResponse::Text(200, Pictures(40, "medium")));
    for (int i = 0; i < 40; ++i) {
        server.Respond("GET", "/tq_mirlo/big" + std::to_string(i) + ".png",
                       TestResponse::Text(200, std::string(big.begin(), big.end())));
        server.Respond("GET", "/tq_mirlo/medium" + std::to_string(i) + ".png",
                       TestResponse::Text(200, std::string(medium.begin(), medium.end())));
    }

    const struct {
        const char* name;
        const char* path;
        const char* shows;  // an effect line of the settled view
    } cases[] = {
        {"a 600 MB page", "huge.php", "info failed 0 answer too large"},
        {"an endless picture body", "endless_picture.php", "placeholder"},
        {"40 pictures of 4096x4096", "big_pictures.php", "info done 41"},
        {"40 pictures of 2048x2048", "medium_pictures.php", "info done 41"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = Show(c.path, bound);
        std::printf("peak resident memory, %s: %zu MiB (plain page: %zu MiB)\n", c.name, outcome.peak / kMiB,
                    idle.peak / kMiB);
        EXPECT_TRUE(outcome.settled) << outcome.output;
        EXPECT_LE(outcome.peak, bound) << outcome.peak / kMiB << " MiB against a plain page's " << idle.peak / kMiB;
        EXPECT_NE(outcome.output.find(c.shows), std::string::npos) << outcome.output;
    }
}

}  // namespace
