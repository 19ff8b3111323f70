/*
 * Sorts a script line by its first word: "js" and "snapshot" are taken here with the rest of the
 * line as their text, and other lines go to the shared parser. An error comes back as text,
 * without a line number, which the caller adds.
 */
#include "apps/mirlo_desktop/desktop_script_line.h"

namespace mirlo_desktop {

namespace {

// The rest of the line after `verb` and one space, when the line has that verb.
std::optional<std::string_view> after(std::string_view line, std::string_view verb) {
    if (line.substr(0, verb.size()) != verb) return std::nullopt;
    const auto rest = line.substr(verb.size());
    // A bare verb gives an empty rest, not nullopt, so the caller can report what is missing. "js"
    // gives "", "js  a" gives " a", and "jsx" is another word.
    if (rest.empty()) return rest;
    if (rest.front() != ' ') return std::nullopt;
    return rest.substr(1);
}

}  // namespace

std::variant<DesktopScriptLine, std::string> ParseDesktopScriptLine(std::string_view line) {
    // Lines of a file with CRLF ends keep a '\r', which would otherwise end up in the code or the
    // file name.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto code = after(line, "js")) {
        if (code->empty()) return std::string("js needs JavaScript code");
        return DesktopScriptLine{DesktopScriptLine::Kind::JavaScript, {}, std::string(*code)};
    }
    if (auto file = after(line, "snapshot")) {
        if (file->empty()) return std::string("snapshot needs a file");
        return DesktopScriptLine{DesktopScriptLine::Kind::Snapshot, {}, std::string(*file)};
    }
    auto shared = script::ParseScriptLine(line);
    if (auto* error = std::get_if<std::string>(&shared)) return *error;
    return DesktopScriptLine{DesktopScriptLine::Kind::Shared, std::get<script::ScriptLine>(shared), {}};
}

}  // namespace mirlo_desktop
