#pragma once

#include <benchmark/benchmark.h>

#include <vector>

namespace bench_support {

// Initialises Google Benchmark with the repetitions of every benchmark
// interleaved at random, so a change in the machine's load falls on both
// sides of a ratio. A flag given on the command line still wins, coming
// later. False when the command line holds an unknown argument.
inline bool InitializeInterleaved(int argc, char** argv) {
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args{argv[0], interleave};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

}  // namespace bench_support
