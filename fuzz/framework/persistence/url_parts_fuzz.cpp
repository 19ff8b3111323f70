// The URL cache's parts of a URL from a game's code or a server's answer:
// any text gives parts or a reason, and the parts are stable.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/persistence/url_caching/detail/url_parts.h"
#include "fuzz/support/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using VelderFramework::detail::url_caching::DeriveUrlParts;
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    const auto result = DeriveUrlParts(url);
    if (!result.parts) {
        FUZZ_CHECK(!result.error.empty());
        return 0;
    }
    FUZZ_CHECK(!result.parts->urlWithoutHash.empty());
    // The same text always gives the same parts: cache names depend on it.
    const auto again = DeriveUrlParts(url);
    FUZZ_CHECK(again.parts && again.parts->urlWithoutHash == result.parts->urlWithoutHash &&
               again.parts->hashSource == result.parts->hashSource);
    return 0;
}
