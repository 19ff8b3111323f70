#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/backend/backend_operation.h"

namespace mirlo_script {

// One line of a shell script (docs/headless-driver.md, "Script lines"): an event for the
// shell. Every shell that reads scripts (the headless driver, a desktop
// shell) parses with ParseScriptLine and runs the kinds it knows.
struct ScriptLine {
    enum class Kind {
        Nothing,   // blank or "#" comment
        Message,   // message <text>: the current page posts <text> (the rest of the line, may be empty)
        Navigate,  // navigate <url>: the page goes there by itself (relative to the server URL without "://")
        Press,     // press <1-5>: footer button N, after the page messages already posted
        Frames,    // frames <N>: run N frames
        Wait,      // wait <seconds> <text>: run frames until an output line contains <text>, at most <seconds>
        User,      // user <mail> <password> [<user name> [<object id>]]: add a backend user
        Fail,      // fail <operation|any> <message>: the next such backend operation fails with <message>
        State,     // state: write the shell's state as "state ..." lines
        Store,     // store next <outcome> | store settle: the local store's next purchase, or its deferred ones
        Info,      // info <url> | info tap <N>: an information view shows <url>, or its node N is tapped
        Bundles,   // bundles download [<url>] | load <asset> | scene <name> [additive] | preload url <path>
                   //   | preload list <bundle>... | state | answer proceed|cancel
    };
    // What a "store" line asks of the local store.
    enum class StoreAction { Complete, Cancel, Decline, Defer, Background, Settle };
    // What an "info" line asks of the information view.
    enum class InfoAction { Show, Tap };
    // What a "bundles" line asks of the framework's asset-bundle feature.
    enum class BundlesAction { Download, Load, Scene, PreloadUrl, PreloadList, State, Answer };

    Kind kind = Kind::Nothing;
    std::string text;     // message, url, wait text, user mail, failure message
    long long number = 0; // press, frames
    double seconds = 0;   // wait
    std::string password, userName, objectId;                 // user
    std::optional<platform::BackendOperation> operation;      // fail; absent: any operation
    StoreAction store = StoreAction::Complete;                // store
    InfoAction info = InfoAction::Show;                       // info (url in text, node in number)
    BundlesAction bundles = BundlesAction::State;             // bundles (url, asset or scene in text)
    std::vector<std::string> bundleNames;                     // bundles preload list
    bool additive = false;                                    // bundles scene
    bool proceed = true;                                      // bundles answer
};

// A verb of the script language: its name, its usage as errors show it, and
// how the rest of the line (after the verb and one space) becomes an event.
// A new verb is one more row of ScriptVerbs() and one more Kind.
struct ScriptVerb {
    std::string_view name;
    std::string_view usage;
    std::variant<ScriptLine, std::string> (*parse)(std::string_view rest);
};
std::span<const ScriptVerb> ScriptVerbs();

// The largest number of seconds a "wait" may ask for (a day).
inline constexpr double kMaxWaitSeconds = 86400;

// The event of one line (spaces and tabs before the verb allowed, a
// trailing "\r" dropped), or why it is no event.
std::variant<ScriptLine, std::string> ParseScriptLine(std::string_view line);

}  // namespace mirlo_script
