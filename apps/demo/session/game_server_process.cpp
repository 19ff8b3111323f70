/*
 * Runs a game server program as a child process and talks to it from outside. Start launches it
 * with a port file in its data directory and polls until a usable port number is there; the object
 * that comes back keeps the options, because Origin, Get and Admin take the public port, CA file
 * and database from them later. Admin starts further processes of the same program, while the log
 * functions read the file that the server's output goes to, with logRead_ remembering how far
 * NewLogLines has come.
 */
#include "apps/demo/session/game_server_process.h"

#include <httplib.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

namespace mirlo_demo {

namespace {

using Clock = ChildProcess::Clock;

// A file that cannot be opened reads as an empty string, so the error messages in Start can add
// the log without checking for it first.
std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Absent means "not yet": a missing file, text that std::stoi cannot read (it throws, empty text
// included) and a number outside 1 to 65535 all let Start's loop go on polling.
std::optional<int> PortIn(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return std::nullopt;
    try {
        const int port = std::stoi(ReadFile(file));
        if (port > 0 && port < 65536) return port;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace

std::variant<GameServerProcess, std::string> GameServerProcess::Start(Options options) {
    std::error_code ec;
    std::filesystem::create_directories(options.dataDirectory, ec);
    if (ec) return "cannot make the server's data directory " + options.dataDirectory.string() + ": " + ec.message();
    const auto portFile = options.dataDirectory / "port";
    // A port file left by an earlier run in the same directory would satisfy the first poll below
    // and give the old port.
    std::filesystem::remove(portFile, ec);

    ChildProcess::Launch launch;
    launch.program = options.program;
    launch.arguments = {"serve", "--data-dir", options.dataDirectory.string(), "--port", std::to_string(options.port),
                        "--port-file", portFile.string()};
    if (!options.storePublicKey.empty()) {
        launch.arguments.push_back("--store-public-key");
        launch.arguments.push_back(options.storePublicKey.string());
    }
    if (options.reset) launch.arguments.push_back("--reset");
    if (!options.databaseUrl.empty()) launch.arguments.insert(launch.arguments.end(), {"--database", options.databaseUrl});
    if (!options.tlsCertificate.empty()) {
        launch.arguments.insert(launch.arguments.end(),
                                {"--tls-cert", options.tlsCertificate.string(), "--tls-key", options.tlsKey.string()});
    }
    launch.arguments.insert(launch.arguments.end(), options.extraArguments.begin(), options.extraArguments.end());
    launch.environment = options.environment;
    launch.outputFile = options.logFile;

    auto process = ChildProcess::Start(launch);
    if (!process) return "cannot start " + options.program.string();

    // The server writes the port file whole (by rename) once it listens.
    const auto deadline = Clock::now() + options.startLimit;
    while (true) {
        if (const auto port = PortIn(portFile)) return GameServerProcess(std::move(options), std::move(*process), *port);
        // A deadline of now makes this a look at the child rather than a wait, so a server that
        // ends at once is reported with its status and log instead of using up startLimit.
        if (const auto status = process->WaitForExit(Clock::now()))
            return "the game server ended at start with status " + std::to_string(*status) + ":\n" +
                   ReadFile(options.logFile);
        if (Clock::now() >= deadline) return "the game server wrote no port file in time:\n" + ReadFile(options.logFile);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The CA file alone decides whether tlsClient_ exists, and Get picks HTTPS by its presence.
GameServerProcess::GameServerProcess(Options options, ChildProcess process, int port)
    : options_(std::move(options)), process_(std::move(process)), port_(port) {
    if (!options_.tlsCaFile.empty()) {
        tlsClient_ = std::make_shared<platform::HttpClient>();
        tlsClient_->SetTlsTrust(platform::TlsTrust{options_.tlsCaFile});
    }
}

std::string GameServerProcess::Origin() const {
    return std::string(options_.tlsCaFile.empty() ? "http" : "https") + "://127.0.0.1:" +
           std::to_string(options_.publicPort != 0 ? options_.publicPort : port_);
}

std::string GameServerProcess::BaseUrl() const { return Origin() + "/tq_mirlo/"; }

// Brings both accepted forms to a path first: this origin is cut off an absolute URL, and
// "index.php" becomes "/tq_mirlo/index.php". A URL of another origin, like a request that fails,
// gives status 0.
GameServerProcess::Answer GameServerProcess::Get(const std::string& url) const {
    std::string path = url;
    const std::string origin = Origin();
    if (path.rfind(origin, 0) == 0) {
        path.erase(0, origin.size());
    } else if (path.find("://") == std::string::npos) {
        path = "/tq_mirlo/" + path;
    } else {
        return {};  // not this server's
    }
    if (tlsClient_) {
        auto request = std::make_shared<platform::HttpRequest>(platform::HttpMethod::Get, origin + path);
        request->SetTimeout(std::chrono::seconds(10));
        tlsClient_->Send(request);
        // The request's own time-out ends it; this bound only guards against a facility that never reports.
        const auto deadline = Clock::now() + std::chrono::seconds(15);
        while (!request->IsDone() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!request->IsDone()) {
            request->Abort();
            return {};
        }
        if (request->IsNetworkError()) return {};
        const auto& body = request->Body();
        return {request->StatusCode(), std::string(body.begin(), body.end())};
    }
    httplib::Client client("127.0.0.1", options_.publicPort != 0 ? options_.publicPort : port_);
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    auto result = client.Get(path);
    if (!result) return {};
    return {result->status, result->body};
}

// The data directory and database are added here so that the command works on the same data as the
// running server. Its output comes back in the result and does not go to the server's log file.
GameServerProcess::AdminRun GameServerProcess::Admin(std::vector<std::string> arguments,
                                                     std::chrono::milliseconds limit) const {
    arguments.push_back("--data-dir");
    arguments.push_back(options_.dataDirectory.string());
    if (!options_.databaseUrl.empty()) arguments.insert(arguments.end(), {"--database", options_.databaseUrl});
    ChildProcess::Launch launch;
    launch.program = options_.program;
    launch.arguments = std::move(arguments);
    auto finished = ChildProcess::RunToEnd(std::move(launch), limit);
    return {finished.status, std::move(finished.output)};
}

std::string GameServerProcess::Log() const { return ReadFile(options_.logFile); }

// Once the log holds "a\nbc", a call returns "a" and moves logRead_ to 2, the extra one being the
// line break. "bc" meets the end of the file and stays; when its line break is written, the next
// call reads it whole from offset 2. Binary mode keeps these counts equal to file offsets.
std::vector<std::string> GameServerProcess::NewLogLines() {
    std::ifstream in(options_.logFile, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(logRead_));
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (in.eof()) break;  // a line still being written: read it next time
        logRead_ += line.size() + 1;
        lines.push_back(line);
    }
    return lines;
}

void GameServerProcess::Kill() {
    if (!process_) return;
    ::kill(process_->Pid(), SIGKILL);
    process_->WaitForExit(Clock::now() + std::chrono::seconds(10));
}

// The status is handed back as it is; the caller decides which one counts as a clean stop.
std::optional<int> GameServerProcess::Stop(std::chrono::milliseconds limit) {
    if (!process_) return std::nullopt;
    process_->Terminate();
    return process_->WaitForExit(Clock::now() + limit);
}

}  // namespace mirlo_demo
