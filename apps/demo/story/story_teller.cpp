/*
 * Turns the raw output lines of the shell, the server and the bundle tool, and the pages fetched,
 * into a short story of numbered chapters. The input methods recognise a line by its prefix or
 * words, reword it and pass it to tell(), which hides the secrets and prints. Some lines print
 * nothing and only leave state for later ones: footer states pile up in footer_ until the next
 * told line or chapter, and preload lines set the count and fraction that later byte lines use. A
 * secret must be added before the first line that contains it, as replacement happens at printing.
 */
#include "apps/demo/story/story_teller.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace mirlo_demo {

namespace {

// With start position 0, rfind can only match at the very beginning, so the rest of the text is
// not searched. An empty prefix matches every text.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// Call it only once StartsWith has held: the prefix is cut by length, not compared, and substr
// throws when the text is shorter.
std::string After(const std::string& text, std::string_view prefix) { return text.substr(prefix.size()); }

// "footer_en_3" -> "on", "footer_di_3" -> "off"
std::string FooterLook(const std::string& sprite) {
    if (sprite.find("_en_") != std::string::npos) return "on";
    if (sprite.find("_di_") != std::string::npos) return "off";
    return sprite;
}

// A load message in short: "url_cur", "footer 3=1", "bgm bgm_main".
std::string Summary(const std::string& message) {
    // "footer_|||_3_|||_1" splits into footer, 3 and 1 and gives "footer 3=1". Even an empty
    // message yields one empty field, so fields[0] exists below.
    std::vector<std::string> fields;
    for (std::size_t from = 0;;) {
        const auto at = message.find("_|||_", from);
        fields.push_back(message.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        // 5 is the length of the separator "_|||_"; the two must change together.
        from = at + 5;
    }
    if (fields[0] == "footer" && fields.size() == 3) return "footer " + fields[1] + "=" + fields[2];
    // The other fields of this message are dropped; messages of other kinds keep all of theirs,
    // joined by spaces.
    if (fields[0] == "url_cur") return "url_cur";
    std::string text;
    for (const auto& field : fields) text += (text.empty() ? "" : " ") + field;
    return text;
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    for (std::size_t from = 0; from < text.size();) {
        const auto end = text.find(' ', from);
        // An empty stretch between two spaces is skipped, so repeated spaces never produce empty
        // words.
        if (end != from) words.push_back(text.substr(from, end - from));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return words;
}

// "[########------------]  40%": `done` of `total`, 20 marks wide.
std::string ProgressBar(long long done, long long total) {
    constexpr int kWidth = 20;
    // A total of zero or less counts as finished. The clamp keeps `filled` within 0 to 20, so the
    // count of dashes below cannot go negative. For 1 of 3: 0.333 * 20 + 0.5 gives 7 marks, and
    // the text reads " 33%".
    const double fraction = total <= 0 ? 1.0 : std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
    const int filled = static_cast<int>(fraction * kWidth + 0.5);
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100 + 0.5));
    return "[" + std::string(filled, '#') + std::string(kWidth - filled, '-') + "] " + percent;
}

}  // namespace

StoryTeller::StoryTeller(std::FILE* out, std::string baseUrl, bool verbose)
    : out_(out), baseUrl_(std::move(baseUrl)), verbose_(verbose) {}

void StoryTeller::AddSecret(std::string secret) {
    // An empty secret would be found at every position, and the replacing loop in tell() would
    // never end.
    if (!secret.empty()) secrets_.push_back(std::move(secret));
}

std::string StoryTeller::relative(const std::string& url) const {
    // A URL outside the base address stays whole, so the story shows that the shell left the
    // server.
    return StartsWith(url, baseUrl_) ? url.substr(baseUrl_.size()) : url;
}

void StoryTeller::tell(const std::string& who, const std::string& text) {
    if (!footer_.empty()) {
        // The exchange empties footer_ before the nested call; otherwise that call would find it
        // filled again and recurse without end. The collected states come out ahead of the text
        // that ended the collecting.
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
    // Footer states still waiting belong to the chapter that ends here, so they are printed before
    // the new heading.
    if (!footer_.empty()) tell("shell", "footer buttons: " + std::exchange(footer_, {}));
    std::fprintf(out_, "\n%d. %s\n", ++chapter_, title.c_str());
    std::fflush(out_);
}

void StoryTeller::Note(const std::string& text) { tell("note", text); }

void StoryTeller::Page(const std::string& url, int status, const GamePage& page) {
    // Status 0 stands for a request that got no reply.
    std::string text = relative(url) + " -> " + (status == 0 ? std::string("no answer") : std::to_string(status));
    if (!page.Title().empty()) text += " \"" + page.Title() + "\"";
    if (!page.LoadMessages().empty()) {
        text += ", posts";
        for (const auto& message : page.LoadMessages()) text += " " + Summary(message);
    }
    tell("page", text);
}

void StoryTeller::ShellLine(const std::string& line) {
    // Verbose lines go out unchanged, so neither footer_ nor the preload state is touched.
    // Otherwise the first matching test wins, and a line that matches none is left out of the
    // story.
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
        // "sprite FooterButton3 footer_en_3" adds "3 on". Without a space, find gives npos and
        // npos + 1 wraps to 0, so the whole text serves as both button and sprite.
        const auto space = text.find(' ');
        std::string button = text.substr(0, space);
        if (StartsWith(button, "FooterButton")) button = After(button, "FooterButton");
        footer_ += (footer_.empty() ? "" : ", ") + button + " " + FooterLook(text.substr(space + 1));
        return;
    }
    if (StartsWith(line, "bundles ") && bundlesLine(line)) return;
    if (StartsWith(line, "info shown ")) return tell("shell", "shows the information page " + relative(After(line, "info shown ")));
    if (StartsWith(line, "timeout ")) return tell("shell", "did not get to \"" + After(line, "timeout ") + "\" in time");
    if (line == "log info IsFirstBoot result:true") return tell("shell", "first boot: no stored token, it asks the server for one");
    if (line == "log info IsFirstBoot result:false") return tell("shell", "a token is stored: no boot request");
    if (StartsWith(line, "log info LoadURL=")) return;
    // Every readying of purchases (after each log-on, and at each purchase) ends with this line.
    if (line == "log warning PurchaseRouter OnPurchaseReady ")
        return tell("shell", "purchases are ready: the product list came from the server, the store is initialised");
    if (StartsWith(line, "account failed ")) return tell("shell", "the account flow failed: " + After(line, "account failed "));
    // Must stay below the exact OnPurchaseReady test, which "log warning " would also match. The
    // search from index 4, just past "log ", finds the space after the level: "log error disk
    // full" is told as "disk full".
    if (StartsWith(line, "log info ExecPurchase") || StartsWith(line, "log error ") || StartsWith(line, "log warning "))
        return tell("shell", line.substr(line.find(' ', 4) + 1));
    if (line == "log info ログインに成功！") return tell("shell", "backend log-in succeeded (ログインに成功！)");
    if (StartsWith(line, "log info ログイン中のユーザー: "))
        return tell("shell", "logged in as " + After(line, "log info ログイン中のユーザー: "));
}

// The asset-bundle feature's effect lines; false for those the story leaves out.
bool StoryTeller::bundlesLine(const std::string& line) {
    // A known kind with an unexpected number of words mostly falls through to false, and ShellLine
    // then tells nothing.
    const auto words = Words(After(line, "bundles "));
    if (words.empty()) return false;
    const std::string& kind = words[0];
    const auto rest = [&](std::size_t from) {
        std::string text;
        for (std::size_t i = from; i < words.size(); ++i) text += (text.empty() ? "" : " ") + words[i];
        return text;
    };
    if (kind == "lists" && words.size() == 2)
        tell("shell", "the asset-bundle lists are on the device (" + words[1] + ")");
    else if (kind == "lists-failed")
        tell("shell", "the list download failed: " + rest(1));
    else if (kind == "preload-will") {
        // "preload-will a b" counts 2 bundles, a lone "-" counts 0. The resets let a later preload
        // start from zero and announce its total again.
        preloadBundles_ = words.size() == 2 && words[1] == "-" ? 0 : words.size() - 1;
        preloadFraction_ = 0;
        preloadTotalTold_ = false;
        tell("shell", "the preload will fetch " + std::to_string(preloadBundles_) +
                          (preloadBundles_ == 1 ? " bundle (" : " bundles (") + rest(1) + "); the shell says go");
    } else if (kind == "preload-progress" && words.size() == 2) {
        try {
            // Tells nothing itself: the fraction is kept for the next preload-bytes line, so it
            // has to arrive first for that line's bundle count to be current. An unreadable number
            // leaves the previous fraction.
            preloadFraction_ = std::stod(words[1]);
        } catch (const std::exception&) {
        }
    } else if (kind == "preload-bytes" && words.size() == 3) {
        long long done = 0, total = 0;
        try {
            // Both numbers are parsed before anything is told, so a malformed line leaves no
            // half-told step.
            done = std::stoll(words[1]);
            total = std::stoll(words[2]);
        } catch (const std::exception&) {
            return false;
        }
        // The bar moves by bytes, so a small bundle that ends first moves it
        // little: say so once, with the total it fills towards.
        if (!std::exchange(preloadTotalTold_, true) && preloadBundles_ > 0)
            tell("shell", "the bar fills by the bytes the lists give for the bundles (" + std::to_string(total) +
                              " in all), a step as each bundle's download ends, in the order they end");
        // Rounds to the nearest whole bundle, since a printed fraction may fall just short: 0.333
        // * 3 is 0.999, which plain truncation would turn into 0 instead of 1.
        const auto bundles = static_cast<std::size_t>(preloadFraction_ * static_cast<double>(preloadBundles_) + 0.5);
        tell("shell", "preload " + ProgressBar(done, total) + "  " + std::to_string(done) + " of " +
                          std::to_string(total) + " bytes, " + std::to_string(bundles) + " of " +
                          std::to_string(preloadBundles_) + " bundles");
    } else if (kind == "preloaded")
        tell("shell", "the preload of " + rest(1) + " ended: its bundles are in the bundle cache");
    else if (kind == "preload-failed" || kind == "preload-bundle-failed" || kind == "load-failed")
        tell("shell", kind + ": " + rest(1));
    else if (kind == "loaded" && words.size() >= 3)
        tell("shell", "loaded " + words[1] + " out of its bundle (" + words[2] + "): \"" + rest(3) + "\"");
    else if (kind == "scene-loaded" && words.size() == 2)
        tell("shell", "the scene " + words[1] + " out of a bundle is loaded: its objects join the screen");
    else if (kind == "should-update" && words.size() == 3)
        tell("shell", "the framework fetched the announced list and asks whether to switch (" + words[1] +
                          "): the shell says " + words[2]);
    else if (kind == "updated" && words.size() == 2)
        tell("shell", "switched (" + words[1] + "): the new list is stored and the runtime manifest names it");
    else if (kind == "list" && words.size() == 3)
        tell("shell", "the runtime manifest uses " + words[1] + " " + words[2]);
    else
        return false;
    return true;
}

void StoryTeller::ToolLine(const std::string& line) {
    if (!line.empty()) tell("tool", "velder_bundles: " + line);
}

void StoryTeller::ServerLine(const std::string& line) {
    // "[info] server: GET /tq_mirlo/index.php -> 200"
    const auto at = line.find("server: ");
    // Lines without the "server: " mark are told only in verbose mode, and then unshortened.
    if (at == std::string::npos) {
        if (verbose_) tell("server", line);
        return;
    }
    std::string text = line.substr(at + std::string_view("server: ").size());
    // The last arrow is taken, so one inside the request text does not hide the status. The
    // example becomes "answered GET index.php -> 200" and adds one to answered_[200].
    const auto arrow = text.rfind(" -> ");
    if (arrow != std::string::npos) {
        try {
            // stoi throws before the map is touched, so an unreadable status adds no entry, while
            // the line is still told.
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
