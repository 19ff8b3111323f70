// The shell against hosts that do not play fair: the headless driver, run
// as a process on its script lines, fetches lists and bundles from a
// loopback host of this test's own that turns one path hostile per row.
//
// To add a case, add a row to kHostileCases: the path that turns hostile
// (under the bundle host), the answer it gets, the script lines after the
// lists were fetched, and the output lines expected, in order.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/bundles/bundle_archive_writer.h"
#include "platform/bundles/bundle_crc.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_http_server.h"

extern char** environ;

namespace e2e_tests {
namespace {

using testing_support::ScratchDir;
using testing_support::TestHttpServer;
using testing_support::TestResponse;

// Small, so that each stall costs a fraction of a second.
constexpr const char* kStallLimitSec = "0.3";
constexpr std::size_t kGiB = std::size_t{1} << 30;

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct DriverRun {
    int status = -1;
    std::string output;
    std::string errors;
    std::uint64_t peakBytes = 0;  // the process's peak resident memory
};

// Runs mirlo_headless on `script` with the stall limit set small, waits for
// it (bounded: its script's waits are) and reads its peak resident memory.
DriverRun RunDriver(const ScratchDir& dir, const std::vector<std::string>& arguments, const std::string& script) {
    const auto scriptFile = dir / "driver.script";
    std::ofstream(scriptFile) << script;
    std::vector<std::string> argv = {MIRLO_HEADLESS_BINARY, "--data", (dir / "data").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back(scriptFile.string());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (!std::string_view(*e).starts_with("VELDER_")) env.emplace_back(*e);
    }
    env.push_back(std::string("VELDER_STALL_LIMIT_SEC=") + kStallLimitSec);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string out = (dir / "out.txt").string();
    const std::string err = (dir / "err.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    DriverRun run;
    if (spawned != 0) {
        run.errors = "cannot start the driver";
        return run;
    }
    int status = 0;
    rusage usage{};
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > limit) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            run.errors = "the driver did not end in time\n";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.output = ReadFile(out);
    run.errors += ReadFile(err);
    run.peakBytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
    return run;
}

// One list of the default runtime manifest, its bundle holding the asset
// IDENTITY_greeting, published on `host` under /assetbundles.
void PublishList(TestHttpServer& host, const std::string& identity) {
    platform::BundleArchiveWriter writer;
    writer.AddText(identity + "_greeting", "hello from " + identity);
    const auto bytes = writer.Build();
    const std::string folder = "/assetbundles/" + identity + "/Android/1.0.0/";
    const std::string bundle = identity + "_bundle";
    host.Respond("GET", folder + bundle, TestResponse::Text(200, std::string(bytes.begin(), bytes.end())));
    host.Respond("GET", folder + identity + ".json",
                 TestResponse::Text(200, R"({"identity":")" + identity + R"(","target":"android","version":"1.0.0",)"
                                         R"("assetBundles":[{"bundleName":")" + bundle + R"(","assetNames":[")" +
                                         identity + R"(_greeting"],"dependsBundleNames":[],"crc":)" +
                                         std::to_string(platform::BundleCrc::Of(bytes)) +
                                         R"(,"hash":"00000000000000000000000000000001","size":)" +
                                         std::to_string(bytes.size()) + "}]}"));
}

// The game server's few answers the shell needs to boot, and the bundle host.
void ScriptHost(TestHttpServer& host) {
    host.Respond("*", "/tq_mirlo/native_app/na_auth_boot.php", TestResponse::Text(200, "token-hostile-1"));
    host.Respond("*", "/tq_mirlo/native_app/na_auth_refresh_token.php", TestResponse::Text(200, "token-hostile-2"));
    host.Respond("GET", "/tq_mirlo/payment/na_purchase_ready.php", TestResponse::Text(200, R"({"productInfos":[]})"));
    for (const char* identity : {"main_assets", "sub_assets", "scenes"}) PublishList(host, identity);
    host.Respond("GET", "/assetbundles/main_assets/Android/1.0.0/first_run.json",
                 TestResponse::Text(200, R"({"name":"first_run","bundleNames":["main_assets_bundle"]})"));
}

constexpr const char* kListsFirst = "frames 2\nbundles download\nwait 20 bundles lists\n";
constexpr const char* kBundle = "/assetbundles/main_assets/Android/1.0.0/main_assets_bundle";

// 10 bytes of the answer's body, then nothing until the client hangs up; the
// whole is within the listed size of the bundles here, so only the stall can stop it.
TestResponse Stalls(int status = 200) {
    TestResponse answer = TestResponse::Text(status, std::string(64, 'b'));
    answer.fault = TestResponse::Fault::Stall;
    return answer;
}
// A status with a body of `bytes`, streamed by the host, never held.
TestResponse Huge(int status, std::size_t bytes) {
    TestResponse answer = TestResponse::Text(status, "");
    answer.fault = TestResponse::Fault::Huge;
    answer.hugeBytes = bytes;
    return answer;
}

struct HostileCase {
    const char* name;
    std::string path;  // on the host; empty: nothing turns hostile (the idle run)
    std::function<TestResponse()> answer;
    std::string script;  // after kListsFirst
    std::vector<std::string> expected;  // output lines containing these, in this order
    // Most the driver's peak resident memory may lie above the idle run's, in MiB.
    std::optional<double> peakAboveIdleMiB;
    // Set while the behaviour the row checks is still to come from another piece of work.
    const char* awaits = nullptr;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

const HostileCase kHostileCases[] = {
    {"StalledBundleLoad", kBundle, [] { return Stalls(); }, "bundles load main_assets_greeting\nwait 20 bundles load\n",
     {"bundles load-failed main_assets_greeting DownloadFailed failed to download AssetBundle. code:0 "
      "reason:stalled: no data for 0.3 s"}, std::nullopt},
    {"StalledBundlePreload", kBundle, [] { return Stalls(); },
     "bundles preload list main_assets_bundle\nwait 20 bundles preloaded\n",
     {"bundles preload-will main_assets_bundle",
      "bundles preload-bundle-failed main_assets_bundle DownloadFailed failed to download AssetBundle. code:0 "
      "reason:stalled: no data for 0.3 s",
      "bundles preloaded list"}, std::nullopt},
    {"StalledPreloadList", "/assetbundles/main_assets/Android/1.0.0/first_run.json", [] { return Stalls(); },
     "bundles preload url main_assets/Android/1.0.0/first_run.json\nwait 20 bundles preload\n",
     {"bundles preload-failed 0 stalled: no data for 0.3 s"}, std::nullopt},
    {"StalledList", "/assetbundles/main_assets/Android/1.0.0/main_assets.json", [] { return Stalls(); }, "",
     {"bundles lists-failed "}, std::nullopt},
    {"StalledErrorAnswerOfABundle", kBundle, [] { return Stalls(503); },
     "bundles load main_assets_greeting\nwait 20 bundles load\n",
     {"bundles load-failed main_assets_greeting DownloadFailed failed to download AssetBundle. code:503 "
      "reason:stalled: no data for 0.3 s"}, std::nullopt},
    // A gigabyte of error page costs its first 64 KiB, and its status keeps its meaning.
    {"GigabyteErrorPageOfABundle", kBundle, [] { return Huge(503, kGiB); },
     "bundles load main_assets_greeting\nwait 20 bundles load\n",
     {"bundles load-failed main_assets_greeting DownloadFailed failed to download AssetBundle. code:503 "},
     64.0},
    {"GigabyteMaintenancePageOfABundle", kBundle, [] { return Huge(599, kGiB); },
     "bundles load main_assets_greeting\nwait 20 bundles load\nwait 5 maintenance action\n",
     {"bundles load-failed main_assets_greeting DownloadFailed failed to download AssetBundle. code:599 ",
      "maintenance action"},
     64.0},
    {"GigabyteErrorPageOfAPreloadList", "/assetbundles/main_assets/Android/1.0.0/first_run.json",
     [] { return Huge(503, kGiB); },
     "bundles preload url main_assets/Android/1.0.0/first_run.json\nwait 20 bundles preload\n",
     {"bundles preload-failed 503 failed to download preload list:"}, 64.0},
    // The information view's page fetch goes through the framework's client too.
    {"StalledInformationPage", "/tq_mirlo/native_app/na_notice.php", [] { return Stalls(); },
     "info native_app/na_notice.php\nwait 20 info failed\n", {"info failed 0 stalled: no data for 0.3 s"}, std::nullopt},
    {"GigabyteErrorPageOfAnInformationPage", "/tq_mirlo/native_app/na_notice.php", [] { return Huge(503, kGiB); },
     "info native_app/na_notice.php\nwait 20 info failed\n", {"info failed 503 httpResponseCodeError:xxxx"}, 64.0},
    // A host that sends far more than the list says the bundle holds: the
    // transfer is refused by its length before a byte is written.
    {"BundleFarLargerThanListed", kBundle, [] { return Huge(200, 2 * kGiB); },
     "bundles load main_assets_greeting\nwait 20 bundles load\n",
     {"bundles load-failed main_assets_greeting DownloadFailed failed to download AssetBundle. code:0 "
      "reason:the bundle's answer of 2147483648 bytes is larger than its listed size of "}, 64.0},
};

class HostileHost : public testing::TestWithParam<HostileCase> {
protected:
    DriverRun Run(const HostileCase& c) {
        TestHttpServer host;
        ScriptHost(host);
        if (!c.path.empty()) host.Respond("GET", c.path, c.answer());
        ScratchDir dir;
        return RunDriver(dir,
                         {"--server", host.Url("/tq_mirlo/"), "--bundles", host.Url("/assetbundles"), "--fps", "240"},
                         std::string(kListsFirst) + c.script);
    }

    // The peak of a run that loads a bundle from a host that plays fair.
    std::uint64_t IdlePeak() {
        static const std::uint64_t peak = [this] {
            const DriverRun idle = Run(HostileCase{"Idle", "", {}, "bundles load main_assets_greeting\nwait 20 bundles load\n", {}, std::nullopt});
            EXPECT_NE(idle.output.find("bundles loaded main_assets_greeting"), std::string::npos) << idle.output;
            return idle.peakBytes;
        }();
        return peak;
    }
};

TEST_P(HostileHost, EndsWithTheFailureItShould) {
    const HostileCase& c = GetParam();
    if (c.awaits) GTEST_SKIP() << "awaits " << c.awaits;
    const DriverRun run = Run(c);
    EXPECT_EQ(run.status, 0) << run.errors << run.output;
    std::size_t from = 0;
    for (const std::string& line : c.expected) {
        const auto at = run.output.find(line, from);
        ASSERT_NE(at, std::string::npos) << "missing, in order: " << line << "\n" << run.output << run.errors;
        from = at + line.size();
    }
    EXPECT_EQ(run.output.find("timeout "), std::string::npos) << run.output;
    if (c.peakAboveIdleMiB) {
        const std::uint64_t idle = IdlePeak();
        const double above = run.peakBytes > idle ? static_cast<double>(run.peakBytes - idle) / (1 << 20) : 0.0;
        std::printf("%s: peak %.1f MiB, %.1f MiB above the idle run's %.1f MiB\n", c.name,
                    static_cast<double>(run.peakBytes) / (1 << 20), above, static_cast<double>(idle) / (1 << 20));
        EXPECT_LT(above, *c.peakAboveIdleMiB);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileHost, testing::ValuesIn(kHostileCases),
                         [](const testing::TestParamInfo<HostileCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace e2e_tests
