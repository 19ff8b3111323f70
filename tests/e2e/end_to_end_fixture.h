#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/demo/session/driver_session.h"
#include "apps/demo/session/game_server_process.h"
#include "apps/demo/session/page_player.h"
#include "apps/demo/session/session_switches.h"
#include "platform/store/store_transaction.h"
#include "tests/support/scratch_dir.h"

namespace e2e_tests {

// One game server process on a free loopback port and its data directory,
// and the headless shell as another process, started as often as a test
// needs on one device directory. The shell's pages come from the server
// (the session's PagePlayer fetches each page the shell shows and posts its
// load messages), its log-in uses the demo account. Every wait is bounded;
// a test that runs out of time fails with the shell's last lines.
//
// At the end of every test both processes' logs (the server's log file, the
// shell's output and errors of every run) are scanned for the demo
// account's password, every token the device stored and the Authorization
// values made from them and from the boot credential.
//
// The step helpers fail the test with ASSERT; call them inside
// ASSERT_NO_FATAL_FAILURE.
class EndToEndTest : public ::testing::Test {
protected:
    static constexpr const char* kDemoMail = "demo@mirlo.test";

    void SetUp() override;
    void TearDown() override;
    // Arguments the game server starts with on top of the fixture's own (fault modes).
    virtual std::vector<std::string> ExtraServerArguments() const { return {}; }
    // The game server's options as a derived fixture wants them (its database, a balancer in front).
    virtual void AdjustServer(mirlo_demo::GameServerProcess::Options&) {}
    // Arguments the shell starts with on top of the fixture's own.
    virtual std::vector<std::string> ExtraShellArguments() const { return {}; }
    // Environment variables the shell starts with on top of the fixture's own
    // (deployment settings). A server serving TLS gets its CA trusted anyway.
    virtual std::map<std::string, std::string> ExtraShellEnvironment() const { return {}; }

    // --- the shell ---
    void StartShell();
    // Ends the shell's script, expects a clean exit, keeps the run's output
    // and remembers the token the device then holds.
    void EndShell();
    // Kills the shell (SIGKILL) in the middle of whatever it does, keeps the
    // run's output and remembers the token the device then holds.
    void KillShell();
    // The shell's start: the top page (device id read from its URL) and the boot decision.
    void ShowTopPage(bool firstBoot);
    // "se" on the top page, up to the log-in page of the main screen.
    void OpenMainScreen();
    // The log-in form with the demo account, up to the index page (object id read from its URL).
    void LogIn();
    // A tap on the page's "purchase" button for the product.
    void TapPurchase(const std::string& productId);

    // The line the wait stood for.
    std::string Await(const std::string& text, double seconds = 20);
    // A page the shell shows ("load URL", "back URL"), then the shell's
    // handling of the page's load messages.
    std::string AwaitPage(const std::string& text, double seconds = 20);
    // Runs the shell until the server's log has `count` lines containing `text`.
    void AwaitServer(const std::string& text, std::size_t count = 1, double seconds = 20);

    // --- the server ---
    std::size_t ServerCount(const std::string& text) const;
    // Line index in the server's log of the first line containing `text` at or after `from`.
    std::optional<std::size_t> ServerLine(const std::string& text, std::size_t from = 0) const;
    mirlo_demo::GameServerProcess::AdminRun Admin(const std::vector<std::string>& arguments);
    long long Coins(const std::string& viewer);

    // --- the device ---
    std::filesystem::path ShellData() const { return scratch_ / "shell"; }
    std::filesystem::path TokenFile() const { return ShellData() / "data" / "framework" / "token.velder"; }
    std::optional<std::string> StoredToken() const;
    // Adds the token the device holds now to the tokens of this test (for the
    // log scan); EndShell does it after each run.
    void RememberToken();
    std::vector<platform::store::StoreTransaction> StoreTransactions() const;

    // What the current (or last) shell run wrote, for failure messages.
    std::string ShellContext() const;
    // Output lines of the current run containing `text`.
    std::size_t ShellCount(const std::string& text) const;

    testing_support::ScratchDir scratch_;
    std::string password_;
    std::optional<mirlo_demo::GameServerProcess> server_;
    std::optional<mirlo_demo::DriverSession> shell_;
    std::optional<mirlo_demo::PagePlayer> player_;
    std::string deviceId_;
    std::string objectId_;
    std::vector<std::string> tokens_;
    std::string shellLogs_;  // output and errors of the runs that ended
    int runs_ = 0;
};

}  // namespace e2e_tests
