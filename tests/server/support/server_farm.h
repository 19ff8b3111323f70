#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/server/support/child_process.h"

namespace server_testing {

// Several demo server processes on one shared database, behind a real load
// balancer: nginx with a generated configuration on 127.0.0.1, passing
// requests round robin and on to the next process when one cannot be
// reached. Every process is stopped with the object (and dies with the test
// process), every wait is bounded.
class ServerFarm {
public:
    struct Options {
        std::filesystem::path serverProgram;  // mirlo_demo_server
        std::filesystem::path directory;      // logs, port files, nginx's files
        // The shared PostgreSQL database; empty: SQLite in dataDirectory
        // (one process, for comparison).
        std::string databaseUrl;
        std::filesystem::path dataDirectory;
        int processes = 2;
        // Further "serve" options, the same for every process.
        std::vector<std::string> serveOptions;
    };

    explicit ServerFarm(Options options);
    ~ServerFarm();
    ServerFarm(const ServerFarm&) = delete;
    ServerFarm& operator=(const ServerFarm&) = delete;

    std::uint16_t BalancerPort() const { return balancerPort_; }
    std::uint16_t ServerPort(int index) const { return serverPorts_.at(static_cast<std::size_t>(index)); }
    int Processes() const { return static_cast<int>(servers_.size()); }
    // CPU time (user and system) the server processes have used so far.
    double ServerCpuSeconds() const;
    // The same of nginx.
    double BalancerCpuSeconds() const;
    // SIGKILL: the process is gone at once, as in a crash.
    void Kill(int index);

    // Runs an admin command of the server program on the shared database;
    // its exit code and what it printed.
    std::pair<int, std::string> Admin(std::vector<std::string> arguments);

private:
    Options options_;
    std::vector<std::unique_ptr<ChildProcess>> servers_;
    std::vector<std::uint16_t> serverPorts_;
    std::unique_ptr<ChildProcess> balancer_;
    std::uint16_t balancerPort_ = 0;
    int adminRuns_ = 0;
};

// A certificate and key for nginx to terminate TLS with: clients speak HTTPS
// to it, it speaks plain HTTP to the servers on loopback.
struct NginxTls {
    std::filesystem::path certificate;
    std::filesystem::path key;
};

// nginx with NginxConfiguration in `directory` (its files, logs and temp
// directories there), listening on 127.0.0.1:listenPort; returns once it
// accepts connections (bounded wait), throws with its log when it does not.
// With `bundleFolder`, nginx itself serves that folder at /bundles/ (the
// static host's location block) and logs each of those answers as
// "bundle host: METHOD PATH -> STATUS" to BundleHostLog(directory). With
// `tls`, nginx listens for HTTPS only, the bundles included.
std::unique_ptr<ChildProcess> StartNginx(const std::filesystem::path& directory, std::uint16_t listenPort,
                                         const std::vector<std::uint16_t>& serverPorts,
                                         const std::optional<std::filesystem::path>& bundleFolder = std::nullopt,
                                         const std::optional<NginxTls>& tls = std::nullopt);

// nginx as nothing but the static bundle host the documentation shows,
// serving `folder` at /bundles/ on 127.0.0.1:listenPort (as StartNginx);
// with `accessLog`, a line for every answer goes to that file.
std::unique_ptr<ChildProcess> StartStaticBundleHost(const std::filesystem::path& directory, std::uint16_t listenPort,
                                                    const std::filesystem::path& folder,
                                                    const std::optional<std::filesystem::path>& accessLog = std::nullopt);

// nginx's program, or empty when it is not installed.
std::filesystem::path NginxProgram();
// A configuration that balances 127.0.0.1:listenPort over the servers' ports
// (and serves `bundleFolder` at /bundles/ and terminates `tls`, as StartNginx says).
std::string NginxConfiguration(const std::filesystem::path& directory, std::uint16_t listenPort,
                               const std::vector<std::uint16_t>& serverPorts,
                               const std::optional<std::filesystem::path>& bundleFolder = std::nullopt,
                               const std::optional<NginxTls>& tls = std::nullopt);
// Where nginx started with a bundle folder logs the bundle answers.
std::filesystem::path BundleHostLog(const std::filesystem::path& directory);

// The documentation's static bundle host: its server block with the port
// and folder put in, and its "location /bundles/" block alone.
std::string StaticBundleHostServer(std::uint16_t listenPort, const std::filesystem::path& folder);
std::string StaticBundleLocation(const std::filesystem::path& folder);

}  // namespace server_testing
