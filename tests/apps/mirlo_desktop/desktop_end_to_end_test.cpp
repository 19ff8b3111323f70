// The desktop shell end to end, in a real browser engine: the demo game
// server and mirlo_desktop as processes over real HTTP on 127.0.0.1, the
// window on a virtual display of this test's own, the pages' own bridge
// script posting to the shell, the player's taps and typing as JavaScript in
// the page, sound through SDL's file-writing driver. Every wait is bounded.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <utility>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apps/demo/session/bundle_tool_run.h"
#include "apps/demo/session/driver_session.h"
#include "apps/demo/session/game_page.h"
#include "apps/demo/session/game_server_process.h"
#include "platform/store/local_store.h"
#include "tests/support/display/disk_audio.h"
#include "tests/support/display/virtual_display.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_http_server.h"

namespace {

using namespace std::chrono_literals;
using mirlo_demo::DriverSession;
using mirlo_demo::GameServerProcess;
using testing::HasSubstr;

constexpr const char* kDemoMail = "demo@mirlo.test";
constexpr const char* kProduct = "100_gold_coins";
constexpr int kWidth = 405, kHeight = 720;

std::string FreshPassword() {
    std::random_device random;
    std::string out = "desk-pw-";
    for (int i = 0; i < 16; ++i) out += "0123456789abcdefghijklmnopqrstuvwxyz"[random() % 36];
    return out;
}

// A saved snapshot's pixels.
class Picture {
public:
    struct Rgb {
        int r = 0, g = 0, b = 0;
    };
    explicit Picture(const std::string& file) {
        GError* error = nullptr;
        image_ = gdk_pixbuf_new_from_file(file.c_str(), &error);
        EXPECT_TRUE(image_) << file << ": " << (error ? error->message : "");
        if (error) g_error_free(error);
    }
    ~Picture() {
        if (image_) g_object_unref(image_);
    }
    Picture(Picture&& other) noexcept : image_(std::exchange(other.image_, nullptr)) {}
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    bool Loaded() const { return image_ != nullptr; }
    Rgb At(int x, int y) const {
        if (!image_ || x < 0 || y < 0 || x >= gdk_pixbuf_get_width(image_) || y >= gdk_pixbuf_get_height(image_))
            return {};
        const guchar* p = gdk_pixbuf_get_pixels(image_) + y * gdk_pixbuf_get_rowstride(image_) +
                          x * gdk_pixbuf_get_n_channels(image_);
        return {p[0], p[1], p[2]};
    }
    // Pixels of the rectangle much darker than a white page: text ink.
    int DarkPixels(int left, int top, int width, int height) const {
        int n = 0;
        for (int y = top; y < top + height; ++y)
            for (int x = left; x < left + width; ++x) {
                const Rgb p = At(x, y);
                n += p.r + p.g + p.b < 300;
            }
        return n;
    }

private:
    GdkPixbuf* image_ = nullptr;
};

class DesktopEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Not skipped: where a real engine cannot run, the test says so by failing.
        auto display = testing_support::VirtualDisplay::Start();
        if (auto* why = std::get_if<std::string>(&display)) GTEST_FAIL() << "no virtual display for the window: " << *why;
        display_ = std::move(std::get<std::unique_ptr<testing_support::VirtualDisplay>>(display));

        password_ = FreshPassword();
        GameServerProcess::Options server;
        server.program = MIRLO_DEMO_SERVER_BINARY;
        server.dataDirectory = scratch_ / "server";
        server.logFile = scratch_ / "server.log";
        server.storePublicKey = ShellData() / "platform" / "store" / "store_public_key.pem";
        server.reset = true;
        std::filesystem::create_directories(Published());
        // The publish-list command's change counts from the next request on.
        server.extraArguments = {"--password-rounds", "1000", "--bundle-dir", Published().string(), "--state-cache", "0"};
        server.environment = {{"MIRLO_DEMO_PASSWORD", password_}};
        auto started = GameServerProcess::Start(server);
        if (auto* error = std::get_if<std::string>(&started)) GTEST_FAIL() << *error;
        server_.emplace(std::move(std::get<GameServerProcess>(started)));

        DriverSession::Options shell;
        shell.program = MIRLO_DESKTOP_BINARY;
        shell.serverUrl = server_->BaseUrl();
        shell.dataDirectory = ShellData();
        shell.sceneFile = MIRLO_DEMO_SCENE_FILE;
        shell.fps = 60;
        shell.errorFile = scratch_ / "shell_errors.txt";
        shell.backendUrl = server_->Origin() + "/backend/v1/";
        shell.extraArguments = {"--window", std::to_string(kWidth) + "x" + std::to_string(kHeight), "--bundles",
                                server_->Origin() + "/bundles/"};
        // The shell's audio goes to a file the test reads. The web process
        // sandbox stays on wherever bubblewrap can make it.
        shell.environment = {{"DISPLAY", display_->Name()},
                             {"SDL_AUDIODRIVER", "disk"},
                             {"SDL_DISKAUDIOFILE", (scratch_ / "audio.raw").string()},
                             {"NO_AT_BRIDGE", "1"}};
        if (auto sandbox = testing_support::WebSandboxSwitchForTests()) shell.environment.insert(*sandbox);
        auto session = DriverSession::Start(shell);
        if (auto* error = std::get_if<std::string>(&session)) GTEST_FAIL() << *error;
        shell_.emplace(std::move(std::get<DriverSession>(session)));
    }

    void TearDown() override {
        if (shell_) {
            const auto status = shell_->Finish(20s);
            EXPECT_TRUE(status && (*status == 0 || HasFailure())) << Context();
            const std::string output = shell_->Output() + shell_->Errors();
            EXPECT_EQ(output.find(password_), std::string::npos) << "the password reached the shell's output";
        }
        if (server_) {
            EXPECT_EQ(server_->Stop(), 143);
            EXPECT_EQ(server_->Log().find(password_), std::string::npos);
        }
    }

    // A page of the game server's origin, served from its bundle folder.
    std::string PageOfOurOrigin(const std::string& name, const std::string& html) {
        std::ofstream(Published() / name) << html;
        return server_->Origin() + "/bundles/" + name;
    }
    // Goes to `url`, and saves the window the moment the engine says the page has loaded.
    Picture SnapshotRightAfterLoading(const std::string& url, const std::string& name) {
        std::filesystem::create_directories(DESKTOP_TEST_ARTIFACTS);
        const std::string file = std::string(DESKTOP_TEST_ARTIFACTS) + "/" + name;
        std::filesystem::remove(file);
        EXPECT_TRUE(shell_->Send("navigate " + url));
        EXPECT_FALSE(Await("loaded " + url).empty());
        EXPECT_TRUE(shell_->Send("snapshot " + file));
        EXPECT_FALSE(Await("snapshot " + file).empty());
        return Picture(file);
    }

    std::filesystem::path ShellData() const { return scratch_ / "shell"; }
    std::filesystem::path Published() const { return scratch_ / "published"; }

    // One bundle "<identity>_bundle" holding one asset, built by the bundle
    // tool into the server's bundle directory with the preload list "first_run".
    void Publish(const std::string& identity, const std::string& version, const std::string& asset,
                 const std::string& content) {
        const auto assets = scratch_ / ("assets_" + identity + "_" + version);
        std::filesystem::create_directories(assets / (identity + "_bundle"));
        std::ofstream(assets / (identity + "_bundle") / asset) << content;
        const auto built = mirlo_demo::RunBundleBuild(
            {VELDER_BUNDLES_BINARY, assets, identity, version, Published(), std::string("first_run")});
        ASSERT_EQ(built.status, 0) << built.output;
    }

    std::string Await(const std::string& text, double seconds = 20) {
        auto line = shell_->WaitFor(text, seconds);
        EXPECT_TRUE(line) << "the desktop shell did not get to \"" << text << "\"\n" << Context();
        return line.value_or("");
    }
    // A page the engine finished showing.
    std::string AwaitLoaded(const std::string& page, double seconds = 20) {
        return Await("loaded " + server_->BaseUrl() + page, seconds);
    }
    void Js(const std::string& code) { ASSERT_TRUE(shell_->Send("js " + code)); }
    void TapPage(const std::string& selector) {
        Js("document.querySelector('" + selector + "').click();");
    }
    std::size_t Count(const std::string& text) const {
        std::size_t n = 0;
        for (const auto& line : shell_->Lines()) n += line.find(text) != std::string::npos;
        return n;
    }
    std::string Context() const {
        const auto& lines = shell_->Lines();
        std::string out = "last lines of the shell:\n";
        for (std::size_t i = lines.size() > 30 ? lines.size() - 30 : 0; i < lines.size(); ++i)
            out += "  " + lines[i] + "\n";
        return out + "shell errors:\n" + shell_->Errors();
    }

    // The top page in WebKit, then the player's tap on it: the page's own script posts "se".
    void OpenMainScreen() {
        ASSERT_FALSE(AwaitLoaded("native_app/na_top.php?opensocial_viewer_id=").empty());
        TapPage("[data-command=se]");
        ASSERT_FALSE(Await("Call from Web view : se_|||_start").empty());
        ASSERT_FALSE(Await("scene Main").empty());
        ASSERT_FALSE(AwaitLoaded("native_app/na_login.php").empty());
    }

    testing_support::ScratchDir scratch_;
    std::unique_ptr<testing_support::VirtualDisplay> display_;
    std::string password_;
    std::optional<GameServerProcess> server_;
    std::optional<DriverSession> shell_;
};

TEST_F(DesktopEndToEndTest, ThePlayersSessionRunsInTheBrowserEngineFromTheTopPageToTheFinishPage) {
    ASSERT_NO_FATAL_FAILURE(OpenMainScreen());
    // A virtual display: the renderer that works there, said in the log.
    EXPECT_EQ(Count("log info WebKit renderer: software, without compositing"), 1u);

    // The log-in form, filled and submitted in the page as a player would.
    Js("var f = document.querySelector('form[data-command=form_li]');"
       "f.elements.namedItem('mail').value = '" + std::string(kDemoMail) + "';"
       "f.elements.namedItem('password').value = '" + password_ + "'; f.requestSubmit();");
    const std::string index = AwaitLoaded("index.php?opensocial_viewer_id=", 30);
    ASSERT_FALSE(index.empty());
    const std::string objectId = mirlo_demo::QueryValue(index, "opensocial_viewer_id");
    EXPECT_THAT(server_->Log(), HasSubstr("server: backend user " + objectId + " logged in"));
    EXPECT_THAT(index, HasSubstr("&ea=" + std::string(kDemoMail)));

    // A native footer button: the settings page, then back to the index page.
    ASSERT_TRUE(shell_->Send("press 4"));
    ASSERT_FALSE(AwaitLoaded("native_app/settings.php").empty());
    ASSERT_TRUE(shell_->Send("press 1"));
    ASSERT_FALSE(Await("back " + server_->BaseUrl() + "index.php").empty());
    ASSERT_FALSE(AwaitLoaded("index.php").empty());

    // The page's own purchase button: ticket -> store -> receipt -> grant -> confirm.
    TapPage("[data-command=purchase][data-arg1=\"" + std::string(kProduct) + "\"]");
    ASSERT_FALSE(Await("ExecPurchase succeeded to purchase. id:", 40).empty());
    const std::string finish = AwaitLoaded("payment/na_purchase_finish.php?pcsid=");
    ASSERT_FALSE(finish.empty());
    EXPECT_THAT(finish, HasSubstr("&pid=" + std::string(kProduct)));

    // The window at the finish page, kept as the test's artifact.
    std::filesystem::create_directories(DESKTOP_TEST_ARTIFACTS);
    const std::string snapshot = std::string(DESKTOP_TEST_ARTIFACTS) + "/finish_page.png";
    std::filesystem::remove(snapshot);
    ASSERT_TRUE(shell_->Send("snapshot " + snapshot));
    ASSERT_FALSE(Await("snapshot " + snapshot).empty());
    GError* error = nullptr;
    GdkPixbuf* image = gdk_pixbuf_new_from_file(snapshot.c_str(), &error);
    ASSERT_TRUE(image) << (error ? error->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(image), kWidth);
    EXPECT_EQ(gdk_pixbuf_get_height(image), kHeight);
    // Non-blank: the page and the footer give many colours, a blank window one.
    std::set<std::uint32_t> colours;
    int footerGold = 0;  // pixels of the enabled footer sprites' colour in the strip at the bottom
    const int stride = gdk_pixbuf_get_rowstride(image), channels = gdk_pixbuf_get_n_channels(image);
    const guchar* pixels = gdk_pixbuf_get_pixels(image);
    const int footerTop = kHeight - kWidth * 96 / 480;
    for (int y = 0; y < gdk_pixbuf_get_height(image); y += 3)
        for (int x = 0; x < gdk_pixbuf_get_width(image); x += 3) {
            const guchar* p = pixels + y * stride + x * channels;
            colours.insert(static_cast<std::uint32_t>(p[0] << 16 | p[1] << 8 | p[2]));
            if (y >= footerTop && p[0] > 230 && p[1] > 190 && p[1] < 230 && p[2] > 80 && p[2] < 130) ++footerGold;
        }
    g_object_unref(image);
    EXPECT_GT(colours.size(), 20u) << "the snapshot shows the page, not a blank window\n" << Context();
    EXPECT_GT(footerGold, 200) << "the footer's native buttons show their enabled sprites";

    // The finish page names the product, keeps its long ids on the card and
    // shows the coins bought on this device; so does the home page after it,
    // although its viewer is the account.
    const std::string report =
        "var p = document.getElementById('purchase'); window.webkit.messageHandlers.mirlo.postMessage('noop_|||_' + "
        "document.getElementById('coins').textContent + '_' + (p ? p.scrollWidth <= p.clientWidth && "
        "document.documentElement.scrollWidth <= window.innerWidth : 'none') + '_' + "
        "(document.getElementById('product') || {}).textContent);";
    Js(report);
    EXPECT_FALSE(Await("Call from Web view : noop_|||_100_true_one hundred coins.").empty());
    TapPage("a[href*=\"index.php\"]");
    ASSERT_FALSE(AwaitLoaded("index.php?opensocial_viewer_id=" + objectId).empty());
    Js(report);
    EXPECT_FALSE(Await("Call from Web view : noop_|||_100_none_undefined").empty());

    // On the server: ticket, then the grant, then the receipt's answer; the store confirmed once.
    const std::string log = server_->Log();
    const auto ticket = log.find("POST /tq_mirlo/payment/na_purchase_ticket.php -> 200");
    const auto granted = log.find("server: granted 100 coins of 100_gold_coins");
    ASSERT_NE(ticket, std::string::npos) << log;
    ASSERT_NE(granted, std::string::npos) << log;
    EXPECT_LT(ticket, granted);
    const auto status = shell_->Finish(20s);
    EXPECT_EQ(status, 0) << Context();
    platform::store::LocalStore store(platform::store::StoreSettings{ShellData() / "platform" / "store"});
    const auto transactions = store.Transactions();
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_EQ(transactions[0].state, platform::store::StoreTransaction::State::Finished);
    EXPECT_EQ(transactions[0].confirmations, 1);

    // The pages' music was really mixed: SDL's disk driver wrote non-silent samples.
    EXPECT_GE(Count("audio play BgmTitle bgm_title"), 1u);
    EXPECT_GE(testing_support::LoudestSample(scratch_ / "audio.raw"), 1000) << "the \"bgm\" music is heard";
}

TEST_F(DesktopEndToEndTest, APageOfAnotherOriginCannotPostNeitherShownNorFramedInAGamePage) {
    testing_support::TestHttpServer foreign;
    foreign.Respond("GET", "/evil",
                    testing_support::TestResponse::Text(
                        200, "<html><body><script>window.webkit.messageHandlers.mirlo.postMessage('se_|||_evil')"
                             "</script></body></html>",
                        {{"Content-Type", "text/html"}}));
    ASSERT_FALSE(AwaitLoaded("native_app/na_top.php?opensocial_viewer_id=").empty());
    const std::string refused = "navigation refused, untrusted origin " + foreign.BaseUrl();

    // Shown: the page goes there by itself; the policy refuses it.
    ASSERT_TRUE(shell_->Send("navigate " + foreign.Url("/evil?top")));
    ASSERT_FALSE(Await(refused).empty());
    // Framed: the game page gets a frame of that origin; it is refused too.
    Js("var frame = document.createElement('iframe'); frame.src = '" + foreign.Url("/evil?frame") +
       "'; document.body.appendChild(frame);");
    ASSERT_FALSE(Await(refused).empty());
    // A message of the game page itself still arrives, after anything the frame could have posted.
    ASSERT_TRUE(shell_->Send("message noop_|||_after"));
    ASSERT_FALSE(Await("Call from Web view : noop_|||_after").empty());
    EXPECT_EQ(Count("se_|||_evil"), 0u);
    EXPECT_EQ(Count("scene Main"), 0u);
    EXPECT_EQ(foreign.ReceivedCount(), 0u) << "nothing was fetched from the other origin";
}

TEST_F(DesktopEndToEndTest, ASandboxedFrameOfTheGamePageCannotPostItsCommands) {
    ASSERT_FALSE(AwaitLoaded("native_app/na_top.php?opensocial_viewer_id=").empty());
    // "se" on the top screen would open the main screen. The frames are
    // sandboxed: one made of markup, one of the game server's own page.
    const std::string post = "<script>window.webkit.messageHandlers.mirlo.postMessage(\\'se_|||_framed\\')</script>";
    Js("var a = document.createElement('iframe'); a.sandbox = 'allow-scripts'; a.srcdoc = '" + post +
       "'; document.body.appendChild(a);"
       "var b = document.createElement('iframe'); b.sandbox = 'allow-scripts'; b.src = location.href;"
       "document.body.appendChild(b);");
    ASSERT_FALSE(Await("page message refused, from a frame of origin null").empty());
    ASSERT_TRUE(shell_->Send("message noop_|||_after"));
    ASSERT_FALSE(Await("Call from Web view : noop_|||_after").empty());
    EXPECT_EQ(Count("se_|||_framed"), 0u);
    EXPECT_EQ(Count("scene Main"), 0u);
}

TEST_F(DesktopEndToEndTest, AKilledWebProcessIsRecoveredAndThePageShownAgain) {
    const std::string top = "native_app/na_top.php?opensocial_viewer_id=";
    ASSERT_FALSE(AwaitLoaded(top).empty());
    // The shell runs below this test; its web processes run below it.
    const auto processes = testing_support::DescendantsNamed(getpid(), "WebKitWebProces");
    ASSERT_FALSE(processes.empty()) << "the shell's web process";
    for (pid_t pid : processes) kill(pid, SIGKILL);
    ASSERT_FALSE(Await("web process terminated (web-process-terminated, reason crashed)").empty());
    ASSERT_FALSE(AwaitLoaded(top).empty());
    // The page shown again is alive: its tap still opens the main screen.
    TapPage("[data-command=se]");
    ASSERT_FALSE(Await("scene Main").empty());
}

// The snapshot is the page just loaded, never the one before it nor a blank
// one: pages of two colours, one after the other, each saved the moment its
// load ended.
TEST_F(DesktopEndToEndTest, ASnapshotRightAfterAPageChangeShowsTheNewPage) {
    ASSERT_FALSE(AwaitLoaded("native_app/na_top.php?opensocial_viewer_id=").empty());
    struct Colour {
        std::string name, css;
        Picture::Rgb rgb;
    };
    const std::vector<Colour> colours = {{"red", "#d02020", {0xd0, 0x20, 0x20}}, {"blue", "#2040d0", {0x20, 0x40, 0xd0}}};
    for (int round = 0; round < 6; ++round) {
        const Colour& colour = colours[round % colours.size()];
        const std::string url = PageOfOurOrigin(
            colour.name + std::to_string(round) + ".html",
            "<!doctype html><html><body style=\"margin:0;background:" + colour.css + "\"><h1>" + colour.name +
                "</h1></body></html>");
        const Picture picture = SnapshotRightAfterLoading(url, "page_change_" + std::to_string(round) + ".png");
        ASSERT_TRUE(picture.Loaded());
        for (const auto& [x, y] : std::vector<std::pair<int, int>>{{kWidth / 2, kHeight / 2}, {10, kHeight - 10}}) {
            const Picture::Rgb seen = picture.At(x, y);
            EXPECT_TRUE(std::abs(seen.r - colour.rgb.r) < 8 && std::abs(seen.g - colour.rgb.g) < 8 &&
                        std::abs(seen.b - colour.rgb.b) < 8)
                << "round " << round << ", the " << colour.name << " page at " << x << "," << y << " shows " << seen.r
                << "," << seen.g << "," << seen.b << "\n"
                << Context();
        }
    }
}

// Japanese text is drawn with its glyphs, not as empty boxes: a heading of
// strokes-few characters and one of strokes-many characters ink as
// differently as the characters are, where missing glyphs would give one
// box each alike.
TEST_F(DesktopEndToEndTest, AJapaneseHeadingIsDrawnWithItsGlyphs) {
    ASSERT_FALSE(AwaitLoaded("native_app/na_top.php?opensocial_viewer_id=").empty());
    const std::string heading = "position:absolute;left:10px;margin:0;font-size:48px;line-height:60px;color:#000";
    const std::string url = PageOfOurOrigin(
        "japanese.html",
        "<!doctype html><html><head><meta charset=\"utf-8\"></head><body style=\"margin:0;background:#fff\">"
        "<h1 style=\"top:40px;" + heading + "\">\u4e00\u4e8c\u4e00\u4e8c</h1>"   // 一二一二
        "<h1 style=\"top:140px;" + heading + "\">\u9b31\u9a5a\u9b31\u9a5a</h1>"  // 鬱驚鬱驚
        "<h1 style=\"top:240px;" + heading + "\">\u30ed\u30b0\u30a4\u30f3</h1>"  // ログイン
        "</body></html>");
    const Picture picture = SnapshotRightAfterLoading(url, "japanese_heading.png");
    ASSERT_TRUE(picture.Loaded());
    const int few = picture.DarkPixels(0, 40, kWidth, 60);
    const int many = picture.DarkPixels(0, 140, kWidth, 60);
    const int kana = picture.DarkPixels(0, 240, kWidth, 60);
    const int empty = picture.DarkPixels(0, 320, kWidth, 60);
    EXPECT_EQ(empty, 0) << "below the headings the page is white";
    EXPECT_GT(few, 100) << "the heading has text pixels";
    EXPECT_GT(kana, 100) << "the kana heading has text pixels";
    EXPECT_GT(many, 2 * few) << "dense characters ink more than sparse ones: glyphs, not boxes (" << many << " vs "
                             << few << ")";
}

// The desktop shell runs the asset-bundle and information lines on the
// framework, as the headless driver does: the lists, a preload, an asset and
// a scene; then a version published while it runs, heard of through the
// notice page, switched to and loaded.
TEST_F(DesktopEndToEndTest, AssetBundlesArePreloadedLoadedAndSwitchedToAVersionPublishedWhileTheWindowRuns) {
    // The default runtime manifest names these three lists.
    ASSERT_NO_FATAL_FAILURE(Publish("main_assets", "1.0.0", "greeting.txt", "hello from the bundle"));
    ASSERT_NO_FATAL_FAILURE(Publish("sub_assets", "1.0.0", "sub.txt", "sub"));
    ASSERT_NO_FATAL_FAILURE(Publish("scenes", "1.0.0", "stage.scene", "velder-scene 1\nobject Ground\n"));
    ASSERT_FALSE(AwaitLoaded("native_app/na_top.php?opensocial_viewer_id=").empty());

    ASSERT_TRUE(shell_->Send("bundles download"));
    ASSERT_FALSE(Await("bundles lists ListDownloaded").empty());
    ASSERT_TRUE(shell_->Send("bundles preload url main_assets/Android/1.0.0/first_run.json"));
    ASSERT_FALSE(Await("bundles preload-will main_assets_bundle").empty());
    ASSERT_FALSE(Await("bundles preload-progress 1.000").empty());
    ASSERT_FALSE(Await("bundles preload-bytes ").empty());
    ASSERT_FALSE(Await("bundles preloaded main_assets/Android/1.0.0/first_run.json").empty());
    ASSERT_TRUE(shell_->Send("bundles load greeting.txt"));
    ASSERT_FALSE(Await("bundles loaded greeting.txt platform.TextAsset hello from the bundle").empty());
    ASSERT_TRUE(shell_->Send("bundles scene stage.scene additive"));
    ASSERT_FALSE(Await("bundles scene-loaded stage.scene").empty());
    EXPECT_EQ(Count("bundles load-failed") + Count("bundles preload-bundle-failed"), 0u) << Context();

    ASSERT_NO_FATAL_FAILURE(Publish("main_assets", "1.0.1", "greeting.txt", "hello from the new bundle"));
    const auto published = server_->Admin({"publish-list", "main_assets", "1.0.1", "--bundle-dir", Published().string()});
    ASSERT_EQ(published.status, 0) << published.output;
    ASSERT_TRUE(shell_->Send("info native_app/na_notice.php"));
    ASSERT_FALSE(Await("info shown " + server_->BaseUrl() + "native_app/na_notice.php").empty());
    ASSERT_FALSE(Await("bundles should-update UsingAssetsAreChanged proceed").empty());
    ASSERT_FALSE(Await("bundles updated ").empty());
    ASSERT_TRUE(shell_->Send("bundles load greeting.txt"));
    ASSERT_FALSE(Await("bundles loaded greeting.txt platform.TextAsset hello from the new bundle").empty());
    ASSERT_TRUE(shell_->Send("bundles state"));
    ASSERT_FALSE(Await("bundles list main_assets 1.0.1").empty());
    // The window still shows the game's page: the information view lives in the engine's scene.
    ASSERT_TRUE(shell_->Send("state"));
    ASSERT_FALSE(Await("state url " + server_->BaseUrl() + "native_app/na_top.php").empty());
}

}  // namespace
