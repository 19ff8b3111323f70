#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock/manual_clock.h"
#include "server/config/server_settings.h"
#include "server/core/game_server.h"
#include "server/payment/verified_receipt.h"
#include "tests/support/scratch_dir.h"

namespace server_testing {

// Every receipt refused: what a server without the store's key does.
game_server::ReceiptVerifier RefuseEveryReceipt();

// A test with a real game server on 127.0.0.1 (ephemeral port, data in a
// scratch directory, time on a manual clock) and a plain HTTP client to it.
// With VELDER_TEST_BACKEND=postgres its data is in a fresh database of the
// test process's own PostgreSQL cluster instead.
class ServerTest : public ::testing::Test {
protected:
    using Adjust = std::function<void(game_server::ServerSettings&)>;

    void SetUp() override;
    void TearDown() override;

    // Starts (or restarts, on the same data directory) the server.
    void StartServer(Adjust adjust = {});
    void StopServer();
    game_server::GameServer& Server() { return *server_; }

    // What the next StartServer checks receipts with.
    void UseVerifier(game_server::ReceiptVerifier verifier) { verifier_ = std::move(verifier); }

    // A fresh token from the boot endpoint (fails the test when refused).
    std::string Boot();
    // "Authorization" as the client sends it: Base64 of the token text.
    static httplib::Headers AuthorizedBy(const std::string& token);

    // Paths below "/tq_mirlo/".
    httplib::Result GameGet(const std::string& relativePath, const httplib::Headers& headers = {});
    httplib::Result GamePost(const std::string& relativePath, const std::string& body, const httplib::Headers& headers = {});
    httplib::Client& Http() { return *client_; }

    // The files the server's data is kept in (the SQLite file and its
    // journal, or the PostgreSQL cluster's files), for tests that look for
    // what must never be stored in the clear.
    std::vector<std::filesystem::path> DatabaseFiles();

    // Boots, names a viewer through the product list and returns the token.
    std::string BootAsViewer(const std::string& viewerId);

    testing_support::ScratchDir scratch_;
    platform::ManualClock clock_;
    game_server::ServerSettings settings_;

private:
    game_server::ReceiptVerifier verifier_ = RefuseEveryReceipt();
    std::unique_ptr<game_server::GameServer> server_;
    std::unique_ptr<httplib::Client> client_;
};

}  // namespace server_testing
