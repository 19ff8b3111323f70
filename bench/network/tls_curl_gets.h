#pragma once

#include <filesystem>
#include <string>

namespace network_bench {

// The baseline of the API calls: `total` GETs of `url`, `inFlight` at a time,
// through one libcurl multi handle driven on the calling thread with
// libcurl's defaults (HTTP/2 over TLS where the host offers it, multiplexed),
// trusting `caFile`; each easy handle reused for its next request, each body
// collected in memory. With `waitForMultiplexing` a transfer waits for a
// connection that can carry it beside others (CURLOPT_PIPEWAIT) rather than
// opening one of its own. Returns the number of answers with status 200, or
// -1 when `limit` seconds passed first.
int TlsCurlGets(const std::string& url, int total, int inFlight, const std::filesystem::path& caFile, double limit,
                bool waitForMultiplexing = false);

}  // namespace network_bench
