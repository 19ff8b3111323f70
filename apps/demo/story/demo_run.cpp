/*
 * Plays a scripted session between a game server and a shell, each a process of its own, and tells
 * it in chapters. A step sends something to the shell, then waits for the line that proves it
 * worked, in the shell's output or in the server's log; a step that fails throws StepFailed, which
 * Run turns into a report and an exit status. Shell lines arrive through the driver's listener,
 * which tells them and lets the page player react, while drainServer gathers the log lines of the
 * servers and of nginx into one list that later checks count in.
 */
#include "apps/demo/story/demo_run.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "apps/demo/session/bundle_tool_run.h"
#include "apps/demo/session/driver_session.h"
#include "apps/demo/session/game_server_process.h"
#include "apps/demo/session/log_tail.h"
#include "apps/demo/session/page_player.h"
#include "apps/demo/story/demo_bundles.h"
#include "apps/demo/story/update_costs.h"
#include "apps/demo/story/story_teller.h"
#include "platform/bundles/bundle_patch_index.h"
#include "platform/storage/atomic_file.h"
#include "platform/store/local_store.h"
#include "tests/server/support/postgres_cluster.h"
#include "tests/server/support/server_farm.h"
#include "tests/support/test_certificates.h"

namespace mirlo_demo {

namespace {

using namespace std::chrono_literals;

constexpr const char* kDemoMail = "demo@mirlo.test";
// The first argument of the purchase button: the step fails when the page shown has no enabled
// purchase control with it.
constexpr const char* kProduct = "100_gold_coins";

// A step that did not go as it should: the story ends with its reason.
struct StepFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A fresh password for the demo account of this run: the server gets it
// through its environment, the shell through its script.
std::string FreshPassword() {
    // The result is "demo-" and 20 characters out of 36 (ten digits, 26 small letters). It holds
    // no space or quote, so it can stand as one word in the shell's "user" script line.
    std::random_device random;
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out = "demo-";
    for (int i = 0; i < 20; ++i) out += kDigits[random() % 36];
    return out;
}

// How a server that stopped cleanly on SIGTERM exits.
constexpr int kStoppedByTerm = 128 + 15;

// mkdtemp makes the directory and writes its real name over the six X's in place, so pattern is
// the finished path when it is returned.
std::filesystem::path FreshWorkDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mirlo_demo_XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw StepFailed("cannot make a temporary directory");
    return pattern;
}

// One run of the story. Most members are optional because they come into being step by step, and
// helpers such as chapter and drainServer check for those that may not be there yet.
class Demo {
public:
    Demo(const DemoOptions& options, std::FILE* out) : options_(options), out_(out) {}

    // The status starts at 1 and becomes 0 once session has returned. The clean-up below runs
    // after a failed step as well, so it has to cope with a run that stopped before the server or
    // the shell existed.
    int Run() {
        const bool temporary = options_.workDirectory.empty();
        int status = 1;
        try {
            work_ = temporary ? FreshWorkDirectory() : options_.workDirectory;
            // Registered before the first step, so that a stop request at any later point finds
            // the directory known to the stop watcher.
            if (temporary && options_.stop) options_.stop->AddTemporaryPath(work_);
            session();
            status = 0;
        } catch (const StepFailed& failure) {
            // After a stop request a failing step is put down to the request, and the failure
            // report with the shell's last lines is left out.
            if (stopped()) std::fprintf(out_, "\nstopped by a signal: the shell and the server are stopped\n");
            else failed(failure.what());
        }
        // Still set only when a step failed while a shell was running, since endShell clears it.
        // The shell goes first, then the balancer, then the servers, so each part ends before what
        // it talks to.
        if (driver_) driver_->Finish(5s);
        balancer_.reset();
        for (auto& sibling : siblings_) {
            const auto stopped = sibling.Stop();
            // A story told to its end still gives status 1 when a server exits with anything but
            // 143 (128 + 15), or does not stop within the limit.
            if (!stopped || *stopped != kStoppedByTerm) status = 1;
        }
        if (server_) {
            const auto stopped = server_->Stop();
            // Log lines written during the shutdown are picked up here, after the process has been
            // told to stop and waited for.
            drainServer();
            if (!stopped || *stopped != kStoppedByTerm) {
                std::fprintf(out_, "\nthe game server did not stop cleanly\n");
                status = 1;
            }
        }
        if (temporary && !work_.empty()) {
            // The stop watcher may remove it at the same time; a removal that
            // lost an entry to it stops early, so it goes again.
            std::error_code ec;
            for (int attempt = 0; attempt < 5 && std::filesystem::exists(work_, ec); ++attempt)
                std::filesystem::remove_all(work_, ec);
        } else if (!work_.empty()) {
            std::fprintf(out_, "\ndata kept in %s\n", work_.c_str());
        }
        // A requested stop has its own exit status, which replaces the one gathered above.
        if (stopped()) {
            std::fprintf(out_, "\ndemo stopped.\n");
            return options_.stop->ExitStatus();
        }
        std::fprintf(out_, "\n%s\n", status == 0 ? "demo finished." : "demo failed.");
        return status;
    }

private:
    // The order carries meaning. The ledger is read between the two shells, when no shell uses the
    // store; the second start relies on what the first shell left in its data directory; and the
    // new list version builds on the lists that assetBundles published and the shell downloaded.
    void session() {
        startServer();
        startShell("A fresh device starts the shell: the top screen, and the first boot");
        firstBoot();
        topPage();
        logIn();
        footerButtons();
        music();
        purchase();
        endShell();
        storeLedger();
        secondStart();
        assetBundles();
        newListVersion();
        endShell();
        // Checked once more at the end: secondStart made the same comparison just after the top
        // page, and this one covers the asset chapters too.
        if (serverLines("na_auth_boot.php") != boots_) throw StepFailed("the second run asked for a token again");
        summary();
    }

    // --- steps -------------------------------------------------------------

    void startServer() {
        // Printed directly, because the story teller needs the server's base URL and is made only
        // after the start.
        std::fprintf(out_, "mirlo demo: the demo game server and the %s, two processes on loopback\n",
                     options_.window ? "mirlo shell in a window" : "headless mirlo shell");
        password_ = FreshPassword();
        GameServerProcess::Options server;
        server.program = options_.serverProgram;
        server.dataDirectory = work_ / "server";
        server.logFile = work_ / "server.log";
        // The path lies in the shell's data directory, and the shell starts after the server, so
        // the file need not exist yet.
        server.storePublicKey = StorePublicKey();
        server.reset = true;
        server.environment = {{"MIRLO_DEMO_PASSWORD", password_}};
        // What the bundle tool publishes here (the asset chapters) is hosted by the server,
        // or when scaled by nginx itself as a static host: the servers do not serve it then.
        std::error_code made;
        // The directory must be there before the server or nginx is pointed at it; the bundle tool
        // fills it chapters later.
        std::filesystem::create_directories(PublishedBundles(), made);
        if (made) throw StepFailed("cannot make the bundle directory " + PublishedBundles().string() + ": " + made.message());
        // The story publishes a list and looks at the very next answer.
        server.extraArguments = {"--state-cache", "0"};
        // Behind nginx (--scale) the published bundles are nginx's to serve, as a static host.
        if (options_.scale == 0) server.extraArguments.insert(server.extraArguments.end(), {"--bundle-dir", PublishedBundles().string()});
        // HTTPS on a certificate from a CA made for this run; the shell (and in
        // a window its browser engine) trusts that CA through its deployment
        // setting, never by checking less. Behind nginx (--scale) nginx holds
        // the certificate and the processes speak plain HTTP to it on loopback.
        try {
            // The helper's exception becomes a StepFailed, the type Run catches to report a reason
            // and clean up.
            certificates_ = testing_support::MakeTestCertificates(work_ / "tls", "demo");
        } catch (const std::runtime_error& error) {
            throw StepFailed(std::string("cannot make the run's certificates: ") + error.what());
        }
        // Set whether or not the run is scaled, because clients meet HTTPS either way. It also
        // makes BaseUrl and Origin begin with "https"; the certificate and key below go to the
        // server only when no nginx stands in front.
        server.tlsCaFile = certificates_->caCertificate;
        if (options_.scale == 0) {
            server.tlsCertificate = certificates_->serverCertificate;
            server.tlsKey = certificates_->serverKey;
        }
        // The public port is chosen before nginx runs, because the server object needs it from the
        // start to build its URLs. nginx is told to listen on that same port later.
        if (options_.scale > 0) {
            cluster_.emplace();
            server.databaseUrl = cluster_->CreateDatabase();
            server.publicPort = server_testing::FreeLoopbackPort();
            // Behind nginx every client has its address: one client to a per-address limit.
            server.extraArguments.push_back("--no-address-limits");
        }
        // Start gets a copy, so the options stay usable for the notes below and as the pattern for
        // the siblings.
        auto started = GameServerProcess::Start(server);
        if (auto* error = std::get_if<std::string>(&started)) throw StepFailed(*error);
        server_.emplace(std::move(std::get<GameServerProcess>(started)));
        teller_.emplace(out_, server_->BaseUrl(), options_.verbose);
        // The teller learns the password before it tells its first chapter.
        teller_->AddSecret(password_);

        chapter("The game server starts");
        if (options_.scale > 0) startSiblingsAndBalancer(server);
        else teller_->Note("serving " + server_->BaseUrl() + " (data in " + server.dataDirectory.string() + ")");
        teller_->Note(std::string("over HTTPS: a certificate for 127.0.0.1 from a CA made for this run (") +
                      server.tlsCaFile.string() + "), which the shell trusts through TLS_CA_FILE" +
                      (options_.window ? ", its browser engine too for the pages' origin" : ""));
        teller_->Note("demo account " + std::string(kDemoMail) + ", with a password made for this run");
        drainServer();
    }

    // The other N-1 processes on the same database, then nginx in front of all.
    void startSiblingsAndBalancer(GameServerProcess::Options server) {
        // The first process has already started with the reset on the shared database; a sibling
        // repeating it would disturb data that is in use. The first entry in ports is that
        // process's own port, not the public one.
        server.reset = false;
        std::vector<std::uint16_t> ports{static_cast<std::uint16_t>(server_->Port())};
        // Counting from 1 leaves out the server already running: a scale of 3 starts server_1 and
        // server_2 and hands nginx three ports.
        for (int i = 1; i < options_.scale; ++i) {
            // Each process needs a directory of its own because Start puts the port file there,
            // and a log of its own because NewLogLines keeps one read position per file.
            server.dataDirectory = work_ / ("server_" + std::to_string(i));
            server.logFile = work_ / ("server_" + std::to_string(i) + ".log");
            auto started = GameServerProcess::Start(server);
            if (auto* error = std::get_if<std::string>(&started)) throw StepFailed(*error);
            siblings_.push_back(std::move(std::get<GameServerProcess>(started)));
            ports.push_back(static_cast<std::uint16_t>(siblings_.back().Port()));
        }
        try {
            // nginx comes last, as it is given the port of every server process.
            balancer_ = server_testing::StartNginx(
                work_ / "nginx", static_cast<std::uint16_t>(server.publicPort), ports, PublishedBundles(),
                server_testing::NginxTls{certificates_->serverCertificate, certificates_->serverKey});
            // With this set, drainServer reads nginx's bundle answers too, so checks on who
            // fetched which bundle work the same with and without scaling.
            bundleHost_.emplace(server_testing::BundleHostLog(work_ / "nginx"));
        } catch (const std::runtime_error& error) {
            throw StepFailed(error.what());
        }
        teller_->Note("serving " + server_->BaseUrl() + " through nginx, round robin over " +
                      std::to_string(options_.scale) + " server processes on one PostgreSQL database");
        teller_->Note("nginx terminates TLS and passes plain HTTP to the server processes on loopback");
        teller_->Note("nginx serves the published bundles itself at " + server_->Origin() +
                      "/bundles/, as a static host (plain files)");
    }

    // Used for both starts with the same ShellData, which is what lets the second shell find the
    // first one's token. No shell may be running when it is called: the new player refers to the
    // new driver, and both stay until endShell.
    void startShell(const std::string& title) {
        chapter(title);
        DriverSession::Options driver;
        driver.program = options_.window ? options_.desktopProgram : options_.driverProgram;
        driver.serverUrl = server_->BaseUrl();
        driver.dataDirectory = ShellData();
        driver.sceneFile = options_.sceneFile;
        driver.fps = options_.fps;
        driver.errorFile = work_ / "shell.errors";
        // Left absent when switched off, which selects the driver's in-memory backend; logIn then
        // has to give it the account itself.
        if (options_.serverBackend) driver.backendUrl = server_->Origin() + "/backend/v1/";
        driver.extraArguments = {"--bundles", server_->Origin() + "/bundles/"};
        driver.environment["VELDER_TLS_CA_FILE"] = server_->Settings().tlsCaFile.string();
        auto started = DriverSession::Start(driver);
        if (auto* error = std::get_if<std::string>(&started)) throw StepFailed(*error);
        driver_.emplace(std::move(std::get<DriverSession>(started)));
        // In a window the pages run in the browser engine and post for themselves.
        player_.emplace(*server_, *driver_,
                        options_.window ? PagePlayer::Pages::InBrowserEngine : PagePlayer::Pages::Played);
        // The log is drained first, so that server lines already written are told before the page
        // that was fetched.
        player_->SetPageListener([this](const std::string& url, int status, const GamePage& page) {
            drainServer();
            teller_->Page(url, status, page);
        });
        // Runs for each output line while a wait reads it. The order keeps the story readable:
        // server lines written so far, then the shell's line, then the player, whose reaction to a
        // page line is to fetch that page and tell of it.
        driver_->SetListener([this](const std::string& line) {
            drainServer();
            teller_->ShellLine(line);
            player_->OnDriverLine(line);
        });
    }

    // The device's id is not known beforehand: it is read from the URL in the line that shows the
    // top page. For a URL ending in "?opensocial_viewer_id=42&x=1" it would be "42".
    void firstBoot() {
        const auto top = showPage("load " + server_->BaseUrl() + "native_app/na_top.php", 20);
        deviceId_ = QueryValue(top, "opensocial_viewer_id");
        waitFor("IsFirstBoot result:true", 10);
        // The shell's own line is not enough here; the server's log shows that the token request
        // was answered with 200.
        waitForServer("na_auth_boot.php -> 200", 15);
        teller_->Note("the device's id is " + deviceId_ + ": the top and log-in pages name the player by it "
                      "(opensocial_viewer_id); the token is kept sealed in the shell's data");
    }

    void topPage() {
        chapter("The player taps the top page: \"se\" plays the tap sound and fades to the main screen");
        tap("se");
        waitFor("scene Main", 10);
        showPage("load " + server_->BaseUrl() + "native_app/na_login.php", 10);
    }

    // The account's id becomes known here in the same way as the device's id did, from the URL of
    // the page that follows. Later notes use both to tell the two apart.
    void logIn() {
        chapter("Log in with the demo account");
        if (!options_.serverBackend) {
            teller_->Note("the log-in goes to the driver's in-memory backend (server backend switched off; "
                          "--server-backend turns it on)");
            // The in-memory backend has to know the account before the form is submitted, so this
            // line goes first.
            driver_->Send("user " + std::string(kDemoMail) + " " + password_ + " demo");
        }
        if (!player_->Submit("form_li", {{"mail", kDemoMail}, {"password", password_}}))
            throw StepFailed("the log-in page has no log-in form");
        // The text includes the query parameter, so the line that matches is certain to carry the
        // id read next.
        const auto index = showPage("load " + server_->BaseUrl() + "index.php?opensocial_viewer_id=", 20);
        objectId_ = QueryValue(index, "opensocial_viewer_id");
        teller_->Note("the account's id is " + objectId_ + " (the backend user's object id): the index page and "
                      "the pages after it name the player by it, no longer by the device's id " + deviceId_);
    }

    // press only sends the script line; the page awaited after it proves that the button worked
    // and keeps the next press from coming too early. The index page can be awaited twice with the
    // same text because a line matched by one wait does not count for a later one. Button 1 shows
    // as a "back" line, not a "load".
    void footerButtons() {
        chapter("Footer buttons: 3 (compact view), 4 (settings), 1 (back), 3 (full view again)");
        const std::string index = "load " + server_->BaseUrl() + "index.php";
        press(3);
        showPage(index, 10);
        press(4);
        showPage("load " + server_->BaseUrl() + "native_app/settings.php", 10);
        press(1);
        showPage("back " + server_->BaseUrl() + "index.php", 10);
        press(3);
        showPage(index, 10);
    }

    void music() {
        chapter("A music change: the shop music, faded in over the main music");
        tap("bgm", "bgm_shop");
        waitFor("audio play BgmShop bgm_shop", 10);
    }

    void purchase() {
        chapter("Buy 100 coins through the local store");
        // Leaving here keeps coins_ empty, and summary then leaves out its line about coins.
        if (!options_.purchase) {
            teller_->Note("purchase step switched off: it needs the framework's purchase feature on the local store "
                          "(--purchase turns it on)");
            return;
        }
        tap("purchase", kProduct);
        waitFor("ExecPurchase succeeded to purchase", 30);
        showPage("load " + server_->BaseUrl() + "payment/na_purchase_finish.php", 10);
        // Asked of the server's data through a process of its own, so the count does not rest on
        // what the shell or the page claims.
        const auto coins = server_->Admin({"coins", deviceId_});
        drainServer();
        if (coins.status != 0) throw StepFailed("the server's coins command failed: " + coins.output);
        // Keeps the first line of the output: "100\nmore" gives "100". Without a line break find
        // returns npos and substr takes the whole text.
        coins_ = coins.output.substr(0, coins.output.find('\n'));
        teller_->Note("the server's admin command says viewer " + deviceId_ + " has " + coins_ +
                      " coins: a purchase names the device's id as its viewer, not the account's id " + objectId_);
    }

    void assetBundles() {
        chapter("Asset bundles: the game team publishes its bundles; the shell downloads the lists, "
                         "preloads with a progress bar, loads an asset and a scene");
        // Only main_assets is built with a preload list; the other two lists get none.
        for (const auto& assets : DemoBundles::WriteFirstAssets(work_ / "assets"))
            buildBundles(assets, assets.identity == DemoBundles::kMainIdentity
                                     ? std::optional<std::string>(DemoBundles::kPreloadList)
                                     : std::nullopt);

        bundlesLine("bundles download");
        const auto lists = waitForBundles("bundles lists", 20);
        // The wait matches any outcome of the download, so a failed one is reported at once with
        // its own line instead of running into the time-out.
        if (lists != "bundles lists ListDownloaded") throw StepFailed("the list download ended with \"" + lists + "\"");

        bundlesLine(std::string("bundles preload url ") + DemoBundles::kPreloadPath);
        waitForBundles(std::string("bundles preloaded ") + DemoBundles::kPreloadPath, 60);
        // Zero is the right count because this is the first preload of this shell, and shellLines
        // sees only the present shell's output.
        if (shellLines("bundles preload-bundle-failed") != 0) throw StepFailed("a bundle of the preload failed");

        const auto greeting = loadAsset(DemoBundles::kGreetingAsset);
        if (greeting.find(DemoBundles::kFirstGreeting) == std::string::npos)
            throw StepFailed("the greeting is not the published one: " + greeting);
        // The server logs an answer once it has sent it: the line may follow the shell's.
        const std::string answered = "/main_assets/Android/1.0.0/main_assets_bundle -> 200";
        driver_->RunUntil([&] { return serverLines(answered) > 0; }, 10);
        const auto fetched = serverLines(answered);
        // One answer is the preload's. Zero would mean that none was logged within the 10 seconds,
        // and two or more that loading the greeting went to the host again instead of the cache.
        if (fetched != 1)
            throw StepFailed("the greeting's bundle was fetched " + std::to_string(fetched) + " times, not once");
        teller_->Note("the greeting came out of the bundle cache: the preload had fetched its bundle, once");

        bundlesLine(std::string("bundles scene ") + DemoBundles::kSceneAsset + " additive");
        waitForBundles(std::string("bundles scene-loaded ") + DemoBundles::kSceneAsset, 20);
    }

    void newListVersion() {
        chapter("The game team publishes main_assets 1.0.1 while the shell runs: the shell is asked, "
                         "switches, and loads the changed greeting");
        // The bundles must lie in the published directory before publish-list runs, since the
        // command is pointed at that directory and the shell may fetch the files as soon as the
        // version is announced.
        buildBundles(DemoBundles::WriteNewMainAssets(work_ / "assets"), std::string(DemoBundles::kPreloadList));
        const auto published = server_->Admin({"publish-list", DemoBundles::kMainIdentity, DemoBundles::kNewVersion,
                                               "--bundle-dir", PublishedBundles().string()});
        drainServer();
        if (published.status != 0) throw StepFailed("the server's publish-list command failed: " + published.output);
        teller_->Note(std::string("the server's admin command publish-list ") + DemoBundles::kMainIdentity + " " +
                      DemoBundles::kNewVersion + ": from now on its answers announce the version (\"resversion\")");

        // Any request of the framework to the game server hears of it: here the notice page.
        bundlesLine("info native_app/na_notice.php");
        waitForBundles("bundles should-update", 20);
        // The greeting is loaded only after the switch has ended; before that the old version's
        // text could still come back.
        waitForBundles("bundles updated", 20);
        const auto greeting = loadAsset(DemoBundles::kGreetingAsset);
        if (greeting.find(DemoBundles::kNewGreeting) == std::string::npos)
            throw StepFailed("the greeting did not change after the switch: " + greeting);
        // The new version's preload names every bundle: the greeting's came with the load, and
        // the bytes of the unchanged ones are in the bundle cache under 1.0.0 already.
        teller_->Note("the shell preloads first_run of 1.0.1: every bundle of the new version");
        // The count before this preload is the baseline, so failures reported earlier by the same
        // shell are not blamed on it.
        const auto failedBefore = shellLines("bundles preload-bundle-failed");
        bundlesLine(std::string("bundles preload url ") + DemoBundles::kNewPreloadPath);
        waitForBundles(std::string("bundles preloaded ") + DemoBundles::kNewPreloadPath, 60);
        if (shellLines("bundles preload-bundle-failed") != failedBefore)
            throw StepFailed("a bundle of the preload failed");
        // Has to follow the preload, which is what makes the shell bring in every bundle of the
        // new version and so leaves the answers to be counted.
        updateCosts();
        // Makes the shell name the list version it now holds; the wait fails unless that is
        // main_assets 1.0.1.
        bundlesLine("bundles state");
        waitForBundles(std::string("bundles list ") + DemoBundles::kMainIdentity + " " + DemoBundles::kNewVersion, 10);
    }

    // What each bundle of the new version cost, from the published lists and the host's answers.
    void updateCosts() {
        // Reads a list as the tool published it, for example
        // main_assets/Android/1.0.1/main_assets.json below the bundle directory. A list that does
        // not read ends the story, as nothing could be compared without it.
        const auto listOf = [this](const char* version) {
            const auto file = PublishedBundles() / DemoBundles::kMainIdentity / "Android" / version /
                              (std::string(DemoBundles::kMainIdentity) + ".json");
            auto list = ReadPublishedList(file);
            if (!list) throw StepFailed("the published list " + file.string() + " does not read");
            return *list;
        };
        const auto oldList = listOf(DemoBundles::kFirstVersion);
        const auto newList = listOf(DemoBundles::kNewVersion);
        // Counts the answers for the bundle file itself, whole (200) or a range of it (206).
        // Patches lie in a folder of their own and are counted by the next function.
        const auto answered = [this](const std::string& bundleName) {
            const std::string path =
                std::string("/") + DemoBundles::kMainIdentity + "/Android/" + DemoBundles::kNewVersion + "/" + bundleName;
            return serverLines(path + " -> 200") + serverLines(path + " -> 206");
        };
        // The dot at the end closes the bundle's name, so a longer name that begins the same way
        // is not counted.
        const auto patched = [this](const std::string& bundleName) {
            const std::string path = std::string("/") + DemoBundles::kMainIdentity + "/Android/" +
                                     DemoBundles::kNewVersion + "/" + std::string(platform::BundlePatchIndex::kFolder) +
                                     "/" + bundleName + ".";
            return serverLines(path);
        };
        // The server logs an answer once it has sent it: the lines may follow the shell's.
        std::size_t changed = 0;
        // In this story the greeting and the backdrop picture differ between the versions and the
        // music does not, so two of the three bundles count as changed and the wait below ends
        // once two have an answer in the log.
        for (const auto& bundle : newList) changed += IsUnchanged(bundle, oldList) ? 0 : 1;
        driver_->RunUntil(
            [&] {
                std::size_t fetched = 0;
                // A bundle adds one however many answers it had; otherwise two answers for one
                // bundle could end the wait while another is still missing.
                for (const auto& bundle : newList)
                    fetched += answered(bundle.bundleName) + patched(bundle.bundleName) > 0 ? 1 : 0;
                return fetched >= changed;
            },
            10);
        std::vector<BundleCost> costs;
        for (const auto& bundle : newList) {
            const std::size_t answers = answered(bundle.bundleName);
            // The rule this chapter shows: a bundle that is the same in both versions comes from
            // the cache, so one answer for it is already a failure.
            if (answers > 0 && IsUnchanged(bundle, oldList))
                throw StepFailed("the unchanged bundle " + bundle.bundleName + " was fetched again");
            // A patch is counted only when the bundle file itself was not fetched; if both were,
            // the whole bundle decides the cost.
            const auto patch = answers == 0 && patched(bundle.bundleName) > 0 ? patchBytes(bundle.bundleName) : std::nullopt;
            if (patch) {
                costs.push_back(BundleCost{bundle.bundleName, BundleCost::Kind::Patch, *patch, bundle.size});
            } else {
                // With no answers the product is 0 bytes and the kind is FromCache; one answer for
                // a bundle of 1000 bytes costs 1000.
                costs.push_back(BundleCost{bundle.bundleName,
                                           answers > 0 ? BundleCost::Kind::Whole : BundleCost::Kind::FromCache,
                                           answers * bundle.size, bundle.size});
            }
            teller_->Note(CostLine(costs.back()));
        }
        teller_->Note(CostSummary(costs));
    }

    // The size of the patch of `bundle` in main_assets 1.0.1, from the index
    // the tool published beside the list.
    std::optional<std::uint64_t> patchBytes(const std::string& bundle) {
        // Absent when the index cannot be read, does not parse or has no record whose key begins
        // with this bundle; otherwise the size in the first such record.
        const auto folder = PublishedBundles() / DemoBundles::kMainIdentity / "Android" / DemoBundles::kNewVersion;
        const auto text = platform::ReadWholeFile(folder / platform::BundlePatchIndex::kFileName);
        const auto index =
            text ? platform::BundlePatchIndex::Parse(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()))
                 : std::nullopt;
        if (!index) return std::nullopt;
        for (const auto& [key, record] : index->Records())
            if (key.first == bundle) return record.size;
        return std::nullopt;
    }

    // Finish still reads output, and each line of it goes through the listener, so the player and
    // the teller must exist until it returns. A shell that ends with any status but 0, or has to
    // be killed, fails the step.
    void endShell() {
        const auto status = driver_->Finish(20s);
        drainServer();
        if (!status || *status != 0)
            throw StepFailed("the shell ended with status " + (status ? std::to_string(*status) : "none (killed)"));
        // With both gone, chapter no longer tries to settle a shell, Run does not finish it a
        // second time, and startShell can make a new pair.
        driver_.reset();
        player_.reset();
    }

    // What the local store kept: each transaction and whether the shell
    // confirmed it (read after the shell ended, from the store's directory).
    void storeLedger() {
        if (!options_.purchase) return;
        platform::store::LocalStore store(platform::store::StoreSettings{ShellData() / "platform" / "store"});
        for (const auto& transaction : store.Transactions()) {
            teller_->Note("the store keeps transaction " + transaction.transactionId + " of " +
                          transaction.storeSpecificId + ": " + std::string(platform::store::ToString(transaction.state)) +
                          ", confirmed " + std::to_string(transaction.confirmations) + " time(s)");
        }
    }

    void secondStart() {
        startShell("The shell starts again on the same device: the stored token, no boot request");
        // The baseline, taken before the first wait on the new shell: if the first run left one
        // boot request in the log, boots_ is 1 and has to be the count at both later checks.
        boots_ = serverLines("na_auth_boot.php");
        showPage("load " + server_->BaseUrl() + "native_app/na_top.php", 20);
        // The counterpart of the "true" in firstBoot: the shell itself says that it found an
        // earlier start.
        waitFor("IsFirstBoot result:false", 10);
        if (serverLines("na_auth_boot.php") != boots_) throw StepFailed("the second start asked for a token again");
        teller_->Note("no request to native_app/na_auth_boot.php this time");
    }

    // The counts come from the teller by status: 40 answers with 200 and 2 with 302 read "40 x
    // 200, 2 x 302", with a total of 42.
    void summary() {
        chapter("Summary");
        std::string answered;
        int total = 0;
        for (const auto& [status, count] : teller_->AnsweredByStatus()) {
            answered += (answered.empty() ? "" : ", ") + std::to_string(count) + " x " + std::to_string(status);
            total += count;
        }
        teller_->Note("the game server answered " + std::to_string(total) + " requests (" + answered + ")");
        if (!coins_.empty()) teller_->Note("coins granted: " + coins_ + " to viewer " + deviceId_ + " (the device's id)");
    }

    // --- helpers -----------------------------------------------------------

    // A new chapter, once what the last one set going (a fade, a page's
    // messages, the server's log of its last answers) has been told in it.
    void chapter(const std::string& title) {
        // There is no shell before the first start and between the two. Settle's result is not
        // needed: a shell that is still busy after 15 seconds delays the heading but does not fail
        // the story.
        if (driver_) driver_->Settle(15);
        drainServer();
        teller_->Chapter(title);
    }

    // One directory for both shell starts; the store that storeLedger opens and the key the server
    // reads lie below it.
    std::filesystem::path ShellData() const { return work_ / "shell"; }
    std::filesystem::path StorePublicKey() const { return ShellData() / "platform" / "store" / "store_public_key.pem"; }

    // The meeting point of the asset chapters: the tool writes here, the server or nginx serves
    // from here, and updateCosts reads the lists back from here.
    std::filesystem::path PublishedBundles() const { return work_ / "bundles"; }

    // The bundle tool on one asset folder, publishing into the server's bundle directory.
    void buildBundles(const DemoAssets& assets, std::optional<std::string> preloadList) {
        BundleBuild build{options_.bundleToolProgram, assets.folder, assets.identity, assets.version,
                          PublishedBundles(), std::move(preloadList)};
        const auto run = RunBundleBuild(build);
        // A failure with no output at all is told as a tool that did not run, with its path, since
        // there is nothing else to show; the next check passes on what the tool printed.
        if (run.status != 0 && run.output.empty())
            throw StepFailed("the bundle tool " + options_.bundleToolProgram.string() + " did not run (status " +
                             std::to_string(run.status) + ")");
        if (run.status != 0)
            throw StepFailed("the bundle tool failed on " + assets.identity + " " + assets.version + ":\n" + run.output);
        // Splits the output into lines. For "a\nb" the first round tells "a" and goes on at 2; the
        // second finds no line break, tells "b" and ends. A line break at the very end adds no
        // empty line.
        for (std::size_t from = 0; from < run.output.size();) {
            const auto end = run.output.find('\n', from);
            // Paths below the run's directory, as the story names them.
            std::string line = run.output.substr(from, end - from);
            // Searches again from the start after each removal, so several paths in one line are
            // all shortened; with a work directory /tmp/w, "/tmp/w/bundles/x" becomes "bundles/x".
            for (auto at = line.find(work_.string() + "/"); at != std::string::npos; at = line.find(work_.string() + "/"))
                line.erase(at, work_.string().size() + 1);
            teller_->ToolLine(line);
            from = end == std::string::npos ? run.output.size() : end + 1;
        }
    }

    void bundlesLine(const std::string& line) {
        if (!driver_->Send(line)) throw StepFailed("the shell no longer reads its script");
    }

    // Waits for a "bundles" effect line; a failure the shell reported meanwhile is the reason when none came.
    std::string waitForBundles(const std::string& text, double seconds) {
        // Returns the whole matching line, because callers read the outcome or the asset's text
        // from it.
        if (auto line = driver_->WaitFor(text, seconds)) {
            drainServer();
            return *line;
        }
        drainServer();
        // Looks through the present shell's whole output and takes the first "bundles" line that
        // speaks of a failure, which explains more than a time-out would.
        for (const auto& line : driver_->Lines())
            if (line.rfind("bundles ", 0) == 0 && line.find("failed") != std::string::npos)
                throw StepFailed("the shell did not get to \"" + text + "\": " + line);
        throw StepFailed("the shell did not get to \"" + text + "\" within " + std::to_string(int(seconds)) + " s");
    }

    // Loads an asset through the framework; its "bundles loaded" line.
    std::string loadAsset(const std::string& asset) {
        // The space after the name in the awaited text keeps an asset whose name merely begins the
        // same way from matching. The caller looks for the greeting's text in the returned line.
        bundlesLine("bundles load " + asset);
        return waitForBundles("bundles loaded " + asset + " ", 20);
    }

    // Counts over all lines of the present shell, those matched by waits included, and starts from
    // nothing again after a restart.
    std::size_t shellLines(const std::string& text) const {
        const auto& lines = driver_->Lines();
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        }));
    }

    // The server's log is drained before the result is checked, so that after a time-out the story
    // still shows what the server did meanwhile.
    std::string waitFor(const std::string& text, double seconds) {
        auto line = driver_->WaitFor(text, seconds);
        drainServer();
        if (!line) throw StepFailed("the shell did not get to \"" + text + "\" within " + std::to_string(int(seconds)) + " s");
        return *line;
    }

    // Waits for the line of a page the shell shows, then until the shell has
    // taken the page's load messages: the page posts them only once that line
    // is read, so they follow this wait in the script.
    std::string showPage(const std::string& text, double seconds) {
        // The player is called from the listener before the wait returns, so Current is already
        // the page of this line.
        auto line = waitFor(text, seconds);
        const auto& page = player_->Current();
        // The messages are posted in order, so seeing the last one arrive covers the others. A
        // page that posts none needs no second wait.
        if (page && !page->LoadMessages().empty())
            waitFor("Call from Web view : " + page->LoadMessages().back(), 10);
        return line;
    }

    // Runs the shell's frames until the server's log has a line with `text`
    // that no earlier wait of this kind matched.
    void waitForServer(const std::string& text, double seconds) {
        const bool found = driver_->RunUntil(
            [&] {
                drainServer();
                for (; serverMatched_ < serverLog_.size(); ++serverMatched_) {
                    if (serverLog_[serverMatched_].find(text) != std::string::npos) {
                        // The return skips the loop's own increment; without this step the next
                        // wait would match the same line again.
                        ++serverMatched_;
                        return true;
                    }
                }
                return false;
            },
            seconds);
        if (!found) throw StepFailed("the server's log has no \"" + text + "\" after " + std::to_string(int(seconds)) + " s");
    }

    // Counts over the log of the whole run, both shells included, and leaves serverMatched_ alone,
    // so it can be called between waits without changing what they find.
    std::size_t serverLines(const std::string& text) {
        drainServer();
        return static_cast<std::size_t>(std::count_if(serverLog_.begin(), serverLog_.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        }));
    }

    // Can be called at any point and as often as needed: each source hands over only its new
    // complete lines, which are told and then kept in serverLog_. With several processes the list
    // goes source by source within one drain, so it is not strictly in order of time.
    void drainServer() {
        if (!server_) return;
        const auto drain = [this](GameServerProcess& process) {
            for (auto& line : process.NewLogLines()) {
                if (teller_) teller_->ServerLine(line);
                serverLog_.push_back(std::move(line));
            }
        };
        drain(*server_);
        for (auto& sibling : siblings_) drain(sibling);
        if (bundleHost_) {
            // nginx's bundle answers, counted as the server's are.
            for (auto& line : bundleHost_->NewLines()) {
                if (teller_) teller_->ServerLine(line);
                serverLog_.push_back(std::move(line));
            }
        }
    }

    // The note is written only for a tap that found its control; a missing one names the command
    // and argument in the failure.
    void tap(const std::string& command, std::optional<std::string> firstArgument = std::nullopt) {
        if (!player_->Tap(command, firstArgument))
            throw StepFailed("the page shown has no \"" + command + "\" button" +
                             (firstArgument ? " for " + *firstArgument : std::string()));
        teller_->Note("the player taps [" + command + (firstArgument ? " " + *firstArgument : std::string()) + "]");
    }

    void press(int button) {
        teller_->Note("the player presses footer button " + std::to_string(button));
        driver_->Send("press " + std::to_string(button));
    }

    std::string masked(std::string text) const {
        // The password is still empty when the run fails before startServer has made one. An empty
        // text is found at every position, so the loop below would go on inserting asterisks
        // without end.
        if (password_.empty()) return text;
        for (auto at = text.find(password_); at != std::string::npos; at = text.find(password_, at))
            text.replace(at, password_.size(), "***");
        return text;
    }

    bool stopped() const { return options_.stop && options_.stop->Requested(); }

    // The reason, the shell's lines and its errors all go through masked, since the password is
    // part of what the shell is sent. Between two shells there is no driver, and the reason alone
    // is printed.
    void failed(const std::string& reason) {
        std::fprintf(out_, "\nthe demo stopped: %s\n", masked(reason).c_str());
        if (driver_) {
            const auto& lines = driver_->Lines();
            std::fprintf(out_, "last lines of the shell:\n");
            // Starts 15 lines before the end: 40 lines begin at index 25, 10 lines at 0. The
            // comparison comes first because the unsigned subtraction would wrap around for a
            // short list.
            for (std::size_t i = lines.size() > 15 ? lines.size() - 15 : 0; i < lines.size(); ++i)
                std::fprintf(out_, "    %s\n", masked(lines[i]).c_str());
            const auto errors = driver_->Errors();
            if (!errors.empty()) std::fprintf(out_, "the shell's errors:\n%s\n", masked(errors).c_str());
        }
    }

    // A reference, so the caller's options must outlive the Demo.
    const DemoOptions& options_;
    std::FILE* out_;
    std::filesystem::path work_;
    std::string password_;
    std::optional<testing_support::TestCertificates> certificates_;  // the run's CA and 127.0.0.1 certificate
    // Declared before the servers and so destroyed after them: the database outlives the processes
    // that use it. In the same way player_, declared last of its group, goes before the driver and
    // the server it refers to.
    std::optional<server_testing::PostgresCluster> cluster_;
    std::optional<GameServerProcess> server_;
    std::vector<GameServerProcess> siblings_;
    std::unique_ptr<server_testing::ChildProcess> balancer_;
    std::optional<LogTail> bundleHost_;  // nginx's bundle answers, when it hosts the bundles
    std::optional<StoryTeller> teller_;
    std::optional<DriverSession> driver_;
    std::optional<PagePlayer> player_;
    // Every log line drained in this run, from the first server, its siblings and nginx; nothing
    // is removed, so serverMatched_ and the counts taken from it stay valid.
    std::vector<std::string> serverLog_;
    std::size_t serverMatched_ = 0;
    // Each is empty until its step has run: the ids come from page URLs in firstBoot and logIn,
    // the coins from the admin command in purchase.
    std::string deviceId_, objectId_, coins_;
    std::size_t boots_ = 0;  // boot requests before the second start
};

}  // namespace

// Returns 0 when the story and the server shutdown both went well, 1 when either did not, and the
// stop object's own status after a stop request.
int RunDemo(const DemoOptions& options, std::FILE* out) { return Demo(options, out).Run(); }

}  // namespace mirlo_demo
