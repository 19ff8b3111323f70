#include "platform/bundles/bundle_crc.h"

#include <libdeflate.h>

#include <algorithm>
#include <vector>

#include "platform/bundles/detail/file_handle.h"

namespace platform {

void BundleCrc::Add(std::span<const std::uint8_t> bytes) {
    // The same CRC-32 as zlib's, computed with carry-less multiplication
    // where the processor has it: the download thread adds every byte of a
    // bundle here while it streams in, so its speed bounds a download's.
    value_ = libdeflate_crc32(value_, bytes.data(), bytes.size());
}

std::uint32_t BundleCrc::Of(std::span<const std::uint8_t> bytes) {
    BundleCrc crc;
    crc.Add(bytes);
    return crc.Value();
}

std::optional<std::uint32_t> BundleCrc::OfFile(const std::filesystem::path& file, std::optional<std::uint64_t> length) {
    detail::FileHandle handle = detail::FileHandle::OpenRead(file);
    if (!handle) return std::nullopt;
    const auto size = handle.Size();
    if (!size) return std::nullopt;
    const std::uint64_t wanted = length.value_or(*size);
    if (wanted > *size) return std::nullopt;
    BundleCrc crc;
    std::vector<std::uint8_t> buffer(1 << 20);
    std::uint64_t done = 0;
    while (done < wanted) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), wanted - done));
        if (!handle.ReadAt(done, std::span(buffer.data(), piece))) return std::nullopt;
        crc.Add(std::span(buffer.data(), piece));
        done += piece;
    }
    return crc.Value();
}

}  // namespace platform
