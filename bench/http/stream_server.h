#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

namespace http_bench {

// The streaming side of the frame benchmarks: one event-driven thread on
// 127.0.0.1 that holds any number of answers open, so that a thousand streams
// load the machine with what the client side costs, not with a server thread
// per stream.
//   GET /stream   200, chunked: 16 bytes every 20 ms to each held stream
//                 (the streams spread over the 20 ms) until ReleaseStreams()
class StreamServer {
public:
    StreamServer();
    ~StreamServer();
    StreamServer(const StreamServer&) = delete;
    StreamServer& operator=(const StreamServer&) = delete;

    std::string Url() const;

    // Streams started after this keep going until ReleaseStreams(), which
    // ends every stream with its last chunk.
    void HoldStreams() { released_.store(false); }
    void ReleaseStreams() { released_.store(true); }
    // Streaming answers being sent right now.
    std::size_t StreamingCount() const { return streaming_.load(); }

private:
    void run();

    int listening_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> released_{true};
    std::atomic<std::size_t> streaming_{0};
    std::thread thread_;
};

}  // namespace http_bench
