#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace httplib {
class Server;
}

namespace http_bench {

// A minimal keep-alive HTTP server on 127.0.0.1 for the benchmarks, with a
// thread for every connection it may have to serve at once.
//   GET /small   200 with a 64-byte body
//   GET /stream  200, a chunk of 16 bytes every 20 ms until ReleaseStreams()
class BenchServer {
public:
    explicit BenchServer(std::size_t threads);
    ~BenchServer();
    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;

    std::string Url(std::string_view path) const;

    // Streams started after this keep going until ReleaseStreams().
    void HoldStreams() { released_.store(false); }
    void ReleaseStreams() { released_.store(true); }
    // Streaming answers being sent right now.
    std::size_t StreamingCount() const { return streaming_.load(); }

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> released_{true};
    std::atomic<std::size_t> streaming_{0};
};

}  // namespace http_bench
