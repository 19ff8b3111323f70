#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/network/tls_host.h"
#include "tests/support/link_simulator.h"
#include "tests/support/test_certificates.h"

namespace network_bench {

enum class Protocol { Http1, Http2 };

const char* ProtocolName(Protocol protocol);

// What the network benchmarks share: a scratch folder, a CA made for the run
// with a certificate for 127.0.0.1, and nginx twice over TLS on the same
// published folder, once offering HTTP/2 and once HTTP/1.1 only.
class NetworkWorld {
public:
    explicit NetworkWorld(const std::string& name);
    ~NetworkWorld();
    NetworkWorld(const NetworkWorld&) = delete;
    NetworkWorld& operator=(const NetworkWorld&) = delete;

    const std::filesystem::path& Directory() const { return directory_; }
    // Served at /bundles/ by both hosts.
    std::filesystem::path Published() const { return directory_ / "published"; }
    const testing_support::TestCertificates& Certificates() const { return certificates_; }
    TlsHost& Host(Protocol protocol) { return protocol == Protocol::Http2 ? *http2_ : *http1_; }

private:
    std::filesystem::path directory_;
    testing_support::TestCertificates certificates_;
    std::unique_ptr<TlsHost> http1_;
    std::unique_ptr<TlsHost> http2_;
};

// A host reached through a simulated link: the client connects to the link,
// which passes every TCP connection on to nginx, TLS and all.
struct Route {
    Route(TlsHost& target, testing_support::LinkProfile profile)
        : host(target), link(std::make_unique<testing_support::LinkSimulator>(target.Port(), profile)) {}
    std::string Url(const std::string& path) const { return TlsHost::Url(link->Port(), path); }

    TlsHost& host;
    std::unique_ptr<testing_support::LinkSimulator> link;
};

// What one run cost on the wire: TCP connections through the link, and what
// nginx logged of them.
struct RunTraffic {
    std::size_t linkConnections = 0;
    TlsHost::Traffic host;
};

// Marks the link and the log before a run; Take() reads what the run added.
class TrafficMark {
public:
    explicit TrafficMark(const Route& route)
        : route_(route), connections_(route.link->ConnectionsAccepted()), log_(route.host.Mark()) {}
    RunTraffic Take() const { return {route_.link->ConnectionsAccepted() - connections_, route_.host.Since(log_)}; }

private:
    const Route& route_;
    std::size_t connections_;
    std::uintmax_t log_;
};

}  // namespace network_bench
