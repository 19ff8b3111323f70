// A patch index as a host (or a hostile one) serves it: any bytes are an index
// or nothing, never a crash; what reads writes back to the same text, and
// every patch it names stays in the patch folder beside the index.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/support/fuzz_check.h"
#include "platform/bundles/bundle_patch_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto index = platform::BundlePatchIndex::Parse(text);
    if (!index) return 0;
    FUZZ_CHECK(index->Serialize() == text);
    constexpr std::string_view indexUrl = "http://127.0.0.1/id/Android/1/_patches.txt";
    for (const auto& [key, record] : index->Records()) {
        FUZZ_CHECK(platform::BundlePatchIndex::IsPatchFileName(record.file));
        FUZZ_CHECK(index->Find(key.first, key.second) == &record);
        const std::string url = platform::BundlePatchUrl(indexUrl, record.file);
        FUZZ_CHECK(url.starts_with("http://127.0.0.1/id/Android/1/_patches/"));
        FUZZ_CHECK(url.find("/..") == std::string::npos && url.find('?') == std::string::npos &&
                   url.find('#') == std::string::npos);
    }
    return 0;
}
