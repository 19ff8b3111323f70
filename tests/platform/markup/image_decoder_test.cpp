/*
 * Checks that DecodeImage turns whole PNG and JPEG data into RGBA pixels and answers with an empty
 * result for anything else. Each call passes the bytes and a pixel budget, so a picture can be
 * refused for its format, its sides, its pixel count or the memory it needs. The pictures are made
 * in memory by the test helpers, some then cut short, and headers without data stand in for
 * pictures too large to build.
 */
#include "platform/markup/detail/image_decoder.h"

#include <gtest/gtest.h>

#include "tests/platform/markup/test_images.h"

namespace {

using platform::markup::detail::DecodeImage;
using platform::markup::detail::kMaxImageSide;

// A budget that only the sides limit.
constexpr std::uint64_t kAnyPixels = std::uint64_t{kMaxImageSide} * kMaxImageSide;

TEST(ImageDecoder, DecodesPngAndJpegToRgba) {
    const auto png = DecodeImage(markup_testing::MakePng(3, 2), kAnyPixels);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 3);
    EXPECT_EQ(png->height, 2);
    // Four bytes a pixel: 3 x 2 x 4 = 24. It is fatal because the next check indexes into the
    // buffer.
    ASSERT_EQ(png->rgba.size(), 3u * 2 * 4);
    EXPECT_EQ(png->rgba[1], 7);  // the maker's pattern survives

    const auto jpeg = DecodeImage(markup_testing::MakeJpeg(17, 9), kAnyPixels);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->width, 17);
    EXPECT_EQ(jpeg->height, 9);
    EXPECT_EQ(jpeg->rgba.size(), 17u * 9 * 4);
    // Index 3 is the first pixel's alpha. JPEG carries none, so the decoder has to fill it in.
    EXPECT_EQ(jpeg->rgba[3], 0xff);  // opaque
}

TEST(ImageDecoder, RefusesWhatIsNotAWholeSmallPicture) {
    auto truncatedPng = markup_testing::MakePng(8, 8);
    truncatedPng.resize(truncatedPng.size() / 2);
    auto damagedJpeg = markup_testing::MakeJpeg(8, 8);
    damagedJpeg.resize(20);
    const struct {
        const char* name;
        std::vector<std::uint8_t> data;
    } cases[] = {
        {"empty", {}},
        {"text", {'<', 'h', 't', 'm', 'l', '>'}},
        {"a GIF", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}},
        {"truncated PNG", truncatedPng},
        {"JPEG cut inside its header", damagedJpeg},
        {"PNG claiming a huge picture", markup_testing::PngHeaderOnly(100000, 100000)},
        {"PNG one pixel too wide", markup_testing::PngHeaderOnly(platform::markup::detail::kMaxImageSide + 1, 1)},
        {"PNG header without data", markup_testing::PngHeaderOnly(4, 4)},
    };
    // The budget is the widest the sides allow, so these refusals come from the data itself and
    // not from the pixels left.
    for (const auto& c : cases) EXPECT_FALSE(DecodeImage(c.data, kAnyPixels)) << c.name;
}

TEST(ImageDecoder, APictureIsDecodedOnlyWithinThePixelsLeftToIt) {
    const auto png = markup_testing::MakePng(40, 25);      // 1000 pixels
    const auto jpeg = markup_testing::MakeJpeg(40, 25);
    const auto claim = markup_testing::PngHeaderOnly(4096, 4096);
    // Holds references to the pictures above, which must outlive the table.
    const struct {
        const char* name;
        const std::vector<std::uint8_t>& data;
        std::uint64_t maxPixels;
        bool decoded;
    } cases[] = {
        {"PNG with exactly its pixels left", png, 1000, true},
        {"PNG one pixel short", png, 999, false},
        {"JPEG with exactly its pixels left", jpeg, 1000, true},
        {"JPEG one pixel short", jpeg, 999, false},
        {"nothing left", png, 0, false},
        {"a header claiming the largest side, past what is left", claim, 1000, false},
    };
    // The budget is inclusive: 40 x 25 = 1000 pixels pass with 1000 left and fail with 999.
    for (const auto& c : cases) EXPECT_EQ(DecodeImage(c.data, c.maxPixels).has_value(), c.decoded) << c.name;
}

TEST(ImageDecoder, AJpegNeedingMoreWorkingMemoryThanItsLimitIsRefused) {
    // 1024x1024 progressive: 6 MiB of coefficients; 4096x2048: 48 MiB, past the limit.
    const auto small = DecodeImage(markup_testing::MakeJpeg(1024, 1024, true), kAnyPixels);
    // The coefficients take 6 bytes a pixel: 1024 x 1024 x 6 is 6 MiB, 4096 x 2048 x 6 is 48 MiB.
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 1024);
    EXPECT_FALSE(DecodeImage(markup_testing::MakeJpeg(4096, 2048, true), kAnyPixels));
    // The same picture, not progressive, needs only a few rows at a time.
    EXPECT_TRUE(DecodeImage(markup_testing::MakeJpeg(4096, 2048), kAnyPixels));
}

}  // namespace
