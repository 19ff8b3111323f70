#include "bench/support/ratio_reporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bench_support {

namespace {

std::string KeyOf(const benchmark::BenchmarkReporter::Run& run) {
    std::string key = run.run_name.function_name;
    if (!run.run_name.args.empty()) key += "/" + run.run_name.args;
    return key;
}

template <class Map>
std::vector<double> ValuesOf(const Map& map, const std::string& key) {
    const auto found = map.find(key);
    return found == map.end() ? std::vector<double>{} : found->second;
}

struct Spread {
    double median = 0, low = 0, high = 0;
    std::size_t pairs = 0;
};

// The ratios of the pairs, ours / baseline or baseline / ours; none when no pair has two positive values.
std::optional<Spread> Ratios(const std::vector<double>& ours, const std::vector<double>& baseline, Goal goal) {
    std::vector<double> pairs;
    for (std::size_t i = 0; i < std::min(ours.size(), baseline.size()); ++i) {
        const double mine = ours[i];
        const double theirs = baseline[i];
        if (mine <= 0 || theirs <= 0) continue;
        pairs.push_back(goal == Goal::AtMost ? mine / theirs : theirs / mine);
    }
    if (pairs.empty()) return std::nullopt;
    return Spread{Quantile(pairs, 0.5), Quantile(pairs, 0.25), Quantile(pairs, 0.75), pairs.size()};
}

}  // namespace

double Quantile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const double at = fraction * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(at));
    const std::size_t above = std::min(below + 1, values.size() - 1);
    const double weight = at - static_cast<double>(below);
    return values[below] * (1.0 - weight) + values[above] * weight;
}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
        const std::string key = KeyOf(run);
        // Per iteration, in seconds, whatever unit the benchmark prints in.
        seconds_[key].push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
        for (const auto& [name, counter] : run.counters) counters_[key][name].push_back(counter.value);
    }
    ConsoleReporter::ReportRuns(runs);
}

std::vector<double> RatioReporter::Seconds(const std::string& name) const { return ValuesOf(seconds_, name); }

double RatioReporter::MedianSeconds(const std::string& name) const { return Quantile(Seconds(name), 0.5); }

std::vector<double> RatioReporter::Counter(const std::string& name, const std::string& counter) const {
    const auto found = counters_.find(name);
    return found == counters_.end() ? std::vector<double>{} : ValuesOf(found->second, counter);
}

double PrintPairedRatio(const std::string& label, const std::vector<double>& ours, const std::vector<double>& baseline,
                        Goal goal, std::optional<double> target) {
    const char* relation = goal == Goal::AtMost ? "<=" : ">=";
    const auto s = Ratios(ours, baseline, goal);
    if (!s) {
        if (target) std::printf("ratio %s: n/a (goal %s %.2f)\n", label.c_str(), relation, *target);
        else std::printf("ratio %s: n/a\n", label.c_str());
        return 0.0;
    }
    std::printf("ratio %s: median %.3f, spread %.3f-%.3f over %zu pairs", label.c_str(), s->median, s->low, s->high,
                s->pairs);
    if (!target) {
        std::printf(" (no goal)\n");
        return s->median;
    }
    const bool met = goal == Goal::AtMost ? s->high <= *target : s->low >= *target;
    const bool missed = goal == Goal::AtMost ? s->low > *target : s->high < *target;
    const char* verdict = met ? "within goal" : missed ? (goal == Goal::AtMost ? "ABOVE GOAL" : "BELOW GOAL") : "UNDECIDED";
    std::printf(" (goal %s %.2f): %s\n", relation, *target, verdict);
    return s->median;
}

double RatioReporter::PrintRatio(const std::string& label, const std::string& ours, const std::string& baseline,
                                 Goal goal, std::optional<double> target) const {
    return PrintPairedRatio(label, Seconds(ours), Seconds(baseline), goal, target);
}

double RatioReporter::PrintShare(const std::string& label, const std::string& ours,
                                 const std::string& baseline) const {
    const auto s = Ratios(Seconds(ours), Seconds(baseline), Goal::AtMost);
    if (!s) {
        std::printf("  %s: n/a\n", label.c_str());
        return 0.0;
    }
    std::printf("  %s: median %.3f, spread %.3f-%.3f\n", label.c_str(), s->median, s->low, s->high);
    return s->median;
}

double RatioReporter::PrintRate(const std::string& label, const std::string& name, double items,
                                const std::string& unit) const {
    std::vector<double> rates;
    for (const double seconds : Seconds(name)) {
        if (seconds > 0) rates.push_back(items / seconds);
    }
    if (rates.empty()) {
        std::printf("%s: n/a\n", label.c_str());
        return 0.0;
    }
    const double median = Quantile(rates, 0.5);
    std::printf("%s: median %.0f %s/s, spread %.0f-%.0f over %zu repetitions\n", label.c_str(), median, unit.c_str(),
                Quantile(rates, 0.25), Quantile(rates, 0.75), rates.size());
    return median;
}

bool InitializeInterleaved(int argc, char** argv) {
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args{argv[0], interleave};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

bool RunInterleaved(int argc, char** argv, RatioReporter& reporter) {
    if (!InitializeInterleaved(argc, argv)) return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return true;
}

}  // namespace bench_support
