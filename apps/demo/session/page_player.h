#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "apps/demo/session/driver_session.h"
#include "apps/demo/session/game_page.h"
#include "apps/demo/session/game_server_process.h"

namespace mirlo_demo {

// A JavaScript string literal of `text`, for one line of script.
std::string ScriptString(std::string_view text);

// Plays the pages' part for the headless shell, as a browser engine would:
// whenever the shell shows a page (a "load", "back", "forward" or
// "navigate" line), the page is fetched from the game server and its bridge
// script's load messages go to the shell; taps and form submissions on the
// page shown post their messages. Give it every driver line, in order.
//
// With a shell whose pages run in a real browser engine (the desktop shell),
// the pages post for themselves: the player then only fetches each page for
// the story, and taps and submissions are the player's own, as JavaScript
// in the page ("js" lines).
class PagePlayer {
public:
    enum class Pages { Played, InBrowserEngine };

    // Told of every page shown: its URL, the server's status and the page.
    using PageListener = std::function<void(const std::string& url, int status, const GamePage& page)>;

    PagePlayer(const GameServerProcess& server, DriverSession& driver, Pages pages = Pages::Played)
        : server_(server), driver_(driver), pages_(pages) {}

    void SetPageListener(PageListener listener) { pageListener_ = std::move(listener); }
    void OnDriverLine(const std::string& line);

    // The page shown now (absent before the first).
    const std::optional<GamePage>& Current() const { return current_; }

    // Taps the first enabled control of the page shown with this command
    // (and first argument); false when the page has none.
    bool Tap(std::string_view command, std::optional<std::string_view> firstArgument = std::nullopt);
    // Fills in and submits the page's form with this command.
    bool Submit(std::string_view command, const std::map<std::string, std::string>& values);

private:
    void show(const std::string& url);

    const GameServerProcess& server_;
    DriverSession& driver_;
    Pages pages_;
    std::optional<GamePage> current_;
    PageListener pageListener_;
};

}  // namespace mirlo_demo
