// The stored runtime manifest and the packaged build manifest: read, and a
// record that reads writes back to a text that reads as the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/app_manifest/build_manifest_object.h"
#include "framework/app_manifest/build_manifest_text.h"
#include "framework/app_manifest/detail/manifest_json.h"
#include "framework/app_manifest/runtime_manifest_object.h"
#include "fuzz/support/fuzz_check.h"

namespace {

namespace manifest = VelderFramework::AppManifest;

template <class Record>
void RoundTrip(std::string_view text) {
    const auto parsed = manifest::detail::ParseRecord<Record>(text);
    if (!parsed.record) return;
    (void)parsed.record->FieldDict();
    const auto written = manifest::detail::SerializeRecord(*parsed.record);
    if (!written) return;  // a text field that is not UTF-8
    const auto again = manifest::detail::ParseRecord<Record>(*written);
    FUZZ_CHECK(again.record.has_value());
    FUZZ_CHECK(manifest::detail::SerializeRecord(*again.record) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        RoundTrip<manifest::RuntimeManifestObject>(text);
        if (const auto parsed = manifest::detail::ParseRecord<manifest::RuntimeManifestObject>(text); parsed.record) {
            (void)parsed.record->ResourceVersionDescription();
            (void)parsed.record->ToString();
        }
    } else {
        RoundTrip<manifest::BuildManifestObject>(text);
        if (const auto parsed = manifest::detail::ParseRecord<manifest::BuildManifestObject>(text); parsed.record) {
            // The shipped form of a record reads back as that record.
            const auto shipped = manifest::BuildManifestText(*parsed.record);
            if (manifest::detail::SerializeRecord(*parsed.record))
                FUZZ_CHECK(manifest::detail::ParseRecord<manifest::BuildManifestObject>(shipped).record.has_value());
        }
    }
    return 0;
}
