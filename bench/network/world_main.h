#pragma once

#include <curl/curl.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <optional>

#include "bench/support/ratio_reporter.h"

namespace network_bench {

// A network benchmark's main: the interleaved options, libcurl, the world
// made once for the whole run (a failure to make it is said and ends the
// run with 1), then `run`, whose status is the program's.
template <class World>
int RunInWorld(int argc, char** argv, World*& world, const std::function<int()>& run) {
    if (!bench_support::InitializeInterleaved(argc, argv)) return 1;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::optional<World> shared;
    try {
        shared.emplace();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "cannot set the network up: %s\n", error.what());
        return 1;
    }
    world = &*shared;
    const int status = run();
    world = nullptr;
    return status;
}

}  // namespace network_bench
