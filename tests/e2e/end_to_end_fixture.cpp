/*
 * Drives a game server process and a headless shell process through one test and checks afterwards
 * that no secret leaked into their logs. SetUp starts the server with a fresh password; StartShell
 * then couples a shell to a page player, which gets each line the shell reports. The step helpers
 * tap or submit through that player and wait for a line of the shell's output. EndShell and
 * KillShell add the run's output to shellLogs_ and the device's token to tokens_, and TearDown
 * searches the logs for both the password and those tokens.
 */
#include "tests/e2e/end_to_end_fixture.h"

#include <algorithm>
#include <csignal>
#include <random>

#include "framework/auth/token_store/token_store.h"
#include "framework/core/dispatcher/editor_updator.h"
#include "framework/persistence/files/file_persistence.h"
#include "framework/representation/base64.h"
#include "platform/secure/secure_key_store.h"
#include "platform/store/local_store.h"
#include "platform/worker/worker_pool.h"

namespace e2e_tests {

namespace {

using namespace std::chrono_literals;
using mirlo_demo::DriverSession;
using mirlo_demo::GameServerProcess;
using mirlo_demo::QueryValue;
using Base64 = VelderFramework::Representation::Base64::Base64;

// Gives 23 characters, a fixed prefix of 7 and 16 random ones. No character is a space, so the
// password stays one word in the space-separated "user" command of LogIn.
std::string FreshPassword() {
    std::random_device random;
    std::string out = "e2e-pw-";
    for (int i = 0; i < 16; ++i) out += "0123456789abcdefghijklmnopqrstuvwxyz"[random() % 36];
    return out;
}

// An unfinished last line counts as a line, but a final newline adds no empty one: "a\nb" gives
// two lines, "a\n" one, and an empty text none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', from)) {
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    if (from < text.size()) lines.push_back(text.substr(from));
    return lines;
}

}  // namespace

void EndToEndTest::SetUp() {
    password_ = FreshPassword();
    GameServerProcess::Options options;
    options.program = MIRLO_DEMO_SERVER_BINARY;
    options.dataDirectory = scratch_ / "server";
    options.logFile = scratch_ / "server.log";
    options.storePublicKey = ShellData() / "platform" / "store" / "store_public_key.pem";
    options.reset = true;
    // The admin commands' changes count from the next request on.
    options.extraArguments = {"--password-rounds", "1000", "--state-cache", "0"};
    for (auto& argument : ExtraServerArguments()) options.extraArguments.push_back(std::move(argument));
    options.environment = {{"MIRLO_DEMO_PASSWORD", password_}};
    // Called last before the start, so a derived fixture sees the options set above and can
    // replace them.
    AdjustServer(options);
    auto started = GameServerProcess::Start(options);
    // A failed start leaves server_ empty; gtest skips the test body but still runs TearDown,
    // which returns early for that case.
    if (auto* error = std::get_if<std::string>(&started)) GTEST_FAIL() << *error;
    server_.emplace(std::move(std::get<GameServerProcess>(started)));
}

void EndToEndTest::TearDown() {
    // A shell is still here when a test stopped before EndShell; its output has to join shellLogs_
    // before the reset, or the scan would miss it.
    if (shell_) {
        shell_->Finish(10s);
        shellLogs_ += shell_->Output() + shell_->Errors();
        shell_.reset();
    }
    if (!server_) return;
    EXPECT_EQ(server_->Stop(), 143) << "the game server stops cleanly on SIGTERM (128 + 15)";
    // Read after the stop, so the scan also covers what the server wrote while ending.
    const std::string serverLog = server_->Log();

    // Keeps the scan from passing with nothing to look for: once the server has answered a boot
    // with 200, at least one token must have been remembered.
    if (serverLog.find("na_auth_boot.php -> 200") != std::string::npos) {
        EXPECT_FALSE(tokens_.empty()) << "the scan knows the token the device was given";
    }
    std::vector<std::string> secrets = {password_, Base64::FromString("mlo")};
    // Each token is looked for as it is and in Base64 with and without padding. A token of 4
    // bytes, for example, encodes to 8 characters ending in "==", or 6 without them.
    for (const auto& token : tokens_) {
        secrets.push_back(token);
        secrets.push_back(Base64::FromString(token));
        secrets.push_back(Base64::Unpadded(Base64::FromString(token)));
    }
    // No entry may be empty, since find would report it at position 0 and both checks would fail.
    // A failure prints the position, not the secret.
    for (const auto& secret : secrets) {
        EXPECT_EQ(serverLog.find(secret), std::string::npos) << "a password or token reached the server's log";
        EXPECT_EQ(shellLogs_.find(secret), std::string::npos) << "a password or token reached the shell's output";
    }
}

void EndToEndTest::StartShell() {
    ASSERT_FALSE(shell_) << "one shell at a time";
    DriverSession::Options options;
    options.program = MIRLO_HEADLESS_BINARY;
    options.serverUrl = server_->BaseUrl();
    options.dataDirectory = ShellData();
    options.sceneFile = MIRLO_DEMO_SCENE_FILE;
    options.fps = 240;
    // One error file per run, so a later shell of the same test does not share the file of an
    // earlier one.
    options.errorFile = scratch_ / ("shell_errors_" + std::to_string(++runs_) + ".txt");
    if (mirlo_demo::SessionSwitches::kLogInOnServerBackend) options.backendUrl = server_->Origin() + "/backend/v1/";
    options.extraArguments = ExtraShellArguments();
    if (!server_->Settings().tlsCaFile.empty()) {
        options.environment["VELDER_TLS_CA_FILE"] = server_->Settings().tlsCaFile.string();
    }
    // Assigned after the CA file, so a derived fixture's value wins for the same key.
    for (auto& [key, value] : ExtraShellEnvironment()) options.environment[key] = value;
    auto started = DriverSession::Start(options);
    if (auto* error = std::get_if<std::string>(&started)) GTEST_FAIL() << *error;
    shell_.emplace(std::move(std::get<DriverSession>(started)));
    player_.emplace(*server_, *shell_);
    // The listener dereferences player_ at each line, so the player has to be filled before the
    // listener is set.
    shell_->SetListener([this](const std::string& line) { player_->OnDriverLine(line); });
}

void EndToEndTest::EndShell() {
    ASSERT_TRUE(shell_);
    const auto status = shell_->Finish(30s);
    // Taken before the reset, because ShellContext returns an empty text once shell_ is gone.
    const std::string context = ShellContext();
    shellLogs_ += shell_->Output() + shell_->Errors();
    player_.reset();
    shell_.reset();
    RememberToken();
    // Checked last, so the output and the token are kept for the scan even when the run ended
    // badly.
    ASSERT_EQ(status, 0) << context;
}

void EndToEndTest::KillShell() {
    ASSERT_TRUE(shell_);
    const auto status = shell_->Kill();
    const std::string context = ShellContext();
    shellLogs_ += shell_->Output() + shell_->Errors();
    player_.reset();
    shell_.reset();
    RememberToken();
    // 128 + 9 = 137; a shell that ended with another status fails the test.
    ASSERT_EQ(status, 128 + SIGKILL) << context;
}

void EndToEndTest::RememberToken() {
    const auto token = StoredToken();
    // Runs on one device often hold the same token, which is kept once. A replaced token stays in
    // the list, since it must not show up in the logs either.
    if (token && std::find(tokens_.begin(), tokens_.end(), *token) == tokens_.end()) tokens_.push_back(*token);
}

// Returns a value, so it cannot use ASSERT: a timeout is recorded as a failure and gives an empty
// string, which the caller must check in order to stop.
std::string EndToEndTest::Await(const std::string& text, double seconds) {
    auto line = shell_ ? shell_->WaitFor(text, seconds) : std::nullopt;
    EXPECT_TRUE(line) << "the shell did not get to \"" << text << "\"\n" << ShellContext();
    return line.value_or("");
}

std::string EndToEndTest::AwaitPage(const std::string& text, double seconds) {
    std::string line = Await(text, seconds);
    if (line.empty()) return line;
    const auto& page = player_->Current();
    // Waits only for the page's last load message, with its own default limit of 20 s on top of
    // `seconds`. A timeout here is recorded as a failure, but the page's line is still returned.
    if (page && !page->LoadMessages().empty()) Await("Call from Web view : " + page->LoadMessages().back());
    return line;
}

void EndToEndTest::AwaitServer(const std::string& text, std::size_t count, double seconds) {
    ASSERT_TRUE(shell_);
    // The shell keeps running while the log is polled, so requests it has yet to make can still
    // produce the lines waited for.
    const bool reached = shell_->RunUntil([&] { return ServerCount(text) >= count; }, seconds);
    ASSERT_TRUE(reached) << "the server's log has " << ServerCount(text) << " of " << count << " lines with \"" << text
                         << "\"\n" << server_->Log() << "\n" << ShellContext();
}

void EndToEndTest::ShowTopPage(bool firstBoot) {
    const std::string top = AwaitPage("load " + server_->BaseUrl() + "native_app/na_top.php?opensocial_viewer_id=");
    ASSERT_FALSE(top.empty());
    deviceId_ = QueryValue(top, "opensocial_viewer_id");
    ASSERT_EQ(deviceId_.size(), 36u) << top;
    ASSERT_FALSE(Await(std::string("IsFirstBoot result:") + (firstBoot ? "true" : "false")).empty());
}

// Needs the top page to be the player's current one, so ShowTopPage comes first.
void EndToEndTest::OpenMainScreen() {
    ASSERT_TRUE(player_->Tap("se")) << "the top page has a start button";
    ASSERT_FALSE(Await("scene Main").empty());
    ASSERT_FALSE(AwaitPage("load " + server_->BaseUrl() + "native_app/na_login.php").empty());
}

void EndToEndTest::LogIn() {
    if (!mirlo_demo::SessionSwitches::kLogInOnServerBackend)
        shell_->Send("user " + std::string(kDemoMail) + " " + password_ + " demo");
    ASSERT_TRUE(player_->Submit("form_li", {{"mail", kDemoMail}, {"password", password_}})) << "the log-in page has its form";
    const std::string index = AwaitPage("load " + server_->BaseUrl() + "index.php?opensocial_viewer_id=");
    ASSERT_FALSE(index.empty());
    objectId_ = QueryValue(index, "opensocial_viewer_id");
    ASSERT_NE(index.find("&ea=" + std::string(kDemoMail) + "&un="), std::string::npos) << index;
}

void EndToEndTest::TapPurchase(const std::string& productId) {
    ASSERT_TRUE(player_->Tap("purchase", productId)) << "the page shown sells " << productId;
}

// Counts lines, not occurrences: a line that has the text twice counts once. The log is read anew
// at each call.
std::size_t EndToEndTest::ServerCount(const std::string& text) const {
    const auto lines = Lines(server_->Log());
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// The index starts at 0, so passing a result plus 1 as `from` finds the next match; a `from` past
// the end gives nullopt.
std::optional<std::size_t> EndToEndTest::ServerLine(const std::string& text, std::size_t from) const {
    const auto lines = Lines(server_->Log());
    for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos) return i;
    return std::nullopt;
}

GameServerProcess::AdminRun EndToEndTest::Admin(const std::vector<std::string>& arguments) {
    auto run = server_->Admin(arguments);
    EXPECT_EQ(run.status, 0) << run.output;
    return run;
}

// stoll reads the leading number and ignores what follows, so "120\n" gives 120. Output without a
// number, or with one too large, records a failure and gives -1.
long long EndToEndTest::Coins(const std::string& viewer) {
    const auto run = Admin({"coins", viewer});
    try {
        return std::stoll(run.output);
    } catch (const std::exception&) {
        ADD_FAILURE() << "coins answered: " << run.output;
        return -1;
    }
}

std::optional<std::string> EndToEndTest::StoredToken() const {
    // The device's own token store, on its files and keys, read while no shell runs.
    platform::WorkerPool workers{1};
    VelderFramework::EditorUpdator updater;
    // Built on workers and updater, which are therefore declared before it and destroyed after it.
    VelderFramework::FilePersistence files{ShellData() / "data", workers, updater};
    platform::SecureKeyStore keys{ShellData() / "keys"};
    return VelderFramework::TokenStore(files, keys).Load();
}

std::vector<platform::store::StoreTransaction> EndToEndTest::StoreTransactions() const {
    platform::store::LocalStore store(platform::store::StoreSettings{ShellData() / "platform" / "store"});
    return store.Transactions();
}

std::string EndToEndTest::ShellContext() const {
    if (!shell_) return {};
    const auto& lines = shell_->Lines();
    std::string out = "last lines of the shell:\n";
    for (std::size_t i = lines.size() > 25 ? lines.size() - 25 : 0; i < lines.size(); ++i) out += "  " + lines[i] + "\n";
    out += "shell errors:\n" + shell_->Errors();
    return out;
}

// Gives 0 once the shell has ended, so a check that expects 0 proves something only before
// EndShell or KillShell.
std::size_t EndToEndTest::ShellCount(const std::string& text) const {
    if (!shell_) return 0;
    const auto& lines = shell_->Lines();
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

}  // namespace e2e_tests
