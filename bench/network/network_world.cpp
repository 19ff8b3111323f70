/*
 * Sets up the benchmarks' folder, certificates and hosts in dependency order, and takes the hosts
 * down before their folder.
 */
#include "bench/network/network_world.h"

#include <unistd.h>

namespace network_bench {

const char* ProtocolName(Protocol protocol) { return protocol == Protocol::Http2 ? "HTTP/2" : "HTTP/1.1"; }

NetworkWorld::NetworkWorld(const std::string& name)
    : directory_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    // Creates the parent `directory_` as well.
    std::filesystem::create_directories(Published());
    certificates_ = testing_support::MakeTestCertificates(directory_ / "tls", "host");
    http1_ = std::make_unique<TlsHost>(TlsHost::Options{directory_ / "nginx-http1", Published(), certificates_, false});
    http2_ = std::make_unique<TlsHost>(TlsHost::Options{directory_ / "nginx-http2", Published(), certificates_, true});
}

NetworkWorld::~NetworkWorld() {
    // Members outlive the destructor body, so without these resets the folder would go while both
    // hosts still existed.
    http1_.reset();
    http2_.reset();
    // With an error code, a failed removal doesn't throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

}  // namespace network_bench
