#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "apps/demo/session/child_process.h"
#include "platform/http/http_client.h"

namespace mirlo_demo {

// The demo game server (mirlo_demo_server) as a process of its own on a free
// loopback port, with its data directory, its log file and its admin
// commands, which run as further processes on the same data directory.
class GameServerProcess {
public:
    struct Options {
        std::filesystem::path program;  // mirlo_demo_server
        std::filesystem::path dataDirectory;
        std::filesystem::path logFile;
        // The store's public key PEM file; it may appear after the start.
        std::filesystem::path storePublicKey;
        bool reset = false;
        std::vector<std::string> extraArguments;
        // A PostgreSQL database instead of the data directory's SQLite file,
        // for serve and the admin commands alike.
        std::string databaseUrl;
        // The port clients reach the server through (a load balancer in front
        // of it and its siblings); 0: its own.
        int publicPort = 0;
        // For secrets (the demo account's password): the environment, never the command line.
        std::map<std::string, std::string> environment;
        std::chrono::milliseconds startLimit{std::chrono::seconds(20)};
        // 0: a free port. A restarted server takes its old port, so that a
        // device keeps its server URL.
        int port = 0;
        // The server's own certificate and key: it serves HTTPS itself.
        // Empty: it serves plain HTTP (behind a balancer that may speak TLS).
        std::filesystem::path tlsCertificate;
        std::filesystem::path tlsKey;
        // The CA file that vouches for the certificate clients meet at the
        // public address (the server's, or the balancer's at publicPort):
        // clients, Get too, speak HTTPS and trust it. Empty: plain HTTP.
        std::filesystem::path tlsCaFile;
    };

    struct Answer {
        int status = 0;  // 0: no answer
        std::string body;
    };

    struct AdminRun {
        int status = -1;
        std::string output;
    };

    // The running server, or why it did not start.
    static std::variant<GameServerProcess, std::string> Start(Options options);

    int Port() const { return port_; }
    // "http://127.0.0.1:PORT/tq_mirlo/" ("https://..." with a CA file), at the public port
    std::string BaseUrl() const;
    std::string Origin() const;
    const Options& Settings() const { return options_; }

    // GET of a URL on this server (absolute, or relative to the base URL).
    Answer Get(const std::string& url) const;
    // An admin command on the server's data directory ("--data-dir" is added).
    AdminRun Admin(std::vector<std::string> arguments,
                   std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

    // The whole log so far, and the complete lines written since the last call.
    std::string Log() const;
    std::vector<std::string> NewLogLines();

    // SIGTERM, then the exit status (absent when it did not stop within `limit`).
    std::optional<int> Stop(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // SIGKILL, as in a crash, and the bounded wait for the end.
    void Kill();

private:
    GameServerProcess(Options options, ChildProcess process, int port);

    Options options_;
    std::optional<ChildProcess> process_;
    // Over HTTPS, Get's client (kept, so its connections are reused).
    std::shared_ptr<platform::HttpClient> tlsClient_;
    int port_ = 0;
    std::uintmax_t logRead_ = 0;
};

}  // namespace mirlo_demo
