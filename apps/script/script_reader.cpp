/*
 * Turns a stream into numbered events, one pull at a time; the whole-script reader repeats that
 * pull until the stream ends or a line fails to parse.
 */
#include "apps/script/script_reader.h"

namespace mirlo_script {

std::variant<std::optional<NumberedLine>, ScriptError> ScriptReader::Next() {
    for (std::string text; std::getline(*in_, text);) {
        // Counted before parsing, and for skipped lines too, so the number matches the script as
        // written: an event after two "#" lines gets 3.
        ++number_;
        auto parsed = ParseScriptLine(text);
        if (auto* reason = std::get_if<std::string>(&parsed)) return ScriptError{number_, std::move(*reason)};
        auto& line = std::get<ScriptLine>(parsed);
        if (line.kind == ScriptLine::Kind::Nothing) continue;
        return std::optional<NumberedLine>(NumberedLine{number_, std::move(line)});
    }
    return std::optional<NumberedLine>();
}

std::variant<std::vector<NumberedLine>, ScriptError> ReadWholeScript(std::istream& in) {
    ScriptReader reader(in);
    std::vector<NumberedLine> lines;
    for (;;) {
        auto next = reader.Next();
        if (auto* error = std::get_if<ScriptError>(&next)) return std::move(*error);
        auto& line = std::get<std::optional<NumberedLine>>(next);
        if (!line) return lines;
        lines.push_back(std::move(*line));
    }
}

}  // namespace mirlo_script
