/*
 * Checks which list versions the server announces to clients and what must hold before a version
 * may be published. Versions are published in two ways: through the running server's own lists,
 * where the answer changes at once, and through the admin commands, which write to a second
 * database object on the same data directory and reach the server only after its cache time has
 * passed. The first tests follow a version from publishing to the text of an answer and then to
 * the resversion header. The later ones build a bundle folder on disk and break one condition at a
 * time.
 */
#include "server/publishing/published_lists.h"

#include <gtest/gtest.h>

#include <fstream>

#include "server/admin/admin_commands.h"
#include "tests/server/support/server_test.h"

namespace {

using game_server::PublishedLists;
using server_testing::ServerTest;

class PublishedListsTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        StartServer();
    }
    PublishedLists& Lists() { return Server().Lists(); }
};

// An answer holds the lists the client names whose published version differs from the client's.
// For main_assets:1.0.0,scenes:1 both differ, so both are named, while voices is left out because
// the client did not mention it.
TEST_F(PublishedListsTest, AnAnswerNamesTheListsTheClientUsesInAnotherVersion) {
    Lists().Publish("main_assets", "1.0.1");
    Lists().Publish("scenes", "2");
    Lists().Publish("voices", "3");
    Lists().Publish("main_assets", "1.0.2");  // replaces 1.0.1
    struct Case {
        std::optional<std::string> requested;
        std::optional<std::string> answer;
    } cases[] = {
        {"main_assets:1.0.0,scenes:2", "main_assets:1.0.2"},
        {"main_assets:1.0.0,scenes:1", "main_assets:1.0.2,scenes:2"},
        {"main_assets:1.0.2,scenes:2", std::nullopt},  // already in use: not again
        {"sub_assets:1.0.0", std::nullopt},             // lists it does not use
        {"main_assets", std::nullopt},                  // an item without a version
        {"", std::nullopt},
        {std::nullopt, "main_assets:1.0.2,scenes:2,voices:3"},  // a client that names none hears of all
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Lists().AnswerFor(c.requested), c.answer) << c.requested.value_or("(no header)");
    }
}

TEST_F(PublishedListsTest, GameAnswersCarryTheAnnouncementOtherPathsDoNot) {
    const httplib::Headers inUse = {{"resversion", "main_assets:1.0.0"}};
    // Asked before anything is published, so the same request shows both states: no header at all
    // now, and the new version after the Publish below.
    EXPECT_FALSE(GameGet("native_app/na_auth_boot.php", inUse)->has_header("resversion"));
    Lists().Publish("main_assets", "1.0.1");
    EXPECT_EQ(GameGet("native_app/na_auth_boot.php", inUse)->get_header_value("resversion"), "main_assets:1.0.1");
    // Refused answers too: the framework reads it only from answers it accepts.
    EXPECT_EQ(GameGet("payment/na_purchase_ready.php", inUse)->get_header_value("resversion"), "main_assets:1.0.1");
    // Sends the same header as the game requests, so only the path can explain the missing
    // announcement.
    EXPECT_FALSE(Http().Get("/backend/v1/users/me", inUse)->has_header("resversion"));
}

TEST_F(PublishedListsTest, NamesThatAHeaderItemOrAUrlCannotCarryAreRefused) {
    // Each text is tried as a name and as a version. A colon parts name from version and a comma
    // parts items, so either one inside a value would make the header read differently.
    for (const char* name : {"", "a:b", "a,b", "../x", "a b", ".hidden"}) {
        EXPECT_THROW(Lists().Publish(name, "1"), std::invalid_argument) << name;
        EXPECT_THROW(Lists().Publish("main_assets", name), std::invalid_argument) << name;
    }
    // A refused call must leave no record behind, not merely throw.
    EXPECT_TRUE(Lists().All().empty());
}

TEST_F(PublishedListsTest, TheAdminCommandWantsTheListInPlaceFirst) {
    const auto root = scratch_ / "bundles";
    // The admin command is given only the root, the name and the version, so this layout has to
    // match the one it looks in.
    const auto folder = root / "main_assets" / "Android" / "2";
    std::filesystem::create_directories(folder);
    game_server::Database database(settings_.dataDirectory, game_server::Database::Start::KeepData);
    game_server::AdminCommands admin(database);
    EXPECT_THROW(admin.PublishList("main_assets", "2", root), std::invalid_argument);
    // The temporary stream truncates the file and closes it at the end of the statement, so the
    // list is complete on disk before the next admin call reads it.
    std::ofstream(folder / "main_assets.json") << R"({"identity":"main_assets","target":"t","version":"1","assetBundles":[]})";
    EXPECT_THROW(admin.PublishList("main_assets", "2", root), std::invalid_argument) << "names another version";
    std::ofstream(folder / "main_assets.json") << "not json";
    EXPECT_THROW(admin.PublishList("main_assets", "2", root), std::invalid_argument);
    std::ofstream(folder / "main_assets.json") << R"({"identity":"main_assets","target":"t","version":"2","assetBundles":[]})";
    admin.PublishList("main_assets", "2", root);
    EXPECT_EQ(admin.PublishedLists(), std::vector<std::string>{"main_assets:2"});
    // Another connection's change: the server sees it once its kept lists are old.
    clock_.AdvanceSeconds(settings_.stateCacheSeconds);
    EXPECT_EQ(Lists().AnswerFor("main_assets:1"), "main_assets:2");
}

TEST_F(PublishedListsTest, TheAdminCommandWantsEveryBundleOfTheListBesideIt) {
    const auto root = scratch_ / "bundles";
    const auto folder = root / "main_assets" / "Android" / "3";
    std::filesystem::create_directories(folder);
    game_server::Database database(settings_.dataDirectory, game_server::Database::Start::KeepData);
    game_server::AdminCommands admin(database);
    // Rewrites the whole list with a fitting identity and version, so that only the bundle entries
    // can cause a refusal.
    const auto listNaming = [&](const std::string& bundles) {
        std::ofstream(folder / "main_assets.json")
            << R"({"identity":"main_assets","target":"t","version":"3","assetBundles":[)" + bundles + "]}";
    };
    // The sizes 3, 5 and 1 are the ones the cases quote.
    std::ofstream(folder / "a", std::ios::binary) << "aaa";
    std::ofstream(folder / "b", std::ios::binary) << "bbbbb";
    std::ofstream(folder / ".hidden", std::ios::binary) << "h";
    struct Case {
        const char* what;
        std::string bundles;
        bool published;
    };
    // Most refused cases are wrong in one respect only: .hidden exists with its right size 1, and
    // ../3/a leads back to the real file a of 3 bytes, so the name alone must refuse them.
    const Case cases[] = {
        {"a bundle missing", R"({"bundleName":"a","size":3},{"bundleName":"c","size":1})", false},
        {"a bundle of another size (copied half way)", R"({"bundleName":"a","size":3},{"bundleName":"b","size":9})", false},
        {"a dot name the host does not serve", R"({"bundleName":".hidden","size":1})", false},
        {"a name outside the folder", R"({"bundleName":"../3/a","size":3})", false},
        {"a folder, not a file", R"({"bundleName":"","size":0})", false},
        {"an entry without a name", R"({"size":3})", false},
        {"every bundle in place", R"({"bundleName":"a","size":3},{"bundleName":"b","size":5})", true},
    };
    // The accepted case has to stay last, because each refused one expects that nothing has been
    // published yet.
    for (const Case& c : cases) {
        listNaming(c.bundles);
        if (c.published) {
            EXPECT_NO_THROW(admin.PublishList("main_assets", "3", root)) << c.what;
        } else {
            EXPECT_THROW(admin.PublishList("main_assets", "3", root), std::invalid_argument) << c.what;
            EXPECT_TRUE(admin.PublishedLists().empty()) << c.what;
        }
    }
    EXPECT_EQ(admin.PublishedLists(), std::vector<std::string>{"main_assets:3"});
}

}  // namespace
