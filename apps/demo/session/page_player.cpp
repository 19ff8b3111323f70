/*
 * Turns the shell's page lines into fetched pages, and player actions into driver lines. A line
 * that names a page makes the player fetch and parse it; that page then stays current, and taps
 * and submissions look up their control in it. The page mode decides what is sent: ready-made
 * messages, or JavaScript that works the real page.
 */
#include "apps/demo/session/page_player.h"

namespace mirlo_demo {

// Quotes and backslashes are escaped, and line breaks become \n and \r, because a raw one would
// split the driver line that carries the script.
std::string ScriptString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n' || c == '\r') {
            out += c == '\n' ? "\\n" : "\\r";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

void PagePlayer::OnDriverLine(const std::string& line) {
    for (std::string_view verb : {"load ", "back ", "forward ", "navigate "}) {
        if (line.rfind(verb, 0) == 0) {
            show(line.substr(verb.size()));
            return;
        }
    }
}

void PagePlayer::show(const std::string& url) {
    // A failed fetch is not an error here: its empty body is parsed like any page, and the
    // listener sees status 0.
    const auto answer = server_.Get(url);
    current_ = GamePage::Parse(url, server_.BaseUrl(), answer.body);
    if (pageListener_) pageListener_(url, answer.status, *current_);
    if (pages_ == Pages::InBrowserEngine) return;
    for (const auto& message : current_->LoadMessages()) driver_.Send("message " + message);
}

bool PagePlayer::Tap(std::string_view command, std::optional<std::string_view> firstArgument) {
    if (!current_) return false;
    const auto control = current_->Find(command, firstArgument);
    if (!control || control->kind != PageControl::Kind::Button) return false;
    if (pages_ == Pages::InBrowserEngine) {
        std::string selector = "[data-command=\"" + control->command + "\"]";
        if (!control->arguments.empty()) selector += "[data-arg1=\"" + control->arguments.front() + "\"]";
        return driver_.Send("js document.querySelector(" + ScriptString(selector) + ").click();");
    }
    return driver_.Send("message " + GamePage::TapMessage(*control));
}

bool PagePlayer::Submit(std::string_view command, const std::map<std::string, std::string>& values) {
    if (!current_) return false;
    const auto control = current_->Find(command);
    if (!control || control->kind != PageControl::Kind::Form) return false;
    if (pages_ == Pages::InBrowserEngine) {
        // Typed into the page's own form and sent with its own submit button.
        std::string code = "var form = document.querySelector(" +
                           ScriptString("form[data-command=\"" + control->command + "\"]") + ");";
        // Each name must be an input of the form: namedItem gives null for an unknown one, and the
        // script would stop before the submit.
        for (const auto& [name, value] : values)
            code += "form.elements.namedItem(" + ScriptString(name) + ").value = " + ScriptString(value) + ";";
        // Unlike submit(), requestSubmit() fires the form's submit event, so the page's own
        // handler runs.
        return driver_.Send("js " + code + "form.requestSubmit();");
    }
    return driver_.Send("message " + GamePage::SubmitMessage(*control, values));
}

}  // namespace mirlo_demo
