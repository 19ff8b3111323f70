// A shell scene file: any text gives a scene or a reason.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "apps/script/scene_file.h"
#include "fuzz/support/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parsed = mirlo_script::ParseSceneText(std::string_view(reinterpret_cast<const char*>(data), size));
    if (const auto* reason = std::get_if<std::string>(&parsed)) FUZZ_CHECK(!reason->empty());
    return 0;
}
