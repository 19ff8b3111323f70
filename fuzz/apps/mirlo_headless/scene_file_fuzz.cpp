// A headless driver scene file: any text gives a scene or a reason.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <variant>

#include "apps/mirlo_headless/scene_file.h"
#include "fuzz/support/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const auto parsed = mirlo_headless::ParseSceneFile(in);
    if (const auto* reason = std::get_if<std::string>(&parsed)) FUZZ_CHECK(!reason->empty());
    return 0;
}
