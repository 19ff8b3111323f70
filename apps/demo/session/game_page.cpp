/*
 * Reads a game page's HTML into the messages it sends on loading and the controls a player could
 * use, without building a document tree. Parse scans for start tags, takes what it needs from
 * their attributes and collects the text after them. Find then picks a control, and TapMessage or
 * SubmitMessage turns it into a message with the same separator as the load messages.
 */
#include "apps/demo/session/game_page.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace mirlo_demo {

namespace {

// One start tag as ReadTag found it; `end` is where the element's text begins.
struct Tag {
    std::string name;  // lower case
    std::map<std::string, std::string> attributes;
    std::size_t end = 0;  // just after ">"
};

std::string Lower(std::string_view text) {
    std::string out(text);
    // The cast matters: a negative char passed to tolower is undefined behaviour.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Decodes in a single pass, so decoded text is not decoded again: "&amp;lt;" becomes "&lt;" and
// not "<". Entities outside the table stay as they are.
std::string Unescape(std::string_view text) {
    static const std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&#x27;", '\''}};
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& [entity, c] : kEntities) {
                // substr stops at the end of the text, so a cut-off "&am" simply does not match.
                if (text.substr(i, entity.size()) == entity) {
                    out += c;
                    i += entity.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The start tag at `at` ("<" followed by a letter), or absent.
std::optional<Tag> ReadTag(std::string_view html, std::size_t at) {
    std::size_t i = at + 1;
    // End tags and "<!" have no letter here and are turned away.
    if (i >= html.size() || !std::isalpha(static_cast<unsigned char>(html[i]))) return std::nullopt;
    Tag tag;
    const std::size_t nameStart = i;
    while (i < html.size() && std::isalnum(static_cast<unsigned char>(html[i]))) ++i;
    tag.name = Lower(html.substr(nameStart, i - nameStart));
    while (i < html.size()) {
        while (i < html.size() && (IsSpace(html[i]) || html[i] == '/')) ++i;
        // A tag the text ends within is treated as absent, not as half a tag.
        if (i >= html.size()) return std::nullopt;
        if (html[i] == '>') {
            tag.end = i + 1;
            return tag;
        }
        const std::size_t keyStart = i;
        while (i < html.size() && !IsSpace(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/') ++i;
        // Names are lowered so that lookups such as "data-command" work however the page writes
        // them.
        const std::string key = Lower(html.substr(keyStart, i - keyStart));
        while (i < html.size() && IsSpace(html[i])) ++i;
        std::string value;
        if (i < html.size() && html[i] == '=') {
            ++i;
            while (i < html.size() && IsSpace(html[i])) ++i;
            if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
                const char quote = html[i++];
                const auto close = html.find(quote, i);
                if (close == std::string_view::npos) return std::nullopt;
                // A quoted value runs to its own quote character, so it may hold spaces, ">" and
                // the other kind of quote.
                value = Unescape(html.substr(i, close - i));
                i = close + 1;
            } else {
                // Unlike in a name, "/" belongs to an unquoted value, so a path such as /a/b stays
                // whole.
                const std::size_t valueStart = i;
                while (i < html.size() && !IsSpace(html[i]) && html[i] != '>') ++i;
                value = Unescape(html.substr(valueStart, i - valueStart));
            }
        }
        // An attribute without "=" is stored with an empty value, so its presence can still be
        // tested. The first of two attributes with the same name is kept.
        tag.attributes.emplace(key, std::move(value));
    }
    return std::nullopt;
}

// The text up to the element's end tag, inner tags left out.
std::string TextUntil(std::string_view html, std::size_t from, const std::string& name) {
    // Without an end tag the text is empty, so the rest of the page does not end up in a label.
    const auto close = html.find("</" + name, from);
    std::string_view inner = html.substr(from, close == std::string_view::npos ? 0 : close - from);
    std::string text;
    bool inTag = false;
    for (char c : inner) {
        if (c == '<') inTag = true;
        else if (c == '>') inTag = false;
        else if (!inTag) text += c;
    }
    // Entities are decoded after the tags are dropped; otherwise a decoded "&lt;" would be taken
    // for the start of a tag. "Buy <b>5</b> &lt; 6" gives "Buy 5 < 6".
    return Unescape(text);
}

// Splits at runs of white space, so extra spaces make no empty words and blank text gives an empty
// list.
std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// The page's path relative to the base URL, with its query (the bridge
// script's relativePath()).
std::string RelativePath(const std::string& url, const std::string& baseUrl) {
    // A url made of the base followed by "shop?id=3#top" gives "shop?id=3": the fragment goes
    // first, then the base.
    std::string path = url;
    const auto fragment = path.find('#');
    if (fragment != std::string::npos) path.erase(fragment);
    if (path.rfind(baseUrl, 0) == 0) return path.substr(baseUrl.size());
    const auto scheme = path.find("://");
    // For a url outside the base, the search starts behind "://" so that its slashes are not taken
    // for the start of the path. The host and the leading slashes are then cut off.
    const auto slash = path.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    path = slash == std::string::npos ? std::string() : path.substr(slash);
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    return path;
}

}  // namespace

// Returns the first value with this name, still percent-encoded; an absent name and an empty value
// both give an empty string. In "p?a=1&id=42" the pair "a=1" is passed over, then "id" matches and
// "42" is returned.
std::string QueryValue(const std::string& url, const std::string& name) {
    const auto query = url.find('?');
    if (query == std::string::npos) return {};
    for (std::size_t at = query + 1; at < url.size();) {
        const auto end = std::min(url.find('&', at), url.size());
        const auto eq = url.find('=', at);
        // A parameter without "=" finds one in a later pair or none at all; the test against `end`
        // keeps it from borrowing that value.
        if (eq < end && url.compare(at, eq - at, name) == 0) return url.substr(eq + 1, end - eq - 1);
        at = end + 1;
    }
    return {};
}

// Empty fields keep their separators, so later fields hold their position: {"a", "", "b"} gives
// "a_|||__|||_b".
std::string JoinMessage(const std::vector<std::string>& fields) {
    std::string text;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) text += "_|||_";
        text += fields[i];
    }
    return text;
}

// Leaves the same characters unescaped as JavaScript's encodeURIComponent. It works byte by byte,
// so a UTF-8 character of two bytes becomes two escapes.
std::string EncodeUriComponent(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high half of the byte comes first: "?" is 0x3F, which gives 3 and 15 and so
            // "%3F". The unsigned char keeps both indexes within 0 to 15.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

GamePage GamePage::Parse(const std::string& url, const std::string& baseUrl, std::string_view html) {
    GamePage page;
    page.url_ = url;
    // The search resumes one character on, so a "<" that starts no tag costs nothing but itself.
    for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
        const auto tag = ReadTag(html, at);
        if (!tag) continue;
        const auto& attributes = tag->attributes;
        if (tag->name == "title") {
            page.title_ = TextUntil(html, tag->end, "title");
        } else if (tag->name == "body") {
            // Only the presence of the attribute counts; the path sent comes from the page's url.
            // Load messages are stored in the order url_cur, footer, bgm.
            if (attributes.count("data-url-cur"))
                page.loadMessages_.push_back(JoinMessage({"url_cur", EncodeUriComponent(RelativePath(url, baseUrl))}));
            if (const auto footer = attributes.find("data-footer"); footer != attributes.end()) {
                std::istringstream entries(footer->second);
                for (std::string entry; std::getline(entries, entry, ',');) {
                    const auto colon = entry.find(':');
                    // An entry needs exactly one colon: "shop:2,x,a:b:c" yields a message for
                    // "shop" and "2" alone.
                    if (colon == std::string::npos || entry.find(':', colon + 1) != std::string::npos) continue;
                    page.loadMessages_.push_back(JoinMessage({"footer", entry.substr(0, colon), entry.substr(colon + 1)}));
                }
            }
            if (const auto bgm = attributes.find("data-bgm"); bgm != attributes.end() && !bgm->second.empty())
                page.loadMessages_.push_back(JoinMessage({"bgm", bgm->second}));
        }
        // Any tag with this attribute counts as a control, whatever its name.
        const auto command = attributes.find("data-command");
        if (command == attributes.end()) continue;
        PageControl control;
        control.command = command->second;
        // A disabled control stays in the page's list, but Find passes over it.
        control.enabled = !attributes.count("disabled");
        if (tag->name == "form") {
            control.kind = PageControl::Kind::Form;
            if (const auto fields = attributes.find("data-fields"); fields != attributes.end())
                control.fields = Words(fields->second);
        } else {
            // Arguments end at the first gap: with data-arg1 and data-arg3 alone, just the first
            // is taken, so positions in the message cannot shift.
            for (int n = 1; n <= 3; ++n) {
                const auto argument = attributes.find("data-arg" + std::to_string(n));
                if (argument == attributes.end()) break;
                control.arguments.push_back(argument->second);
            }
            control.label = TextUntil(html, tag->end, tag->name);
        }
        page.controls_.push_back(std::move(control));
    }
    return page;
}

// The first enabled match in page order wins. Without `firstArgument` any arguments will do; with
// it, a control that has none is passed over, which includes forms, since Parse gives them no
// arguments.
std::optional<PageControl> GamePage::Find(std::string_view command, std::optional<std::string_view> firstArgument) const {
    for (const auto& control : controls_) {
        if (!control.enabled || control.command != command) continue;
        if (firstArgument && (control.arguments.empty() || control.arguments.front() != *firstArgument)) continue;
        return control;
    }
    return std::nullopt;
}

// The command "buy" with the argument "5" gives "buy_|||_5".
std::string GamePage::TapMessage(const PageControl& button) {
    std::vector<std::string> fields = {button.command};
    fields.insert(fields.end(), button.arguments.begin(), button.arguments.end());
    return JoinMessage(fields);
}

// Fields follow the order the form declares, not that of `values`. A declared field without a
// value is sent empty to hold its place, and values the form does not declare are left out.
std::string GamePage::SubmitMessage(const PageControl& form, const std::map<std::string, std::string>& values) {
    std::vector<std::string> fields = {form.command};
    for (const auto& name : form.fields) {
        const auto value = values.find(name);
        fields.push_back(value == values.end() ? std::string() : value->second);
    }
    return JoinMessage(fields);
}

}  // namespace mirlo_demo
