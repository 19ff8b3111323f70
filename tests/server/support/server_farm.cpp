/*
 * Generates nginx configurations as text and runs nginx on them, either in front of a group of
 * server processes or as a plain host of static files. Both uses meet in RunNginx, which writes
 * the configuration, starts the process and returns once the port accepts a connection. ServerFarm
 * first launches its servers and reads their ports from the files they write, because the
 * balancer's upstream list needs those ports. The static host's text is a template whose exact
 * placeholders are swapped for the caller's port and folder.
 */
#include "tests/server/support/server_farm.h"

#include "static_bundle_host_conf.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace server_testing {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr auto kPoll = std::chrono::milliseconds(10);

// A file that cannot be opened reads as empty text, so error messages can include logs that may
// not exist yet.
std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Probes with a connection that is dropped at once. Success shows only that something listens on
// the port, so RunNginx also checks that its own process is still running.
bool Accepts(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return connected;
}

// The documentation's placeholders.
constexpr std::string_view kDocumentedListen = "listen 8080;";
constexpr std::string_view kDocumentedFolder = "/srv/mirlo/published/";
constexpr std::string_view kBundleLocation = "location /bundles/ {";

// Replaces the first occurrence and throws when there is none, so a template whose wording has
// changed stops the test instead of running with a placeholder left in.
void ReplaceOnce(std::string& text, std::string_view what, const std::string& with) {
    const auto at = text.find(what);
    if (at == std::string::npos)
        throw std::runtime_error("the static bundle host configuration has no \"" + std::string(what) + "\"");
    text.replace(at, what.size(), with);
}

// Where `folder` is named in nginx's alias: with a trailing slash, as the
// location's prefix has one.
std::string AliasFolder(const std::filesystem::path& folder) {
    std::string text = std::filesystem::absolute(folder).lexically_normal().string();
    // nginx appends the rest of the request path directly to the alias: for /bundles/x, "/tmp/b"
    // would give "/tmp/bx", while "/tmp/b/" gives "/tmp/b/x".
    if (text.empty() || text.back() != '/') text += '/';
    return text;
}

// Process, logs and temp folders in `directory`; `http` is the body of the http block.
std::string NginxFile(const std::filesystem::path& directory, const std::string& http) {
    const std::string d = directory.string();
    std::ostringstream c;
    // One process in the foreground: the test (or the demo) owns it and stops it.
    c << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << d << "/nginx.pid;\n"
      << "error_log " << d << "/nginx_error.log warn;\n"
      << "events { worker_connections 1024; }\n"
      << "http {\n  access_log off;\n";
    // nginx creates its temp folders at startup, and its built-in locations may not be writable
    // for the user running the test, so each is pointed into the directory.
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        c << "  " << temp << "_temp_path " << d << "/nginx_" << temp << ";\n";
    }
    c << http << "}\n";
    return c.str();
}

std::unique_ptr<ChildProcess> RunNginx(const std::filesystem::path& directory, std::uint16_t listenPort,
                                       const std::string& configuration) {
    const auto nginx = NginxProgram();
    if (nginx.empty()) throw std::runtime_error("nginx is not installed (./dev setup installs it)");
    std::filesystem::create_directories(directory);
    const auto conf = directory / "nginx.conf";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before nginx reads it.
    std::ofstream(conf) << configuration;
    ChildProcess::Options child;
    child.log = directory / "nginx.log";
    child.stopSignal = SIGQUIT;  // graceful: answers in progress go out
    // The -e option names the error log for the time before the configuration is read, so a
    // complaint about the configuration itself also lands in the file quoted below.
    auto process = std::make_unique<ChildProcess>(
        std::vector<std::string>{nginx.string(), "-p", directory.string(), "-c", conf.string(), "-e",
                                 (directory / "nginx_error.log").string()},
        child);
    const auto end = std::chrono::steady_clock::now() + kStartLimit;
    while (process->Running() && !Accepts(listenPort) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(kPoll);
    }
    // The loop ends on an exit, a success or the deadline, so the outcome is checked afresh.
    // Throwing destroys the process object, which stops an nginx that runs but does not accept.
    if (!process->Running() || !Accepts(listenPort)) {
        throw std::runtime_error("nginx did not start on port " + std::to_string(listenPort) + ": " +
                                 ReadAll(directory / "nginx_error.log") + ReadAll(directory / "nginx.log"));
    }
    return process;
}

}  // namespace

std::string StaticBundleHostServer(std::uint16_t listenPort, const std::filesystem::path& folder) {
    std::string text = generated::kStaticBundleHostConfiguration;
    ReplaceOnce(text, kDocumentedListen, "listen 127.0.0.1:" + std::to_string(listenPort) + ";");
    ReplaceOnce(text, kDocumentedFolder, AliasFolder(folder));
    return text;
}

std::string StaticBundleLocation(const std::filesystem::path& folder) {
    // Port 0 merely fills the placeholder: the listen directive belongs to the server block and is
    // not part of the location block cut out below.
    const std::string text = StaticBundleHostServer(0, folder);
    const auto begin = text.find(kBundleLocation);
    if (begin == std::string::npos)
        throw std::runtime_error("the static bundle host configuration has no \"" + std::string(kBundleLocation) + "\"");
    // To the brace that closes it: nested blocks open and close in between.
    int depth = 0;
    // The scan starts at "location", so the block's own brace makes the depth 1; a nested block
    // takes it to 2 and back, and the brace that returns it to 0 is included in the result. Every
    // brace counts, even in a comment, so they must balance.
    for (auto at = begin; at < text.size(); ++at) {
        if (text[at] == '{') ++depth;
        if (text[at] == '}' && --depth == 0) return text.substr(begin, at + 1 - begin) + "\n";
    }
    throw std::runtime_error("the static bundle host's location block does not close");
}

std::filesystem::path BundleHostLog(const std::filesystem::path& directory) { return directory / "bundle_host.log"; }

std::filesystem::path NginxProgram() {
    // The first executable candidate wins; a path that exists but may not be executed is passed
    // over.
    for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"}) {
        if (access(candidate, X_OK) == 0) return candidate;
    }
    return {};
}

std::string NginxConfiguration(const std::filesystem::path& directory, std::uint16_t listenPort,
                               const std::vector<std::uint16_t>& serverPorts,
                               const std::optional<std::filesystem::path>& bundleFolder,
                               const std::optional<NginxTls>& tls) {
    std::ostringstream c;
    // nginx allows map and log_format only at the http level, so they are written ahead of the
    // server block, whose access_log refers to both by name.
    if (bundleFolder) {
        // Only the bundle answers: the game servers log their own.
        c << "  map $uri $mirlo_bundle_answer { ~^/bundles/ 1; default 0; }\n"
          << "  log_format mirlo_bundles 'bundle host: $request_method $uri -> $status';\n";
    }
    c << "  upstream mirlo_servers {\n";
    // With these values one failed attempt takes a server out of the rotation for 5 seconds, after
    // which nginx tries it again.
    for (const auto port : serverPorts) c << "    server 127.0.0.1:" << port << " max_fails=1 fail_timeout=5s;\n";
    c << "    keepalive 32;\n  }\n"
      << "  server {\n    listen 127.0.0.1:" << listenPort << (tls ? " ssl" : "") << ";\n"
      << "    client_max_body_size 1m;\n";
    if (tls) {
        // The paths are made absolute because nginx would resolve relative ones from its
        // configuration's directory, not from the test's working directory.
        c << "    ssl_certificate " << std::filesystem::absolute(tls->certificate).string() << ";\n"
          << "    ssl_certificate_key " << std::filesystem::absolute(tls->key).string() << ";\n"
          << "    ssl_protocols TLSv1.2 TLSv1.3;\n";
    }
    // The position before "location /" does not matter: nginx picks the longest matching prefix,
    // so /bundles/ wins over / for its own requests.
    if (bundleFolder) {
        c << "    access_log " << BundleHostLog(directory).string() << " mirlo_bundles if=$mirlo_bundle_answer;\n"
          << StaticBundleLocation(*bundleFolder);
    }
    // The upstream's idle connections are reused only over HTTP/1.1 without "Connection: close",
    // hence the version and the emptied header. X-Forwarded-For is overwritten, so a value sent by
    // the client does not reach the servers. After an error or timeout the next server is tried,
    // but nginx by default does not repeat a request such as a POST once it has been sent.
    c << "    location / {\n"
      << "      proxy_pass http://mirlo_servers;\n"
      << "      proxy_http_version 1.1;\n"
      << "      proxy_set_header Connection \"\";\n"
      << "      proxy_set_header Host $http_host;\n"
      << "      proxy_set_header X-Forwarded-For $remote_addr;\n"
      << "      proxy_next_upstream error timeout;\n"
      << "      proxy_connect_timeout 2s;\n"
      << "      proxy_read_timeout 30s;\n"
      << "    }\n  }\n";
    return NginxFile(directory, c.str());
}

ServerFarm::ServerFarm(Options options) : options_(std::move(options)) {
    for (int i = 0; i < options_.processes; ++i) {
        const auto portFile = options_.directory / ("server_" + std::to_string(i) + ".port");
        // Port 0 leaves the choice of port to the server process, which reports it through the
        // port file read further down. This avoids the gap between finding a free port and binding
        // it.
        std::vector<std::string> argv{options_.serverProgram.string(), "serve", "--port", "0", "--port-file",
                                      portFile.string()};
        if (options_.databaseUrl.empty()) argv.insert(argv.end(), {"--data-dir", options_.dataDirectory.string()});
        else argv.insert(argv.end(), {"--database", options_.databaseUrl});
        // Every client comes through nginx, so from its address: the limits per address are nginx's to keep.
        argv.push_back("--no-address-limits");
        argv.insert(argv.end(), options_.serveOptions.begin(), options_.serveOptions.end());
        ChildProcess::Options child;
        child.log = options_.directory / ("server_" + std::to_string(i) + ".log");
        servers_.push_back(std::make_unique<ChildProcess>(argv, child));
    }
    // One deadline covers all servers: they were launched together above, so they start in
    // parallel and share the 30 seconds.
    const auto end = std::chrono::steady_clock::now() + kStartLimit;
    for (int i = 0; i < options_.processes; ++i) {
        const auto portFile = options_.directory / ("server_" + std::to_string(i) + ".port");
        while (!std::filesystem::exists(portFile)) {
            if (!servers_[static_cast<std::size_t>(i)]->Running() || std::chrono::steady_clock::now() >= end) {
                throw std::runtime_error("server " + std::to_string(i) + " did not start: " +
                                         ReadAll(options_.directory / ("server_" + std::to_string(i) + ".log")));
            }
            std::this_thread::sleep_for(kPoll);
        }
        // Ports are appended in index order, so ServerPort(i) and Kill(i) mean the same process.
        // The file is read once, as soon as it exists, so it must hold the complete number by
        // then; stoi throws on empty text.
        serverPorts_.push_back(static_cast<std::uint16_t>(std::stoi(ReadAll(portFile))));
    }

    // A free port may be taken between asking and binding: a few tries.
    for (int attempt = 0; !balancer_; ++attempt) {
        balancerPort_ = FreeLoopbackPort();
        try {
            balancer_ = StartNginx(options_.directory, balancerPort_, serverPorts_);
        } catch (const std::runtime_error&) {
            // Attempts count from 0, so the third failure is passed on. A failed try leaves
            // balancer_ null, which keeps the loop going with a newly chosen port.
            if (attempt == 2) throw;
        }
    }
}

std::unique_ptr<ChildProcess> StartNginx(const std::filesystem::path& directory, std::uint16_t listenPort,
                                         const std::vector<std::uint16_t>& serverPorts,
                                         const std::optional<std::filesystem::path>& bundleFolder,
                                         const std::optional<NginxTls>& tls) {
    return RunNginx(directory, listenPort, NginxConfiguration(directory, listenPort, serverPorts, bundleFolder, tls));
}

std::unique_ptr<ChildProcess> StartStaticBundleHost(const std::filesystem::path& directory, std::uint16_t listenPort,
                                                    const std::filesystem::path& folder,
                                                    const std::optional<std::filesystem::path>& accessLog) {
    std::string server = StaticBundleHostServer(listenPort, folder);
    // An access_log in the server block overrides the "access_log off" that NginxFile puts at the
    // http level. The line goes right after the block's opening, which must match this text
    // exactly.
    if (accessLog) ReplaceOnce(server, "server {\n", "server {\n    access_log " + accessLog->string() + ";\n");
    return RunNginx(directory, listenPort, NginxFile(directory, server));
}

ServerFarm::~ServerFarm() {
    // nginx goes first: its graceful stop lets answers in progress finish, and those still need
    // the servers behind it.
    balancer_.reset();
    servers_.clear();
}

namespace {

// User and system CPU time of a process so far; 0 when it is gone.
double CpuSecondsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), {});
    // The fields after the command's name, which is in parentheses and may hold spaces.
    const auto end = stat.rfind(')');
    if (end == std::string::npos) return 0;
    // Skips the parenthesis and the space after it: "41 (my prog) S 1" leaves "S 1", so the first
    // field read is number 3. Fields are read as text because the state is a letter.
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    double ticks = 0;
    // State is field 3; utime and stime are fields 14 and 15.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14 || number == 15) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

double ServerFarm::ServerCpuSeconds() const {
    double seconds = 0;
    // A process that is gone adds 0, so the sum can fall after Kill; a difference taken across one
    // is not the time used.
    for (const auto& server : servers_) seconds += CpuSecondsOf(server->Pid());
    return seconds;
}

double ServerFarm::BalancerCpuSeconds() const { return balancer_ ? CpuSecondsOf(balancer_->Pid()) : 0; }

// The entry stays in the list, so the other indexes and Processes() do not change. An index out of
// range, negative ones included, throws std::out_of_range.
void ServerFarm::Kill(int index) { servers_.at(static_cast<std::size_t>(index))->Kill(); }

std::pair<int, std::string> ServerFarm::Admin(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), options_.serverProgram.string());
    if (options_.databaseUrl.empty()) arguments.insert(arguments.end(), {"--data-dir", options_.dataDirectory.string()});
    else arguments.insert(arguments.end(), {"--database", options_.databaseUrl});
    ChildProcess::Options child;
    // Each run gets its own log, admin_1.log first, so the text returned is from this command
    // alone.
    child.log = options_.directory / ("admin_" + std::to_string(++adminRuns_) + ".log");
    ChildProcess process(arguments, child);
    const auto code = process.Wait(kStartLimit);
    // A command still running after 30 seconds yields -1 and what it has printed so far; the
    // result is built before the process object is destroyed, which then stops it.
    return {code.value_or(-1), ReadAll(child.log)};
}

}  // namespace server_testing
