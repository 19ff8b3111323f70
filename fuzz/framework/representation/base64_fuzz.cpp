// Base64 texts from outside (tokens, receipts' signatures): decoding
// refuses or gives bytes that encode back to the same text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "framework/encrypt/detail/base64_codec.h"
#include "framework/encrypt/format_error.h"
#include "framework/representation/base64.h"
#include "fuzz/support/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using VelderFramework::Representation::Base64::Base64;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto decoded = VelderFramework::Encrypt::detail::DecodeBase64(text);
    try {
        const auto bytes = Base64::ConvertToBytes(text);
        FUZZ_CHECK(decoded && bytes == *decoded);
        // Padding bits may be non-zero in the text, so compare by decoding again.
        FUZZ_CHECK(Base64::ConvertToBytes(Base64::FromBytes(bytes)) == bytes);
    } catch (const VelderFramework::FormatError&) {
        FUZZ_CHECK(!decoded);
    }
    try {
        (void)Base64::ConvertToStr(text);
    } catch (const VelderFramework::FormatError&) {
    }
    // Any bytes encode to a padded text that decodes to them.
    const std::string encoded = Base64::FromBytes(std::span(data, size));
    FUZZ_CHECK(encoded.size() % 4 == 0);
    FUZZ_CHECK(Base64::Padded(Base64::Unpadded(encoded)) == encoded);
    const auto back = VelderFramework::Encrypt::detail::DecodeBase64(encoded);
    FUZZ_CHECK(back && std::equal(back->begin(), back->end(), data, data + size) && back->size() == size);
    return 0;
}
