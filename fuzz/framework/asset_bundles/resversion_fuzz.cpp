// A "resversion" field of a game server's answer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/asset_bundles/list/resversion.h"
#include "fuzz/support/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string value(reinterpret_cast<const char*>(data), size);
    for (const auto& [identity, version] : VelderFramework::ReadResourceVersions(value)) {
        // Every item read names a list and came whole out of one comma-separated piece.
        FUZZ_CHECK(!identity.empty());
        FUZZ_CHECK(identity.find(':') == std::string::npos && identity.find(',') == std::string::npos);
        FUZZ_CHECK(version.find(',') == std::string::npos);
        FUZZ_CHECK(value.find(identity + ":" + version) != std::string::npos);
    }
    return 0;
}
