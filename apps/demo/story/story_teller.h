#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "apps/demo/session/game_page.h"

namespace mirlo_demo {

// Tells what happened in a demo run as a readable story: chapters for the
// steps of the session, and under them one line per thing that matters,
// told by who did it: "shell" (the mirlo shell's effects and log),
// "page" (the game server's pages as the web view shows them), "server"
// (what the game server answered and did) and "tool" (the bundle tool).
// A preload's progress is drawn as a text bar that fills by the bytes fetched. Lines that only repeat what a
// story line already says (volume steps of a fade, debug label texts, the
// bridge's echo of each message) are left out unless `verbose`.
// Any secret handed to it is masked wherever it would appear.
class StoryTeller {
public:
    StoryTeller(std::FILE* out, std::string baseUrl, bool verbose);

    void AddSecret(std::string secret);

    void Chapter(const std::string& title);
    void Note(const std::string& text);
    void ShellLine(const std::string& line);
    void ServerLine(const std::string& line);
    void ToolLine(const std::string& line);
    void Page(const std::string& url, int status, const GamePage& page);

    // How many requests the server answered, by status.
    const std::map<int, int>& AnsweredByStatus() const { return answered_; }

private:
    void tell(const std::string& who, const std::string& text);
    bool bundlesLine(const std::string& line);
    std::string relative(const std::string& url) const;

    std::FILE* out_;
    std::string baseUrl_;
    bool verbose_;
    int chapter_ = 0;
    std::vector<std::string> secrets_;
    std::map<int, int> answered_;
    std::string footer_;  // footer states not told yet
    // The preload run being told: how many bundles it fetches, and the last fraction of them done.
    std::size_t preloadBundles_ = 0;
    double preloadFraction_ = 0;
    // Whether the run's total (the bytes its list gives) was told yet.
    bool preloadTotalTold_ = false;
};

}  // namespace mirlo_demo
