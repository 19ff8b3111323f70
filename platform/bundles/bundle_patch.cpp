#include "platform/bundles/bundle_patch.h"

#include <zstd.h>

#include <bit>
#include <fstream>
#include <memory>

#include "platform/bundles/bundle_crc.h"
#include "platform/storage/atomic_file.h"

namespace platform {

namespace {

struct CCtxFree {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct DCtxFree {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// zstd's smallest window (its constant is not in the stable interface).
constexpr int kSmallestWindowLog = 10;

// The window that holds the old archive and the new one behind it.
std::optional<int> WindowLogFor(std::uint64_t oldSize, std::uint64_t newSize) {
    const std::uint64_t span = oldSize + newSize;
    if (span > (std::uint64_t{1} << kMaxBundlePatchWindowLog)) return std::nullopt;
    const int log = std::max<int>(kSmallestWindowLog, std::bit_width(std::max<std::uint64_t>(span, 1) - 1));
    return std::min(log, kMaxBundlePatchWindowLog);
}

BundlePatchResult Failed(const std::filesystem::path& output, std::string why) {
    std::error_code ignored;
    std::filesystem::remove(output, ignored);
    BundlePatchResult result;
    result.failure = std::move(why);
    return result;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> MakeBundlePatch(std::span<const std::uint8_t> oldArchive,
                                                         std::span<const std::uint8_t> newArchive, int level) {
    const auto windowLog = WindowLogFor(oldArchive.size(), newArchive.size());
    if (!windowLog) return std::nullopt;
    const std::unique_ptr<ZSTD_CCtx, CCtxFree> context(ZSTD_createCCtx());
    if (!context) return std::nullopt;
    auto* cctx = context.get();
    const auto ok = [](std::size_t code) { return !ZSTD_isError(code); };
    if (!ok(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level)) ||
        !ok(ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, *windowLog)) ||
        !ok(ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1)) ||
        // The level's own tables are sized for a window of the new archive
        // alone; over the old one too they lose the changed part's nearby
        // matches (a patch then costs about twice what the change alone
        // compresses to). Capped: the tool's memory, not the device's.
        !ok(ZSTD_CCtx_setParameter(cctx, ZSTD_c_chainLog, std::min(*windowLog + 1, 26))) ||
        !ok(ZSTD_CCtx_setParameter(cctx, ZSTD_c_hashLog, std::min(*windowLog, 25))) ||
        !ok(ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1)) ||
        !ok(ZSTD_CCtx_setPledgedSrcSize(cctx, newArchive.size())) ||
        !ok(ZSTD_CCtx_refPrefix(cctx, oldArchive.data(), oldArchive.size())))
        return std::nullopt;
    std::vector<std::uint8_t> patch(ZSTD_compressBound(newArchive.size()));
    const std::size_t written =
        ZSTD_compress2(cctx, patch.data(), patch.size(), newArchive.data(), newArchive.size());
    if (ZSTD_isError(written)) return std::nullopt;
    patch.resize(written);
    return patch;
}

BundlePatchResult ApplyBundlePatch(const std::filesystem::path& oldArchive, const std::filesystem::path& patch,
                                   const std::filesystem::path& output, std::uint64_t maxOutput) {
    std::error_code ec;
    const auto oldSize = std::filesystem::file_size(oldArchive, ec);
    if (ec) return Failed(output, "cannot read the held archive: " + ec.message());
    // The reference has to fit the window with the result behind it; a
    // patch that asks for more than that window is refused before the
    // decoder allocates it.
    const auto windowLog = WindowLogFor(oldSize, maxOutput);
    if (!windowLog) return Failed(output, "the held archive is too large to patch");
    const auto reference = ReadWholeFile(oldArchive);
    if (!reference || reference->size() != oldSize) return Failed(output, "cannot read the held archive");

    std::ifstream in(patch, std::ios::binary);
    if (!in) return Failed(output, "cannot read the patch");
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    if (!out) return Failed(output, "cannot write the patched archive");

    const std::unique_ptr<ZSTD_DCtx, DCtxFree> context(ZSTD_createDCtx());
    if (!context) return Failed(output, "out of memory");
    auto* dctx = context.get();
    if (ZSTD_isError(ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, *windowLog)) ||
        ZSTD_isError(ZSTD_DCtx_refPrefix(dctx, reference->data(), reference->size())))
        return Failed(output, "cannot set up the patch");

    std::vector<char> inBuffer(ZSTD_DStreamInSize());
    std::vector<char> outBuffer(ZSTD_DStreamOutSize());
    BundleCrc crc;
    std::uint64_t total = 0;
    std::string failure;
    // One step of the decoder; false (with `failure`) when the patch is refused.
    std::size_t pending = 1;  // what the frame still needs; 0 once it is whole
    const auto step = [&](ZSTD_inBuffer& input, std::size_t& produced) {
        ZSTD_outBuffer piece{outBuffer.data(), outBuffer.size(), 0};
        pending = ZSTD_decompressStream(dctx, &piece, &input);
        produced = piece.pos;
        if (ZSTD_isError(pending)) {
            failure = std::string("the patch does not apply: ") + ZSTD_getErrorName(pending);
            return false;
        }
        if (piece.pos > maxOutput - std::min(total, maxOutput)) {
            failure = "the patch makes an archive larger than " + std::to_string(maxOutput) + " bytes";
            return false;
        }
        total += piece.pos;
        crc.Add(std::span(reinterpret_cast<const std::uint8_t*>(outBuffer.data()), piece.pos));
        if (!out.write(outBuffer.data(), static_cast<std::streamsize>(piece.pos))) {
            failure = "cannot write the patched archive";
            return false;
        }
        return true;
    };
    while (true) {
        in.read(inBuffer.data(), static_cast<std::streamsize>(inBuffer.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        ZSTD_inBuffer input{inBuffer.data(), got, 0};
        std::size_t produced = 0;
        while (input.pos < input.size) {
            // One frame and nothing after it.
            if (pending == 0) return Failed(output, "the patch has bytes after its frame");
            if (!step(input, produced)) return Failed(output, failure);
        }
        // What a full output buffer left in the decoder.
        while (pending != 0 && produced == outBuffer.size()) {
            ZSTD_inBuffer none{nullptr, 0, 0};
            if (!step(none, produced)) return Failed(output, failure);
        }
    }
    if (in.bad()) return Failed(output, "cannot read the patch");
    if (pending != 0) return Failed(output, "the patch is cut short");
    out.flush();
    if (!out) return Failed(output, "cannot write the patched archive");
    out.close();
    BundlePatchResult result;
    result.applied = true;
    result.crc = crc.Value();
    result.size = total;
    return result;
}

}  // namespace platform
