#include "platform/markup/markup_layout.h"

#include <gtest/gtest.h>

namespace {

using namespace platform::markup;

TEST(MarkupLayout, LinesFollowTheWidthAndWideCharacters) {
    const struct {
        const char* text;
        float width;
        int lines;
    } cases[] = {
        {"", 100, 1},
        {"abcd", 32, 1},           // 4 half-widths of 8 px fit exactly
        {"abcde", 32, 2},
        {"a\nb", 100, 2},
        {"\xE6\x97\xA5\xE6\x9C\xAC", 32, 1},                  // two wide characters: 4 half-widths
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 32, 2},      // three do not fit
        {"abc", 1, 3},             // narrower than a character: one per line
    };
    for (const auto& c : cases) EXPECT_EQ(LineCount(c.text, c.width, 16), c.lines) << c.text;
}

TEST(MarkupLayout, BlocksStackTopToBottomAndPicturesScaleDown) {
    MarkupBlock heading;
    heading.kind = BlockKind::Heading;
    heading.headingLevel = 1;
    heading.text = "Title";
    MarkupBlock item;
    item.kind = BlockKind::ListItem;
    item.marker = "•";
    item.indent = 1;
    item.text = "x";
    MarkupBlock picture;
    picture.kind = BlockKind::Image;
    MarkupBlock missing;
    missing.kind = BlockKind::Image;
    const LayoutMetrics m;
    const std::vector<LayoutItem> items = {
        {&heading, {}}, {&item, {}}, {&picture, platform::Vector2{800, 400}}, {&missing, {}}};
    const auto placed = LayOut(items, 416, m);
    ASSERT_EQ(placed.size(), 4u);
    EXPECT_EQ(placed[0].position, (platform::Vector2{8, 8}));
    EXPECT_FLOAT_EQ(placed[0].size.y, 32 * 1.25f);  // a first-level heading is twice the body size
    EXPECT_FLOAT_EQ(placed[1].position.x, 8 + 24);  // indented by its list depth
    EXPECT_FLOAT_EQ(placed[1].position.y, placed[0].position.y + placed[0].size.y + m.blockSpacing);
    EXPECT_EQ(placed[2].size, (platform::Vector2{400, 200}));  // fits 416 - 2 margins, aspect kept
    EXPECT_FLOAT_EQ(placed[3].size.y, m.placeholderHeight);
    EXPECT_FLOAT_EQ(ContentHeight(placed, m), placed[3].position.y + placed[3].size.y + m.margin);
}

}  // namespace
