#include "bench/network/tls_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/server/support/server_farm.h"

namespace network_bench {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr int kPortAttempts = 3;

std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

std::filesystem::path RequestLog(const std::filesystem::path& directory) { return directory / "requests.log"; }

// The documented host's server block, listening over TLS, with the API answer beside the bundles.
std::string ServerBlock(const TlsHost::Options& options, std::uint16_t port) {
    std::string block = server_testing::StaticBundleHostServer(port, options.folder);
    const std::string listen = "listen 127.0.0.1:" + std::to_string(port) + ";";
    const auto at = block.find(listen);
    if (at == std::string::npos) throw std::runtime_error("the static bundle host's server block has no " + listen);
    std::ostringstream tls;
    tls << "listen 127.0.0.1:" << port << " ssl" << (options.http2 ? " http2" : "") << ";\n"
        << "    ssl_certificate " << options.certificates.serverCertificate.string() << ";\n"
        << "    ssl_certificate_key " << options.certificates.serverKey.string() << ";\n"
        << "    access_log " << RequestLog(options.directory).string() << " handshakes;\n"
        << "    location = /api/ping {\n"
        << "        default_type application/json;\n"
        << "        return 200 '{\"result\":\"ok\"}';\n"
        << "    }";
    block.replace(at, listen.size(), tls.str());
    return block;
}

std::string Configuration(const TlsHost::Options& options, std::uint16_t port) {
    const std::string d = options.directory.string();
    std::ostringstream c;
    // One process in the foreground, owned and stopped by the benchmark.
    c << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << d << "/nginx.pid;\n"
      << "error_log " << d << "/nginx_error.log warn;\n"
      << "events { worker_connections 1024; }\n"
      << "http {\n  access_log off;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        c << "  " << temp << "_temp_path " << d << "/nginx_" << temp << ";\n";
    // A run's calls all fit on the connections it opens.
    c << "  keepalive_requests 100000;\n"
      << "  log_format handshakes '$connection $ssl_session_reused $server_protocol $status $body_bytes_sent';\n"
      << ServerBlock(options, port) << "}\n";
    return c.str();
}

}  // namespace

std::string TlsHost::Url(std::uint16_t port, const std::string& path) {
    return "https://127.0.0.1:" + std::to_string(port) + path;
}

TlsHost::TlsHost(Options options) : options_(std::move(options)) {
    const auto nginx = server_testing::NginxProgram();
    if (nginx.empty()) throw std::runtime_error("nginx is not installed (./dev setup installs it)");
    std::filesystem::create_directories(options_.directory);
    // A free port may be taken between asking and binding: a few tries.
    for (int attempt = 1; !nginx_; ++attempt) {
        port_ = server_testing::FreeLoopbackPort();
        const auto conf = options_.directory / "nginx.conf";
        std::ofstream(conf) << Configuration(options_, port_);
        server_testing::ChildProcess::Options child;
        child.log = options_.directory / "nginx.log";
        child.stopSignal = SIGQUIT;
        auto process = std::make_unique<server_testing::ChildProcess>(
            std::vector<std::string>{nginx.string(), "-p", options_.directory.string(), "-c", conf.string(), "-e",
                                     (options_.directory / "nginx_error.log").string()},
            child);
        const auto end = std::chrono::steady_clock::now() + kStartLimit;
        while (process->Running() && !Accepts(port_) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (process->Running() && Accepts(port_)) {
            nginx_ = std::move(process);
        } else if (attempt == kPortAttempts) {
            throw std::runtime_error("nginx did not start over TLS on port " + std::to_string(port_) + ": " +
                                     ReadAll(options_.directory / "nginx_error.log") +
                                     ReadAll(options_.directory / "nginx.log"));
        }
    }
}

TlsHost::~TlsHost() = default;

std::uintmax_t TlsHost::Mark() const {
    std::error_code error;
    const auto size = std::filesystem::file_size(RequestLog(options_.directory), error);
    return error ? 0 : size;
}

TlsHost::Traffic TlsHost::Since(std::uintmax_t mark) const {
    std::ifstream in(RequestLog(options_.directory));
    in.seekg(static_cast<std::streamoff>(mark));
    Traffic traffic;
    std::map<std::string, std::uint64_t> connections;  // body bytes sent on each
    std::set<std::string> resumed;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string connection, reused, protocol;
        int status = 0;
        std::uint64_t bytes = 0;
        if (!(fields >> connection >> reused >> protocol >> status >> bytes)) continue;
        ++traffic.requests;
        connections[connection] += bytes;
        if (reused == "r") resumed.insert(connection);
        if (protocol == "HTTP/2.0") ++traffic.http2Requests;
        if (status < 200 || status > 299) ++traffic.failedRequests;
    }
    traffic.connections = static_cast<int>(connections.size());
    for (const auto& [connection, bytes] : connections)
        traffic.busiestConnectionBytes = std::max(traffic.busiestConnectionBytes, bytes);
    traffic.resumed = static_cast<int>(resumed.size());
    return traffic;
}

}  // namespace network_bench
