#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/log/log.h"

namespace testing_support {

struct LogLine {
    platform::LogLevel level;
    std::string text;
    bool operator==(const LogLine&) const = default;
};

// Captures every log line written while it lives, so tests assert on the
// exact texts. Lines still reach standard error, which keeps failures readable.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> Lines() const;
    std::vector<std::string> Texts(platform::LogLevel level) const;
    bool Contains(const std::string& text) const;
    bool ContainsSubstring(const std::string& part) const;
    std::size_t Count(const std::string& text) const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
    int sinkId_;
};

}  // namespace testing_support
