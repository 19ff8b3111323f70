// The driver as page developers meet it: mistakes stop the run with their
// line, posted messages are never lost, a press comes after the messages
// posted before it, state and frame numbers can be read, the store's
// outcomes can be scripted, and a boot that fails shows.
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/apps/mirlo_headless/driver_process.h"

namespace {

using driver_testing::DriverRun;
using driver_testing::LinesStartingWith;
using driver_testing::RunDriver;
using driver_testing::ScriptFrom;

// No game server: a loopback port nobody listens on (the boot fails in the background).
const std::vector<std::string> kNoServer = {"--server", "http://127.0.0.1:9/tq_mirlo/", "--fps", "0"};

// The first list is taken by value, so extending it leaves kNoServer as it was for the other
// tests.
std::vector<std::string> With(std::vector<std::string> arguments, const std::vector<std::string>& more) {
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

// The check does not stop the test, because a function that returns a value cannot use ASSERT. A
// missing text yields npos, the largest size_t: as the right side of a later EXPECT_LT it would
// pass, but the test has already failed here with the whole output.
std::size_t At(const std::string& output, const std::string& text) {
    const auto at = output.find(text);
    EXPECT_NE(at, std::string::npos) << "no \"" << text << "\" in\n" << output;
    return at;
}

TEST(DriverScript, AMistakeInAScriptFileStopsTheDriverBeforeAnythingRuns) {
    // The extra arguments matter to the cases whose line is well formed but not allowed with the
    // chosen backend.
    struct Case {
        const char* script;
        std::vector<std::string> extra;
        const char* error;
    };
    const Case cases[] = {
        {"frames 1\n  press 7\n", {}, "script line 2: press needs a footer button from 1 to 5"},
        {"frames 1\n\nwait inf scene Main\n", {}, "script line 3: wait needs <seconds from 0 to 86400> <text>"},
        {"wait 1e300 scene Main\n", {}, "script line 1: wait needs <seconds from 0 to 86400> <text>"},
        {"frames 2\nuser a@example.jp pw-Sec-1\n", {"--backend", "server"},
         "script line 2: user lines need the in-memory backend"},
        {"frames 2\n# later\nfail log-in down\n", {"--backend", "http://127.0.0.1:9/backend/v1/"},
         "script line 3: fail lines need the in-memory backend"},
    };
    for (const auto& c : cases) {
        testing_support::ScratchDir dir;
        const DriverRun run = RunDriver(dir, With(kNoServer, c.extra), c.script);
        EXPECT_EQ(run.status, 2) << c.script;
        EXPECT_NE(run.errors.find(c.error), std::string::npos) << c.script << run.errors;
        EXPECT_EQ(run.output, "") << "nothing ran: " << c.script;
        // One of the scripts holds a password on the very line that is refused, so the error has
        // to name the line by its number and not quote it.
        EXPECT_EQ(run.errors.find("pw-Sec-1"), std::string::npos) << "script lines are never echoed";
    }
}

TEST(DriverScript, FromStandardInputEachLineIsCheckedAsItComes) {
    testing_support::ScratchDir dir;
    const DriverRun run = RunDriver(dir, With(kNoServer, {"--backend", "server"}),
                                    "frames 1\nuser a@example.jp pw-Sec-2\nframes 1\n", ScriptFrom::StandardInput);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find("script line 2: user lines need the in-memory backend"), std::string::npos) << run.errors;
    EXPECT_NE(run.output.find("ready Top "), std::string::npos) << "line 1 ran";
}

TEST(DriverScript, ALineThatCannotRunOnThisScreenStopsTheRun) {
    testing_support::ScratchDir dir;
    // "press 2" is well formed, since 2 lies between 1 and 5, so it gets past the check before the
    // run. It fails when it is executed, because the top screen has no footer yet, and the error
    // still carries its script line.
    const DriverRun run = RunDriver(dir, kNoServer, "frames 1\npress 2\nframes 1\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find("script line 2: press: no footer on this screen"), std::string::npos) << run.errors;
}

TEST(DriverScript, ABadSceneFileNamesItsLine) {
    // nan is not below 0 and not above 1, so a range check written as two rejections would let it
    // through; that is why it stands beside the plain out-of-range values.
    for (const char* volume : {"nan", "inf", "-1"}) {
        testing_support::ScratchDir dir;
        std::ofstream(dir / "scene.txt") << "display_width = 720\naudio = Title bgm_title " << volume << "\n";
        const DriverRun run = RunDriver(dir, With(kNoServer, {"--scene", (dir / "scene.txt").string()}), "frames 1\n");
        EXPECT_EQ(run.status, 2) << volume;
        EXPECT_NE(run.errors.find("scene.txt: line 2: audio volume is a number from 0 to 1"), std::string::npos)
            << run.errors;
    }
}

TEST(DriverScript, IndentedLinesRunAndMessagesLeftAtTheEndAreDelivered) {
    testing_support::ScratchDir dir;
    // The last message is posted after the last frame: the driver delivers it before it exits.
    const DriverRun run = RunDriver(dir, kNoServer, "  frames 2\n\tmessage se_|||_at the end\n");
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.output.find("log info Call from Web view : se_|||_at the end\n"), std::string::npos) << run.output;
}

TEST(DriverScript, APressComesAfterTheMessagesPostedBeforeIt) {
    testing_support::ScratchDir dir;
    // Button 3 starts disabled, so the footer_en_3 sprite below can only come from the posted
    // message and not from the starting state.
    std::ofstream(dir / "scene.txt") << "footer_start = 3 disabled\n";
    // The wait for Main comes before the footer message and the press, because the top screen has
    // no footer. There is no frame between the messages and the press, so the order rests on the
    // driver delivering what was posted first.
    const DriverRun run = RunDriver(dir, With(kNoServer, {"--scene", (dir / "scene.txt").string()}),
                                    "frames 2\nmessage se\nwait 5 ready Main\n"
                                    "message url_cur_|||_index.php\nmessage footer_|||_3_|||_1\npress 3\n");
    EXPECT_EQ(run.status, 0) << run.errors;
    // The page enabled button 3 just before the press: the press sees it enabled.
    const auto enabled = At(run.output, "sprite FooterButton3 footer_en_3\n");
    // Loading index.php, the address set by the url_cur message, is taken as the sign that the
    // press had its effect.
    const auto loaded = At(run.output, "log info LoadURL=http://127.0.0.1:9/tq_mirlo/index.php?opensocial_viewer_id=");
    EXPECT_LT(enabled, loaded);
}

TEST(DriverScript, StateLinesTellTheShellsState) {
    // Two state lines in one run give one list: five entries for the top screen, then ten for the
    // main screen, where the five footer sprites are added.
    testing_support::ScratchDir dir;
    const DriverRun run = RunDriver(dir, kNoServer,
                                    "frames 1\nstate\nmessage se\nwait 5 ready Main\n"
                                    "message url_cur_|||_quest%2Flist.php\nmessage bgm_|||_bgm_battle\n"
                                    "message footer_|||_2_|||_2\nframes 1\nstate\n");
    EXPECT_EQ(run.status, 0) << run.errors;
    const auto state = LinesStartingWith(run.output, "state ");
    // The viewer id is a GUID that the test cannot know beforehand. Masking it allows an exact
    // comparison of the whole list, so a missing, extra or reordered line fails too.
    const std::regex guid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    std::vector<std::string> masked;
    for (const auto& line : state) masked.push_back(std::regex_replace(line, guid, "{GUID}"));
    const std::string base = "http://127.0.0.1:9/tq_mirlo/";
    // The values show what the messages did. "quest%2Flist.php" is percent-decoded into UrlCur
    // while the page's own url stays at the login page, and footer 2 with value 2 shows the di
    // sprite while the other buttons keep their en ones.
    const std::vector<std::string> expected = {
        // On the top screen: no main screen's fields, no footer.
        "state scene Top",
        "state url " + base + "native_app/na_top.php?opensocial_viewer_id={GUID}",
        "state UrlCur -",
        "state AudioNameCur -",
        "state playing -",
        "state scene Main",
        "state url " + base + "native_app/na_login.php?opensocial_viewer_id={GUID}",
        "state UrlCur quest/list.php",
        "state AudioNameCur bgm_battle",
        "state playing BgmBattle bgm_battle",
        "state sprite FooterButton1 footer_en_1",
        "state sprite FooterButton2 footer_di_2",
        "state sprite FooterButton3 footer_en_3",
        "state sprite FooterButton4 footer_en_4",
        "state sprite FooterButton5 footer_en_5",
    };
    EXPECT_EQ(masked, expected) << run.output;
}

TEST(DriverScript, FrameNumbersPlaceEachLineInTime) {
    testing_support::ScratchDir dir;
    // Three frames give the numbers 0 to 3, where 0 marks what was printed before the first frame.
    const DriverRun run = RunDriver(dir, With(kNoServer, {"--frame-numbers"}), "frames 3\n");
    EXPECT_EQ(run.status, 0) << run.errors;
    std::istringstream in(run.output);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "0 scene Top") << "built before the first frame";
    EXPECT_NE(run.output.find("\n1 ready Top http://127.0.0.1:9/tq_mirlo/native_app/na_top.php"), std::string::npos)
        << run.output;
    // The first line has already been read from the stream, so the loop covers the rest.
    // regex_match has to cover the entire line, so a line without a number, or with a number above
    // 3, fails.
    for (std::string line; std::getline(in, line);)
        EXPECT_TRUE(std::regex_match(line, std::regex("[0-3] .+"))) << line;
}

TEST(DriverScript, StoreOutcomesOfTheNextPurchasesCanBeScripted) {
    testing_support::TestHttpServer server;
    driver_testing::ScriptGameServer(server);
    testing_support::ScratchDir dir;
    // The text ends in a newline so that it can be put between other script lines, and it is used
    // three times below.
    const std::string buy = "message purchase_|||_100_gold_coins_|||_pay_|||_payment%2Ffinish.php\n";
    // The two "store next" lines queue up: the first purchase is declined, the second is charged
    // in the background and the third has no scripted outcome. The waits between them keep one
    // purchase from running into the next. Neighbouring string literals join before the + applies,
    // so the pieces without an operator between them are single strings.
    const DriverRun run = RunDriver(dir, {"--server", server.Url("/tq_mirlo/"), "--fps", "240"},
                                    "frames 2\nmessage se\nwait 5 ready Main\n"
                                    "store next declined\nstore next background\n" +
                                        buy + "wait 10 store failed 100_gold_coins PaymentDeclined\n" +
                                        buy + "wait 10 store purchase 100_gold_coins\n"
                                              "frames 20\n" +
                                        // The background purchase is delivered once the store initialises again.
                                        buy + "wait 10 store completed 100_gold_coins\n" +
                                        "wait 10 store confirmed 100_gold_coins\n"
                                        "wait 10 ExecPurchase succeeded to purchase.\n");
    EXPECT_EQ(run.status, 0) << run.errors << run.output;
    EXPECT_NE(run.output.find("ExecPurchase failed to purchase"), std::string::npos);
    // The declined purchase and the one charged in the background, then the third, which completes.
    EXPECT_EQ(LinesStartingWith(run.output, "store purchase 100_gold_coins").size(), 3u) << run.output;
    // The background one is delivered when the third purchase readies the store again; then the third completes.
    EXPECT_EQ(LinesStartingWith(run.output, "store completed 100_gold_coins ").size(), 2u);
    // Three purchases less the declined one leave two to complete, and each of the two has to be
    // confirmed as well.
    EXPECT_EQ(LinesStartingWith(run.output, "store confirmed 100_gold_coins ").size(), 2u);
}

TEST(DriverScript, ABootThatCannotReachItsServerEndsInABootFailedLine) {
    testing_support::ScratchDir dir;
    // Four attempts, 2 + 4 + 8 seconds apart on the wall clock.
    const DriverRun run = RunDriver(dir, {"--server", "http://127.0.0.1:9/tq_mirlo/", "--fps", "60"},
                                    "wait 40 boot-failed\n");
    EXPECT_EQ(run.status, 0) << run.errors << run.output;
    const auto attempts = LinesStartingWith(run.output, "log warning AuthRouter: boot attempt failed. code:0 reason:");
    // The pauses between four attempts add up to 2 + 4 + 8 = 14 seconds, well within the 40 the
    // script waits. The code is 0 here because no HTTP answer ever came; the refresh test below
    // sees its server's 500 in the same place.
    EXPECT_EQ(attempts.size(), 4u) << run.output;
    const auto failed = LinesStartingWith(run.output, "boot-failed 0 ");
    // This has to be an assertion that ends the test, since the next line reads the first element.
    // It also shows that the failure is reported once, after the last attempt, and not once for
    // each attempt.
    ASSERT_EQ(failed.size(), 1u) << run.output;
    EXPECT_GT(failed[0].size(), std::string("boot-failed 0 ").size()) << "the library's reason follows the code";
}

TEST(DriverScript, ARefreshThatKeepsFailingEndsInARefreshFailedLine) {
    testing_support::TestHttpServer server;
    // The boot itself succeeds, so the failure below belongs to the refresh and not to the boot.
    server.Respond("*", "/tq_mirlo/native_app/na_auth_boot.php", testing_support::TestResponse::Text(200, "token-r-1"));
    // Purchasing readies after the boot: its 401 starts a refresh, which the server keeps refusing.
    server.Respond("*", "/tq_mirlo/payment/na_purchase_ready.php", testing_support::TestResponse::Text(401, ""));
    server.Respond("*", "/tq_mirlo/native_app/na_auth_refresh_token.php",
                   testing_support::TestResponse::Text(500, "refresh desk down"));
    testing_support::ScratchDir dir;
    const DriverRun run = RunDriver(dir, {"--server", server.Url("/tq_mirlo/"), "--fps", "60"}, "wait 40 refresh-failed\n");
    EXPECT_EQ(run.status, 0) << run.errors << run.output;
    // The refresh is tried four times like the boot, and the code is now the HTTP status of the
    // answer.
    EXPECT_EQ(LinesStartingWith(run.output, "log warning AuthRouter: refresh attempt failed. code:500 ").size(), 4u)
        << run.output;
    // The reason in the final line is built from an error name and the body the server sent,
    // "refresh desk down".
    EXPECT_EQ(LinesStartingWith(run.output, "refresh-failed 500 httpResponseCodeError:refresh desk down").size(), 1u)
        << run.output;
    // The token that the boot handed out must not show up in what the driver prints, even when the
    // failures around it are logged.
    EXPECT_EQ(run.output.find("token-r-1"), std::string::npos);
}

}  // namespace

namespace {

// The script on the loopback game server that also hosts the lists and bundles.
DriverRun RunOnBundleHost(const std::string& script) {
    // The server is a local, which is enough because RunDriver returns only after the driver has
    // ended. The scratch directory is new for each call, so a script starts with nothing
    // downloaded and has to fetch the lists itself.
    testing_support::TestHttpServer server;
    driver_testing::ScriptGameServer(server);
    testing_support::ScratchDir dir;
    return RunDriver(
        dir, {"--server", server.Url("/tq_mirlo/"), "--bundles", server.Url("/assetbundles"), "--fps", "240"}, script);
}

TEST(DriverScript, BundlesLinesDriveTheAssetBundleFeatureAndACancelKeepsTheList) {
    // The script walks through the states in order. A load before the lists are there fails, the
    // first download fetches them and the second finds them present. Then the notice page
    // announces main_assets 1.0.1, the prepared answer is cancel, and the final load still has to
    // work from the 1.0.0 list. The answer is set before the page is opened, because the question
    // comes as soon as the page's header is seen.
    const DriverRun run = RunOnBundleHost("frames 2\n"
                                          "wait 5 scene Top\n"
                                          "bundles load main_assets_greeting\n"
                                          "wait 5 bundles load-failed\n"
                                          "bundles download\n"
                                          "wait 5 bundles lists ListDownloaded\n"
                                          "bundles download\n"
                                          "wait 5 bundles lists AlreadyDownloaded\n"
                                          "bundles load missing_asset\n"
                                          "wait 5 bundles load-failed missing_asset\n"
                                          "bundles answer cancel\n"
                                          "info native_app/na_notice_new.php\n"
                                          "wait 5 bundles should-update NoUsingAssetsChanged cancel\n"
                                          "bundles load main_assets_greeting\n"
                                          "wait 5 bundles loaded main_assets_greeting\n"
                                          "bundles state\n"
                                          "wait 1 bundles memory\n");
    EXPECT_EQ(run.status, 0) << run.errors << run.output;
    const std::string& out = run.output;
    // Both texts are searched from the start of the output, so this compares their first
    // appearances: the refusal comes before the lists arrive.
    EXPECT_LT(At(out, "bundles load-failed main_assets_greeting AssetBundleListIsNotReady code:NeedToDownloadAssetBundleList "
                      "reason:need to download AssetBundleList first. use AssetBundle_DownloadAssetBundleListIfNeed()."),
              At(out, "bundles lists ListDownloaded"));
    // At is called here for its check alone; the position is not needed.
    At(out, "bundles load-failed missing_asset NotContained searching asset name:missing_asset is not contained");
    // The greeting tells the versions apart: 1.0.1 would say "hello from the new bundle".
    At(out, "bundles loaded main_assets_greeting platform.TextAsset hello from the bundle\n");
    EXPECT_EQ(out.find("bundles updated"), std::string::npos) << out;
    EXPECT_EQ(LinesStartingWith(out, "bundles state"), std::vector<std::string>{"bundles state Ready"});
    // The list still names main_assets 1.0.0 although the host also serves 1.0.1, which is what
    // the cancel has to achieve.
    EXPECT_EQ(LinesStartingWith(out, "bundles list "),
              (std::vector<std::string>{"bundles list main_assets 1.0.0", "bundles list sub_assets 1.0.0",
                                        "bundles list scenes 1.0.0"}));
    // One bundle is in memory, the one the successful load opened; the refused loads have left
    // nothing behind.
    EXPECT_EQ(LinesStartingWith(out, "bundles memory"), std::vector<std::string>{"bundles memory main_assets_bundle"});
}

TEST(DriverScript, BundlesPreloadLinesReportWhatTheRunFetchesItsProgressAndItsEnd) {
    // The script tries a preload before the lists exist, a preload list the host does not have, a
    // list given by bundle names and at last one fetched from the host. The order matters for the
    // last, because the run by names has by then already stored main_assets_bundle.
    const DriverRun run = RunOnBundleHost("frames 2\n"
                                          "wait 5 scene Top\n"
                                          "bundles preload list main_assets_bundle\n"
                                          "wait 5 bundles preload-failed\n"
                                          "bundles download\n"
                                          "wait 5 bundles lists ListDownloaded\n"
                                          "bundles preload url main_assets/Android/1.0.0/missing.json\n"
                                          "wait 5 bundles preload-failed 404\n"
                                          "bundles preload list main_assets_bundle no_such_bundle scenes_bundle\n"
                                          "wait 5 bundles preloaded list\n"
                                          "bundles preload url main_assets/Android/1.0.0/first_run.json\n"
                                          "wait 5 bundles preloaded main_assets/Android/1.0.0/first_run.json\n"
                                          "bundles state\n"
                                          "wait 1 bundles memory\n");
    EXPECT_EQ(run.status, 0) << run.errors << run.output;
    const std::string& out = run.output;
    // Before the lists the feature refuses; a missing preload list fails with its code.
    EXPECT_LT(At(out, "bundles preload-failed "), At(out, "bundles lists ListDownloaded"));
    // The code is the HTTP status for missing.json, unlike the earlier refusal, which happened
    // before any preload list was asked for.
    At(out, "bundles preload-failed 404 ");
    // Unknown names are skipped; progress and bytes come after each bundle.
    const auto progress = LinesStartingWith(out, "bundles preload-progress ");
    const auto bytes = LinesStartingWith(out, "bundles preload-bytes ");
    // The will line names what a run is really going to fetch. The first leaves out
    // no_such_bundle; the second is asked for main_assets_bundle and sub_assets_bundle but names
    // just the latter, since the former is already in the cache.
    EXPECT_EQ(LinesStartingWith(out, "bundles preload-will"),
              (std::vector<std::string>{"bundles preload-will main_assets_bundle scenes_bundle",
                                        "bundles preload-will sub_assets_bundle"}));
    // Progress is counted in bundles of the current run: 1 of 2 and 2 of 2 give 0.500 and 1.000,
    // then 1 of 1 gives 1.000 for the second run.
    EXPECT_EQ(progress, (std::vector<std::string>{"bundles preload-progress 0.500", "bundles preload-progress 1.000",
                                                  "bundles preload-progress 1.000"}));
    // One bytes line belongs to each fetched bundle, two in the first run and one in the second.
    // The figures themselves are not compared.
    ASSERT_EQ(bytes.size(), 3u) << out;
    EXPECT_LT(At(out, "bundles preloaded list"), At(out, "bundles preloaded main_assets/Android/1.0.0/first_run.json"));
    // The unknown name is skipped without being reported as a failed bundle.
    EXPECT_EQ(out.find("preload-bundle-failed"), std::string::npos) << out;
    // Preloading fills the cache, it opens nothing.
    EXPECT_EQ(LinesStartingWith(out, "bundles memory"), std::vector<std::string>{"bundles memory -"});
}

TEST(DriverScript, ABadBundlesLineStopsTheDriverWithItsUsage) {
    // One directory serves every round of the loop, because RunDriver overwrites the script and
    // both captured streams. The bad lines stop the driver before it gets to work, so no round
    // builds on an earlier one.
    testing_support::ScratchDir dir;
    // The lines cover an unknown word, missing arguments, a wrong word where a fixed one is due,
    // and one argument too many for "preload url".
    for (const char* script : {"bundles fly\n", "bundles load\n", "bundles scene Stage sideways\n", "bundles answer maybe\n",
                               "bundles preload\n", "bundles preload list\n", "bundles preload url a b\n"}) {
        const DriverRun run = RunDriver(dir, kNoServer, script);
        EXPECT_EQ(run.status, 2) << script;
        // The same full usage text answers every one of these mistakes, so a new bundles verb
        // changes this expectation too.
        EXPECT_NE(run.errors.find("script line 1: bundles needs download [URL], load ASSET, scene NAME [additive], "
                                  "preload url PATH, preload list BUNDLE..., state, or answer proceed|cancel"),
                  std::string::npos)
            << run.errors;
    }
}

}  // namespace
