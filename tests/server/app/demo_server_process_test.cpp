#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "server/detail/base64.h"
#include "tests/server/support/slow_clients.h"
#include "tests/support/scratch_dir.h"

extern char** environ;

namespace {

using testing::HasSubstr;

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the executable with `args`, output to `out`; returns the pid.
pid_t Spawn(const std::vector<std::string>& args, const std::filesystem::path& out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> all = {VELDER_DEMO_SERVER};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

int Wait(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunAdmin(const std::vector<std::string>& args, const std::filesystem::path& out) {
    const pid_t pid = Spawn(args, out);
    return pid < 0 ? -1 : Wait(pid);
}

// The executable as the demo and the end-to-end run use it: a process of its
// own on a free port, switched by admin commands from other processes.
class DemoServerProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        data_ = (scratch_ / "data").string();
        // The admin commands' changes are looked for at the next request.
        std::vector<std::string> args{"serve", "--data-dir", data_, "--port", "0", "--port-file",
                                      (scratch_ / "port").string(), "--password-rounds", "1000", "--state-cache", "0",
                                      "--handling-deadline", "5", "--database-statement-timeout", "3",
                                      "--database-connect-timeout", "3"};
        args.insert(args.end(), extraArgs_.begin(), extraArgs_.end());
        pid_ = Spawn(args, scratch_ / "server.log");
        ASSERT_GT(pid_, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(scratch_ / "port") && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(std::filesystem::exists(scratch_ / "port")) << ReadFile(scratch_ / "server.log");
        port_ = std::stoi(ReadFile(scratch_ / "port"));
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    }

    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            Wait(pid_);
        }
    }

    int Admin(const std::vector<std::string>& args) {
        std::vector<std::string> all = args;
        all.insert(all.end(), {"--data-dir", data_});
        return RunAdmin(all, scratch_ / "admin.log");
    }

    testing_support::ScratchDir scratch_;
    // Further "serve" options, set before SetUp.
    std::vector<std::string> extraArgs_;
    std::string data_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(DemoServerProcessTest, AdminCommandsOfOtherProcessesSwitchTheRunningServer) {
    auto boot = client_->Post("/tq_mirlo/native_app/na_auth_boot.php", {{"Authorization", "bWxv"}}, "some boot data",
                              "text/plain");
    ASSERT_TRUE(boot);
    ASSERT_EQ(boot->status, 200);
    const httplib::Headers auth = {{"Authorization", game_server::detail::EncodeBase64(boot->body)}};
    const char* ready = "/tq_mirlo/payment/na_purchase_ready.php?opensocial_viewer_id=d";
    EXPECT_EQ(client_->Get(ready, auth)->status, 200);

    ASSERT_EQ(Admin({"expire-tokens"}), 0);
    EXPECT_EQ(client_->Get(ready, auth)->status, 401);

    ASSERT_EQ(Admin({"maintenance", "on", "--endpoint", "native_app/na_login.php"}), 0);
    EXPECT_EQ(client_->Get("/tq_mirlo/native_app/na_login.php")->status, 599);
    EXPECT_EQ(client_->Get("/tq_mirlo/index.php")->status, 200);
    ASSERT_EQ(Admin({"maintenance", "on"}), 0);
    EXPECT_EQ(client_->Get("/tq_mirlo/index.php")->status, 599);
    ASSERT_EQ(Admin({"maintenance", "off"}), 0);
    EXPECT_EQ(client_->Get("/tq_mirlo/index.php")->status, 200);
    EXPECT_THAT(ReadFile(scratch_ / "admin.log"), HasSubstr("maintenance: off"));

    EXPECT_NE(Admin({"maintenance", "sideways"}), 0);

    kill(pid_, SIGTERM);
    EXPECT_EQ(Wait(pid_), 143) << "stopped cleanly, reported as ended by SIGTERM";
    pid_ = -1;
    const std::string log = ReadFile(scratch_ / "server.log");
    EXPECT_THAT(log, HasSubstr("serving http://127.0.0.1:" + std::to_string(port_) + "/tq_mirlo/"));
    EXPECT_THAT(log, HasSubstr("GET /tq_mirlo/native_app/na_login.php -> 599"));
    EXPECT_EQ(log.find(boot->body), std::string::npos);
    EXPECT_EQ(log.find("bWxv"), std::string::npos);
    EXPECT_EQ(log.find("opensocial_viewer_id"), std::string::npos) << "request lines carry no query";
}

TEST_F(DemoServerProcessTest, TheOutboxCommandShowsTheMailsWithTheirLinks) {
    auto request = client_->Post("/backend/v1/requestAuthenticationMail", R"({"mail":"new@mirlo.test"})",
                                 "application/json");
    ASSERT_TRUE(request);
    ASSERT_EQ(request->status, 200);
    ASSERT_EQ(Admin({"outbox"}), 0);
    const std::string out = ReadFile(scratch_ / "admin.log");
    EXPECT_THAT(out, HasSubstr("To: new@mirlo.test"));
    EXPECT_THAT(out, HasSubstr("http://127.0.0.1:" + std::to_string(port_) + "/backend/v1/mail_link?code="));
}

}  // namespace

namespace {

TEST_F(DemoServerProcessTest, PublishingAListVersionMakesTheRunningServerAnnounceIt) {
    const auto root = scratch_ / "bundles";
    const auto folder = root / "main_assets" / "Android" / "1.0.1";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "main_assets.json")
        << R"({"identity":"main_assets","target":"Android","version":"1.0.1","assetBundles":[]})";
    const httplib::Headers inUse = {{"resversion", "main_assets:1.0.0,scenes:1.0.0"}};
    const char* boot = "/tq_mirlo/native_app/na_auth_boot.php";
    EXPECT_FALSE(client_->Get(boot, inUse)->has_header("resversion"));

    ASSERT_EQ(Admin({"publish-list", "main_assets", "1.0.1", "--bundle-dir", root.string()}), 0);
    EXPECT_THAT(ReadFile(scratch_ / "admin.log"), HasSubstr("published: main_assets:1.0.1"));
    EXPECT_EQ(client_->Get(boot, inUse)->get_header_value("resversion"), "main_assets:1.0.1");

    // A version whose list is not in place is not announced.
    EXPECT_EQ(Admin({"publish-list", "main_assets", "1.0.2", "--bundle-dir", root.string()}), 1);
    EXPECT_THAT(ReadFile(scratch_ / "admin.log"), HasSubstr("no list file at"));
    EXPECT_EQ(client_->Get(boot, inUse)->get_header_value("resversion"), "main_assets:1.0.1");
}

// A malformed database URL carrying a password: every command that opens the
// database says which part is malformed, and neither its output nor its
// error repeats the password (the client library's parse error would).
TEST(DemoServerDatabaseUrl, AMalformedUrlIsRefusedWithoutRepeatingItsPassword) {
    struct Case {
        const char* url;
        const char* problem;
        std::vector<std::string> secrets;
    };
    const std::vector<Case> cases = {
        {"postgresql://mirlo:Secr%zzet@127.0.0.1:9/mirlo", "database URL's password is not valid percent-encoding", {"Secr", "zzet"}},
        {"postgresql://mirlo:Secr@t@127.0.0.1:9/mirlo", "database URL's host holds an \"@\"", {"Secr"}},
        {"postgresql://mirlo:Secr/et@127.0.0.1:9/mirlo", "database URL's port is not a number", {"Secr", "et@"}},
        {"postgresql://127.0.0.1:9/mirlo?password=Secr%zzet", "database URL's parameter \"password\" is not valid", {"Secr"}},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"serve", "--port", "0"}, {"expire-tokens"}, {"maintenance", "status"}, {"outbox"}, {"coins", "viewer"},
        {"publish-list", "main_assets", "1.0.0"},
    };
    testing_support::ScratchDir scratch;
    int run = 0;
    for (const auto& c : cases) {
        for (auto command : commands) {
            command.insert(command.end(), {"--database", c.url});
            const auto out = scratch / ("run_" + std::to_string(++run) + ".log");
            EXPECT_EQ(RunAdmin(command, out), 1) << command[0] << " " << c.url;
            const std::string output = ReadFile(out);
            EXPECT_THAT(output, HasSubstr(c.problem)) << command[0] << " " << c.url;
            for (const auto& secret : c.secrets) {
                EXPECT_EQ(output.find(secret), std::string::npos) << command[0] << " " << c.url << ":\n" << output;
            }
        }
    }
}

}  // namespace

namespace {

class AddressLimitedServerProcessTest : public DemoServerProcessTest {
protected:
    AddressLimitedServerProcessTest() {
        extraArgs_ = {"--connections-per-address", "1", "--new-connections-per-second", "0", "--reserved-connections", "0"};
    }
};

TEST_F(AddressLimitedServerProcessTest, TheCommandLineSetsTheLimitsPerAddress) {
    using server_testing::RawConnection;
    RawConnection first(static_cast<std::uint16_t>(port_), "127.0.0.1");
    ASSERT_TRUE(first.Send("POST /tq_mirlo/native_app/na_auth_boot.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Authorization: bWxv\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
    // Its head is in: a request under way holds the address's one place.
    ASSERT_TRUE(first.ReceiveAnswer(10'000).starts_with("HTTP/1.1 100 Continue"));
    RawConnection second(static_cast<std::uint16_t>(port_), "127.0.0.1");
    bool closed = false;
    EXPECT_EQ(second.ReceiveUntilClosed(10'000, closed), "");
    EXPECT_TRUE(closed);
    RawConnection elsewhere(static_cast<std::uint16_t>(port_), "127.0.0.2");
    ASSERT_TRUE(elsewhere.Send("GET /tq_mirlo/index.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_TRUE(elsewhere.ReceiveAnswer(10'000).starts_with("HTTP/1.1 200 "));
    ASSERT_TRUE(first.Send("boot"));
    EXPECT_TRUE(first.ReceiveAnswer(10'000).starts_with("HTTP/1.1 200 "));

    kill(pid_, SIGTERM);
    EXPECT_EQ(Wait(pid_), 143);
    pid_ = -1;
    EXPECT_THAT(ReadFile(scratch_ / "server.log"),
                HasSubstr("server: connection turned away: 1 connections are open from 127.0.0.1"));
}

}  // namespace
