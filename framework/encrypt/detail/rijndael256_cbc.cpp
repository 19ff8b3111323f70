/*
 * Pads, chains and unpads CBC messages and picks the block implementation that does the work.
 * Usable first lowers the requested path to one the CPU has; the cached availability checks build
 * on each other, so a wider path counts as available only when the narrower ones are. Encryption
 * pads into one buffer and encrypts it in place, while decryption fills a separate buffer, then
 * checks the padding and strips it.
 */
#include "framework/encrypt/detail/rijndael256_cbc.h"

#include "framework/encrypt/detail/rijndael256_aesni.h"
#include "framework/encrypt/detail/rijndael256_vaes.h"
#include "framework/encrypt/detail/rijndael256_vaes512.h"

namespace VelderFramework::Encrypt::detail {

namespace {

constexpr std::size_t BLOCK = Rijndael256::BLOCK_BYTES;

void XorBlock(std::uint8_t* target, const std::uint8_t* with) {
    for (std::size_t i = 0; i < BLOCK; ++i) target[i] = static_cast<std::uint8_t>(target[i] ^ with[i]);
}

// The path asked for where the CPU has it, else the next one down.
BlockPath Usable(BlockPath path) {
    // The order from widest to narrowest lets one request drop several steps: without AES
    // instructions, Vector512 passes through Vector and Accelerated and ends at Portable.
    if (path == BlockPath::Vector512 && !Vector512PathAvailable()) path = BlockPath::Vector;
    if (path == BlockPath::Vector && !VectorPathAvailable()) path = BlockPath::Accelerated;
    if (path == BlockPath::Accelerated && !AcceleratedPathAvailable()) path = BlockPath::Portable;
    return path;
}

}  // namespace

bool AcceleratedPathAvailable() noexcept {
    // The CPU is queried on the first call only; initialisation of a local static is thread-safe.
    static const bool available = AesNiAvailable();
    return available;
}

bool VectorPathAvailable() noexcept {
    static const bool available = AcceleratedPathAvailable() && VaesAvailable();
    return available;
}

bool Vector512PathAvailable() noexcept {
    static const bool available = VectorPathAvailable() && Vaes512Available();
    return available;
}

bool PathAvailable(BlockPath path) noexcept { return Usable(path) == path; }

BlockPath FastestPath() noexcept { return Usable(BlockPath::Vector512); }

Bytes CbcEncrypt(const Rijndael256& cipher, std::span<const std::uint8_t, BLOCK> iv,
                 std::span<const std::uint8_t> plaintext, BlockPath path) {
    // Always 1 to 32: 33 bytes of plaintext get 31 more, while 32 bytes get a whole extra block,
    // so there is always a padding byte to read back.
    const std::size_t padding = BLOCK - plaintext.size() % BLOCK;
    Bytes out;
    out.reserve(plaintext.size() + padding);
    out.assign(plaintext.begin(), plaintext.end());
    out.resize(plaintext.size() + padding, static_cast<std::uint8_t>(padding));
    const std::size_t blocks = out.size() / BLOCK;

    if (Usable(path) != BlockPath::Portable) {
        CbcEncryptAesNi(cipher, iv.data(), out.data(), out.data(), blocks);
        return out;
    }
    const std::uint8_t* previous = iv.data();
    for (std::size_t b = 0; b < blocks; ++b) {
        std::uint8_t* block = out.data() + b * BLOCK;
        XorBlock(block, previous);
        cipher.EncryptBlock(block, block);
        // Points at the ciphertext just written in `out`, which the next block is XORed with.
        previous = block;
    }
    return out;
}

std::optional<Bytes> CbcDecrypt(const Rijndael256& cipher, std::span<const std::uint8_t, BLOCK> iv,
                                std::span<const std::uint8_t> ciphertext, BlockPath path) {
    if (ciphertext.empty() || ciphertext.size() % BLOCK != 0) return std::nullopt;
    const std::size_t blocks = ciphertext.size() / BLOCK;
    Bytes out(ciphertext.size());

    const BlockPath usable = Usable(path);
    if (usable == BlockPath::Vector512) {
        CbcDecryptVaes512(cipher, iv.data(), ciphertext.data(), out.data(), blocks);
    } else if (usable == BlockPath::Vector) {
        CbcDecryptVaes(cipher, iv.data(), ciphertext.data(), out.data(), blocks);
    } else if (usable == BlockPath::Accelerated) {
        CbcDecryptAesNi(cipher, iv.data(), ciphertext.data(), out.data(), blocks);
    } else {
        const std::uint8_t* previous = iv.data();
        for (std::size_t b = 0; b < blocks; ++b) {
            std::uint8_t* block = out.data() + b * BLOCK;
            cipher.DecryptBlock(ciphertext.data() + b * BLOCK, block);
            XorBlock(block, previous);
            // The chain comes from the input, since `out` now holds plaintext.
            previous = ciphertext.data() + b * BLOCK;
        }
    }

    // Every padding byte must carry the padding length, 1 to 32; the check
    // looks at all of them so that its time does not depend on where it fails.
    const std::uint8_t padding = out.back();
    // With a length of 0 the loop would compare nothing and accept, so it is rejected here, as is
    // a length above 32, which the loop could not cover.
    std::uint8_t bad = static_cast<std::uint8_t>(padding == 0 || padding > BLOCK);
    // Walks back from the last byte over one whole block, which the size check above guarantees
    // exists. For padding 3, the bytes at i = 0, 1 and 2 must equal 3 and the other 29 are masked
    // out.
    for (std::size_t i = 0; i < BLOCK; ++i) {
        const std::uint8_t inPadding = static_cast<std::uint8_t>(i < padding);
        bad = static_cast<std::uint8_t>(bad | (inPadding & (out[out.size() - 1 - i] != padding)));
    }
    if (bad != 0) return std::nullopt;
    out.resize(out.size() - padding);
    return out;
}

}  // namespace VelderFramework::Encrypt::detail
