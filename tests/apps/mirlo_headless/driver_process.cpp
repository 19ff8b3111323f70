/*
 * Runs the headless driver as a child process and sets up the HTTP answers it talks to. RunDriver
 * writes the script into the scratch directory, builds one quoted shell command, waits for it to
 * end and reads back the two files its streams went to. ScriptGameServer registers the fixed game
 * answers and calls PublishList for the bundle lists, so a test calls it before RunDriver. The
 * driver's data directory also lies in the scratch directory, so two runs that share one
 * ScratchDir share that data.
 */
#include "tests/apps/mirlo_headless/driver_process.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include "platform/bundles/bundle_archive_writer.h"
#include "platform/bundles/bundle_crc.h"

namespace driver_testing {

// rfind with position 0 can match only at the start of the line, so it works as a starts-with
// test. The lines come back without their newline.
std::vector<std::string> LinesStartingWith(const std::string& output, const std::string& prefix) {
    std::istringstream in(output);
    std::vector<std::string> found;
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

using testing_support::TestResponse;

// A file that cannot be opened reads as an empty string, with no error to the caller.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

namespace {

// Inside single quotes the shell takes everything literally except the quote itself, which is
// closed, escaped and reopened: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

DriverRun RunDriver(const testing_support::ScratchDir& dir, const std::vector<std::string>& arguments,
                    const std::string& script, ScriptFrom from) {
    const std::string scriptFile = (dir / "driver.script").string();
    // The unnamed stream closes at the end of this statement, so the script is completely on disk
    // before the driver starts.
    std::ofstream(scriptFile) << script;
    std::string command = Quoted(MIRLO_HEADLESS_BINARY) + " --data " + Quoted((dir / "data").string());
    for (const auto& argument : arguments) command += " " + Quoted(argument);
    // Either way standard input is redirected, so the driver never waits on the terminal of the
    // test run. A lone "-" takes the place of the file name when the script comes through standard
    // input.
    command += from == ScriptFrom::File ? " " + Quoted(scriptFile) + " < /dev/null" : " - < " + Quoted(scriptFile);
    const std::string out = (dir / "out.txt").string();
    const std::string err = (dir / "err.txt").string();
    // The streams go to separate files, so a test can demand empty output while it reads the error
    // text.
    command += " > " + Quoted(out) + " 2> " + Quoted(err);
    DriverRun run;
    // system() blocks until the command ends, so both files are complete when they are read. The
    // raw value is a wait status and has to be decoded; it becomes -1 when there was no normal
    // exit.
    const int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.output = ReadFile(out);
    run.errors = ReadFile(err);
    return run;
}

void PublishList(testing_support::TestHttpServer& server, const std::string& identity, const std::string& version,
                 const std::string& greeting, const ListEntry& entry) {
    platform::BundleArchiveWriter writer;
    writer.AddText(identity + "_greeting", greeting);
    writer.AddScene(identity + "_stage", platform::SceneDescription{{"Ground", "Player"}});
    const auto bytes = writer.Build();
    const std::string folder = "/assetbundles/" + identity + "/Android/" + version + "/";
    const std::string bundle = identity + "_bundle";
    server.Respond("GET", folder + bundle, TestResponse::Text(200, std::string(bytes.begin(), bytes.end())));
    // The hash is 32 characters and does not depend on the bundle's content: it ends in 1 for
    // version 1.0.0 and in 2 for any other version.
    const std::string hash = entry.hash ? *entry.hash : std::string(31, '0') + (version == "1.0.0" ? "1" : "2");
    // Builds the inside of a JSON array: a and b become "a","b", and no names leave it empty.
    // Nothing is escaped here or in the list below, so names must not contain quotes or
    // backslashes.
    std::string depends;
    for (const auto& name : entry.depends) depends += (depends.empty() ? "\"" : ",\"") + name + "\"";
    const std::int64_t size = entry.size ? *entry.size : static_cast<std::int64_t>(bytes.size());
    // An entry can change what the list says, but the bundle is served under the unchanged
    // identity and the crc is taken from the real bytes. A test can therefore publish a list whose
    // size or hash disagrees with an otherwise intact bundle.
    server.Respond("GET", folder + identity + ".json",
                   TestResponse::Text(200, R"({"identity":")" + (entry.identity ? *entry.identity : identity) +
                                               R"(","target":"android","version":")" + version +
                                               R"(","assetBundles":[{"bundleName":")" + bundle +
                                               R"(","assetNames":[")" + identity + R"(_greeting",")" + identity +
                                               R"(_stage"],"dependsBundleNames":[)" + depends + R"(],"crc":)" +
                                               std::to_string(platform::BundleCrc::Of(bytes)) + R"(,"hash":")" +
                                               hash + R"(","size":)" + std::to_string(size) + "}]}"));
}

void ScriptGameServer(testing_support::TestHttpServer& server) {
    server.Respond("*", "/tq_mirlo/native_app/na_auth_boot.php", TestResponse::Text(200, "token-driver-1"));
    server.Respond("*", "/tq_mirlo/native_app/na_auth_refresh_token.php", TestResponse::Text(200, "token-driver-2"));
    server.Respond("GET", "/tq_mirlo/payment/na_purchase_ready.php",
                   TestResponse::Text(200, R"({"productInfos":[{"productId":"100_gold_coins",)"
                                           R"("platformProductId":"100_gold_coins","isAvailableToThisPlayer":true,)"
                                           R"("info":"100 coins"}]})"));
    server.Respond("POST", "/tq_mirlo/payment/na_purchase_ticket.php", TestResponse::Text(200, "tkt_driver"));
    server.Respond("GET", "/tq_mirlo/native_app/na_notice.php",
                   TestResponse::Text(200, "<h1>Notices</h1><p>Servers rest on Tuesdays.</p>"
                                           "<a href='https://support.mirlo.example/'>Support</a>"
                                           "<a href='na_notice.php?page=archive'>Older notices</a>"));
    // The asset-bundle lists of the default runtime manifest at /assetbundles,
    // and a notice page that announces main_assets 1.0.1.
    PublishList(server, "main_assets", "1.0.0", "hello from the bundle");
    // The version is part of the path, so this list stands beside 1.0.0 and does not replace it.
    // The different greeting lets a test see which version an asset was loaded from.
    PublishList(server, "main_assets", "1.0.1", "hello from the new bundle");
    PublishList(server, "sub_assets", "1.0.0", "sub");
    PublishList(server, "scenes", "1.0.0", "scenes");
    // The preload list shares main_assets_bundle with what a test may have fetched before, so a
    // later run over it has just sub_assets_bundle left to fetch.
    server.Respond("GET", "/assetbundles/main_assets/Android/1.0.0/first_run.json",
                   TestResponse::Text(200, R"({"name":"first_run","bundleNames":["main_assets_bundle","sub_assets_bundle"]})"));
    // The new version is announced in the resversion response header, as identity:version, and not
    // in the page's text.
    server.Respond("GET", "/tq_mirlo/native_app/na_notice_new.php",
                   TestResponse::Text(200, "<h1>New assets</h1>", {{"resversion", "main_assets:1.0.1"}}));
    for (const char* receipt : {"/tq_mirlo/payment/na_purchase.php", "/tq_mirlo/payment/na_purchase_paid.php"})
        server.Respond("POST", receipt, TestResponse::Text(200, R"({"result":"granted","coins":100,"balance":100})"));
}

}  // namespace driver_testing
