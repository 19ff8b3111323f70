// Page-driven sound on the main screen: music changes counted in frames,
// the effect, and playing or stopping the current music.
#include <cmath>

#include <gtest/gtest.h>

#include "shell/bridge/page_message.h"
#include "tests/shell/fixture/shell_fixture.h"

namespace {

using platform::AudioCall;
using shell_testing::ShellFixture;
using Kind = AudioCall::Kind;

struct PageSoundTest : ShellFixture {
    PageSoundTest() {
        // The audio list has to be set before OpenMain, which opens the screen with it. Each entry
        // gives object name, clip and volume. Two objects share the clip se_tap, so tests can tell
        // which one a lookup picks, and one has no clip at all.
        values.audios = {{"Title", "bgm_title", 1.0f},
                         {"Battle", "bgm_battle", 1.0f},
                         {"Boss", "bgm_boss", 1.0f},
                         {"Tap", "se_tap", 0.5f},
                         {"TapCopy", "se_tap", 1.0f},
                         {"Silent", std::nullopt, 1.0f}};
        values.audioSeNameCur = "se_tap";
        OpenMain();
    }

    // Filters the recorded calls by object, and by kind when one is given, keeping their order.
    std::vector<AudioCall> Calls(const std::string& object, std::optional<Kind> kind = std::nullopt) const {
        std::vector<AudioCall> out;
        for (const auto& call : audio.Calls())
            if (call.source == object && (!kind || call.kind == *kind)) out.push_back(call);
        return out;
    }
    // Both pointers are dereferenced unchecked, so the name must belong to an object that has an
    // audio source.
    platform::AudioSource& Source(const std::string& object) const {
        return *engine.FindObject(object)->GetComponent<platform::AudioSource>();
    }
};

TEST_F(PageSoundTest, FirstMusicStartsAtOnceAtFullVolume) {
    // A volume other than 1 makes the reset to full volume visible. The log is cleared afterwards
    // so that this call is not counted.
    Source("Title").SetVolume(0.2f);
    audio.Clear();
    Page().PostFromPage("bgm_|||_bgm_title");
    Frame();  // delivers the message; the fade task's first step runs inside it
    const std::vector<AudioCall> expected{{Kind::SetVolume, "Title", "bgm_title", 1.0f},
                                          {Kind::Play, "Title", "bgm_title", 0.0f}};
    EXPECT_EQ(audio.Calls(), expected);
    EXPECT_EQ(Screen().AudioNameCur, "bgm_title");
    EXPECT_TRUE(log.Contains("GetAudioSource _audiosItem.clip.name:bgm_title"));
    EXPECT_TRUE(log.Contains("bgm_title"));
}

TEST_F(PageSoundTest, TheCurrentMusicAgainDoesNothingAndLogsNothing) {
    Send("bgm_|||_bgm_title");
    audio.Clear();
    log.Clear();
    Send("bgm_|||_bgm_title");
    Frames(3);
    EXPECT_TRUE(audio.Calls().empty());
    const auto lines = log.Texts(platform::LogLevel::Info);
    // The exact list also proves that no audio lookup ran, since a lookup would have added a
    // "GetAudioSource" line.
    const std::vector<std::string> expected{"Call from Web view : bgm_|||_bgm_title", "arr : bgm,bgm_title"};
    EXPECT_EQ(lines, expected);
}

TEST_F(PageSoundTest, AChangeLowersTheOldMusicHundredTimesThenSwitchesInTheNextStep) {
    Send("bgm_|||_bgm_title");
    audio.Clear();
    Send("bgm_|||_bgm_battle");  // first step: first lowering
    // Send already ran one step, so 99 more frames make 100 lowerings and stop just before the
    // switch.
    Frames(99);                  // lowerings 2 to 100
    auto lowerings = Calls("Title", Kind::SetVolume);
    ASSERT_EQ(lowerings.size(), 100u);
    // Repeats the fade's arithmetic in float, which allows an exact comparison. Each step removes
    // a hundredth of the present volume, not of the first one: 1.0, 0.99, 0.9801 and so on, so the
    // volume approaches zero without reaching it.
    float v = 1.0f;
    for (const auto& call : lowerings) {
        v = v + v / -100.0f;
        EXPECT_EQ(call.volume, v);
    }
    // Rounding adds up over 100 float steps, so the closed form 0.99^100, about 0.366, is compared
    // with a tolerance.
    EXPECT_NEAR(Source("Title").Volume(), std::pow(0.99, 100), 1e-4);
    EXPECT_NEAR(Source("Title").Volume(), 0.366, 1e-3);
    EXPECT_TRUE(Calls("Title", Kind::Stop).empty());
    EXPECT_TRUE(Calls("Battle").empty());

    Frame();  // the 101st step
    const std::vector<AudioCall> switched{{Kind::Stop, "Title", "bgm_title", 0.0f},
                                          {Kind::SetVolume, "Battle", "bgm_battle", 1.0f},
                                          {Kind::Play, "Battle", "bgm_battle", 0.0f}};
    const auto& all = audio.Calls();
    // The log still holds the 100 lowerings, so only its last three calls are compared; their
    // order shows that the old music stops before the new one starts.
    EXPECT_EQ(std::vector<AudioCall>(all.end() - 3, all.end()), switched);
    audio.Clear();
    Frames(5);
    EXPECT_TRUE(audio.Calls().empty()) << "the task has ended";
}

TEST_F(PageSoundTest, QuickChangesAToBToCEndWithCPlaying) {
    Send("bgm_|||_bgm_title");
    Send("bgm_|||_bgm_battle");
    Send("bgm_|||_bgm_boss");  // fades out from the new current name, battle
    EXPECT_EQ(Screen().AudioNameCur, "bgm_boss");
    // Two fades overlap here, the second one frame behind the first. The first starts battle in
    // its 101st step, and one frame later the second stops battle and starts boss. 120 frames
    // cover both.
    Frames(120);
    EXPECT_EQ(Calls("Title", Kind::Stop).size(), 1u);
    EXPECT_EQ(Calls("Battle", Kind::Play).size(), 1u);
    EXPECT_EQ(Calls("Battle", Kind::Stop).size(), 1u);
    EXPECT_EQ(Calls("Boss", Kind::Play).size(), 1u);
    EXPECT_TRUE(Source("Boss").IsPlaying());
    EXPECT_FALSE(Source("Battle").IsPlaying());
    EXPECT_FALSE(Source("Title").IsPlaying());
}

TEST_F(PageSoundTest, AFadedOutSourceChosenAgainPlaysAtFullVolume) {
    Send("bgm_|||_bgm_title");
    Send("bgm_|||_bgm_battle");
    // Send's own step and these 100 frames make the 101 steps of a full change, so title has
    // stopped and battle plays before title is chosen again.
    Frames(100);
    Send("bgm_|||_bgm_title");
    Frames(100);
    // The fade left title at about 0.366, so this value shows that starting a source sets its
    // volume afresh.
    EXPECT_EQ(Source("Title").Volume(), 1.0f);
    EXPECT_TRUE(Source("Title").IsPlaying());
}

TEST_F(PageSoundTest, UnknownNewMusicStillFadesOutTheOld) {
    Send("bgm_|||_bgm_title");
    Send("bgm_|||_no_such_clip");
    Frames(100);
    // The current name is taken over even though no source has that clip, which is why the next
    // change finds nothing to fade out.
    EXPECT_EQ(Screen().AudioNameCur, "no_such_clip");
    EXPECT_FALSE(Source("Title").IsPlaying());
    EXPECT_EQ(Calls("Title", Kind::Stop).size(), 1u);
    audio.Clear();
    Send("bgm_|||_bgm_battle");  // nothing to fade out: starts at once
    const std::vector<AudioCall> expected{{Kind::SetVolume, "Battle", "bgm_battle", 1.0f},
                                          {Kind::Play, "Battle", "bgm_battle", 0.0f}};
    EXPECT_EQ(audio.Calls(), expected);
}

TEST_F(PageSoundTest, SetSoundActsOnlyOnTheMusicChannel) {
    Send("bgm_|||_bgm_title");
    // On the music channel 2 stops, 1 plays and 3 does nothing. Another channel, or the same name
    // in lower case, has no effect on audio. The cases run in order on one screen with title as
    // the current music.
    const struct {
        std::string message;
        std::optional<Kind> call;
    } cases[] = {
        {"set_sound_|||_NA_BGM_|||_2", Kind::Stop}, {"set_sound_|||_NA_BGM_|||_1", Kind::Play},
        {"set_sound_|||_NA_BGM_|||_3", std::nullopt}, {"set_sound_|||_NA_SE_|||_2", std::nullopt},
        {"set_sound_|||_na_bgm_|||_2", std::nullopt},
    };
    for (const auto& c : cases) {
        audio.Clear();
        log.Clear();
        Send(c.message);
        // Split yields the command, the channel and the value, so fields[1] is the channel name,
        // which is expected as a log line of its own even when nothing is played or stopped.
        const auto fields = mirlo::PageMessage::Split(c.message);
        EXPECT_TRUE(log.Contains(fields[1])) << c.message;
        if (c.call) {
            // An assertion that ends the test is needed here, because the next lines index the
            // first call.
            ASSERT_EQ(audio.Calls().size(), 1u) << c.message;
            EXPECT_EQ(audio.Calls()[0].kind, *c.call);
            EXPECT_EQ(audio.Calls()[0].source, "Title");
        } else {
            EXPECT_TRUE(audio.Calls().empty()) << c.message;
        }
    }
}

TEST_F(PageSoundTest, SetSoundStopKeepsTheCurrentNameForTheNextChange) {
    Send("bgm_|||_bgm_title");
    Send("set_sound_|||_NA_BGM_|||_2");
    EXPECT_EQ(Screen().AudioNameCur, "bgm_title");
    audio.Clear();
    Send("bgm_|||_bgm_battle");
    // Send runs the first step of the fade, hence exactly one lowering.
    EXPECT_EQ(Calls("Title", Kind::SetVolume).size(), 1u) << "the stopped source is faded out";
}

TEST_F(PageSoundTest, SetSoundWithoutMusicOnlyLogs) {
    Send("set_sound_|||_NA_BGM_|||_1");
    EXPECT_TRUE(audio.Calls().empty());
    EXPECT_TRUE(log.Contains("NA_BGM"));
}

TEST_F(PageSoundTest, SePlaysTheSameEarliestEffectWhateverItsField) {
    // Four forms of the message, with no field, an empty one, an unrelated one and two, must each
    // play the effect once.
    for (const char* message : {"se", "se_|||_", "se_|||_other", "se_|||_x_|||_y"}) Send(message);
    const auto plays = Calls("Tap", Kind::Play);
    EXPECT_EQ(plays.size(), 4u);
    EXPECT_TRUE(Calls("TapCopy").empty()) << "the first source with the clip is used";
    EXPECT_TRUE(Calls("Tap", Kind::SetVolume).empty()) << "the effect's volume is never changed";
    EXPECT_EQ(Source("Tap").Volume(), 0.5f);
}

TEST_F(PageSoundTest, SeWithoutAnEffectNameDoesNothing) {
    Screen().AudioSeNameCur.reset();
    Send("se");
    EXPECT_TRUE(audio.Calls().empty());
}

TEST_F(PageSoundTest, AudioLookupSkipsSourcesWithoutClipsAndIsCaseSensitive) {
    EXPECT_EQ(Screen().GetAudioSource("bgm_title"), &Source("Title"));
    EXPECT_EQ(Screen().GetAudioSource("BGM_TITLE"), nullptr);
    EXPECT_EQ(Screen().GetAudioSource(""), nullptr);
    // A null entry at the front checks that the lookup passes over missing sources and still
    // returns the earlier of the two sources with this clip.
    Screen()._audios.insert(Screen()._audios.begin(), nullptr);
    EXPECT_EQ(Screen().GetAudioSource("se_tap"), &Source("Tap"));
}

}  // namespace
