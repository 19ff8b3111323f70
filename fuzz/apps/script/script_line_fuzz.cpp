// Lines of a shell script: any text is an event or a reason.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "apps/script/script_line.h"
#include "fuzz/support/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // The driver reads line by line; every line of the input is one.
    while (true) {
        const auto end = text.find('\n');
        const auto parsed = mirlo_script::ParseScriptLine(text.substr(0, end));
        if (const auto* reason = std::get_if<std::string>(&parsed)) FUZZ_CHECK(!reason->empty());
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return 0;
}
