#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirlo_demo {

// Something on a page that posts a page message: a button (or any element)
// with "data-command" and "data-arg1".."data-arg3", or a form with
// "data-command" and "data-fields", whose message carries the named fields'
// values.
struct PageControl {
    enum class Kind { Button, Form };

    Kind kind = Kind::Button;
    std::string command;
    std::vector<std::string> arguments;  // buttons
    std::vector<std::string> fields;     // forms: input names, in message order
    std::string label;
    bool enabled = true;
};

// A page of the game server as its bridge script sees it: what it posts as
// soon as it has loaded (its path, its footer states, its music) and what a
// player can tap. The web view of the headless shell shows no pages, so the
// demo and the end-to-end test fetch each page the shell loads and play its
// script's part from this. The markup is the game server's own, with the
// attributes its bridge script reads.
class GamePage {
public:
    // `url` is the page's absolute URL; `baseUrl` the game server base URL.
    static GamePage Parse(const std::string& url, const std::string& baseUrl, std::string_view html);

    const std::string& Url() const { return url_; }
    const std::string& Title() const { return title_; }
    // In the bridge script's order: "url_cur", each "footer", "bgm".
    const std::vector<std::string>& LoadMessages() const { return loadMessages_; }
    const std::vector<PageControl>& Controls() const { return controls_; }

    // The first enabled control with this command (and first argument, when given).
    std::optional<PageControl> Find(std::string_view command,
                                    std::optional<std::string_view> firstArgument = std::nullopt) const;

    // The message a tap on a button posts.
    static std::string TapMessage(const PageControl& button);
    // The message a form posts with these input values (a missing one is empty).
    static std::string SubmitMessage(const PageControl& form, const std::map<std::string, std::string>& values);

private:
    std::string url_;
    std::string title_;
    std::vector<std::string> loadMessages_;
    std::vector<PageControl> controls_;
};

// The value of the query parameter `name` in `url`, as it stands (up to the
// next "&"); empty when the URL has none.
std::string QueryValue(const std::string& url, const std::string& name);
// Page message fields joined with "_|||_".
std::string JoinMessage(const std::vector<std::string>& fields);
// The page side's percent-encoding of a component (all but A-Z a-z 0-9 - _ . ! ~ * ' ( )).
std::string EncodeUriComponent(std::string_view text);

}  // namespace mirlo_demo
