#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace bundles_bench {

// A loopback file server for the bundle benchmarks: every file under `root`,
// read into memory once, answered at "/<relative path>" with keep-alive
// connections and a thread for each connection it may have to serve at once.
// Each answer waits the first-byte delay before its status line, as a distant
// host would, then streams the file without copying it.
class BundleFileServer {
public:
    BundleFileServer(const std::filesystem::path& root, std::size_t threads);
    ~BundleFileServer();
    BundleFileServer(const BundleFileServer&) = delete;
    BundleFileServer& operator=(const BundleFileServer&) = delete;

    // "http://127.0.0.1:<port>/" + path
    std::string Url(const std::string& path) const;
    void SetFirstByteDelay(std::chrono::milliseconds delay) { delayMs_.store(delay.count()); }
    // Answers with a file so far (any status).
    std::size_t Answered() const { return answered_.load(); }
    // Bytes of files sent so far (bodies, without status lines and header fields).
    std::uint64_t BytesSent() const { return bytesSent_.load(); }

private:
    std::map<std::string, std::shared_ptr<const std::string>> files_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<long long> delayMs_{0};
    std::atomic<std::size_t> answered_{0};
    std::atomic<std::uint64_t> bytesSent_{0};
};

}  // namespace bundles_bench
