// A bundle archive as it comes from a server or a damaged disk, and a list's
// version hash text: any bytes are an archive or a reason, never a crash, and
// what opens writes back to an archive that opens the same.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

#include "fuzz/support/fuzz_check.h"
#include "platform/bundles/bundle_archive_index.h"
#include "platform/bundles/bundle_archive_writer.h"
#include "platform/bundles/version_hash.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);

    const auto hash = platform::VersionHash::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (hash) FUZZ_CHECK(hash->ToString() == std::string_view(reinterpret_cast<const char*>(data), size));

    const auto parsed = platform::BundleArchiveIndex::ParseWhole(bytes);
    if (const auto* failure = std::get_if<platform::BundleArchiveIndex::Failure>(&parsed)) {
        FUZZ_CHECK(!failure->reason.empty());
        return 0;
    }
    const auto& index = std::get<platform::BundleArchiveIndex>(parsed);
    platform::BundleArchiveWriter writer;
    for (const auto& entry : index.Entries()) {
        FUZZ_CHECK(entry.offset <= size && entry.size <= size - entry.offset);
        FUZZ_CHECK(index.Find(entry.name) == &entry);
        const auto content = bytes.subspan(entry.offset, entry.size);
        FUZZ_CHECK(writer.Add(entry.type, entry.name, {content.begin(), content.end()}));
    }
    const auto rebuilt = writer.Build();
    const auto again = platform::BundleArchiveIndex::ParseWhole(rebuilt);
    FUZZ_CHECK(std::holds_alternative<platform::BundleArchiveIndex>(again));
    FUZZ_CHECK(std::get<platform::BundleArchiveIndex>(again).Entries().size() == index.Entries().size());
    return 0;
}
