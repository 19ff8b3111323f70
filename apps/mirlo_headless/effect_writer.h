#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace mirlo_headless {

// Where the driver's output goes: one line per effect or log line, in the
// order they happened, to a stream (standard output). It remembers the lines
// so that a "wait" can look for one it has not consumed yet. Any thread may
// write; the log sink writes from whichever thread logs.
class EffectWriter {
public:
    explicit EffectWriter(std::FILE* out) : out_(out) {}

    void Write(std::string line);
    // True when a line written after the last consumed one contains `text`;
    // that line (and those before it) are then consumed.
    bool ConsumeUntil(std::string_view text);

private:
    std::FILE* out_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::size_t consumed_ = 0;
};

}  // namespace mirlo_headless
