/*
 * Drives audio sources that play nothing and write their commands to a shared recorder. Each
 * source is a component on an engine object, and the object's name identifies it in the recorded
 * calls. The recorder keeps one list in call order and passes each call to a listener, while
 * playing state and volume stay with the source. The tests compare the list with expected calls
 * and check how volume is kept.
 */
#include "platform/audio/recording_audio_source.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock/manual_clock.h"
#include "platform/engine/engine.h"

namespace {

using platform::AudioCall;
using platform::AudioClip;
using platform::RecordingAudioSource;

// The clock comes before the engine because members are initialised in declaration order and the
// engine is built from it.
struct RecordingAudioTest : ::testing::Test {
    platform::ManualClock clock;
    platform::Engine engine{clock};
    platform::AudioRecorder recorder;

    // Puts a new source on a new object of the given name; that name is what later appears as the
    // source of its calls.
    RecordingAudioSource& source(const std::string& object, std::optional<AudioClip> clip, float volume = 1.0f) {
        return engine.CreateObject(object).AddComponent<RecordingAudioSource>(std::move(clip), recorder, volume);
    }
};

TEST_F(RecordingAudioTest, RecordsCommandsOfAllSourcesInTheOrderGiven) {
    auto& bgm = source("Bgm", AudioClip{"bgm_title"});
    auto& se = source("Se", AudioClip{"se_tap"}, 0.5f);
    std::vector<AudioCall> heard;
    recorder.SetListener([&](const AudioCall& call) { heard.push_back(call); });

    bgm.Play();
    se.Play();
    bgm.SetVolume(0.99f);
    se.Stop();
    bgm.Stop();

    using K = AudioCall::Kind;
    // Volume is filled in for SetVolume and is 0 for the other kinds, so the 0.5 that Se started
    // with does not show up.
    const std::vector<AudioCall> expected{{K::Play, "Bgm", "bgm_title", 0.0f},
                                          {K::Play, "Se", "se_tap", 0.0f},
                                          {K::SetVolume, "Bgm", "bgm_title", 0.99f},
                                          {K::Stop, "Se", "se_tap", 0.0f},
                                          {K::Stop, "Bgm", "bgm_title", 0.0f}};
    EXPECT_EQ(recorder.Calls(), expected);
    EXPECT_EQ(heard, expected);
    EXPECT_FALSE(bgm.IsPlaying());
    EXPECT_FLOAT_EQ(se.Volume(), 0.5f);
}

TEST_F(RecordingAudioTest, KeepsPlayingStateAndVolumeLikeARealSource) {
    auto& bgm = source("Bgm", AudioClip{"a"}, 0.25f);
    EXPECT_FALSE(bgm.IsPlaying());
    EXPECT_FLOAT_EQ(bgm.Volume(), 0.25f);
    bgm.Play();
    bgm.Play();
    EXPECT_TRUE(bgm.IsPlaying());
    EXPECT_EQ(recorder.Calls().size(), 2u) << "every play is recorded, also on a playing source";
    // Single precision all the way: a fade step of 1 % lands on the float result.
    float v = bgm.Volume();
    bgm.SetVolume(v + v / -100.0f);
    // Compared exactly, not within a tolerance: arithmetic in double anywhere on the way could end
    // on a neighbouring value of 0.2475.
    EXPECT_EQ(bgm.Volume(), 0.25f + 0.25f / -100.0f);
}

TEST_F(RecordingAudioTest, VolumeIsClampedToZeroToOne) {
    auto& s = source("S", AudioClip{"a"});
    struct Case {
        float asked;
        float kept;
    };
    // NaN needs a case of its own because it compares false with both bounds, so a clamp made of
    // two plain comparisons would let it through. It becomes 0, which is silence.
    for (const Case& c :
         {Case{0.0f, 0.0f}, Case{1.0f, 1.0f}, Case{0.366f, 0.366f}, Case{-0.5f, 0.0f}, Case{1.5f, 1.0f},
          Case{std::numeric_limits<float>::quiet_NaN(), 0.0f}, Case{std::numeric_limits<float>::infinity(), 1.0f}}) {
        s.SetVolume(c.asked);
        EXPECT_EQ(s.Volume(), c.kept) << c.asked;
    }
    // The starting volume is clamped like a later one: 3 becomes 1.
    EXPECT_EQ(source("T", AudioClip{"b"}, 3.0f).Volume(), 1.0f);
}

TEST_F(RecordingAudioTest, ASourceWithoutAClipStillRecordsItsCommands) {
    auto& empty = source("Empty", std::nullopt);
    EXPECT_FALSE(empty.Clip().has_value());
    empty.Play();
    ASSERT_EQ(recorder.Calls().size(), 1u);
    EXPECT_EQ(recorder.Calls()[0].clip, std::nullopt);
    EXPECT_EQ(recorder.Calls()[0].source, "Empty");
}

TEST_F(RecordingAudioTest, FoundThroughTheAudioSourceInterface) {
    source("Bgm", AudioClip{"a"});
    // The lookup asks for the interface type, so code that knows just AudioSource also finds the
    // recording one.
    auto* found = engine.FindObject("Bgm")->GetComponent<platform::AudioSource>();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Clip()->name, "a");
}

}  // namespace
