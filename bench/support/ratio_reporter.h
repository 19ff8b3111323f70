#pragma once

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench_support {

// Which way a ratio has to go to meet its goal.
enum class Goal {
    AtMost,   // ours / baseline, times: lower is better
    AtLeast,  // baseline / ours, times turned into throughput: higher is better
};

// A console reporter that keeps the time of every repetition of every
// benchmark (by name and arguments, e.g. "BM_Hmac/1024") for ratios printed
// after the run.
//
// A ratio pairs the i-th repetition of ours with the i-th of the baseline
// (repetitions run interleaved, so each pair met about the same load), and
// reports the median of the pairs' ratios with their spread (first to third
// quartile). The verdict is "within goal" or "ABOVE GOAL" ("BELOW GOAL" for an
// at-least goal) only when the whole spread lies on one side of the goal,
// else "UNDECIDED".
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;

    // Prints one line for the ratio ours / baseline (AtMost) or baseline /
    // ours (AtLeast) and returns its median (0 when either side is missing).
    double PrintRatio(const std::string& label, const std::string& ours, const std::string& baseline, Goal goal,
                      double target) const;
    // A ratio that explains another, without a goal of its own.
    double PrintShare(const std::string& label, const std::string& ours, const std::string& baseline) const;

    // The median time (seconds, or the benchmark's manual time) of one benchmark; 0 when it never ran.
    double MedianSeconds(const std::string& name) const;
    // Every repetition's value of a user counter, in run order.
    std::vector<double> Counter(const std::string& name, const std::string& counter) const;

private:
    struct Spread {
        double median = 0, low = 0, high = 0;
        bool valid = false;
    };
    Spread ratios(const std::string& ours, const std::string& baseline, Goal goal) const;

    std::map<std::string, std::vector<double>> seconds_;
    std::map<std::string, std::map<std::string, std::vector<double>>> counters_;
};

// The `fraction` (0..1) quantile of the values, interpolated.
double Quantile(std::vector<double> values, double fraction);

// Parses the command line with random interleaving of repetitions on by
// default (a flag given on the command line still wins, coming later).
// False when an argument was not understood.
bool InitializeInterleaved(int argc, char** argv);

}  // namespace bench_support
