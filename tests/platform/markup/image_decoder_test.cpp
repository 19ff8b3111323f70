/*
 * Checks that DecodeImage turns PNG and JPEG bytes into RGBA pixels of the right size and gives
 * nothing for input that is cut, of another kind or too large. The pictures are made in memory,
 * and damaged ones are whole ones cut short.
 */
#include "platform/markup/detail/image_decoder.h"

#include <gtest/gtest.h>

#include "tests/platform/markup/test_images.h"

namespace {

using platform::markup::detail::DecodeImage;

TEST(ImageDecoder, DecodesPngAndJpegToRgba) {
    const auto png = DecodeImage(markup_testing::MakePng(3, 2));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 3);
    EXPECT_EQ(png->height, 2);
    // Four bytes a pixel, so 24 here. This has to be an ASSERT, since the next check indexes into
    // the buffer.
    ASSERT_EQ(png->rgba.size(), 3u * 2 * 4);
    EXPECT_EQ(png->rgba[1], 7);  // the maker's pattern survives

    const auto jpeg = DecodeImage(markup_testing::MakeJpeg(17, 9));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->width, 17);
    EXPECT_EQ(jpeg->height, 9);
    EXPECT_EQ(jpeg->rgba.size(), 17u * 9 * 4);
    // JPEG is lossy and carries no alpha, so only the alpha byte filled in by the decoder can be
    // compared exactly.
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
    // The header claiming 100000 by 100000 pixels would need 40 GB as RGBA, so it has to be
    // refused on its size alone.
    for (const auto& c : cases) EXPECT_FALSE(DecodeImage(c.data)) << c.name;
}

}  // namespace
