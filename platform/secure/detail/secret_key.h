#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace platform::detail::secure {

// 256 bits of key material that is wiped when it goes away, so key bytes do
// not linger in freed memory. Move-only by copy-and-wipe.
class SecretKey {
public:
    static constexpr std::size_t kSize = 32;

    SecretKey() = default;
    ~SecretKey();
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    SecretKey(SecretKey&& other) noexcept;
    SecretKey& operator=(SecretKey&& other) noexcept;

    std::span<std::uint8_t, kSize> Bytes() { return bytes_; }
    std::span<const std::uint8_t, kSize> Bytes() const { return bytes_; }

private:
    std::array<std::uint8_t, kSize> bytes_{};
};

// Overwrites the bytes in a way the compiler cannot drop.
void Wipe(std::span<std::uint8_t> bytes);

}  // namespace platform::detail::secure
