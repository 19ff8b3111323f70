/*
 * Collects the per-iteration times of benchmark repetitions and turns two such series into ratios
 * with a verdict. ReportRuns fills the two maps while the benchmarks run; the const methods only
 * read them, so ratios have to be printed after the run. PrintRatio and PrintShare both go through
 * ratios, which pairs the series by index and condenses the pairs with Quantile. Series are found
 * by the string KeyOf builds, so a lookup name has to match it exactly.
 */
#include "bench/support/ratio_reporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bench_support {

namespace {

// Leaves out the other parts of a run's name, such as the repetition count, so a benchmark set to
// repeat is still found as plain "BM_X" or "BM_X/1024". Benchmarks that differ only in a part left
// out share one series.
std::string KeyOf(const benchmark::BenchmarkReporter::Run& run) {
    std::string key = run.run_name.function_name;
    if (!run.run_name.args.empty()) key += "/" + run.run_name.args;
    return key;
}

}  // namespace

// Takes its own copy to sort, so the caller's run order survives. For {1, 2, 4, 8} and 0.25 the
// position is 0.75, which gives 1 * 0.25 + 2 * 0.75 = 1.75.
double Quantile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const double at = fraction * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(at));
    // At fraction 1 the position is the last index, and the clamp keeps the upper neighbour inside
    // the vector.
    const std::size_t above = std::min(below + 1, values.size() - 1);
    const double weight = at - static_cast<double>(below);
    return values[below] * (1.0 - weight) + values[above] * weight;
}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        // Aggregate rows (mean, median, deviation) would otherwise enter the series as if they
        // were repetitions.
        if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
        const std::string key = KeyOf(run);
        // Per iteration, in seconds, whatever unit the benchmark prints in.
        seconds_[key].push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
        for (const auto& [name, counter] : run.counters) counters_[key][name].push_back(counter.value);
    }
    // The console still gets the full list, including the runs skipped above.
    ConsoleReporter::ReportRuns(runs);
}

double RatioReporter::MedianSeconds(const std::string& name) const {
    const auto found = seconds_.find(name);
    return found == seconds_.end() ? 0.0 : Quantile(found->second, 0.5);
}

std::vector<double> RatioReporter::Counter(const std::string& name, const std::string& counter) const {
    const auto found = counters_.find(name);
    if (found == counters_.end()) return {};
    const auto values = found->second.find(counter);
    return values == found->second.end() ? std::vector<double>{} : values->second;
}

RatioReporter::Spread RatioReporter::ratios(const std::string& ours, const std::string& baseline, Goal goal) const {
    const auto o = seconds_.find(ours);
    const auto b = seconds_.find(baseline);
    if (o == seconds_.end() || b == seconds_.end()) return {};
    std::vector<double> pairs;
    // Surplus repetitions of the longer series have no partner and are ignored.
    for (std::size_t i = 0; i < std::min(o->second.size(), b->second.size()); ++i) {
        const double mine = o->second[i];
        const double theirs = b->second[i];
        if (mine <= 0 || theirs <= 0) continue;
        // With mine 2 and theirs 4 this is 0.5 for AtMost and 2 for AtLeast.
        pairs.push_back(goal == Goal::AtMost ? mine / theirs : theirs / mine);
    }
    if (pairs.empty()) return {};
    return {Quantile(pairs, 0.5), Quantile(pairs, 0.25), Quantile(pairs, 0.75), true};
}

double RatioReporter::PrintRatio(const std::string& label, const std::string& ours, const std::string& baseline,
                                 Goal goal, double target) const {
    const char* relation = goal == Goal::AtMost ? "<=" : ">=";
    const Spread s = ratios(ours, baseline, goal);
    if (!s.valid) {
        std::printf("ratio %s: n/a (goal %s %.2f)\n", label.c_str(), relation, target);
        return 0.0;
    }
    // For an at-most goal of 1.10, quartiles 1.02-1.08 are within, 1.12-1.20 are above, and
    // 1.05-1.20 stay undecided.
    const bool met = goal == Goal::AtMost ? s.high <= target : s.low >= target;
    const bool missed = goal == Goal::AtMost ? s.low > target : s.high < target;
    const char* verdict = met ? "within goal" : missed ? (goal == Goal::AtMost ? "ABOVE GOAL" : "BELOW GOAL") : "UNDECIDED";
    std::printf("ratio %s: median %.3f, spread %.3f-%.3f over %zu pairs (goal %s %.2f): %s\n", label.c_str(),
                s.median, s.low, s.high, std::min(seconds_.at(ours).size(), seconds_.at(baseline).size()), relation,
                target, verdict);
    return s.median;
}

double RatioReporter::PrintShare(const std::string& label, const std::string& ours,
                                 const std::string& baseline) const {
    // AtMost only selects ours / baseline here; nothing is compared with a goal.
    const Spread s = ratios(ours, baseline, Goal::AtMost);
    if (!s.valid) {
        std::printf("  %s: n/a\n", label.c_str());
        return 0.0;
    }
    std::printf("  %s: median %.3f, spread %.3f-%.3f\n", label.c_str(), s.median, s.low, s.high);
    return s.median;
}

bool InitializeInterleaved(int argc, char** argv) {
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args{argv[0], interleave};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    // Added after the count is taken, so the terminating null is not counted as an argument.
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

}  // namespace bench_support
