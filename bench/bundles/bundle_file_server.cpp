#include "bench/bundles/bundle_file_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace bundles_bench {

namespace {

// The most one write hands over, so bytesSent_ advances in steps: 600 KiB count as 256, 256 and
// 88.
constexpr std::size_t kWriteChunk = 256u << 10;

std::string ReadWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

BundleFileServer::BundleFileServer(const std::filesystem::path& root, std::size_t threads)
    : server_(std::make_unique<httplib::Server>()) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        // The key has the form of a request path: a/b.bin below the root becomes "/a/b.bin".
        files_["/" + entry.path().lexically_relative(root).generic_string()] =
            std::make_shared<const std::string>(ReadWhole(entry.path()));
    }
    // The server owns the pool it gets here. A kept-alive connection holds its thread, so
    // `threads` bounds the connections served at once.
    server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server_->set_keep_alive_max_count(1'000'000);
    server_->set_keep_alive_timeout(120);
    server_->set_tcp_nodelay(true);
    server_->Get(R"(/.+)", [this](const httplib::Request& request, httplib::Response& response) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_.load()));
        // Counts unknown paths too, as it comes before the lookup.
        answered_.fetch_add(1);
        const auto found = files_.find(request.path);
        if (found == files_.end()) {
            response.status = 404;
            return;
        }
        std::shared_ptr<const std::string> body = found->second;
        response.set_content_provider(body->size(), "application/octet-stream",
                                      [this, body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                          // The provider is called again with a later offset until
                                          // the whole body is sent.
                                          const std::size_t chunk = std::min(length, kWriteChunk);
                                          if (!sink.write(body->data() + offset, chunk)) return false;
                                          bytesSent_.fetch_add(chunk);
                                          return true;
                                      });
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the bundle file server cannot listen on 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

BundleFileServer::~BundleFileServer() {
    // Makes listen_after_bind return; without it the join would wait forever.
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string BundleFileServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

}  // namespace bundles_bench
