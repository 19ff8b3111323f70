/*
 * Holds the CBC encryption and decryption of a 32-byte-block Rijndael cipher to libmcrypt's
 * results, on each block path the CPU offers. Fixed answers, random inputs and a sweep of lengths
 * are compared with libmcrypt, which pads nothing, so the helpers here add the padding before
 * calling it. A second suite compares the instruction-based paths with the portable one, including
 * on ciphertexts that do not decrypt. The remaining tests cover requests for a path the CPU lacks
 * and the legal key lengths. The random inputs come from fixed seeds, so a failing round can be
 * repeated.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "framework/encrypt/detail/hex.h"
#include "framework/encrypt/detail/rijndael256.h"
#include "framework/encrypt/detail/rijndael256_cbc.h"
#include "tests/framework/encrypt/mcrypt_oracle.h"

namespace {

using VelderFramework::Encrypt::Bytes;
using VelderFramework::Encrypt::detail::AcceleratedPathAvailable;
using VelderFramework::Encrypt::detail::BlockPath;
using VelderFramework::Encrypt::detail::CbcDecrypt;
using VelderFramework::Encrypt::detail::CbcEncrypt;
using VelderFramework::Encrypt::detail::PathAvailable;
using VelderFramework::Encrypt::detail::Rijndael256;
using VelderFramework::Encrypt::detail::ToLowerHex;

constexpr std::size_t BLOCK = Rijndael256::BLOCK_BYTES;

// Takes the generator by reference so that successive calls continue one sequence. The
// distribution is over int because the standard does not define it for byte-sized types.
Bytes RandomBytes(std::mt19937& rng, std::size_t size) {
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(byte(rng));
    return out;
}

// Only a view of the vector, which must hold at least BLOCK bytes and outlive the call that uses
// it.
std::span<const std::uint8_t, BLOCK> Iv(const Bytes& iv) { return std::span<const std::uint8_t, BLOCK>(iv.data(), BLOCK); }

// Adds PKCS#7 padding, as CbcEncrypt does itself. With 300 bytes, 300 % 32 is 12, so 20 bytes of
// value 20 follow. Data that already fills its blocks, or is empty, gets a whole block of 32s, so
// there is always padding to remove.
Bytes Padded(Bytes data) {
    const std::size_t padding = BLOCK - data.size() % BLOCK;
    data.insert(data.end(), padding, static_cast<std::uint8_t>(padding));
    return data;
}

// Every path this CPU has, so that each is held to the same vectors.
std::vector<BlockPath> Paths() {
    std::vector<BlockPath> paths;
    // Portable has to stay first in this list: InstructionPaths drops the first entry to leave it
    // out.
    for (const BlockPath path : {BlockPath::Portable, BlockPath::Accelerated, BlockPath::Vector, BlockPath::Vector512}) {
        if (PathAvailable(path)) paths.push_back(path);
    }
    return paths;
}

// The result is used as a test name suffix, so each path needs its own name made of letters and
// digits. With no default case, compilers can warn when a new path is not listed.
std::string PathName(BlockPath path) {
    switch (path) {
        case BlockPath::Portable: return "Portable";
        case BlockPath::Accelerated: return "Accelerated";
        case BlockPath::Vector: return "Vector";
        case BlockPath::Vector512: return "Vector512";
    }
    return "Unknown";
}

class Rijndael256Paths : public testing::TestWithParam<BlockPath> {};

// Key bytes 00..(n-1), zero vector, one plaintext block 00..1f; expected
// values produced by libmcrypt's "rijndael-256".
TEST_P(Rijndael256Paths, SingleBlockKnownAnswersFromIndependentImplementation) {
    struct Answer {
        std::size_t keyLength;
        const char* cipherHex;
    };
    const Answer answers[] = {
        {16, "21c89c4a7ae37f185597362e5d20485f6144afed71bd4a798688662e6cde7dc4"},
        {24, "d4cc0b070ebebd98ffa1c28e40bffa5db8bdb8fb5bfb6ccf23af2c1608967acc"},
        {32, "623d2bd4ca3796dc3d02ecf2f37fb637fd3da58509cebb67ab9265b04db51e7d"},
    };
    // One buffer serves as key and plaintext: the key is its first 16, 24 or 32 bytes, the
    // plaintext all of it.
    Bytes counting(BLOCK);
    for (std::size_t i = 0; i < BLOCK; ++i) counting[i] = static_cast<std::uint8_t>(i);
    const Bytes zeroIv(BLOCK, 0);
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.keyLength);
        const Rijndael256 cipher(std::span<const std::uint8_t>(counting.data(), a.keyLength));
        const Bytes encrypted = CbcEncrypt(cipher, Iv(zeroIv), counting, GetParam());
        ASSERT_EQ(encrypted.size(), 2 * BLOCK);  // a whole padding block follows
        // Only the first block is compared, since the known answers cover one block. In CBC it
        // does not depend on the padding block that follows.
        EXPECT_EQ(ToLowerHex(std::span<const std::uint8_t>(encrypted.data(), BLOCK)), a.cipherHex);
    }
}

TEST_P(Rijndael256Paths, MatchesIndependentImplementationOnRandomInputs) {
    std::mt19937 rng(20240611);
    for (const std::size_t keyLength : {16u, 24u, 32u}) {
        for (int round = 0; round < 40; ++round) {
            const Bytes key = RandomBytes(rng, keyLength);
            const Bytes iv = RandomBytes(rng, BLOCK);
            // Lengths from 0 to 300 include the empty plaintext, which encrypts to a single block
            // of padding.
            const Bytes plaintext = RandomBytes(rng, std::uniform_int_distribution<std::size_t>(0, 300)(rng));
            const Rijndael256 cipher(key);
            const Bytes ours = CbcEncrypt(cipher, Iv(iv), plaintext, GetParam());
            // The library gets the padded text and CbcEncrypt the plain one, so this checks our
            // padding along with the cipher. It must hold before the round trip below means
            // anything.
            ASSERT_EQ(ours, testing_support::McryptRijndael256CbcEncrypt(key, iv, Padded(plaintext)))
                << "key length " << keyLength << ", plaintext length " << plaintext.size();
            EXPECT_EQ(CbcDecrypt(cipher, Iv(iv), ours, GetParam()), plaintext);
        }
    }
}

TEST_P(Rijndael256Paths, RejectsPartialBlocksAndBadPadding) {
    const Bytes key(32, 0x42);
    const Bytes iv(BLOCK, 0x24);
    const Rijndael256 cipher(key);
    // Even an empty plaintext encrypts to one block, so a ciphertext of no bytes is refused
    // instead of giving an empty result. The next line tries 33 bytes, which is not a whole number
    // of blocks.
    EXPECT_EQ(CbcDecrypt(cipher, Iv(iv), Bytes{}, GetParam()), std::nullopt);
    EXPECT_EQ(CbcDecrypt(cipher, Iv(iv), Bytes(BLOCK + 1, 0), GetParam()), std::nullopt);

    // Forge final blocks whose decrypted padding is wrong by encrypting
    // chosen last blocks without padding through the oracle.
    struct BadTail {
        const char* name;
        std::uint8_t lastByte;
        std::uint8_t fill;  // the other padding bytes
    };
    // A last byte of 0 or 33 lies outside the legal range of 1 to 32. "mismatch" claims four
    // padding bytes but the other three hold 3, and "all_but_one" claims the whole block while the
    // other 31 bytes hold 31, so checking the last byte alone is not enough.
    for (const BadTail& t : {BadTail{"zero", 0, 0}, BadTail{"over_block", 33, 33}, BadTail{"mismatch", 4, 3},
                             BadTail{"all_but_one", 32, 31}}) {
        SCOPED_TRACE(t.name);
        Bytes block(BLOCK, t.fill);
        block.back() = t.lastByte;
        const Bytes forged = testing_support::McryptRijndael256CbcEncrypt(key, iv, block);
        EXPECT_EQ(CbcDecrypt(cipher, Iv(iv), forged, GetParam()), std::nullopt);
    }
    // The counterpart to the refusals: 32 bytes of value 32 are legal padding for a whole block
    // and leave an empty plaintext, which is different from no result.
    Bytes full(BLOCK, 32);
    EXPECT_EQ(CbcDecrypt(cipher, Iv(iv), testing_support::McryptRijndael256CbcEncrypt(key, iv, full), GetParam()),
              Bytes{});
}

// Ciphertexts of every length from one block to past several multiples of
// the vector path's group of blocks, so its main loop and every tail run.
TEST_P(Rijndael256Paths, DecryptsEveryLengthLikeTheIndependentImplementation) {
    std::mt19937 rng(34);
    for (std::size_t blocks = 1; blocks <= 41; ++blocks) {
        SCOPED_TRACE(blocks);
        // The remainder picks the key length in turn: 16 bytes for 0, 24 for 1 and 32 for 2.
        const Bytes key = RandomBytes(rng, 16 + 8 * (blocks % 3));
        const Bytes iv = RandomBytes(rng, BLOCK);
        // Padding from one byte to a whole block (at 32 blocks).
        const Bytes plaintext = RandomBytes(rng, BLOCK * (blocks - 1) + blocks % BLOCK);
        const Bytes ciphertext = testing_support::McryptRijndael256CbcEncrypt(key, iv, Padded(plaintext));
        ASSERT_EQ(ciphertext.size(), BLOCK * blocks);
        EXPECT_EQ(CbcDecrypt(Rijndael256(key), Iv(iv), ciphertext, GetParam()), plaintext);
    }
}

// The list is built at run time from what the CPU reports, so a path it lacks gets no tests here;
// the fallback test covers that case.
INSTANTIATE_TEST_SUITE_P(Paths, Rijndael256Paths, testing::ValuesIn(Paths()),
                         [](const auto& testInfo) { return PathName(testInfo.param); });

// Kept apart from Rijndael256Paths so that the portable path is not compared with itself.
class Rijndael256InstructionPaths : public testing::TestWithParam<BlockPath> {};

TEST_P(Rijndael256InstructionPaths, GiveThePortableBytes) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        const std::size_t keyLength = 16 + 8 * static_cast<std::size_t>(round % 3);
        const Bytes key = RandomBytes(rng, keyLength);
        const Bytes iv = RandomBytes(rng, BLOCK);
        const Bytes plaintext = RandomBytes(rng, std::uniform_int_distribution<std::size_t>(0, 1000)(rng));
        const Rijndael256 cipher(key);
        const Bytes portable = CbcEncrypt(cipher, Iv(iv), plaintext, BlockPath::Portable);
        ASSERT_EQ(CbcEncrypt(cipher, Iv(iv), plaintext, GetParam()), portable);
        // Random ciphertexts (mostly badly padded) decrypt the same way too.
        const Bytes noise = RandomBytes(rng, portable.size());
        // The noise is as long as a real ciphertext, so it passes the length check and reaches
        // decryption. Comparing the optional results requires both paths to refuse the same inputs
        // and to return the same bytes for the few they accept.
        ASSERT_EQ(CbcDecrypt(cipher, Iv(iv), noise, GetParam()), CbcDecrypt(cipher, Iv(iv), noise, BlockPath::Portable));
        ASSERT_EQ(CbcDecrypt(cipher, Iv(iv), portable, GetParam()), plaintext);
    }
}

std::vector<BlockPath> InstructionPaths() {
    std::vector<BlockPath> paths = Paths();
    // Relies on Paths() being non-empty with the portable path first; erasing from an empty vector
    // would be undefined.
    paths.erase(paths.begin());  // the portable path is the reference here
    return paths;
}

INSTANTIATE_TEST_SUITE_P(Paths, Rijndael256InstructionPaths, testing::ValuesIn(InstructionPaths()),
                         [](const auto& testInfo) { return PathName(testInfo.param); });
// On a CPU with only the portable path the value list is empty, and GoogleTest would otherwise
// report the suite as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Rijndael256InstructionPaths);

// A path the CPU lacks runs the next one down and gives the same bytes.
TEST(Rijndael256Fallback, AnUnavailablePathRunsTheNextOneDown) {
    const Bytes key(24, 0x11);
    const Bytes iv(BLOCK, 0x22);
    const Bytes plaintext(300, 0x33);
    const Rijndael256 cipher(key);
    const Bytes portable = CbcEncrypt(cipher, Iv(iv), plaintext, BlockPath::Portable);
    // The paths are not filtered by PathAvailable here, because asking for one the CPU lacks is
    // the point. Where the CPU has them all, this is simply one more comparison with the portable
    // result.
    for (const BlockPath path : {BlockPath::Accelerated, BlockPath::Vector, BlockPath::Vector512}) {
        SCOPED_TRACE(PathName(path));
        EXPECT_EQ(CbcEncrypt(cipher, Iv(iv), plaintext, path), portable);
        EXPECT_EQ(CbcDecrypt(cipher, Iv(iv), portable, path), plaintext);
    }
    EXPECT_TRUE(PathAvailable(BlockPath::Portable));
    EXPECT_EQ(PathAvailable(BlockPath::Accelerated), AcceleratedPathAvailable());
}

TEST(Rijndael256Key, LegalLengthsAreSixteenTwentyFourAndThirtyTwoBytes) {
    // Trying every length up to 64 also covers 20 and 28 bytes, key sizes that Rijndael itself
    // defines but this class does not accept.
    for (std::size_t n = 0; n <= 64; ++n) {
        EXPECT_EQ(Rijndael256::IsLegalKeyLength(n), n == 16 || n == 24 || n == 32) << n;
    }
}

}  // namespace
