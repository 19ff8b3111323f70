/*
 * Turns one line of script text into an event, or into a message saying why it is none.
 * ParseScriptLine trims the line, splits off the verb and looks it up in the kVerbs table, whose
 * row names the parser that gets the rest. Parsers that keep free text split with firstWord, so
 * spaces inside the text survive, while those that take separate fields split with words. Each
 * parser copies what it keeps into the event, so the result doesn't depend on the caller's line.
 * Nothing is remembered between calls; the only shared data is constant.
 */
#include "apps/script/script_line.h"

#include <array>
#include <charconv>
#include <cmath>
#include <sstream>
#include <vector>

namespace mirlo_script {

namespace {

using platform::BackendOperation;
using Parsed = std::variant<ScriptLine, std::string>;
using Kind = ScriptLine::Kind;

// The word at the start of `rest` and what follows it after one space.
std::pair<std::string_view, std::string_view> firstWord(std::string_view rest) {
    // Only one space is taken as the separator: "5  ready" gives "5" and " ready", and a leading
    // space gives an empty first word. A tab doesn't separate.
    const auto space = rest.find(' ');
    if (space == std::string_view::npos) return {rest, {}};
    return {rest.substr(0, space), rest.substr(space + 1)};
}

// Runs of whitespace count as one separator and no field is ever empty, so callers can check the
// number of fields alone. There is no quoting: a field can't contain a space.
std::vector<std::string> words(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// The whole text must be the number: "3x", "3 ", "+3", an empty text and a value too large for
// long long all give nullopt. A minus sign is accepted, so callers check the range themselves.
std::optional<long long> wholeNumber(std::string_view text) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A finite number of seconds from 0 to kMaxWaitSeconds: larger ones would
// not fit the clock's duration type.
std::optional<double> secondsValue(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // from_chars also reads "inf" and "nan". NaN would pass both comparisons, as each is false for
    // it, so isfinite has to refuse it.
    if (!std::isfinite(value) || value < 0 || value > kMaxWaitSeconds) return std::nullopt;
    return value;
}

// Fields that a parser doesn't set keep the defaults of ScriptLine.
ScriptLine event(Kind kind) {
    ScriptLine line;
    line.kind = kind;
    return line;
}

Parsed parseMessage(std::string_view rest) {
    auto line = event(Kind::Message);
    line.text = std::string(rest);
    return line;
}

Parsed parseNavigate(std::string_view rest) {
    if (rest.empty()) return std::string("navigate needs a URL");
    auto line = event(Kind::Navigate);
    line.text = std::string(rest);
    return line;
}

Parsed parsePress(std::string_view rest) {
    const auto number = wholeNumber(rest);
    // The test for a value comes first, since the comparisons dereference the optional.
    if (!number || *number < 1 || *number > 5) return std::string("press needs a footer button from 1 to 5");
    auto line = event(Kind::Press);
    line.number = *number;
    return line;
}

Parsed parseFrames(std::string_view rest) {
    const auto number = wholeNumber(rest);
    if (!number || *number < 0) return std::string("frames needs a whole number");
    auto line = event(Kind::Frames);
    line.number = *number;
    return line;
}

Parsed parseWait(std::string_view rest) {
    const auto [limit, text] = firstWord(rest);
    const auto seconds = secondsValue(limit);
    // With "wait 2.5 state ready" the limit is 2.5 and the text is "state ready". An empty text is
    // refused.
    if (!seconds || text.empty()) return std::string("wait needs <seconds from 0 to 86400> <text>");
    auto line = event(Kind::Wait);
    line.seconds = *seconds;
    line.text = std::string(text);
    return line;
}

Parsed parseUser(std::string_view rest) {
    const auto fields = words(rest);
    if (fields.size() < 2 || fields.size() > 4) return std::string("user needs <mail> <password> [<name> [<id>]]");
    auto line = event(Kind::User);
    line.text = fields[0];
    line.password = fields[1];
    // A name or id left out stays an empty string.
    if (fields.size() > 2) line.userName = fields[2];
    if (fields.size() > 3) line.objectId = fields[3];
    return line;
}

Parsed parseFail(std::string_view rest) {
    const auto [name, message] = firstWord(rest);
    auto line = event(Kind::Fail);
    line.text = std::string(message);
    // Returns with operation unset, which stands for any operation.
    if (name == "any") return line;
    std::string known = "any";
    // An operation missing from this list can't be named in a script, and the error won't offer it
    // either.
    for (auto operation : {BackendOperation::LogIn, BackendOperation::LogOut, BackendOperation::RequestAuthenticationMail,
                           BackendOperation::RequestPasswordResetMail, BackendOperation::DeleteCurrentUser}) {
        // The list of names grows as the search goes on, so it is complete whenever the loop ends
        // without a match.
        known += ", " + std::string(platform::ToString(operation));
        if (platform::ToString(operation) != name) continue;
        line.operation = operation;
        return line;
    }
    return "fail: unknown operation " + std::string(name) + " (one of: " + known + ")";
}

Parsed parseState(std::string_view rest) {
    if (!rest.empty()) return std::string("state takes nothing after it");
    return event(Kind::State);
}

Parsed parseStore(std::string_view rest) {
    using Action = ScriptLine::StoreAction;
    static constexpr std::array<std::pair<std::string_view, Action>, 5> outcomes{{
        {"complete", Action::Complete},
        {"cancelled", Action::Cancel},
        {"declined", Action::Decline},
        {"deferred", Action::Defer},
        {"background", Action::Background},
    }};
    auto line = event(Kind::Store);
    const auto [what, outcome] = firstWord(rest);
    // A word after "settle" falls through to the error at the end.
    if (what == "settle" && outcome.empty()) {
        line.store = Action::Settle;
        return line;
    }
    if (what == "next")
        for (const auto& [name, action] : outcomes)
            if (outcome == name) {
                line.store = action;
                return line;
            }
    return std::string("store needs next complete|cancelled|declined|deferred|background, or settle");
}

Parsed parseInfo(std::string_view rest) {
    const auto [first, more] = firstWord(rest);
    auto line = event(Kind::Info);
    // Tested before the URL case, so "info tap" without a number is an error and not a URL named
    // "tap".
    if (first == "tap") {
        const auto number = wholeNumber(more);
        if (!number || *number < 0) return std::string("info tap needs the number of a node (0 is the first)");
        line.info = ScriptLine::InfoAction::Tap;
        line.number = *number;
        return line;
    }
    if (rest.empty() || !more.empty()) return std::string("info needs a URL, or tap N");
    line.text = std::string(rest);
    return line;
}

Parsed parseBundles(std::string_view rest) {
    using Action = ScriptLine::BundlesAction;
    const auto [what, more] = firstWord(rest);
    const auto fields = words(more);
    auto line = event(Kind::Bundles);
    // Each form checks its number of fields before reading one, and whatever fits no form reaches
    // the single error at the end.
    if (what == "download" && fields.size() <= 1) {
        line.bundles = Action::Download;
        if (!fields.empty()) line.text = fields[0];
        return line;
    }
    if (what == "load" && fields.size() == 1) {
        line.bundles = Action::Load;
        line.text = fields[0];
        return line;
    }
    if (what == "scene" && (fields.size() == 1 || (fields.size() == 2 && fields[1] == "additive"))) {
        line.bundles = Action::Scene;
        line.text = fields[0];
        // The condition above lets a second field through only if it is "additive", so the count
        // alone decides.
        line.additive = fields.size() == 2;
        return line;
    }
    if (what == "state" && fields.empty()) {
        line.bundles = Action::State;
        return line;
    }
    if (what == "preload" && fields.size() == 2 && fields[0] == "url") {
        line.bundles = Action::PreloadUrl;
        line.text = fields[1];
        return line;
    }
    if (what == "preload" && fields.size() >= 2 && fields[0] == "list") {
        line.bundles = Action::PreloadList;
        // Skips the word "list": "preload list a b" gives the names a and b. The size check above
        // ensures at least one.
        line.bundleNames.assign(fields.begin() + 1, fields.end());
        return line;
    }
    if (what == "answer" && fields.size() == 1 && (fields[0] == "proceed" || fields[0] == "cancel")) {
        line.bundles = Action::Answer;
        line.proceed = fields[0] == "proceed";
        return line;
    }
    return std::string("bundles needs download [URL], load ASSET, scene NAME [additive], preload url PATH, "
                       "preload list BUNDLE..., state, or answer proceed|cancel");
}

// The parsers don't read the usage texts and word their own errors, so a change of syntax has to
// be made in both places.
constexpr std::array kVerbs{
    ScriptVerb{"message", "message [TEXT]", parseMessage},
    ScriptVerb{"navigate", "navigate URL", parseNavigate},
    ScriptVerb{"press", "press N", parsePress},
    ScriptVerb{"frames", "frames N", parseFrames},
    ScriptVerb{"wait", "wait SECONDS TEXT", parseWait},
    ScriptVerb{"user", "user MAIL PASSWORD [NAME [OBJECTID]]", parseUser},
    ScriptVerb{"fail", "fail OPERATION MESSAGE", parseFail},
    ScriptVerb{"state", "state", parseState},
    ScriptVerb{"store", "store next OUTCOME | store settle", parseStore},
    ScriptVerb{"info", "info URL | info tap N", parseInfo},
    ScriptVerb{"bundles",
               "bundles download [URL] | load ASSET | scene NAME [additive] | preload url PATH | preload list BUNDLE... "
               "| state | answer proceed|cancel",
               parseBundles},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const ScriptVerb> ScriptVerbs() { return kVerbs; }

std::variant<ScriptLine, std::string> ParseScriptLine(std::string_view line) {
    // Done before the search for the verb: "\r" isn't among the characters skipped there, so a
    // blank line ending in "\r\n" would become an unknown event, and "frames 3\r" would fail as a
    // number.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return ScriptLine{};
    line.remove_prefix(start);
    const auto [verb, rest] = firstWord(line);
    // The line now starts with a character that is neither space nor tab, so verb has at least one
    // character and front() is valid. "#note" is a comment too, with no space needed.
    if (verb.front() == '#') return ScriptLine{};
    for (const auto& known : kVerbs)
        if (known.name == verb) return known.parse(rest);
    return "unknown event " + std::string(verb);
}

}  // namespace mirlo_script
