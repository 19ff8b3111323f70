#pragma once

#include <string>

namespace http_bench {

// The baseline: `total` GETs of `url`, `inFlight` at a time, through one
// libcurl multi handle driven on the calling thread, each easy handle reused
// for its next request and each body collected in memory. Returns the number
// of answers with status 200.
int BareCurlGets(const std::string& url, int total, int inFlight);

}  // namespace http_bench
