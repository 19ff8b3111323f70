#pragma once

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
class BenchServer {
public:
    explicit BenchServer(std::size_t threads);
    ~BenchServer();
    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;

    std::string Url(std::string_view path) const;

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace http_bench
