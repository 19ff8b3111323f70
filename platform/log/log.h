#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/platform_export.h"

namespace platform {

enum class LogLevel { Info, Warning, Error };

VELDER_PLATFORM_EXPORT std::string_view ToString(LogLevel level);

// The engine's log: plain lines at three levels, handed to every registered
// sink. A line is one line of printable text: control characters and
// ill-formed UTF-8 in it are escaped (log_line_text.h) before any sink sees
// it, so no value written into a line can forge another. With no sink
// registered beyond the default, lines go to standard error. Sinks may be
// added and removed from any thread; a sink is called under the log's lock,
// so it must not log itself.
class VELDER_PLATFORM_EXPORT Log {
public:
    using Sink = std::function<void(LogLevel, std::string_view line)>;

    static void Info(std::string_view line);
    static void Warning(std::string_view line);
    static void Error(std::string_view line);
    static void Write(LogLevel level, std::string_view line);

    // Returns an id for RemoveSink. While any added sink exists the default
    // standard-error sink stays on unless it was added with DefaultSink::Silence.
    enum class DefaultSink { Keep, Silence };
    static int AddSink(Sink sink, DefaultSink defaultSink = DefaultSink::Keep);
    static void RemoveSink(int id);
};

}  // namespace platform
