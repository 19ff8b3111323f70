// A list text as a list host (or a stored file) gives it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "framework/asset_bundles/list/asset_bundle_list.h"
#include "fuzz/support/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto read = VelderFramework::ReadAssetBundleList(text);
    if (const auto* list = std::get_if<VelderFramework::AssetBundleList>(&read)) {
        // What is read is stored as its JSON form and read back at the next start: the same list.
        const auto again = VelderFramework::ReadAssetBundleList(VelderFramework::ToJson(*list));
        FUZZ_CHECK(std::holds_alternative<VelderFramework::AssetBundleList>(again));
        FUZZ_CHECK(std::get<VelderFramework::AssetBundleList>(again) == *list);
        if (VelderFramework::IsPlainListIdentity(list->identity))
            FUZZ_CHECK(list->identity.find('/') == std::string::npos && list->identity != "..");
    } else {
        FUZZ_CHECK(!std::get<VelderFramework::ListReadFailure>(read).reason.empty());
    }
    return 0;
}
