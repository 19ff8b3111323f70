/*
 * Turns each log call into one printable line and hands it to the sinks in the order they were
 * added, then to standard error unless a registered sink silences it. Escaping comes before the
 * lock is taken. One mutex covers adding, removing and the whole delivery, so lines from different
 * threads go out one after another.
 */
#include "platform/log/log.h"

#include <cstdio>
#include <string>
#include <mutex>
#include <vector>

#include "platform/log/log_line_text.h"

namespace platform {

namespace {

struct Registration {
    int id;
    Log::Sink sink;
    Log::DefaultSink defaultSink;
};

// The engine's log is process-wide by nature, like the standard error it
// writes to; everything else in the platform is passed explicitly.
struct Registry {
    std::mutex mutex;
    std::vector<Registration> sinks;
    int nextId = 1;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

void writeStandardError(LogLevel level, std::string_view line) {
    // The views need not end in NUL, so each precision bounds what is printed.
    std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(ToString(level).size()), ToString(level).data(),
                 static_cast<int>(line.size()), line.data());
}

}  // namespace

std::string_view ToString(LogLevel level) {
    switch (level) {
    case LogLevel::Info: return "info";
    case LogLevel::Warning: return "warning";
    case LogLevel::Error: return "error";
    }
    return "unknown";
}

void Log::Info(std::string_view line) { Write(LogLevel::Info, line); }
void Log::Warning(std::string_view line) { Write(LogLevel::Warning, line); }
void Log::Error(std::string_view line) { Write(LogLevel::Error, line); }

void Log::Write(LogLevel level, std::string_view text) {
    // Every sink gets the same one printable line, whatever the values in it.
    std::string escaped;
    // Views either the caller's text or `escaped`, which is declared outside the branch so that it
    // outlives the sink calls.
    std::string_view line = text;
    if (!IsPlainLogLine(text)) {
        escaped = LogLineText(text);
        line = escaped;
    }
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Worked out anew for each line: once the last silencing sink is removed, standard error is
    // back.
    bool toStandardError = true;
    for (auto& registration : r.sinks) {
        registration.sink(level, line);
        if (registration.defaultSink == DefaultSink::Silence) toStandardError = false;
    }
    if (toStandardError) writeStandardError(level, line);
}

int Log::AddSink(Sink sink, DefaultSink defaultSink) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Ids count up and are not handed out again, so a stale id removes nothing.
    int id = r.nextId++;
    r.sinks.push_back({id, std::move(sink), defaultSink});
    return id;
}

void Log::RemoveSink(int id) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.sinks, [id](const Registration& registration) { return registration.id == id; });
}

}  // namespace platform
