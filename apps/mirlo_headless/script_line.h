#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/backend/backend_operation.h"

namespace mirlo_headless {

// One line of a driver script: an event for the shell.
struct ScriptLine {
    enum class Kind {
        Nothing,   // blank or "#" comment
        Message,   // message <text>: the current page posts <text> (the rest of the line, may be empty)
        Navigate,  // navigate <url>: the page goes there by itself (relative to the server URL without "://")
        Press,     // press <N>: footer button N
        Frames,    // frames <N>: run N frames
        Wait,      // wait <seconds> <text>: run frames until an output line contains <text>, at most <seconds>
        User,      // user <mail> <password> [<user name> [<object id>]]: add a backend user
        Fail,      // fail <operation|any> <message>: the next such backend operation fails with <message>
    };

    Kind kind = Kind::Nothing;
    std::string text;     // message, url, wait text, user mail, failure message
    long long number = 0; // press, frames
    double seconds = 0;   // wait
    std::string password, userName, objectId;                 // user
    std::optional<platform::BackendOperation> operation;      // fail; absent: any operation
};

// The event of one line, or why it is no event.
std::variant<ScriptLine, std::string> ParseScriptLine(std::string_view line);

}  // namespace mirlo_headless
