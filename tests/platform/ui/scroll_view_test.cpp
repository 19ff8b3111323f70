/*
 * Checks the object tree that CreateScrollView builds and how ScrollTo limits its offset to the
 * content that overflows the view.
 */
#include "platform/ui/scroll_view.h"

#include <gtest/gtest.h>

#include "platform/clock/manual_clock.h"
#include "platform/engine/engine.h"
#include "platform/ui/layout_rect.h"

namespace {

TEST(ScrollView, TheDefaultViewHoldsAContentObjectAndScrollsItWithinItsHeight) {
    platform::ManualClock clock;
    platform::Engine engine{clock};
    platform::SceneObject& view = platform::CreateScrollView(engine, "Info", {320, 480});
    auto& scroll = *view.GetComponent<platform::ScrollView>();
    platform::SceneObject* content = scroll.Content();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->Name(), "Content");
    EXPECT_EQ(content->Parent()->Name(), "Viewport");
    EXPECT_EQ(view.GetComponent<platform::LayoutRect>()->Size(), (platform::Vector2{320, 480}));

    // Content must be taller than the 480 view before there is any range to scroll; this gives
    // 520.
    content->GetComponent<platform::LayoutRect>()->SetSize({320, 1000});
    scroll.ScrollTo(200);
    // Scrolling moves the content rather than the view, by the negated offset on y.
    EXPECT_EQ(content->LocalPosition(), (platform::Vector2{0, -200}));
    scroll.ScrollTo(5000);
    EXPECT_FLOAT_EQ(scroll.ScrollOffset(), 520);  // 1000 - 480
    scroll.ScrollTo(-3);
    EXPECT_FLOAT_EQ(scroll.ScrollOffset(), 0);
}

}  // namespace
