#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/server/support/tls_nginx.h"
#include "tests/support/test_certificates.h"

namespace network_bench {

// nginx over TLS on 127.0.0.1, as a game team would put it in front of its
// players: the documentation's static bundle host serving a published folder
// at /bundles/, and "/api/ping" answered with a small JSON by nginx itself
// (an API call that costs the server next to nothing, so the client's side is
// what is measured). HTTP/2 is offered through ALPN or not at all.
//
// Every answer is logged with its connection, whether that connection's TLS
// session was resumed, the protocol and the body bytes, so that the TLS
// handshakes of a run can be counted from the log.
class TlsHost {
public:
    struct Options {
        std::filesystem::path directory;  // nginx's files and logs
        std::filesystem::path folder;     // served at /bundles/
        testing_support::TestCertificates certificates;
        bool http2 = false;
    };

    // Returns once nginx accepts connections (bounded wait); throws with its log when it does not.
    explicit TlsHost(Options options);

    std::uint16_t Port() const { return nginx_.Port(); }
    // "https://127.0.0.1:<port>" + path, for a client that reaches nginx through `port`.
    static std::string Url(std::uint16_t port, const std::string& path);

    // What the log holds from a mark on.
    struct Traffic {
        int requests = 0;
        int connections = 0;   // distinct connections: one TLS handshake each
        int resumed = 0;       // of which resumed an earlier session
        int http2Requests = 0;
        int failedRequests = 0;  // answered other than 2xx
        // Body bytes nginx sent on the connection that sent the most.
        std::uint64_t busiestConnectionBytes = 0;
    };
    // Where the log stands now.
    std::uintmax_t Mark() const;
    Traffic Since(std::uintmax_t mark) const;

private:
    server_testing::TlsNginx nginx_;
};

}  // namespace network_bench
