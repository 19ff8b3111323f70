#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock/clock.h"
#include "server/storage/cached_state.h"
#include "server/storage/database.h"

namespace game_server {

// Which version of each asset-bundle list the server announces. Kept in the
// database (table "published_lists"), so the admin command of another process
// changes what a running server announces too.
class PublishedLists {
public:
    struct Publication {
        std::string identity;
        std::string version;
        friend bool operator==(const Publication&, const Publication&) = default;
    };

    // AnswerFor reads the database every time.
    explicit PublishedLists(Database& database) : database_(database) {}
    // AnswerFor answers from what it read within the last `freshSeconds` on
    // `clock` (a serving process: every game answer asks; see CachedState).
    PublishedLists(Database& database, const platform::Clock& clock, double freshSeconds);

    // Announces `version` of the list `identity` from now on (replacing the
    // version announced before). Throws std::invalid_argument for a name the
    // hosts' layout and the "resversion" header cannot carry.
    void Publish(std::string_view identity, std::string_view version);
    // Every announced list, by identity.
    std::vector<Publication> All();

    // The "resversion" value for an answer to a request that carried
    // `requested` (the versions the client uses, "identity:version,..."), or
    // absent for none: the announced lists the client names with another
    // version. A client that already uses an announced version is not told
    // again, so it does not fetch the same list after every answer. A request
    // without the header (a client whose lists are not ready) hears of every
    // announced list.
    std::optional<std::string> AnswerFor(const std::optional<std::string>& requested);

private:
    Database& database_;
    std::unique_ptr<CachedState<std::vector<Publication>>> kept_;
};

// The problem with publishing `version` of `identity` from the published
// root `bundleDirectory` (its list file
// "<identity>/Android/<version>/<identity>.json" missing, unreadable, or naming
// another identity or version; a bundle it names not beside it, not of the
// size the list gives, or named so that the host would not serve it), or
// empty when it is fine.
std::string PublishedListProblem(const std::filesystem::path& bundleDirectory, std::string_view identity,
                                 std::string_view version);

}  // namespace game_server
