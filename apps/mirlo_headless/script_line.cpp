/*
 * Turns one line of script text into a ScriptLine, or into an error text when the line is
 * malformed. ParseScriptLine splits off the verb with firstWord, and each verb's branch reads the
 * rest with the helpers above it. Nothing is run here and no state is kept between lines.
 */
#include "apps/mirlo_headless/script_line.h"

#include <charconv>
#include <sstream>
#include <vector>

namespace mirlo_headless {

namespace {

using platform::BackendOperation;

// The word at the start of `rest` and what follows it after one space.
std::pair<std::string_view, std::string_view> firstWord(std::string_view rest) {
    // Splits at the first space only, so "5 ready now" gives "5" and "ready now". A second space
    // stays at the front of the remainder.
    const auto space = rest.find(' ');
    if (space == std::string_view::npos) return {rest, {}};
    return {rest.substr(0, space), rest.substr(space + 1)};
}

// Splits at runs of white space, unlike firstWord, so extra spaces between fields do no harm but
// no field can contain one.
std::vector<std::string> words(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// The number must fill the whole text: "12" gives 12, while "12x", " 12", an empty text and a
// value too large for long long give nothing. "-3" is accepted, so callers check the sign.
std::optional<long long> wholeNumber(std::string_view text) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> secondsValue(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Written as !(value >= 0) so that "nan", which from_chars accepts, is refused along with
    // negative values.
    if (error != std::errc() || end != text.data() + text.size() || !(value >= 0)) return std::nullopt;
    return value;
}

// "any" names every operation (no operation given); other names one of them.
struct NamedOperation {
    // Tells an unknown name from "any", as both leave `operation` empty.
    bool known = false;
    std::optional<BackendOperation> operation;
};

NamedOperation operationNamed(std::string_view name) {
    if (name == "any") return {true, std::nullopt};
    // A name is recognised only if its operation is in this list, so a new operation has to be
    // added here too.
    for (auto operation : {BackendOperation::LogIn, BackendOperation::LogOut, BackendOperation::RequestAuthenticationMail,
                           BackendOperation::RequestPasswordResetMail, BackendOperation::DeleteCurrentUser})
        if (platform::ToString(operation) == name) return {true, operation};
    return {};
}

}  // namespace

std::variant<ScriptLine, std::string> ParseScriptLine(std::string_view line) {
    // Lines from a file with CRLF endings keep the '\r', which would make "frames 10" fail as a
    // number.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ScriptLine event;
    const auto [verb, rest] = firstWord(line);
    // Blank lines and '#' comments give an event with its defaults, not an error. The first word
    // is also empty when a line starts with a space.
    if (verb.empty() || verb.front() == '#') return event;

    if (verb == "message") {
        event.kind = ScriptLine::Kind::Message;
        event.text = std::string(rest);
        return event;
    }
    if (verb == "navigate") {
        if (rest.empty()) return std::string("navigate needs a URL");
        event.kind = ScriptLine::Kind::Navigate;
        event.text = std::string(rest);
        return event;
    }
    if (verb == "press" || verb == "frames") {
        const auto number = wholeNumber(rest);
        // Zero passes, so "frames 0" is a valid line that runs no frame.
        if (!number || *number < 0) return std::string(verb) + " needs a whole number";
        event.kind = verb == "press" ? ScriptLine::Kind::Press : ScriptLine::Kind::Frames;
        event.number = *number;
        return event;
    }
    if (verb == "wait") {
        const auto [limit, text] = firstWord(rest);
        const auto seconds = secondsValue(limit);
        if (!seconds || text.empty()) return std::string("wait needs <seconds> <text>");
        event.kind = ScriptLine::Kind::Wait;
        event.seconds = *seconds;
        event.text = std::string(text);
        return event;
    }
    if (verb == "user") {
        const auto fields = words(rest);
        // Two to four fields: with three the last is the name, with four the id follows it, so an
        // id cannot be given without a name.
        if (fields.size() < 2 || fields.size() > 4) return std::string("user needs <mail> <password> [<name> [<id>]]");
        event.kind = ScriptLine::Kind::User;
        event.text = fields[0];
        event.password = fields[1];
        if (fields.size() > 2) event.userName = fields[2];
        if (fields.size() > 3) event.objectId = fields[3];
        return event;
    }
    if (verb == "fail") {
        // "fail any no network" gives the name "any" and the message "no network"; the message may
        // be left out and is then empty.
        const auto [name, message] = firstWord(rest);
        const NamedOperation named = operationNamed(name);
        if (!named.known) return "fail: unknown operation " + std::string(name);
        event.kind = ScriptLine::Kind::Fail;
        event.operation = named.operation;
        event.text = std::string(message);
        return event;
    }
    return "unknown event " + std::string(verb);
}

}  // namespace mirlo_headless
