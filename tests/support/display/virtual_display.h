#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <sys/types.h>
#include <variant>
#include <vector>

namespace testing_support {

// An X server of its own for tests that open windows (Xvfb on a display
// number it picks itself, no TCP), stopped when this goes. Start() waits a
// bounded time for the server to be ready and says why when it cannot start
// (Xvfb missing: run ./dev setup).
class VirtualDisplay {
public:
    static std::variant<std::unique_ptr<VirtualDisplay>, std::string> Start(
        std::chrono::milliseconds limit = std::chrono::seconds(20));
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":N", the value for DISPLAY.
    const std::string& Name() const { return name_; }

private:
    VirtualDisplay(pid_t pid, std::string name) : pid_(pid), name_(std::move(name)) {}
    pid_t pid_;
    std::string name_;
};

// The processes descended from `parent` whose command name starts with `name`
// (e.g. the browser engine's web processes of a shell), read from /proc.
std::vector<pid_t> DescendantsNamed(pid_t parent, const std::string& name);

}  // namespace testing_support

namespace testing_support {

// Why the browser engine's web process sandbox cannot work here, if it
// cannot: it needs bubblewrap and user namespaces, which some containers
// (CI runners that run tests as root among them) do not allow. A test
// harness then switches the sandbox off for its own runs only, and says so.
std::optional<std::string> WebSandboxUnavailable();
// The environment variable (name, value) a test's own browser-engine runs
// need: the sandbox switched off when it cannot work here (said once on
// standard error, with the reason), else none.
std::optional<std::pair<std::string, std::string>> WebSandboxSwitchForTests();
// The same as "NAME=VALUE " for a command line of env(1), or "".
std::string WebSandboxSwitchForCommand();

}  // namespace testing_support
