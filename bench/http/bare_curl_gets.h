#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace http_bench {

struct BareCurlOptions {
    // Trusted besides libcurl's own bundle; empty: libcurl's bundle only.
    std::filesystem::path caFile;
    // A transfer waits for a connection that can carry it beside others
    // (CURLOPT_PIPEWAIT) rather than opening one of its own.
    bool waitForMultiplexing = false;
    // Seconds the whole run may take; none: no limit.
    std::optional<double> limit;
    // An answer longer than this fails its transfer; 0: no cap.
    std::size_t maxBody = 0;
};

// The baseline: `total` GETs of `url`, `inFlight` at a time, through one
// libcurl multi handle driven on the calling thread with libcurl's defaults
// (HTTP/2 over TLS where the host offers it, multiplexed), each easy handle
// reused for its next request and each body collected in memory. Returns the
// number of answers with status 200, or -1 when the limit passed first.
int BareCurlGets(const std::string& url, int total, int inFlight, const BareCurlOptions& options = {});

}  // namespace http_bench
