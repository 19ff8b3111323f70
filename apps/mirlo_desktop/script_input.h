#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace mirlo_desktop {

// Script lines read from a file descriptor (a script file, standard input)
// by the GLib main loop as they arrive, without a thread and without ever
// blocking the loop: a pipe fed line by line runs each line when it comes.
// The listener is told whenever lines (or the end) arrived.
class ScriptInput {
public:
    ScriptInput(int fd, std::function<void()> onInput);
    ~ScriptInput();
    ScriptInput(const ScriptInput&) = delete;
    ScriptInput& operator=(const ScriptInput&) = delete;

    // The next whole line, if one has arrived.
    std::optional<std::string> Next();
    // True once the input ended and every line was taken.
    bool Ended() const { return ended_ && lines_.empty(); }

private:
    struct Trampoline;
    void read();

    int fd_;
    unsigned source_ = 0;
    std::function<void()> onInput_;
    std::string partial_;
    std::deque<std::string> lines_;
    bool ended_ = false;
};

}  // namespace mirlo_desktop
