// Audio sources on SDL2_mixer: heard through SDL's "disk" driver, which writes
// the mixed output to a file, and silent but unchanged without a device.
#include "platform/audio/sdl/sdl_audio_source.h"

#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/clock/manual_clock.h"
#include "platform/engine/engine.h"
#include "tests/support/display/disk_audio.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch_dir.h"

namespace {

using platform::SdlAudioSource;

// Sets up what outlives a test's output and engine: the log capture, a scratch directory for the
// driver's file, and the clock. Output and engine are locals of each test body because the driver
// has to be chosen before they are made.
class SdlAudioSourceTest : public ::testing::Test {
protected:
    // SDL reads these variables when audio is opened, so call this before OUTPUT_AND_ENGINE. The
    // final 1 overwrites the value left by an earlier test in the same process.
    void UseDriver(const char* driver) {
        setenv("SDL_AUDIODRIVER", driver, 1);
        setenv("SDL_DISKAUDIOFILE", (scratch_ / "out.raw").c_str(), 1);
    }

    testing_support::LogCapture log_;
    testing_support::ScratchDir scratch_;
    platform::ManualClock clock_;
};

// The output first, then the scene's objects, which go first (the output outlives its sources).
#define OUTPUT_AND_ENGINE(dir)                   \
    platform::SdlAudioOutput output(dir);        \
    platform::Engine engine_{clock_}

TEST_F(SdlAudioSourceTest, MusicThatPlaysIsHeardAndVolumeAndStopActOnIt) {
    UseDriver("disk");
    // Declared before the output and engine, so it is destroyed after the source that holds its
    // address.
    platform::AudioRecorder recorder;
    OUTPUT_AND_ENGINE(DESKTOP_SOUNDS);
    ASSERT_TRUE(output.HasDevice()) << "SDL's disk driver is part of SDL";
    EXPECT_EQ(output.Driver(), "disk");
    auto& music = engine_.CreateObject("BgmTitle").AddComponent<SdlAudioSource>(
        output, platform::AudioClip{"bgm_title"}, 0.5f, SdlAudioSource::Repeat::Loop, &recorder);
    music.Play();
    EXPECT_TRUE(music.IsPlaying());
    // The driver writes in real time; a bounded wait for its first non-silent buffers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls the file every 20 ms and stops at the first sample of 1000 or more, or after ten
    // seconds; the check below tells which of the two ended the loop.
    while (testing_support::LoudestSample(scratch_ / "out.raw") < 1000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(testing_support::LoudestSample(scratch_ / "out.raw"), 1000) << "the tune is heard";

    music.SetVolume(7.0f);
    // The source keeps the clamped 1, while the recorder keeps the 7 that was asked for.
    EXPECT_EQ(music.Volume(), 1.0f);
    music.Stop();
    EXPECT_FALSE(music.IsPlaying());
    ASSERT_EQ(recorder.Calls().size(), 3u);
    EXPECT_EQ(recorder.Calls()[0], (platform::AudioCall{platform::AudioCall::Kind::Play, "BgmTitle", "bgm_title", 0}));
    EXPECT_EQ(recorder.Calls()[1].volume, 7.0f) << "the volume asked for, as the recording source records it";
}

TEST_F(SdlAudioSourceTest, AnEffectPlaysOnceAndIsThenNoLongerPlaying) {
    UseDriver("disk");
    OUTPUT_AND_ENGINE(DESKTOP_SOUNDS);
    // No recorder is passed here; that argument is optional.
    auto& tap = engine_.CreateObject("SeTap").AddComponent<SdlAudioSource>(output, platform::AudioClip{"se_tap"}, 1.0f,
                                                                            SdlAudioSource::Repeat::Once);
    tap.Play();
    EXPECT_TRUE(tap.IsPlaying());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Stop is not called, so IsPlaying can turn false only because the clip has run out. The
    // deadline keeps a clip that does not end from hanging the test.
    while (tap.IsPlaying() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(tap.IsPlaying()) << "an 80 ms effect ends by itself";
}

TEST_F(SdlAudioSourceTest, WithoutADeviceSourcesKeepTheirStateSilentlyAndTheLogSaysSoOnce) {
    // A driver name SDL does not know makes opening fail, which stands for a machine without
    // sound.
    UseDriver("no-such-driver");
    OUTPUT_AND_ENGINE(DESKTOP_SOUNDS);
    EXPECT_FALSE(output.HasDevice());
    EXPECT_FALSE(output.Driver());
    auto& a = engine_.CreateObject("BgmTitle").AddComponent<SdlAudioSource>(output, platform::AudioClip{"bgm_title"},
                                                                             1.0f, SdlAudioSource::Repeat::Loop);
    // This source has no clip either, so playing it has to work with both the device and the clip
    // absent.
    auto& b = engine_.CreateObject("SeTap").AddComponent<SdlAudioSource>(output, std::nullopt, 1.0f,
                                                                          SdlAudioSource::Repeat::Once);
    a.Play();
    b.Play();
    a.SetVolume(0.25f);
    EXPECT_TRUE(a.IsPlaying());
    EXPECT_EQ(a.Volume(), 0.25f);
    a.Stop();
    EXPECT_FALSE(a.IsPlaying());
    // Two sources play, yet one warning is expected: the missing device is reported once, not per
    // source or per play. The comparison with 0 accepts just lines that begin with the text.
    std::size_t warnings = 0;
    for (const auto& line : log_.Texts(platform::LogLevel::Warning))
        if (line.find("Audio: no audio device") == 0) ++warnings;
    EXPECT_EQ(warnings, 1u);
}

TEST_F(SdlAudioSourceTest, AClipWithoutAFileStaysSilentAndIsLoggedOnce) {
    UseDriver("disk");
    // The scratch directory serves as the sounds folder, so the device opens but the clip has no
    // file.
    OUTPUT_AND_ENGINE(scratch_.Path());
    auto& music = engine_.CreateObject("BgmShop").AddComponent<SdlAudioSource>(
        output, platform::AudioClip{"bgm_missing"}, 1.0f, SdlAudioSource::Repeat::Loop);
    music.Play();
    music.Stop();
    // The second play is what shows that the failure is not logged again.
    music.Play();
    // The source counts as playing although nothing is heard, so callers see the same state as
    // with a real clip.
    EXPECT_TRUE(music.IsPlaying());
    EXPECT_EQ(log_.Texts(platform::LogLevel::Warning).size(), 1u);
    EXPECT_TRUE(log_.ContainsSubstring("Audio: clip bgm_missing not playable"));
}

}  // namespace
