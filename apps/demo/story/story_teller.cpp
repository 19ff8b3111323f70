#include "apps/demo/story/story_teller.h"

#include <string_view>
#include <utility>

namespace mirlo_demo {

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

std::string After(const std::string& text, std::string_view prefix) { return text.substr(prefix.size()); }

// "footer_en_3" -> "on", "footer_di_3" -> "off"
std::string FooterLook(const std::string& sprite) {
    if (sprite.find("_en_") != std::string::npos) return "on";
    if (sprite.find("_di_") != std::string::npos) return "off";
    return sprite;
}

// A load message in short: "url_cur", "footer 3=1", "bgm bgm_main".
std::string Summary(const std::string& message) {
    std::vector<std::string> fields;
    for (std::size_t from = 0;;) {
        const auto at = message.find("_|||_", from);
        fields.push_back(message.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + 5;
    }
    if (fields[0] == "footer" && fields.size() == 3) return "footer " + fields[1] + "=" + fields[2];
    if (fields[0] == "url_cur") return "url_cur";
    std::string text;
    for (const auto& field : fields) text += (text.empty() ? "" : " ") + field;
    return text;
}

}  // namespace

StoryTeller::StoryTeller(std::FILE* out, std::string baseUrl, bool verbose)
    : out_(out), baseUrl_(std::move(baseUrl)), verbose_(verbose) {}

void StoryTeller::AddSecret(std::string secret) {
    if (!secret.empty()) secrets_.push_back(std::move(secret));
}

std::string StoryTeller::relative(const std::string& url) const {
    return StartsWith(url, baseUrl_) ? url.substr(baseUrl_.size()) : url;
}

void StoryTeller::tell(const std::string& who, const std::string& text) {
    if (!footer_.empty()) {
        const std::string footer = "footer buttons: " + std::exchange(footer_, {});
        tell("shell", footer);
    }
    std::string line = text;
    for (const auto& secret : secrets_)
        for (auto at = line.find(secret); at != std::string::npos; at = line.find(secret, at))
            line.replace(at, secret.size(), "***");
    std::fprintf(out_, "  %-6s %s\n", who.c_str(), line.c_str());
    std::fflush(out_);
}

void StoryTeller::Chapter(const std::string& title) {
    if (!footer_.empty()) tell("shell", "footer buttons: " + std::exchange(footer_, {}));
    std::fprintf(out_, "\n%d. %s\n", ++chapter_, title.c_str());
    std::fflush(out_);
}

void StoryTeller::Note(const std::string& text) { tell("note", text); }

void StoryTeller::Page(const std::string& url, int status, const GamePage& page) {
    std::string text = relative(url) + " -> " + (status == 0 ? std::string("no answer") : std::to_string(status));
    if (!page.Title().empty()) text += " \"" + page.Title() + "\"";
    if (!page.LoadMessages().empty()) {
        text += ", posts";
        for (const auto& message : page.LoadMessages()) text += " " + Summary(message);
    }
    tell("page", text);
}

void StoryTeller::ShellLine(const std::string& line) {
    if (verbose_) return tell("shell", line);
    if (StartsWith(line, "scene ")) return tell("shell", "the " + After(line, "scene ") + " screen opens");
    if (StartsWith(line, "load ")) return tell("shell", "loads " + relative(After(line, "load ")));
    if (StartsWith(line, "back ")) return tell("shell", "goes back to " + relative(After(line, "back ")));
    if (StartsWith(line, "forward ")) return tell("shell", "goes forward to " + relative(After(line, "forward ")));
    if (StartsWith(line, "navigate ")) return tell("shell", "the page went to " + relative(After(line, "navigate ")));
    if (StartsWith(line, "margins ")) return tell("shell", "web view margins (left top right bottom): " + After(line, "margins "));
    if (StartsWith(line, "audio play ")) return tell("shell", "plays " + After(line, "audio play "));
    if (StartsWith(line, "audio stop ")) return tell("shell", "stops " + After(line, "audio stop "));
    if (StartsWith(line, "sprite ")) {
        // One story line for the footer states a page sets one after another.
        const auto text = After(line, "sprite ");
        const auto space = text.find(' ');
        std::string button = text.substr(0, space);
        if (StartsWith(button, "FooterButton")) button = After(button, "FooterButton");
        footer_ += (footer_.empty() ? "" : ", ") + button + " " + FooterLook(text.substr(space + 1));
        return;
    }
    if (StartsWith(line, "timeout ")) return tell("shell", "did not get to \"" + After(line, "timeout ") + "\" in time");
    if (line == "log info IsFirstBoot result:true") return tell("shell", "first boot: no stored token, it asks the server for one");
    if (line == "log info IsFirstBoot result:false") return tell("shell", "a token is stored: no boot request");
    if (StartsWith(line, "log info LoadURL=")) return;
    if (StartsWith(line, "log info ExecPurchase") || StartsWith(line, "log error ") || StartsWith(line, "log warning "))
        return tell("shell", line.substr(line.find(' ', 4) + 1));
    if (line == "log info ログインに成功！") return tell("shell", "backend log-in succeeded (ログインに成功！)");
    if (StartsWith(line, "log info ログイン中のユーザー: "))
        return tell("shell", "logged in as " + After(line, "log info ログイン中のユーザー: "));
}

void StoryTeller::ServerLine(const std::string& line) {
    // "[info] server: GET /tq_mirlo/index.php -> 200"
    const auto at = line.find("server: ");
    if (at == std::string::npos) {
        if (verbose_) tell("server", line);
        return;
    }
    std::string text = line.substr(at + std::string_view("server: ").size());
    const auto arrow = text.rfind(" -> ");
    if (arrow != std::string::npos) {
        try {
            ++answered_[std::stoi(text.substr(arrow + 4))];
        } catch (const std::exception&) {
        }
        const auto path = text.find("/tq_mirlo/");
        if (path != std::string::npos) text.erase(path, std::string_view("/tq_mirlo/").size());
        text = "answered " + text;
    }
    if (StartsWith(text, "serving ") && !verbose_) return;
    tell("server", text);
}

}  // namespace mirlo_demo
