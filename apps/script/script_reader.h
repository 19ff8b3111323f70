#pragma once

#include <istream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "apps/script/script_line.h"

namespace mirlo_script {

// An event with the number of the script line it came from (from 1).
struct NumberedLine {
    int number = 0;
    ScriptLine line;
};

// A line that is no event, and why; Text() is how the shells report it.
struct ScriptError {
    int number = 0;
    std::string reason;
    std::string Text() const { return "script line " + std::to_string(number) + ": " + reason; }
};

// Reads a script one event at a time, skipping blank and "#" lines, so a
// shell fed through a pipe runs each line as it arrives.
class ScriptReader {
public:
    explicit ScriptReader(std::istream& in) : in_(&in) {}

    // The next event, absent at the end of the script, or the error of the
    // next line that is no event.
    std::variant<std::optional<NumberedLine>, ScriptError> Next();

private:
    std::istream* in_;
    int number_ = 0;
};

// The whole script, read before any of it runs: every event, or the first
// error.
std::variant<std::vector<NumberedLine>, ScriptError> ReadWholeScript(std::istream& in);

}  // namespace mirlo_script
