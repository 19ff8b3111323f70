#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace mirlo_demo {

// One program run as a process of its own, owned by this object: it is
// killed and reaped when the object goes, so a failed step never leaves a
// server behind. Its standard input can be a pipe (for a driver fed line by
// line) or nothing; its standard output a pipe read line by line or a file;
// its standard error a file or the same place as its output.
class ChildProcess {
public:
    enum class Input { Pipe, Nothing };
    enum class ErrorsTo { Output, File };

    struct Launch {
        std::filesystem::path program;
        std::vector<std::string> arguments;
        // Set in the child's environment on top of this process's own.
        std::map<std::string, std::string> environment;
        Input input = Input::Nothing;
        // Empty: standard output is a pipe read with ReadLine.
        std::filesystem::path outputFile;
        ErrorsTo errorsTo = ErrorsTo::Output;
        std::filesystem::path errorFile;  // for ErrorsTo::File
    };

    using Clock = std::chrono::steady_clock;

    // Absent when the program could not be started.
    static std::optional<ChildProcess> Start(const Launch& launch);

    // A program run to its end, its output (and errors) read whole.
    struct Finished {
        int status = -1;  // -1: it did not start, or did not end within the limit (it is killed)
        std::string output;
    };
    static Finished RunToEnd(Launch launch, std::chrono::milliseconds limit);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t Pid() const { return pid_; }

    // Writes one line (a line break is added) to the child's standard input;
    // false once the child no longer reads.
    bool WriteLine(const std::string& line);
    void CloseInput();

    // The next line of the child's standard output (without its line break),
    // or absent at the end of the output or when `deadline` passed first.
    std::optional<std::string> ReadLine(Clock::time_point deadline);
    bool OutputEnded() const { return outputEnded_; }

    // SIGTERM: the servers stop cleanly on it.
    void Terminate();
    // SIGKILL at once, then the child is reaped: a crash at this very point.
    void Kill();
    // The exit status (128 + signal for a killed child), or absent when the
    // child still runs at `deadline`.
    std::optional<int> WaitForExit(Clock::time_point deadline);
    std::optional<int> ExitStatus() const { return exitStatus_; }

private:
    ChildProcess() = default;
    void release();

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffered_;
    bool outputEnded_ = false;
    std::optional<int> exitStatus_;
};

}  // namespace mirlo_demo
