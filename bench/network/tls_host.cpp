#include "bench/network/tls_host.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "tests/server/support/server_farm.h"

namespace network_bench {
namespace {

server_testing::TlsNginx::Options NginxOptions(TlsHost::Options options) {
    server_testing::TlsNginx::Options nginx;
    nginx.directory = std::move(options.directory);
    nginx.certificate = options.certificates.serverCertificate;
    nginx.key = options.certificates.serverKey;
    nginx.http2 = options.http2;
    // The documented host's bundle location, the API answer beside it, and
    // room for every call of a run on the connections it opens.
    nginx.serverDirectives = server_testing::StaticBundleLocation(options.folder) +
                             "    location = /api/ping {\n"
                             "        default_type application/json;\n"
                             "        return 200 '{\"result\":\"ok\"}';\n"
                             "    }\n"
                             "    keepalive_requests 100000;\n";
    return nginx;
}

}  // namespace

TlsHost::TlsHost(Options options) : nginx_(NginxOptions(std::move(options))) {}

std::string TlsHost::Url(std::uint16_t port, const std::string& path) {
    return "https://127.0.0.1:" + std::to_string(port) + path;
}

std::uintmax_t TlsHost::Mark() const { return nginx_.Answers().size(); }

TlsHost::Traffic TlsHost::Since(std::uintmax_t mark) const {
    const auto answers = nginx_.Answers();
    Traffic traffic;
    std::map<std::uint64_t, std::uint64_t> connections;  // body bytes sent on each
    std::set<std::uint64_t> resumed;
    for (std::size_t i = static_cast<std::size_t>(std::min<std::uintmax_t>(mark, answers.size())); i < answers.size();
         ++i) {
        const auto& answer = answers[i];
        ++traffic.requests;
        connections[answer.connection] += answer.bodyBytes;
        if (answer.sessionReused) resumed.insert(answer.connection);
        if (answer.protocol == "HTTP/2.0") ++traffic.http2Requests;
        if (answer.status < 200 || answer.status > 299) ++traffic.failedRequests;
    }
    traffic.connections = static_cast<int>(connections.size());
    for (const auto& [connection, bytes] : connections)
        traffic.busiestConnectionBytes = std::max(traffic.busiestConnectionBytes, bytes);
    traffic.resumed = static_cast<int>(resumed.size());
    return traffic;
}

}  // namespace network_bench
