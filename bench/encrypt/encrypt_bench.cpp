#include <benchmark/benchmark.h>
#include <mcrypt.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/support/interleaved_benchmarks.h"
#include "framework/encrypt/detail/rijndael256.h"
#include "framework/encrypt/detail/rijndael256_cbc.h"
#include "framework/encrypt/sha_2.h"

namespace {

using VelderFramework::Encrypt::Bytes;
using VelderFramework::Encrypt::detail::AcceleratedPathAvailable;
using VelderFramework::Encrypt::detail::BlockPath;
using VelderFramework::Encrypt::detail::CbcEncrypt;
using VelderFramework::Encrypt::detail::Rijndael256;

constexpr std::size_t MIB = 1 << 20;
constexpr std::size_t BLOCK = Rijndael256::BLOCK_BYTES;

const Bytes& Data() {
    static const Bytes data = [] {
        std::mt19937 rng(1);
        Bytes bytes(MIB);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        return bytes;
    }();
    return data;
}

// Mostly-ASCII text, as digests are taken of in practice.
const std::string& Text() {
    static const std::string text = [] {
        std::mt19937 rng(2);
        std::string s(MIB, ' ');
        for (auto& c : s) c = static_cast<char>('a' + rng() % 26);
        return s;
    }();
    return text;
}

const Bytes KEY(32, 0x5a);
const Bytes IV(BLOCK, 0xa5);
const std::string HMAC_KEY = "benchmark-key";

void CbcOurs(benchmark::State& state, BlockPath path) {
    const Rijndael256 cipher(KEY);
    const std::span<const std::uint8_t, BLOCK> iv(IV.data(), BLOCK);
    for (auto _ : state) {
        Bytes out = CbcEncrypt(cipher, iv, Data(), path);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * MIB));
}

void BM_CbcPortable(benchmark::State& state) { CbcOurs(state, BlockPath::Portable); }

void BM_CbcAccelerated(benchmark::State& state) {
    if (!AcceleratedPathAvailable()) {
        state.SkipWithError("CPU has no AES instructions");
        return;
    }
    CbcOurs(state, BlockPath::Accelerated);
}

// libmcrypt's "rijndael-256" in CBC mode, opened once per benchmark.
class McryptCbc {
public:
    McryptCbc() {
        char algorithm[] = "rijndael-256";
        char mode[] = "cbc";
        td_ = mcrypt_module_open(algorithm, nullptr, mode, nullptr);
    }
    ~McryptCbc() {
        if (td_ != MCRYPT_FAILED) mcrypt_module_close(td_);
    }
    McryptCbc(const McryptCbc&) = delete;
    McryptCbc& operator=(const McryptCbc&) = delete;

    bool Open() const { return td_ != MCRYPT_FAILED; }

    // The same work as ours: copy the data with its padding block into a
    // fresh buffer and encrypt it there from the initial vector.
    Bytes Encrypt(const Bytes& data) {
        const std::size_t padding = BLOCK - data.size() % BLOCK;
        Bytes buffer(data.size() + padding, static_cast<std::uint8_t>(padding));
        std::memcpy(buffer.data(), data.data(), data.size());
        if (mcrypt_generic_init(td_, key_.data(), static_cast<int>(key_.size()), iv_.data()) < 0) return {};
        mcrypt_generic(td_, buffer.data(), static_cast<int>(buffer.size()));
        mcrypt_generic_deinit(td_);
        return buffer;
    }

private:
    MCRYPT td_;
    Bytes key_ = KEY;
    Bytes iv_ = IV;
};

void BM_CbcMcrypt(benchmark::State& state) {
    McryptCbc mcrypt;
    if (!mcrypt.Open()) {
        state.SkipWithError("libmcrypt has no rijndael-256 in CBC mode");
        return;
    }
    for (auto _ : state) {
        Bytes out = mcrypt.Encrypt(Data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * MIB));
}

void BM_HmacSha256Ours(benchmark::State& state) {
    for (auto _ : state) {
        Bytes digest = VelderFramework::Encrypt::SHA_2::SHA_2::Sha256Bytes(Text(), HMAC_KEY);
        benchmark::DoNotOptimize(digest.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * MIB));
}

void BM_HmacSha256OpenSsl(benchmark::State& state) {
    for (auto _ : state) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        HMAC(EVP_sha256(), HMAC_KEY.data(), static_cast<int>(HMAC_KEY.size()),
             reinterpret_cast<const unsigned char*>(Text().data()), Text().size(), digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * MIB));
}

// Five repetitions each; the ratios use their medians, which a busy machine
// disturbs far less than a single run.
void Configure(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_CbcPortable)->Apply(Configure);
BENCHMARK(BM_CbcAccelerated)->Apply(Configure);
BENCHMARK(BM_CbcMcrypt)->Apply(Configure);
BENCHMARK(BM_HmacSha256Ours)->Apply(Configure);
BENCHMARK(BM_HmacSha256OpenSsl)->Apply(Configure);

// Keeps each benchmark's time per iteration for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // With repetitions the median of them is used, else the single run.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                times_[name] = run.GetAdjustedRealTime();
                medians_.insert(name);
            } else if (run.run_type == Run::RT_Iteration && medians_.count(name) == 0) {
                times_[name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatio(const char* label, const char* ours, const char* baseline, double goal) const {
        const auto o = times_.find(ours);
        const auto b = times_.find(baseline);
        if (o == times_.end() || b == times_.end()) {
            std::printf("ratio %s: n/a (goal >= %.2f)\n", label, goal);
            return;
        }
        const double ratio = b->second / o->second;  // throughput ours / throughput baseline
        std::printf("ratio %s: %.2f (goal >= %.2f)%s\n", label, ratio, goal, ratio >= goal ? "" : "  BELOW GOAL");
    }

private:
    std::map<std::string, double> times_;
    std::set<std::string> medians_;
};

}  // namespace

// A ratio means something only if both sides compute the same bytes.
bool SameResults() {
    const Rijndael256 cipher(KEY);
    const std::span<const std::uint8_t, BLOCK> iv(IV.data(), BLOCK);
    McryptCbc mcrypt;
    const Bytes reference = mcrypt.Encrypt(Data());
    bool same = mcrypt.Open() && CbcEncrypt(cipher, iv, Data(), BlockPath::Portable) == reference;
    if (AcceleratedPathAvailable()) same = same && CbcEncrypt(cipher, iv, Data(), BlockPath::Accelerated) == reference;

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), HMAC_KEY.data(), static_cast<int>(HMAC_KEY.size()),
         reinterpret_cast<const unsigned char*>(Text().data()), Text().size(), digest, &length);
    return same && VelderFramework::Encrypt::SHA_2::SHA_2::Sha256Bytes(Text(), HMAC_KEY) == Bytes(digest, digest + length);
}

int main(int argc, char** argv) {
    if (!bench_support::InitializeInterleaved(argc, argv)) return 1;
    if (!SameResults()) {
        std::fprintf(stderr, "our cipher or digest disagrees with its baseline; ratios would be meaningless\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.PrintRatio("CBC encrypt 1 MiB, portable / libmcrypt rijndael-256", "BM_CbcPortable", "BM_CbcMcrypt", 1.0);
    reporter.PrintRatio("CBC encrypt 1 MiB, accelerated / libmcrypt rijndael-256", "BM_CbcAccelerated", "BM_CbcMcrypt",
                        2.0);
    reporter.PrintRatio("HMAC-SHA-256 1 MiB, SHA_2 / OpenSSL HMAC()", "BM_HmacSha256Ours", "BM_HmacSha256OpenSsl", 0.95);
    benchmark::Shutdown();
    return 0;
}
