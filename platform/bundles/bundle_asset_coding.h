#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

struct ZSTD_DCtx_s;

#include "platform/platform_export.h"

namespace platform {

// How an asset's content lies in an archive (format version 2; version 1
// stores every content as it is). The values are the archive's coding bytes.
enum class BundleAssetCoding : std::uint8_t { Stored = 0, Zstd = 1 };

VELDER_PLATFORM_EXPORT std::optional<BundleAssetCoding> BundleAssetCodingFromByte(std::uint8_t value);

// An asset's content as the writer lays it in the file.
struct VELDER_PLATFORM_EXPORT EncodedBundleContent {
    BundleAssetCoding coding = BundleAssetCoding::Stored;
    std::vector<std::uint8_t> bytes;
};

// Compresses `content` as one zstd frame at `level` (1..19), or keeps it as it
// is when compression would save less than 1/8 of it: decoding costs every
// load about a nanosecond a byte, which a small saving on one download does
// not pay back (pictures and sounds that are compressed already, PCM audio). A frame that would
// expand more than `maxExpansion` times is padded with a skippable frame, so
// that what the writer makes always passes the reader's expansion bound.
VELDER_PLATFORM_EXPORT EncodedBundleContent EncodeBundleContent(std::span<const std::uint8_t> content, int level, std::uint64_t maxExpansion);

// Turns stored bytes back into an asset's content, checking them against what
// the table says: the decoded size exactly, and the CRC-32 of the decoded
// bytes when the table has one. Never produces more than `contentSize` bytes,
// whatever the frame claims. Safe to call from several threads at once: the
// zstd contexts are kept for reuse, one per concurrent call.
class VELDER_PLATFORM_EXPORT BundleContentDecoder {
public:
    struct Failure {
        std::string reason;
    };
    using Result = std::variant<std::vector<std::uint8_t>, Failure>;

    BundleContentDecoder();
    ~BundleContentDecoder();
    BundleContentDecoder(const BundleContentDecoder&) = delete;
    BundleContentDecoder& operator=(const BundleContentDecoder&) = delete;

    // `stored` is taken over: a stored content becomes the result without a copy.
    Result Decode(BundleAssetCoding coding, std::vector<std::uint8_t> stored, std::uint64_t contentSize,
                  std::optional<std::uint32_t> contentCrc);

private:
    struct FreeContext {
        void operator()(ZSTD_DCtx_s* context) const;
    };
    using Context = std::unique_ptr<ZSTD_DCtx_s, FreeContext>;
    Context Take();
    void Give(Context context);

    std::mutex mutex_;
    std::vector<Context> idle_;
};

}  // namespace platform
