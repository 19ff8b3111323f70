// The "url_cur" field's unescaping: any text a page sends.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/support/fuzz_check.h"
#include "shell/bridge/uri_unescape.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string out = mirlo::UnescapeUri(text);
    // Each %XX of three characters becomes at most one byte; nothing grows.
    FUZZ_CHECK(out.size() <= text.size());
    if (text.find('%') == std::string_view::npos) FUZZ_CHECK(out == text);
    return 0;
}
