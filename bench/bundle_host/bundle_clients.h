#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bundle_host_bench {

// What a round of downloads moved, and the first thing that went wrong.
struct Downloads {
    std::uint64_t bytes = 0;
    std::uint64_t answers = 0;
    std::string failure;  // empty when every answer was a 200 of the expected length
};

// `clients` threads, each on its own keep-alive connection to
// 127.0.0.1:port, take the next of `paths` until none is left, and read
// every answer whole into a small buffer they throw away (so a client costs
// the same whichever server answers). Every read is bounded in time.
Downloads Download(std::uint16_t port, const std::vector<std::string>& paths, std::uint64_t expectedLength, int clients);

// User and system CPU time of a process so far, in seconds (/proc/PID/stat).
double ProcessCpuSeconds(int pid);

}  // namespace bundle_host_bench
