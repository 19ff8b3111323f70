#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/server/support/child_process.h"

namespace server_testing {

// nginx terminating TLS on 127.0.0.1 with a test's certificate, HTTP/2 in
// its handshake or not, serving a folder and optionally passing a path on to
// a plain-HTTP server on loopback. Every answer is logged with the protocol,
// the connection it went over and whether that connection resumed a TLS
// session, so a test can see how a client used its connections. Stopped
// with the object; every wait is bounded.
class TlsNginx {
public:
    struct Options {
        std::filesystem::path directory;  // configuration, logs, temp folders
        std::filesystem::path certificate;
        std::filesystem::path key;
        bool http2 = true;
        // Served at "/" when set.
        std::optional<std::filesystem::path> folder;
        // Requests under `proxyPath` go to http://127.0.0.1:proxyPort (path kept).
        std::optional<std::uint16_t> proxyPort;
        std::string proxyPath = "/api/";
        // More directives for the server block (a keepalive_timeout, say).
        std::string serverDirectives;
    };
    // What nginx logged of one answer.
    struct Answer {
        std::string protocol;           // "HTTP/2.0", "HTTP/1.1"
        std::uint64_t connection = 0;   // nginx's serial number of the connection
        bool sessionReused = false;     // the connection resumed a TLS session
        int status = 0;
        std::uint64_t bodyBytes = 0;    // of the answer's body, as sent
        std::string method;
        std::string path;
    };

    explicit TlsNginx(Options options);
    ~TlsNginx();
    TlsNginx(const TlsNginx&) = delete;
    TlsNginx& operator=(const TlsNginx&) = delete;

    std::uint16_t Port() const { return port_; }
    // "https://127.0.0.1:PORT" + path.
    std::string Url(const std::string& path) const;
    // The answers logged so far, in order.
    std::vector<Answer> Answers() const;
    // The answers once `count` are logged, or what is by `limit`: nginx logs
    // an answer when it is done with it, which may be a moment after the
    // client has it all (an HTTP/2 stream is closed after its last frame).
    std::vector<Answer> WaitForAnswers(std::size_t count,
                                       std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    // SIGSTOP / SIGCONT: a host that holds its connections open and sends nothing.
    void Pause();
    void Resume();
    // SIGKILL: every connection is cut at once.
    void Kill();

private:
    std::string configuration() const;

    Options options_;
    std::uint16_t port_ = 0;
    bool paused_ = false;
    std::unique_ptr<ChildProcess> process_;
};

// Distinct connections among `answers`.
std::size_t ConnectionsUsed(const std::vector<TlsNginx::Answer>& answers);

}  // namespace server_testing
