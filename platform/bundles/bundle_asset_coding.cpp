/*
 * Converts asset contents between their plain form and the form they have in the archive.
 * EncodeBundleContent picks the coding and falls back to storing the bytes unchanged when
 * compression is not possible or not worthwhile. Decode reverses this and reports any mismatch
 * with the table as a Failure; for compressed contents it borrows a zstd context through Take and
 * hands it back through Give, and the mutex guards only that list of idle contexts.
 */
#include "platform/bundles/bundle_asset_coding.h"

#include <zstd.h>

#include <algorithm>

#include "platform/bundles/bundle_crc.h"

namespace platform {
namespace {

// A frame's window is irrelevant to one-shot decoding into a sized buffer, but
// a frame asking for more than the writer ever uses is damage, not content.
constexpr int kMaxWindowLog = 27;
constexpr std::uint32_t kSkippableMagic = 0x184D2A50;
constexpr std::size_t kSkippableHeaderBytes = 8;

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

struct FreeCompressor {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

}  // namespace

std::optional<BundleAssetCoding> BundleAssetCodingFromByte(std::uint8_t value) {
    switch (value) {
        case 0: return BundleAssetCoding::Stored;
        case 1: return BundleAssetCoding::Zstd;
        default: return std::nullopt;
    }
}

EncodedBundleContent EncodeBundleContent(std::span<const std::uint8_t> content, int level, std::uint64_t maxExpansion) {
    auto stored = [&] { return EncodedBundleContent{BundleAssetCoding::Stored, {content.begin(), content.end()}}; };
    if (content.empty()) return stored();
    std::unique_ptr<ZSTD_CCtx, FreeCompressor> context(ZSTD_createCCtx());
    if (!context) return stored();
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level);
    // Decode refuses a frame that does not announce its content size.
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, 1);
    // The table carries a CRC of the content; the frame's own would be a second one.
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 0);
    // zstd's worst-case size for this input, so compression cannot fail for lack of room.
    std::vector<std::uint8_t> frame(ZSTD_compressBound(content.size()));
    const std::size_t written = ZSTD_compress2(context.get(), frame.data(), frame.size(), content.data(), content.size());
    if (ZSTD_isError(written)) return stored();
    frame.resize(written);
    // For 800 bytes the required saving is 100: a frame of 700 bytes is dropped and one of 699 is
    // kept.
    if (frame.size() + content.size() / 8 >= content.size()) return stored();
    // Rounded up, because the parser multiplies the size in the file by the limit. At a limit of
    // 1024, 3000000 bytes need 2930 in the file; 2929 would allow only 2999296. maxExpansion must
    // not be zero.
    const std::uint64_t least = (content.size() + maxExpansion - 1) / maxExpansion;
    if (frame.size() < least) {
        // The skippable header itself adds 8 bytes. A gap of 30 gets 22 bytes of padding; a gap of
        // 5 gets none and ends 3 bytes over. Without the max, a gap below 8 would wrap around.
        const std::uint64_t padding = std::max<std::uint64_t>(least - frame.size(), kSkippableHeaderBytes) - kSkippableHeaderBytes;
        PutU32(frame, kSkippableMagic);
        PutU32(frame, static_cast<std::uint32_t>(padding));
        frame.resize(frame.size() + padding, 0);
    }
    return EncodedBundleContent{BundleAssetCoding::Zstd, std::move(frame)};
}

void BundleContentDecoder::FreeContext::operator()(ZSTD_DCtx_s* context) const { ZSTD_freeDCtx(context); }

BundleContentDecoder::BundleContentDecoder() = default;
BundleContentDecoder::~BundleContentDecoder() = default;

// A new context is created outside the lock, so other threads need not wait for it. The result is
// null when zstd cannot allocate one, which the caller has to check.
BundleContentDecoder::Context BundleContentDecoder::Take() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            Context context = std::move(idle_.back());
            idle_.pop_back();
            return context;
        }
    }
    Context context(ZSTD_createDCtx());
    if (context) ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, kMaxWindowLog);
    return context;
}

// Contexts stay in the list until they are taken again or the decoder is destroyed, so it grows no
// longer than the highest number of calls that held one at once.
void BundleContentDecoder::Give(Context context) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(context));
}

BundleContentDecoder::Result BundleContentDecoder::Decode(BundleAssetCoding coding, std::vector<std::uint8_t> stored,
                                                          std::uint64_t contentSize, std::optional<std::uint32_t> contentCrc) {
    std::vector<std::uint8_t> content;
    if (coding == BundleAssetCoding::Stored) {
        if (stored.size() != contentSize) return Failure{"the stored content's size is not the table's"};
        content = std::move(stored);
    } else {
        const unsigned long long announced = ZSTD_getFrameContentSize(stored.data(), stored.size());
        if (announced == ZSTD_CONTENTSIZE_ERROR) return Failure{"the compressed content is not a zstd frame"};
        if (announced == ZSTD_CONTENTSIZE_UNKNOWN) return Failure{"the compressed content does not say its size"};
        // Compared before the buffer is allocated, so a frame that disagrees with the table costs
        // no memory.
        if (announced != contentSize)
            return Failure{"the compressed content says " + std::to_string(announced) + " bytes, the table " +
                           std::to_string(contentSize)};
        Context context = Take();
        if (!context) return Failure{"out of memory for decompression"};
        content.resize(contentSize);
        // One shot into a buffer of the table's size: a frame that holds more
        // fails here rather than growing anything.
        const std::size_t made =
            ZSTD_decompressDCtx(context.get(), content.data(), content.size(), stored.data(), stored.size());
        const bool failed = ZSTD_isError(made);
        const std::string error = failed ? ZSTD_getErrorName(made) : "";
        // A context that failed mid-frame starts its next frame afresh anyway.
        Give(std::move(context));
        if (failed) return Failure{"the compressed content is damaged: " + error};
        // The announced size came from the first frame's header; this checks what decoding really
        // produced.
        if (made != contentSize)
            return Failure{"the compressed content gives " + std::to_string(made) + " bytes, the table says " +
                           std::to_string(contentSize)};
    }
    // Covers both codings. Version 1 entries have no CRC, so for them the size is the only check.
    if (contentCrc && BundleCrc::Of(content) != *contentCrc)
        return Failure{"the content's CRC is not the table's"};
    return content;
}

}  // namespace platform
