// The origin of any URL a page navigates to: it decides whether the page's
// messages are accepted.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/support/fuzz_check.h"
#include "platform/webview/web_origin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    const auto origin = platform::WebOrigin::Of(url);
    const std::string text = platform::OriginText(url);
    if (!origin) {
        FUZZ_CHECK(text == "null");
        return 0;
    }
    FUZZ_CHECK(text == origin->ToString());
    // The origin's own form names the same origin again.
    const auto again = platform::WebOrigin::Of(origin->ToString() + "/");
    FUZZ_CHECK(again && *again == *origin);
    return 0;
}
