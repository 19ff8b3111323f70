#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "apps/demo/session/child_process.h"

namespace mirlo_demo {

// The mirlo shell's headless driver (mirlo_headless) run as a process of its
// own and fed its script line by line through standard input, so that what
// comes next may depend on what the shell did: script lines go in with
// Send, effect lines come out one by one to the listener.
//
// WaitFor keeps the driver's own "wait" rule: the driver runs frames until
// an output line that no earlier wait matched contains the text. This side
// keeps the same count of matched lines, so both agree on which line a wait
// stands for.
class DriverSession {
public:
    struct Options {
        std::filesystem::path program;  // mirlo_headless
        std::string serverUrl;          // the game server base URL, ".../tq_mirlo/"
        std::filesystem::path dataDirectory;
        std::filesystem::path sceneFile;  // empty: the built-in scene
        double fps = 120;
        std::filesystem::path errorFile;  // the driver's standard error
        // The mobile backend's REST API base URL (".../backend/v1/"); absent:
        // the driver's in-memory backend.
        std::optional<std::string> backendUrl;
        std::vector<std::string> extraArguments;
        std::map<std::string, std::string> environment;
    };

    using Listener = std::function<void(const std::string& line)>;

    static std::variant<DriverSession, std::string> Start(Options options);

    // Called with every output line as it is read, before WaitFor returns it.
    void SetListener(Listener listener) { listener_ = std::move(listener); }

    // One script line; false when the driver no longer reads.
    bool Send(const std::string& line);
    // Sends "wait SECONDS TEXT" and reads output until the driver's wait
    // ends: the matching line, or absent when it timed out or the driver
    // ended first.
    std::optional<std::string> WaitFor(const std::string& text, double seconds);

    // Runs frames, a few at a time, until `done` is true (checked between the
    // batches, while the output is read) or `seconds` have passed; false then.
    // For what shows outside the driver's output, such as the server's log.
    bool RunUntil(const std::function<bool()>& done, double seconds);
    // Runs frames until the shell has gone quiet (a few batches of frames in
    // a row wrote nothing: fades and deliveries have ended) or `seconds` have
    // passed; false then. What one step set going is then told with it.
    bool Settle(double seconds);

    // Ends the script, reads the rest of the output and returns the exit
    // status (absent when the driver did not end within `limit`; it is killed).
    std::optional<int> Finish(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // SIGKILL, as when the device ends the app: nothing of the shell's own
    // runs any more. Reads what was written before and returns the status.
    std::optional<int> Kill(std::chrono::milliseconds limit = std::chrono::seconds(10));

    const std::vector<std::string>& Lines() const { return lines_; }
    // Every output line joined, each followed by a line break.
    std::string Output() const;
    // What the driver wrote to standard error.
    std::string Errors() const;

private:
    DriverSession(Options options, ChildProcess process);
    std::optional<std::string> readLine(ChildProcess::Clock::time_point deadline);

    Options options_;
    std::optional<ChildProcess> process_;
    std::vector<std::string> lines_;
    std::size_t matched_ = 0;
    Listener listener_;
};

}  // namespace mirlo_demo
