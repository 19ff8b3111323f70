#pragma once

#include <string>
#include <string_view>

#include "platform/platform_export.h"

namespace platform {

// A line as the log writes it: one line of printable text whatever the bytes
// it was made of, so a value taken from outside (a request's path, a header,
// a name) can neither end the line and forge the next one nor drive the
// terminal that shows it. Control characters (C0, DEL, C1), the Unicode line
// and paragraph separators and the bytes of ill-formed UTF-8 become "\xHH"
// (raw bytes) or "\uHHHH" (code points); everything else, well-formed UTF-8
// text included, is kept byte for byte.
VELDER_PLATFORM_EXPORT std::string LogLineText(std::string_view line);

// True when LogLineText would change nothing, so the line can go out as it is.
VELDER_PLATFORM_EXPORT bool IsPlainLogLine(std::string_view line);

}  // namespace platform
