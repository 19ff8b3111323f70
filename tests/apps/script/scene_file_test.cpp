// The scene file: volumes an audio source can take, and errors that name the line.
#include <gtest/gtest.h>

#include "apps/script/scene_file.h"

namespace {

using mirlo_script::ShellScene;
using mirlo_script::ParseSceneText;

TEST(SceneFile, AudioVolumesAreNumbersFromZeroToOne) {
    // NaN compares false with both bounds, so a test for "below 0 or above 1" alone would let it
    // through. It is listed beside the infinities for that reason.
    for (const char* volume : {"nan", "inf", "-inf", "-1", "1.5", "-0.001", "x"}) {
        const auto parsed = ParseSceneText(std::string("# sound\naudio = Title bgm_title ") + volume + "\n");
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << volume;
        EXPECT_EQ(std::get<std::string>(parsed), "line 2: audio volume is a number from 0 to 1") << volume;
    }
    const auto parsed = ParseSceneText("audio = Title bgm_title 0\naudio = Battle bgm_battle 1\naudio = Tap se_tap 0.25\n");
    ASSERT_TRUE(std::holds_alternative<ShellScene>(parsed));
    const auto& audios = std::get<ShellScene>(parsed).values.audios;
    ASSERT_EQ(audios.size(), 3u);
    // 0, 1 and 0.25 are exact in binary, so plain equality holds.
    EXPECT_EQ(audios[0].volume, 0.0f);
    EXPECT_EQ(audios[1].volume, 1.0f);
    EXPECT_EQ(audios[2].volume, 0.25f);
}

}  // namespace
