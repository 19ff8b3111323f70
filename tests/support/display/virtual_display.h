#pragma once

#include <chrono>
#include <memory>
#include <string>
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
