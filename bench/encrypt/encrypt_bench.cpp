// The cipher, the keyed digest and the public text paths against the
// libraries that already do the same work, in one run: libmcrypt's
// "rijndael-256" (with OpenSSL's Base64 where our path returns text) and
// OpenSSL's one-shot HMAC(). Texts are ASCII and Japanese (three-byte UTF-8),
// since the UTF-8 check that every text path runs costs most on the latter.

#include <benchmark/benchmark.h>
#include <mcrypt.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "framework/encrypt/aes256.h"
#include "framework/encrypt/detail/rijndael256.h"
#include "framework/encrypt/detail/rijndael256_cbc.h"
#include "framework/encrypt/sha_2.h"

namespace {

using bench_support::Goal;
using VelderFramework::Encrypt::Bytes;
using VelderFramework::Encrypt::detail::AcceleratedPathAvailable;
using VelderFramework::Encrypt::detail::BlockPath;
using VelderFramework::Encrypt::detail::CbcDecrypt;
using VelderFramework::Encrypt::detail::CbcEncrypt;
using VelderFramework::Encrypt::detail::PathAvailable;
using VelderFramework::Encrypt::detail::Rijndael256;

// The amount of plaintext behind the CBC and AES256 cases, so one bytes-processed figure fits both
// sides of those ratios.
constexpr std::size_t MIB = 1 << 20;
constexpr std::size_t BLOCK = Rijndael256::BLOCK_BYTES;
// Message sizes for the HMAC cases. The fixed cost of keying weighs most on 64 bytes and fades
// into the hashing cost by 1 MiB.
constexpr std::int64_t SIZES[] = {64, 1024, 64 * 1024, 1 << 20};

// The values serve three purposes: benchmark argument, index into TEXT_NAMES, and the number that
// Key() puts into a benchmark's name. Renumbering them means reordering TEXT_NAMES too.
enum TextKind : std::int64_t { Ascii = 0, Japanese = 1 };
const char* const TEXT_NAMES[] = {"ASCII", "Japanese"};

// Pseudo-random bytes from a fixed seed, generated on the first call and shared from then on, so
// both libraries work on identical input and runs can be compared. SameResults() makes that first
// call before any benchmark starts.
const Bytes& Data() {
    static const Bytes data = [] {
        std::mt19937 rng(1);
        Bytes bytes(MIB);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        return bytes;
    }();
    return data;
}

// Exactly `size` bytes of well-formed text: lower-case letters, or kana and
// kanji (three bytes each) with an ASCII tail where a character does not fit.
std::string MakeText(TextKind kind, std::size_t size) {
    // A fixed seed gives the same text for the same kind and size on each run.
    std::mt19937 rng(2);
    std::string s;
    s.reserve(size);
    if (kind == Japanese) {
        // Stops when fewer than three bytes are left, so no character is cut. For 64 bytes that is
        // 21 characters (63 bytes), and the loop below adds one letter.
        while (s.size() + 3 <= size) {
            const std::uint32_t pick = rng() % 4;
            // One pick in four is hiragana (U+3041 to U+3096), one is katakana (U+30A1 to U+30FA)
            // and two are kanji (U+4E00 to U+9DFF). These ranges lie within U+0800 to U+FFFF and
            // clear of the surrogates, so the three-byte form below is valid for each of them.
            const char32_t c = pick == 0 ? U'\u3041' + rng() % 86 : pick == 1 ? U'\u30A1' + rng() % 90 : U'\u4E00' + rng() % 0x5000;
            // Four, six and six bits go into the three bytes: U+3042 becomes E3 81 82.
            s.push_back(static_cast<char>(0xE0 | (c >> 12)));
            s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    while (s.size() < size) s.push_back(static_cast<char>('a' + rng() % 26));
    return s;
}

// Caches one text per kind and size, so repeated runs reuse it. The references stay valid as more
// texts are added, because std::map does not move its entries; TextBytes() relies on that when it
// uses a text's address as its key.
const std::string& Text(TextKind kind, std::size_t size) {
    static std::map<std::pair<int, std::size_t>, std::string> texts;
    auto& text = texts[{static_cast<int>(kind), size}];
    if (text.empty()) text = MakeText(kind, size);
    return text;
}

// KEY and IV feed the raw CBC cases. KEY_TEXT and IV_TEXT go to AES256 as text and to libmcrypt as
// the same characters taken as bytes; at 32 characters they fill a 256-bit key and one 256-bit
// block.
const Bytes KEY(32, 0x5a);
const Bytes IV(BLOCK, 0xa5);
const std::string KEY_TEXT(32, 'k');
const std::string IV_TEXT(32, 'v');
const std::string HMAC_KEY = "benchmark-key";

// Shared body of the CBC encryption benchmarks. The cipher object is built before the loop, so the
// timing covers the encryption and the output buffer it returns. Throughput counts the plaintext
// only, without the padding block.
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
    // The path must not run on a CPU without the instructions, so the benchmark ends here with an
    // error in place of a time.
    if (!AcceleratedPathAvailable()) {
        state.SkipWithError("CPU has no AES instructions");
        return;
    }
    CbcOurs(state, BlockPath::Accelerated);
}

// Data() encrypted with its padding block, for the decryption cases.
const Bytes& Ciphertext() {
    // Built once by the portable path, which needs no CPU check. SameResults() has already
    // compared that path's output with libmcrypt's, so both sides may decrypt it.
    static const Bytes ciphertext = [] {
        const Rijndael256 cipher(KEY);
        return CbcEncrypt(cipher, std::span<const std::uint8_t, BLOCK>(IV.data(), BLOCK), Data(), BlockPath::Portable);
    }();
    return ciphertext;
}

// Shared body of the decryption benchmarks, one call per path. It checks availability itself, so
// the wrappers below can pass a path without looking at the CPU first.
void CbcDecryptOurs(benchmark::State& state, BlockPath path) {
    if (!PathAvailable(path)) {
        state.SkipWithError("CPU lacks this path's instructions");
        return;
    }
    const Rijndael256 cipher(KEY);
    const std::span<const std::uint8_t, BLOCK> iv(IV.data(), BLOCK);
    for (auto _ : state) {
        auto out = CbcDecrypt(cipher, iv, Ciphertext(), path);
        benchmark::DoNotOptimize(out->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * MIB));
}

void BM_CbcDecryptPortable(benchmark::State& state) { CbcDecryptOurs(state, BlockPath::Portable); }
void BM_CbcDecryptAccelerated(benchmark::State& state) { CbcDecryptOurs(state, BlockPath::Accelerated); }
// In CBC decryption a block needs only its own ciphertext and the block before it, both known from
// the start, so many blocks can be deciphered side by side. In encryption a block has to wait for
// the previous result, and the vector paths are measured for decryption alone.
void BM_CbcDecryptVector(benchmark::State& state) { CbcDecryptOurs(state, BlockPath::Vector); }
void BM_CbcDecryptVector512(benchmark::State& state) { CbcDecryptOurs(state, BlockPath::Vector512); }

// libmcrypt's "rijndael-256" in CBC mode, opened once per benchmark.
class McryptCbc {
public:
    McryptCbc(const Bytes& key, const Bytes& iv) : key_(key), iv_(iv) {
        // mcrypt_module_open takes non-const char pointers, so the names are put in local arrays
        // instead of being passed as literals. The null directories select the library's default
        // locations.
        char algorithm[] = "rijndael-256";
        char mode[] = "cbc";
        td_ = mcrypt_module_open(algorithm, nullptr, mode, nullptr);
    }
    ~McryptCbc() {
        if (td_ != MCRYPT_FAILED) mcrypt_module_close(td_);
    }
    // The object owns the libmcrypt handle; a copy would close the same handle a second time.
    McryptCbc(const McryptCbc&) = delete;
    McryptCbc& operator=(const McryptCbc&) = delete;

    // False when libmcrypt was built without this cipher or mode. The constructor does not throw,
    // so the caller has to ask.
    bool Open() const { return td_ != MCRYPT_FAILED; }

    // The same work as ours: copy the data with its padding block into a
    // fresh buffer and encrypt it there from the initial vector.
    Bytes Encrypt(const std::uint8_t* data, std::size_t size) {
        // Ranges from 1 to BLOCK: input that already ends on a block boundary gets a whole extra
        // block. With 32-byte blocks, 1 MiB gains 32 bytes of value 32 and becomes 1,048,608
        // bytes. Filling the buffer with the padding value first means the copy leaves the tail
        // correct.
        const std::size_t padding = BLOCK - size % BLOCK;
        Bytes buffer(size + padding, static_cast<std::uint8_t>(padding));
        std::memcpy(buffer.data(), data, size);
        // The handle carries the CBC chain from one call to the next. Init and deinit around each
        // message make it start again from iv_, so equal input gives equal output. A failed init
        // yields an empty result.
        if (mcrypt_generic_init(td_, key_.data(), static_cast<int>(key_.size()), iv_.data()) < 0) return {};
        mcrypt_generic(td_, buffer.data(), static_cast<int>(buffer.size()));
        mcrypt_generic_deinit(td_);
        return buffer;
    }

    // Decrypts in place and strips the padding (trusted input: no checks).
    void Decrypt(Bytes& buffer) {
        // Starts the chain again from iv_, as in Encrypt(). If init fails, the buffer keeps its
        // ciphertext.
        if (mcrypt_generic_init(td_, key_.data(), static_cast<int>(key_.size()), iv_.data()) < 0) return;
        mdecrypt_generic(td_, buffer.data(), static_cast<int>(buffer.size()));
        mcrypt_generic_deinit(td_);
        // The last byte holds the padding length, so the final value 32 on the 1,048,608 bytes
        // brings the size back to 1 MiB.
        if (!buffer.empty()) buffer.resize(buffer.size() - buffer.back());
    }

private:
    MCRYPT td_;
    Bytes key_;
    Bytes iv_;
};

// The baseline for both CBC encryption paths. Like CbcOurs() it allocates its output within the
// loop, so both sides pay for a buffer.
void BM_CbcMcrypt(benchmark::State& state) {
    McryptCbc mcrypt(KEY, IV);
    if (!mcrypt.Open()) {
        state.SkipWithError("libmcrypt has no rijndael-256 in CBC mode");
        return;
    }
    for (auto _ : state) {
        Bytes out = mcrypt.Encrypt(Data().data(), Data().size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * MIB));
}

// The same work as ours: a fresh copy of the ciphertext, decrypted there
// and its padding stripped.
void BM_CbcDecryptMcrypt(benchmark::State& state) {
    McryptCbc mcrypt(KEY, IV);
    if (!mcrypt.Open()) {
        state.SkipWithError("libmcrypt has no rijndael-256 in CBC mode");
        return;
    }
    for (auto _ : state) {
        // Decrypt() overwrites its argument, so each iteration needs its own copy; the shared
        // ciphertext must stay intact for later cases.
        Bytes buffer(Ciphertext());
        mcrypt.Decrypt(buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * MIB));
}

// Arguments: text kind, size in bytes.
void BM_HmacSha256Ours(benchmark::State& state) {
    // The text is fetched before the loop, which keeps its generation out of the timing. The
    // argument order must match HmacArguments().
    const std::string& text = Text(static_cast<TextKind>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) {
        Bytes digest = VelderFramework::Encrypt::SHA_2::SHA_2::Sha256Bytes(text, HMAC_KEY);
        benchmark::DoNotOptimize(digest.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(1));
}

void BM_HmacSha256OpenSsl(benchmark::State& state) {
    const std::string& text = Text(static_cast<TextKind>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) {
        // Has room for the longest digest OpenSSL produces; SHA-256 fills 32 bytes and reports
        // that in length.
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        HMAC(EVP_sha256(), HMAC_KEY.data(), static_cast<int>(HMAC_KEY.size()),
             reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(1));
}

// The byte form of a text, cached by the string's address. Pass only strings returned by Text(),
// which stay in place for the whole run; the address of a temporary could be reused and bring back
// another text's bytes.
const Bytes& TextBytes(const std::string& text) {
    static std::map<const std::string*, Bytes> bytes;
    auto& b = bytes[&text];
    if (b.empty()) b.assign(text.begin(), text.end());
    return b;
}

// The baseline's text form: OpenSSL's Base64 of the whole ciphertext in one call.
std::string OpenSslBase64(const Bytes& bytes) {
    // Four characters for every three bytes, rounded up: 1,048,608 bytes give 1,398,144
    // characters. EVP_EncodeBlock also writes a terminating zero, which lands on the string's own
    // terminator and is not counted in n.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

Bytes OpenSslUnbase64(const std::string& text) {
    // EVP_DecodeBlock writes three bytes for each group of four characters, so this is the full
    // size before the '=' correction. "QQ==" decodes to three bytes, and its two '=' bring the
    // size down to one.
    Bytes out(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    std::size_t size = n < 0 ? 0 : static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts padding as zero bytes.
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --size;
    out.resize(size);
    return out;
}

// Argument: text kind. The public path from text to Base64 text and back.
void BM_Aes256EncryptOurs(benchmark::State& state) {
    const std::string& text = Text(static_cast<TextKind>(state.range(0)), MIB);
    // Built once outside the loop, so the timing holds only the step from text to Base64.
    const VelderFramework::Encrypt::AES256::AES256 aes(KEY_TEXT, IV_TEXT);
    for (auto _ : state) {
        std::string out = aes.Encrypt(text);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * MIB));
}

void BM_Aes256EncryptMcrypt(benchmark::State& state) {
    // The conversion to bytes is done before the loop, so the baseline is charged for encryption
    // and Base64 alone.
    const Bytes& bytes = TextBytes(Text(static_cast<TextKind>(state.range(0)), MIB));
    McryptCbc mcrypt(Bytes(KEY_TEXT.begin(), KEY_TEXT.end()), Bytes(IV_TEXT.begin(), IV_TEXT.end()));
    for (auto _ : state) {
        std::string out = OpenSslBase64(mcrypt.Encrypt(bytes.data(), bytes.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * MIB));
}

void BM_Aes256DecryptOurs(benchmark::State& state) {
    const VelderFramework::Encrypt::AES256::AES256 aes(KEY_TEXT, IV_TEXT);
    const std::string encrypted = aes.Encrypt(Text(static_cast<TextKind>(state.range(0)), MIB));
    for (auto _ : state) {
        std::string out = aes.Decrypt(encrypted);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * MIB));
}

void BM_Aes256DecryptMcrypt(benchmark::State& state) {
    const VelderFramework::Encrypt::AES256::AES256 aes(KEY_TEXT, IV_TEXT);
    // Both decryption benchmarks start from our own output, which SameResults() has found equal to
    // the libmcrypt and OpenSSL text.
    const std::string encrypted = aes.Encrypt(Text(static_cast<TextKind>(state.range(0)), MIB));
    McryptCbc mcrypt(Bytes(KEY_TEXT.begin(), KEY_TEXT.end()), Bytes(IV_TEXT.begin(), IV_TEXT.end()));
    for (auto _ : state) {
        Bytes bytes = OpenSslUnbase64(encrypted);
        mcrypt.Decrypt(bytes);
        // Our Decrypt() returns a std::string, so the baseline has to end with one as well for the
        // work to match.
        std::string out(bytes.begin(), bytes.end());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * MIB));
}

// Seven repetitions each, interleaved with the others; the ratios pair them.
void Configure(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMicrosecond)->Repetitions(7);
}

// Two kinds by four sizes make eight cases per benchmark. The order of kind and size is what
// state.range() reads and what Key() rebuilds for the report.
void HmacArguments(benchmark::internal::Benchmark* b) {
    for (const std::int64_t kind : {Ascii, Japanese}) {
        for (const std::int64_t size : SIZES) b->Args({kind, size});
    }
    Configure(b);
}

void TextArguments(benchmark::internal::Benchmark* b) {
    b->Arg(Ascii)->Arg(Japanese);
    Configure(b);
}

BENCHMARK(BM_CbcPortable)->Apply(Configure);
BENCHMARK(BM_CbcAccelerated)->Apply(Configure);
BENCHMARK(BM_CbcMcrypt)->Apply(Configure);
BENCHMARK(BM_CbcDecryptPortable)->Apply(Configure);
BENCHMARK(BM_CbcDecryptAccelerated)->Apply(Configure);
BENCHMARK(BM_CbcDecryptVector)->Apply(Configure);
BENCHMARK(BM_CbcDecryptVector512)->Apply(Configure);
BENCHMARK(BM_CbcDecryptMcrypt)->Apply(Configure);
BENCHMARK(BM_HmacSha256Ours)->Apply(HmacArguments);
BENCHMARK(BM_HmacSha256OpenSsl)->Apply(HmacArguments);
BENCHMARK(BM_Aes256EncryptOurs)->Apply(TextArguments);
BENCHMARK(BM_Aes256EncryptMcrypt)->Apply(TextArguments);
BENCHMARK(BM_Aes256DecryptOurs)->Apply(TextArguments);
BENCHMARK(BM_Aes256DecryptMcrypt)->Apply(TextArguments);

// A ratio means something only if both sides compute the same bytes.
bool SameResults() {
    const Rijndael256 cipher(KEY);
    const std::span<const std::uint8_t, BLOCK> iv(IV.data(), BLOCK);
    McryptCbc mcrypt(KEY, IV);
    const Bytes reference = mcrypt.Encrypt(Data().data(), Data().size());
    bool same = mcrypt.Open() && CbcEncrypt(cipher, iv, Data(), BlockPath::Portable) == reference;
    if (AcceleratedPathAvailable()) same = same && CbcEncrypt(cipher, iv, Data(), BlockPath::Accelerated) == reference;
    Bytes mcryptPlain(reference);
    mcrypt.Decrypt(mcryptPlain);
    same = same && mcryptPlain == Data();
    // Decrypts libmcrypt's ciphertext, not our own, so a mistake that encryption and decryption
    // had in common would still show.
    for (const BlockPath path : {BlockPath::Portable, BlockPath::Accelerated, BlockPath::Vector, BlockPath::Vector512}) {
        if (PathAvailable(path)) same = same && CbcDecrypt(cipher, iv, reference, path) == Data();
    }

    for (const TextKind kind : {Ascii, Japanese}) {
        const std::string& text = Text(kind, MIB);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        HMAC(EVP_sha256(), HMAC_KEY.data(), static_cast<int>(HMAC_KEY.size()),
             reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length);
        same = same && VelderFramework::Encrypt::SHA_2::SHA_2::Sha256Bytes(text, HMAC_KEY) == Bytes(digest, digest + length);

        const VelderFramework::Encrypt::AES256::AES256 aes(KEY_TEXT, IV_TEXT);
        McryptCbc textMcrypt(Bytes(KEY_TEXT.begin(), KEY_TEXT.end()), Bytes(IV_TEXT.begin(), IV_TEXT.end()));
        const Bytes& bytes = TextBytes(text);
        // Checks the text path in both directions: our Base64 must equal the baseline's character
        // for character, and both decryptions must restore the original text.
        const std::string encrypted = aes.Encrypt(text);
        same = same && encrypted == OpenSslBase64(textMcrypt.Encrypt(bytes.data(), bytes.size()));
        Bytes decrypted = OpenSslUnbase64(encrypted);
        textMcrypt.Decrypt(decrypted);
        same = same && aes.Decrypt(encrypted) == text && decrypted == bytes;
    }
    return same;
}

// Rebuilds the name Google Benchmark gives a case with arguments, such as "BM_HmacSha256Ours/1/64"
// for Japanese text of 64 bytes. The report finds its measurements by these names.
std::string Key(const char* name, std::int64_t a) { return std::string(name) + "/" + std::to_string(a); }
std::string Key(const char* name, std::int64_t a, std::int64_t b) { return Key(name, a) + "/" + std::to_string(b); }

}  // namespace

int main(int argc, char** argv) {
    if (!bench_support::InitializeInterleaved(argc, argv)) return 1;
    // Runs before the benchmarks, so a mismatch ends the program before any ratio is printed.
    if (!SameResults()) {
        std::fprintf(stderr, "our cipher or digest disagrees with its baseline; ratios would be meaningless\n");
        return 1;
    }
    bench_support::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nthroughput ratios, ours / baseline (baseline time / our time):\n");
    // Both sides process the same number of bytes, so the time ratio is also the throughput ratio:
    // 3000 µs for the baseline against 1500 µs for ours gives 2.0. The names must match the
    // registered functions.
    reporter.PrintRatio("CBC encrypt 1 MiB, portable / libmcrypt rijndael-256", "BM_CbcPortable", "BM_CbcMcrypt",
                        Goal::AtLeast, 1.0);
    reporter.PrintRatio("CBC encrypt 1 MiB, accelerated / libmcrypt rijndael-256", "BM_CbcAccelerated",
                        "BM_CbcMcrypt", Goal::AtLeast, 2.0);
    reporter.PrintRatio("CBC decrypt 1 MiB, portable / libmcrypt rijndael-256", "BM_CbcDecryptPortable",
                        "BM_CbcDecryptMcrypt", Goal::AtLeast, 1.0);
    reporter.PrintRatio("CBC decrypt 1 MiB, accelerated / libmcrypt rijndael-256", "BM_CbcDecryptAccelerated",
                        "BM_CbcDecryptMcrypt", Goal::AtLeast, 2.0);
    reporter.PrintRatio("CBC decrypt 1 MiB, vector 256-bit / libmcrypt rijndael-256", "BM_CbcDecryptVector",
                        "BM_CbcDecryptMcrypt", Goal::AtLeast, 15.0);
    reporter.PrintRatio("CBC decrypt 1 MiB, vector 512-bit / libmcrypt rijndael-256", "BM_CbcDecryptVector512",
                        "BM_CbcDecryptMcrypt", Goal::AtLeast, 15.0);
    // Walks the same kinds and sizes as HmacArguments(), so each line has its pair of
    // measurements.
    for (const TextKind kind : {Ascii, Japanese}) {
        for (const std::int64_t size : SIZES) {
            reporter.PrintRatio("HMAC-SHA-256 " + std::string(TEXT_NAMES[kind]) + " " + std::to_string(size) +
                                    " B, SHA_2 / OpenSSL HMAC()",
                                Key("BM_HmacSha256Ours", kind, size), Key("BM_HmacSha256OpenSsl", kind, size),
                                Goal::AtLeast, 0.95);
        }
    }
    for (const TextKind kind : {Ascii, Japanese}) {
        const std::string name = TEXT_NAMES[kind];
        reporter.PrintRatio("AES256.Encrypt 1 MiB " + name + " / libmcrypt CBC + OpenSSL Base64",
                            Key("BM_Aes256EncryptOurs", kind), Key("BM_Aes256EncryptMcrypt", kind), Goal::AtLeast,
                            3.0);
        reporter.PrintRatio("AES256.Decrypt 1 MiB " + name + " / OpenSSL Base64 + libmcrypt CBC",
                            Key("BM_Aes256DecryptOurs", kind), Key("BM_Aes256DecryptMcrypt", kind), Goal::AtLeast,
                            3.0);
    }
    benchmark::Shutdown();
    return 0;
}
