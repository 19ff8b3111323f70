#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace mirlo_script {

// Where a shell's output goes: one line per effect or log line, in the order
// they happened, to a stream (standard output). It remembers the lines so
// that a "wait" can look for one it has not consumed yet. With frame numbers
// on, each line starts with the number of the frame it happened in (0 before
// the first) and a space. Any thread may write; the log sink writes from
// whichever thread logs.
class EffectWriter {
public:
    explicit EffectWriter(std::FILE* out, bool frameNumbers = false) : out_(out), frameNumbers_(frameNumbers) {}

    void Write(std::string line);
    // The frame now running (or last run); the shell sets it as each frame begins.
    void SetFrame(std::uint64_t frame) { frame_.store(frame, std::memory_order_relaxed); }

    // True when a line written after the last consumed one contains `text`;
    // that line and every line before it are then consumed, so successive
    // waits match lines in output order.
    bool ConsumeUntil(std::string_view text);

private:
    std::FILE* out_;
    const bool frameNumbers_;
    std::atomic<std::uint64_t> frame_{0};
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::size_t consumed_ = 0;
};

}  // namespace mirlo_script
