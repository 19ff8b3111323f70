/*
 * Exercises image and label components attached to engine objects: how an image compares sprites,
 * and when change listeners run. Both tests use a fixture that gives each of them a fresh engine.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock/manual_clock.h"
#include "platform/engine/engine.h"
#include "platform/ui/image.h"
#include "platform/ui/text_label.h"

namespace {

using platform::Image;
using platform::Sprite;

struct UiObjectsTest : ::testing::Test {
    // Declared before the engine, which is constructed from it, so it is also destroyed after it.
    platform::ManualClock clock;
    platform::Engine engine{clock};
};

TEST_F(UiObjectsTest, AnImageShowsASpriteByIdentityNotByName) {
    const auto enabled = Sprite::Create("footer_3_on");
    const auto twin = Sprite::Create("footer_3_on");
    auto& image = engine.CreateObject("FooterButton3").AddComponent<Image>(enabled);
    EXPECT_TRUE(image.Shows(enabled));
    EXPECT_FALSE(image.Shows(twin)) << "same name, another sprite";
    EXPECT_FALSE(image.Shows(nullptr));
    image.SetSprite(nullptr);
    EXPECT_FALSE(image.Shows(nullptr)) << "showing nothing is not showing a sprite";
    EXPECT_FALSE(image.Shows(enabled));
}

TEST_F(UiObjectsTest, ListenersHearEveryChange) {
    const auto a = Sprite::Create("a");
    auto& image = engine.CreateObject("I").AddComponent<Image>();
    auto& label = engine.CreateObject("L").AddComponent<platform::TextLabel>("start");
    std::vector<std::string> heard;
    // A cleared image has a null sprite, so the listener records a dash instead of reading a name.
    image.SetChangeListener([&](const Image& i) { heard.push_back(i.GetSprite() ? i.GetSprite()->Name() : "-"); });
    label.SetChangeListener([&](const platform::TextLabel& l) { heard.push_back("text " + l.Text()); });
    EXPECT_EQ(label.Text(), "start");
    image.SetSprite(a);
    // Setting the same sprite again still notifies, which is why "a" is expected twice.
    image.SetSprite(a);
    label.SetText("bgm_|||_x");
    image.SetSprite(nullptr);
    // The initial "start" is absent because it was set before the listener was attached.
    EXPECT_EQ(heard, (std::vector<std::string>{"a", "a", "text bgm_|||_x", "-"}));
    EXPECT_EQ(engine.FindObject("L")->GetComponent<platform::TextLabel>()->Text(), "bgm_|||_x");
}

}  // namespace
