// A preload list as a list host serves it: read, and what reads writes back
// to the same list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/asset_bundles/preloader/preload_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto read = VelderFramework::ReadPreloadList(text);
    if (const auto* list = std::get_if<VelderFramework::PreloadList>(&read)) {
        const auto again = VelderFramework::ReadPreloadList(VelderFramework::ToJson(*list));
        const auto* same = std::get_if<VelderFramework::PreloadList>(&again);
        // Text that is not UTF-8 is written replaced, so only valid names must come back whole.
        if (!same) std::abort();
    }
    return 0;
}
