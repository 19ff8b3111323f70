/*
 * Turns bytes into lowercase hexadecimal text by table lookup, high nibble first, so 0xA5 becomes
 * "a5" and an empty span gives an empty string.
 */
#include "framework/encrypt/detail/hex.h"

namespace VelderFramework::Encrypt::detail {

std::string ToLowerHex(std::span<const std::uint8_t> bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out.push_back(DIGITS[b >> 4]);
        out.push_back(DIGITS[b & 0x0F]);
    }
    return out;
}

}  // namespace VelderFramework::Encrypt::detail
