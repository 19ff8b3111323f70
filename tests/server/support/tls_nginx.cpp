#include "tests/server/support/tls_nginx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/server/support/server_farm.h"

namespace server_testing {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr auto kPoll = std::chrono::milliseconds(10);
constexpr int kPortAttempts = 3;

std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Accepts(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return connected;
}

std::filesystem::path AccessLog(const std::filesystem::path& directory) { return directory / "access.log"; }

}  // namespace

TlsNginx::TlsNginx(Options options) : options_(std::move(options)) {
    const auto nginx = NginxProgram();
    if (nginx.empty()) throw std::runtime_error("nginx is not installed (./dev setup installs it)");
    std::filesystem::create_directories(options_.directory);
    const auto conf = options_.directory / "nginx.conf";
    // A free port may be taken between asking and binding: a few tries.
    for (int attempt = 1; !process_; ++attempt) {
        port_ = FreeLoopbackPort();
        std::ofstream(conf, std::ios::trunc) << configuration();
        ChildProcess::Options child;
        child.log = options_.directory / "nginx.log";
        child.stopSignal = SIGQUIT;
        auto process = std::make_unique<ChildProcess>(
            std::vector<std::string>{nginx.string(), "-p", options_.directory.string(), "-c", conf.string(), "-e",
                                     (options_.directory / "nginx_error.log").string()},
            child);
        const auto end = std::chrono::steady_clock::now() + kStartLimit;
        while (process->Running() && !Accepts(port_) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(kPoll);
        if (process->Running() && Accepts(port_)) {
            process_ = std::move(process);
        } else if (attempt == kPortAttempts) {
            throw std::runtime_error("nginx did not start on port " + std::to_string(port_) + ": " +
                                     ReadAll(options_.directory / "nginx_error.log") +
                                     ReadAll(options_.directory / "nginx.log"));
        }
    }
}

TlsNginx::~TlsNginx() {
    // A stopped process would not see the stop signal.
    if (paused_) Resume();
}

std::string TlsNginx::configuration() const {
    const std::string d = options_.directory.string();
    std::ostringstream c;
    // One process in the foreground: the test owns it and stops it.
    c << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << d << "/nginx.pid;\n"
      << "error_log " << d << "/nginx_error.log warn;\n"
      << "events { worker_connections 1024; }\n"
      << "http {\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        c << "  " << temp << "_temp_path " << d << "/nginx_" << temp << ";\n";
    c << "  log_format tls_answers '$server_protocol $connection $ssl_session_reused $status $body_bytes_sent $request_method $uri';\n"
      << "  server {\n"
      << "    listen 127.0.0.1:" << port_ << " ssl" << (options_.http2 ? " http2" : "") << ";\n"
      << "    ssl_certificate " << std::filesystem::absolute(options_.certificate).string() << ";\n"
      << "    ssl_certificate_key " << std::filesystem::absolute(options_.key).string() << ";\n"
      << "    ssl_session_cache shared:tls_sessions:1m;\n"
      << "    access_log " << AccessLog(options_.directory).string() << " tls_answers;\n"
      << "    client_max_body_size 1m;\n"
      << options_.serverDirectives << "\n";
    if (options_.folder) {
        c << "    location / {\n      root " << std::filesystem::absolute(*options_.folder).string() << ";\n    }\n";
    }
    if (options_.proxyPort) {
        c << "    location " << options_.proxyPath << " {\n"
          << "      proxy_pass http://127.0.0.1:" << *options_.proxyPort << ";\n"
          << "      proxy_http_version 1.1;\n"
          << "      proxy_set_header Connection \"\";\n"
          << "      proxy_read_timeout 30s;\n"
          << "    }\n";
    }
    c << "  }\n}\n";
    return c.str();
}

std::string TlsNginx::Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<TlsNginx::Answer> TlsNginx::Answers() const {
    std::vector<Answer> answers;
    std::ifstream in(AccessLog(options_.directory));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Answer answer;
        std::string reused;
        if (fields >> answer.protocol >> answer.connection >> reused >> answer.status >> answer.bodyBytes >> answer.method >>
            answer.path) {
            answer.sessionReused = reused == "r";
            answers.push_back(std::move(answer));
        }
    }
    return answers;
}

std::vector<TlsNginx::Answer> TlsNginx::WaitForAnswers(std::size_t count, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    auto answers = Answers();
    while (answers.size() < count && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(kPoll);
        answers = Answers();
    }
    return answers;
}

void TlsNginx::Pause() {
    ::kill(process_->Pid(), SIGSTOP);
    paused_ = true;
}

void TlsNginx::Resume() {
    ::kill(process_->Pid(), SIGCONT);
    paused_ = false;
}

void TlsNginx::Kill() {
    if (paused_) Resume();
    process_->Kill();
}

std::size_t ConnectionsUsed(const std::vector<TlsNginx::Answer>& answers) {
    std::set<std::uint64_t> connections;
    for (const auto& answer : answers) connections.insert(answer.connection);
    return connections.size();
}

}  // namespace server_testing
