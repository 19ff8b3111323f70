/*
 * Registers a log sink on construction and stores each line it receives until destruction. Lines
 * may arrive from other threads, so the sink and the queries share one mutex.
 */
#include "tests/support/log_capture.h"

#include <algorithm>

namespace testing_support {

// The sink is added while the last member is initialized, when the mutex and the list it uses
// already exist.
LogCapture::LogCapture()
    : sinkId_(platform::Log::AddSink([this](platform::LogLevel level, std::string_view line) {
          std::lock_guard lock(mutex_);
          lines_.push_back({level, std::string(line)});
      })) {}

// Removed before the members the sink writes to are destroyed.
LogCapture::~LogCapture() { platform::Log::RemoveSink(sinkId_); }

std::vector<LogLine> LogCapture::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> LogCapture::Texts(platform::LogLevel level) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& l : lines_)
        if (l.level == level) out.push_back(l.text);
    return out;
}

// Takes no lock itself: Count does, and the mutex is not recursive.
bool LogCapture::Contains(const std::string& text) const { return Count(text) > 0; }

bool LogCapture::ContainsSubstring(const std::string& part) const {
    std::lock_guard lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const LogLine& l) { return l.text.find(part) != std::string::npos; });
}

std::size_t LogCapture::Count(const std::string& text) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(lines_.begin(), lines_.end(), [&](const LogLine& l) { return l.text == text; }));
}

void LogCapture::Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

}  // namespace testing_support
