/*
 * Runs the shell as a child process, sends it commands one per line and collects the lines it
 * prints. All output passes through readLine, which adds it to lines_ and then tells the listener.
 * WaitFor searches that list from matched_ on, so it also finds a line that came in while RunUntil
 * or Settle was reading. Finish and Kill end the session and read the remaining output within
 * their limit, so Output still has it afterwards.
 */
#include "apps/demo/session/driver_session.h"

#include <csignal>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace mirlo_demo {

namespace {

using Clock = ChildProcess::Clock;

// Stream formatting leaves out trailing zeros: 30.0 becomes "30" and 2.5 stays "2.5".
std::string Seconds(double seconds) {
    std::ostringstream text;
    text << seconds;
    return text.str();
}

}  // namespace

std::variant<DriverSession, std::string> DriverSession::Start(Options options) {
    std::error_code ec;
    std::filesystem::create_directories(options.dataDirectory, ec);
    if (ec) return "cannot make the shell's data directory " + options.dataDirectory.string() + ": " + ec.message();

    ChildProcess::Launch launch;
    launch.program = options.program;
    launch.arguments = {"--server", options.serverUrl, "--data", options.dataDirectory.string(), "--fps",
                      Seconds(options.fps)};
    if (!options.sceneFile.empty()) {
        launch.arguments.push_back("--scene");
        launch.arguments.push_back(options.sceneFile.string());
    }
    if (options.backendUrl) {
        launch.arguments.push_back("--backend");
        launch.arguments.push_back(*options.backendUrl);
    }
    launch.arguments.insert(launch.arguments.end(), options.extraArguments.begin(), options.extraArguments.end());
    launch.arguments.push_back("-");
    launch.environment = options.environment;
    launch.input = ChildProcess::Input::Pipe;
    // Errors go to a file of their own, so they can't mix with the lines that WaitFor matches.
    launch.errorsTo = ChildProcess::ErrorsTo::File;
    launch.errorFile = options.errorFile;
    auto process = ChildProcess::Start(launch);
    if (!process) return "cannot start " + options.program.string();
    return DriverSession(std::move(options), std::move(*process));
}

DriverSession::DriverSession(Options options, ChildProcess process)
    : options_(std::move(options)), process_(std::move(process)) {}

bool DriverSession::Send(const std::string& line) { return process_ && process_->WriteLine(line); }

std::optional<std::string> DriverSession::readLine(Clock::time_point deadline) {
    if (!process_) return std::nullopt;
    auto line = process_->ReadLine(deadline);
    if (!line) return std::nullopt;
    lines_.push_back(*line);
    if (listener_) listener_(lines_.back());
    return line;
}

std::optional<std::string> DriverSession::WaitFor(const std::string& text, double seconds) {
    // WaitFor("ready", 2.5) sends "wait 2.5 ready", takes the line "timeout ready" as failure and
    // itself gives up after 2.5 + 10 = 12.5 seconds.
    if (!Send("wait " + Seconds(seconds) + " " + text)) return std::nullopt;
    const std::string timedOut = "timeout " + text;
    // The driver ends its wait on its own clock; the margin only guards
    // against a driver that hangs.
    const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000) + 10'000);
    std::size_t next = matched_;
    while (true) {
        while (next < lines_.size()) {
            const std::string& line = lines_[next++];
            // This test must come before the search below, because the timeout line contains the
            // awaited text itself.
            if (line == timedOut) return std::nullopt;
            if (line.find(text) != std::string::npos) {
                // The next wait starts behind this line, so two waits for the same text need two
                // such lines; lines passed over on the way are not searched again.
                matched_ = next;
                return line;
            }
        }
        if (!readLine(deadline)) return std::nullopt;
    }
}

bool DriverSession::RunUntil(const std::function<bool()>& done, double seconds) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    // The condition is asked first, so nothing is sent when it already holds.
    while (!done()) {
        if (Clock::now() >= deadline || !Send("frames 6")) return false;
        // A batch's output, or a tenth of a second: the frames run meanwhile.
        const auto batch = std::min(deadline, Clock::now() + std::chrono::milliseconds(100));
        while (readLine(batch)) {
        }
    }
    return true;
}

bool DriverSession::Settle(double seconds) {
    constexpr int kQuietBatches = 3;
    const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    // Any line in a batch sets the count back to 0. A silent shell settles after three batches,
    // about 300 ms; if only the second batch brings output, the count runs 1, 0, 1, 2, 3 and it
    // takes five.
    for (int quiet = 0; quiet < kQuietBatches;) {
        if (Clock::now() >= deadline || !Send("frames 6")) return false;
        const std::size_t before = lines_.size();
        const auto batch = std::min(deadline, Clock::now() + std::chrono::milliseconds(100));
        while (readLine(batch)) {
        }
        quiet = lines_.size() == before ? quiet + 1 : 0;
    }
    return true;
}

std::optional<int> DriverSession::Finish(std::chrono::milliseconds limit) {
    if (!process_) return std::nullopt;
    process_->CloseInput();
    const auto deadline = Clock::now() + limit;
    // The output is read before the wait for the exit, because a child blocked on a full pipe
    // could not end.
    while (readLine(deadline)) {
    }
    auto status = process_->WaitForExit(deadline);
    // From here on Send returns false and another Finish or Kill answers absent, while the
    // collected lines remain.
    if (!status) process_.reset();  // killed and reaped
    return status;
}

std::optional<int> DriverSession::Kill(std::chrono::milliseconds limit) {
    if (!process_) return std::nullopt;
    ::kill(process_->Pid(), SIGKILL);
    const auto deadline = Clock::now() + limit;
    // What the child wrote before the signal is still in the pipe and is collected here.
    while (readLine(deadline)) {
    }
    auto status = process_->WaitForExit(deadline);
    if (!status) process_.reset();
    return status;
}

std::string DriverSession::Output() const {
    std::string out;
    for (const auto& line : lines_) out += line + "\n";
    return out;
}

std::string DriverSession::Errors() const {
    // Read afresh at each call; a file that can't be opened gives an empty text. The child appends
    // to it, so errors from an earlier run with the same file are included.
    std::ifstream in(options_.errorFile, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace mirlo_demo
