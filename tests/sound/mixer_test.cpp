// The platform's sound buffers and mixer, driven by hand.
#include <algorithm>
#include <cmath>

#include "platform/os/os.h"
#include "tests/sound/sound_fixtures.h"

namespace {

using namespace sound_fixtures;
using platform::AudioBuffer;

constexpr uint32_t kControls =
    platform::kBufferControlVolume | platform::kBufferControlPan | platform::kBufferControlFrequency;

// Each test runs on a freshly started output in manual mode, where the sound advances as Mix draws
// frames, so cursors and samples can be checked exactly. Mix returns interleaved stereo: frame i
// is at 2 * i (left) and 2 * i + 1 (right).
class MixerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::testing::SetManualAudioOutput(true);
        ASSERT_EQ(platform::StartAudioOutput(), platform::kAudioOk);
    }
    // Stopping also releases the buffers that a test left behind, so the tests need not do it.
    void TearDown() override { platform::StopAudioOutput(); }

    AudioBuffer* MakeBuffer(const Bytes& pcm, platform::WaveFormat format = Stereo16()) {
        AudioBuffer* buffer = nullptr;
        platform::AudioBufferDesc desc{kControls, uint32_t(pcm.size()), &format};
        EXPECT_EQ(platform::CreateAudioBuffer(desc, &buffer), platform::kAudioOk);
        Write(buffer, 0, pcm);
        return buffer;
    }
    // A range that runs over the buffer's end is locked as two parts, the tail of the buffer and
    // then its start, so the source is split after size1 bytes. Without a wrap part2 is null and
    // the second copy is skipped.
    static void Write(AudioBuffer* buffer, uint32_t offset, const Bytes& bytes) {
        void *part1, *part2;
        uint32_t size1, size2;
        ASSERT_EQ(
            platform::LockAudioBuffer(buffer, offset, uint32_t(bytes.size()), &part1, &size1, &part2, &size2),
            platform::kAudioOk);
        std::memcpy(part1, bytes.data(), size1);
        if (part2) std::memcpy(part2, bytes.data() + size1, size2);
        platform::UnlockAudioBuffer(buffer, part1, size1, part2, size2);
    }
    static platform::WaveFormat Stereo16() { return {platform::kWaveFormatPcm, 2, 44100, 176400, 4, 16, 0}; }
    static uint32_t PlayCursor(AudioBuffer* buffer) {
        uint32_t play = 0, write = 0;
        platform::GetAudioBufferPosition(buffer, &play, &write);
        return play;
    }
    static bool Playing(AudioBuffer* buffer) {
        uint32_t status = 0;
        platform::GetAudioBufferStatus(buffer, &status);
        return status & platform::kBufferStatusPlaying;
    }
};

TEST_F(MixerTest, RampPlaysThroughWithoutGapsAndAOneShotRewindsAtItsEnd) {
    AudioBuffer* buffer = MakeBuffer(RampPcm(1000));
    ASSERT_EQ(platform::PlayAudioBuffer(buffer, false), platform::kAudioOk);
    std::vector<int16_t> first = Mix(600);
    EXPECT_EQ(PlayCursor(buffer), 600u * 4);
    // These 600 frames cross the end at frame 1000: 400 come from the ramp, 200 are silence. The
    // buffer then stops by itself and its cursor is back at 0, not left at byte 4000.
    std::vector<int16_t> second = Mix(600);
    for (int i = 0; i < 600; ++i) {
        ASSERT_EQ(first[2 * i], i);
        ASSERT_EQ(first[2 * i + 1], -i);
    }
    for (int i = 0; i < 400; ++i) ASSERT_EQ(second[2 * i], 600 + i);
    for (int i = 400; i < 600; ++i) ASSERT_EQ(second[2 * i], 0) << "silence after the end";
    EXPECT_FALSE(Playing(buffer));
    EXPECT_EQ(PlayCursor(buffer), 0u);
}

TEST_F(MixerTest, LoopingWrapsAndStopKeepsThePosition) {
    AudioBuffer* buffer = MakeBuffer(RampPcm(100));
    platform::PlayAudioBuffer(buffer, true);
    // 250 frames are two rounds of 100 and half of a third, so the cursor stands at frame 50, byte
    // 200.
    std::vector<int16_t> out = Mix(250);
    for (int i = 0; i < 250; ++i) ASSERT_EQ(out[2 * i], i % 100);
    platform::StopAudioBuffer(buffer);
    EXPECT_EQ(PlayCursor(buffer), 50u * 4);
    EXPECT_EQ(Mix(10)[0], 0);
    platform::PlayAudioBuffer(buffer, true);
    EXPECT_EQ(Mix(1)[0], 50) << "play resumes where stop left it";
}

// The end after a lost connection silences the output (it may run in a signal handler, and
// takes no lock): the mix is silence whatever plays, until the output starts again.
TEST_F(MixerTest, ASilencedOutputMixesSilenceUntilItStartsAgain) {
    const auto silent = [](const std::vector<int16_t>& mix) {
        return std::all_of(mix.begin(), mix.end(), [](int16_t sample) { return sample == 0; });
    };
    AudioBuffer* buffer = MakeBuffer(RampPcm(1000));
    ASSERT_EQ(platform::PlayAudioBuffer(buffer, true), platform::kAudioOk);
    // Sound has to be heard first, or the silence below would prove nothing. One frame would not
    // do, as the ramp begins with 0.
    ASSERT_FALSE(silent(Mix(100)));
    platform::SilenceAudioOutput();
    EXPECT_TRUE(silent(Mix(600)));
    platform::StopAudioOutput();
    ASSERT_EQ(platform::StartAudioOutput(), platform::kAudioOk);
    // The stop released the old buffer, so its pointer must not be used again; the new one plays
    // from frame 0.
    buffer = MakeBuffer(RampPcm(1000));
    ASSERT_EQ(platform::PlayAudioBuffer(buffer, true), platform::kAudioOk);
    EXPECT_EQ(Mix(100)[2 * 50], 50) << "the output started again plays";
}

TEST_F(MixerTest, LockAcrossTheEndSplitsInTwoAndRefusesBadRanges) {
    AudioBuffer* buffer = MakeBuffer(Bytes(400, 0));
    void *part1, *part2;
    uint32_t size1, size2;
    // 200 bytes from offset 300 of 400 leave 100 up to the end and 100 from the start. part2 then
    // points at byte 0, which is why part1 lies 300 bytes above it.
    ASSERT_EQ(platform::LockAudioBuffer(buffer, 300, 200, &part1, &size1, &part2, &size2),
              platform::kAudioOk);
    EXPECT_EQ(size1, 100u);
    EXPECT_EQ(size2, 100u);
    EXPECT_EQ(static_cast<uint8_t*>(part1) - static_cast<uint8_t*>(part2), 300);
    EXPECT_EQ(platform::UnlockAudioBuffer(buffer, part1, size1, part2, size2), platform::kAudioOk);
    ASSERT_EQ(platform::LockAudioBuffer(buffer, 0, 400, &part1, &size1, &part2, &size2), platform::kAudioOk);
    EXPECT_EQ(size1, 400u);
    EXPECT_EQ(part2, nullptr);
    // One byte too many, an offset just past the last byte, and an empty range are each refused.
    EXPECT_NE(platform::LockAudioBuffer(buffer, 0, 401, &part1, &size1, &part2, &size2), platform::kAudioOk);
    EXPECT_NE(platform::LockAudioBuffer(buffer, 400, 4, &part1, &size1, &part2, &size2), platform::kAudioOk);
    EXPECT_NE(platform::LockAudioBuffer(buffer, 0, 0, &part1, &size1, &part2, &size2), platform::kAudioOk);

    // the wrapped write lands at the end and at the start
    Write(buffer, 396, RampPcm(2, 7));
    // The 8 bytes written at 396 are ramp values 7 and 8: 7 lands in frame 99, the last, and 8 in
    // frame 0. Played in a loop, frame 100 is frame 0 again.
    platform::PlayAudioBuffer(buffer, true);
    std::vector<int16_t> out = Mix(101);
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[2 * 99], 7);
    EXPECT_EQ(out[2 * 100], 8);
}

TEST_F(MixerTest, DuplicatesShareDataButKeepTheirOwnCursorAndSettings) {
    AudioBuffer* original = MakeBuffer(RampPcm(100));
    AudioBuffer* copy = nullptr;
    ASSERT_EQ(platform::DuplicateAudioBuffer(original, &copy), platform::kAudioOk);
    Write(original, 0, RampPcm(1, 1000));  // seen by the duplicate too
    // Only the copy is silenced, and it still runs: ten frames move its cursor by 40 bytes while
    // the original, not played, stays at 0.
    platform::SetAudioBufferVolume(copy, platform::kVolumeSilent);
    platform::PlayAudioBuffer(copy, false);
    Mix(10);
    EXPECT_EQ(PlayCursor(copy), 40u);
    EXPECT_EQ(PlayCursor(original), 0u);
    platform::SetAudioBufferVolume(copy, 0);
    platform::SetAudioBufferPosition(copy, 0);
    EXPECT_EQ(Mix(1)[0], 1000);
    // Starts at 1, which is not a legal volume, so a getter that wrote nothing would show.
    int32_t volume = 1;
    platform::GetAudioBufferVolume(original, &volume);
    EXPECT_EQ(volume, 0);
    // the data outlives the original
    platform::ReleaseAudioBuffer(original);
    EXPECT_EQ(Mix(1)[0], 1);
}

TEST_F(MixerTest, VolumeAndPanAreHundredthsOfADecibel) {
    Bytes pcm;
    for (int i = 0; i < 10; ++i) {
        Put16(pcm, 10000);
        Put16(pcm, 10000);
    }
    AudioBuffer* buffer = MakeBuffer(pcm);
    // The gain is 10^(value / 2000): -600 gives 0.5012, so 10000 becomes 5012, and -2000 gives
    // 0.1. Pan lowers just one side, the right when negative and the left when positive.
    struct Case {
        int32_t volume, pan;
        double left, right;
    } cases[] = {
        {0, 0, 10000, 10000},
        {-600, 0, 5012, 5012},
        {-2000, 0, 1000, 1000},
        {0, -600, 10000, 5012},
        {0, 2000, 1000, 10000},
        {0, platform::kPanLeft, 10000, 0},
        {platform::kVolumeSilent, 0, 0, 0},
    };
    for (const Case& c : cases) {
        platform::SetAudioBufferVolume(buffer, c.volume);
        platform::SetAudioBufferPan(buffer, c.pan);
        platform::SetAudioBufferPosition(buffer, 0);
        platform::PlayAudioBuffer(buffer, true);
        std::vector<int16_t> out = Mix(1);
        EXPECT_NEAR(out[0], c.left, 2) << c.volume << " " << c.pan;
        EXPECT_NEAR(out[1], c.right, 2) << c.volume << " " << c.pan;
    }
    EXPECT_NE(platform::SetAudioBufferVolume(buffer, 1), platform::kAudioOk);
    EXPECT_NE(platform::SetAudioBufferPan(buffer, 10001), platform::kAudioOk);
}

TEST_F(MixerTest, FrequencyResamplesAndZeroMeansTheBuffersOwnRate) {
    AudioBuffer* buffer = MakeBuffer(RampPcm(1000));
    platform::SetAudioBufferFrequency(buffer, 88200);
    platform::PlayAudioBuffer(buffer, false);
    // At twice 44100 Hz each output frame steps two source frames, so ten of them read 0, 2 up to
    // 18 and stop at 20. At 22050 Hz the step is one half: the four frames fall at 20, 20.5, 21
    // and 21.5, which leaves 22 for the read at the original rate.
    std::vector<int16_t> fast = Mix(10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(fast[2 * i], 2 * i);
    platform::SetAudioBufferFrequency(buffer, 22050);
    std::vector<int16_t> slow = Mix(4);
    EXPECT_EQ(slow[0], 20);
    EXPECT_EQ(slow[2], 20) << "half way between 20 and 21, rounded toward 20";
    EXPECT_EQ(slow[4], 21);
    platform::SetAudioBufferFrequency(buffer, platform::kFrequencyOriginal);
    uint32_t frequency = 0;
    platform::GetAudioBufferFrequency(buffer, &frequency);
    EXPECT_EQ(frequency, 44100u);
    EXPECT_EQ(Mix(1)[0], 22);
    EXPECT_NE(platform::SetAudioBufferFrequency(buffer, 99), platform::kAudioOk);
}

TEST_F(MixerTest, EightBitAndMonoBuffersMixAsSixteenBitStereo) {
    platform::WaveFormat mono8{platform::kWaveFormatPcm, 1, 44100, 44100, 1, 8, 0};
    // 8-bit samples are unsigned around 128 and become (value - 128) * 256: 255 gives 32512, 0
    // gives -32768, 64 gives -16384. The one channel goes to both sides.
    AudioBuffer* buffer = MakeBuffer(Bytes{128, 255, 0, 64}, mono8);
    platform::PlayAudioBuffer(buffer, false);
    std::vector<int16_t> out = Mix(4);
    EXPECT_EQ(out, (std::vector<int16_t>{0, 0, 32512, 32512, -32768, -32768, -16384, -16384}));
}

TEST_F(MixerTest, SeveralBuffersAddUpAndClip) {
    Bytes loud;
    for (int i = 0; i < 4; ++i) Put16(loud, 30000);
    AudioBuffer* a = MakeBuffer(loud);
    AudioBuffer* b = MakeBuffer(loud);
    platform::PlayAudioBuffer(a, false);
    platform::PlayAudioBuffer(b, false);
    // The sum of 60000 is held at the 16-bit maximum; wrapped, it would come out as -5536.
    EXPECT_EQ(Mix(1)[0], 32767);
}

TEST_F(MixerTest, FormatsAndSizesAreChecked) {
    // A format must agree with itself: block align is channels * bits / 8, bytes per second is
    // rate * block align. The rows for three channels, 24 bits and the two rates keep to this (6 *
    // 44100 is 264600, 4 * 99 is 396), so the count, the depth or the rate itself is what gets
    // refused there.
    struct Case {
        const char* name;
        platform::WaveFormat format;
        uint32_t bytes;
        bool accepted;
    } cases[] = {
        {"16-bit stereo", {1, 2, 44100, 176400, 4, 16, 0}, 400, true},
        {"8-bit mono", {1, 1, 8000, 8000, 1, 8, 0}, 4, true},
        {"not PCM", {2, 2, 44100, 176400, 4, 16, 0}, 400, false},
        {"three channels", {1, 3, 44100, 264600, 6, 16, 0}, 600, false},
        {"24 bits", {1, 2, 44100, 264600, 6, 24, 0}, 600, false},
        {"wrong block align", {1, 2, 44100, 176400, 2, 16, 0}, 400, false},
        {"wrong bytes per second", {1, 2, 44100, 1000, 4, 16, 0}, 400, false},
        {"rate too low", {1, 2, 99, 396, 4, 16, 0}, 400, false},
        {"rate too high", {1, 1, 200001, 200001, 1, 8, 0}, 400, false},
        {"zero bytes", {1, 2, 44100, 176400, 4, 16, 0}, 0, false},
        {"less than a frame", {1, 2, 44100, 176400, 4, 16, 0}, 3, false},
    };
    for (const Case& c : cases) {
        AudioBuffer* buffer = nullptr;
        platform::AudioBufferDesc desc{kControls, c.bytes, &c.format};
        EXPECT_EQ(platform::CreateAudioBuffer(desc, &buffer) == platform::kAudioOk, c.accepted) << c.name;
        if (buffer) platform::ReleaseAudioBuffer(buffer);
    }
}

TEST_F(MixerTest, ControlsNeedTheirFlags) {
    platform::WaveFormat format = Stereo16();
    AudioBuffer* buffer = nullptr;
    platform::AudioBufferDesc desc{platform::kBufferControlVolume, 400, &format};
    ASSERT_EQ(platform::CreateAudioBuffer(desc, &buffer), platform::kAudioOk);
    EXPECT_EQ(platform::SetAudioBufferVolume(buffer, -100), platform::kAudioOk);
    // A pan of 100 is in range; the missing flag alone decides, and the error code says so.
    EXPECT_EQ(platform::SetAudioBufferPan(buffer, 100), platform::kAudioControlUnavailable);
    EXPECT_EQ(platform::SetAudioBufferFrequency(buffer, 100), platform::kAudioControlUnavailable);
}

TEST_F(MixerTest, StopReleasesEveryBufferAndASecondStartFails) {
    MakeBuffer(RampPcm(10));
    EXPECT_EQ(platform::StartAudioOutput(), platform::kAudioAlreadyStarted);
    platform::StopAudioOutput();
    EXPECT_EQ(platform::testing::GetLiveAudioBufferCount(), 0);
    AudioBuffer* buffer = nullptr;
    platform::WaveFormat format = Stereo16();
    EXPECT_NE(platform::CreateAudioBuffer({0, 400, &format}, &buffer), platform::kAudioOk);
    // Started again so that TearDown finds a running output to stop.
    ASSERT_EQ(platform::StartAudioOutput(), platform::kAudioOk);
}

// A plain TEST, since the fixture would switch to manual mode.
TEST(AudioOutputTest, WithoutADeviceThePacerStillMovesTheCursors) {
    // SDL's dummy driver, or the pacing thread where no driver opens: cursors move in real time
    platform::testing::SetManualAudioOutput(false);
    ASSERT_EQ(platform::StartAudioOutput(), platform::kAudioOk);
    platform::WaveFormat format{platform::kWaveFormatPcm, 2, 44100, 176400, 4, 16, 0};
    AudioBuffer* buffer = nullptr;
    ASSERT_EQ(platform::CreateAudioBuffer({platform::kBufferStatic, 4410 * 4, &format}, &buffer),
              platform::kAudioOk);
    platform::PlayAudioBuffer(buffer, false);
    // Set before the first query so that the loop is entered; it then polls about once a
    // millisecond and leaves as soon as the sound has ended.
    uint32_t status = platform::kBufferStatusPlaying;
    for (int i = 0; i < 5000 && (status & platform::kBufferStatusPlaying); ++i) {
        platform::SleepMilliseconds(1);
        platform::GetAudioBufferStatus(buffer, &status);
    }
    EXPECT_EQ(status & platform::kBufferStatusPlaying, 0u) << "a 0.1 s sound ends within 5 s";
    // No TearDown does this here; an output left running would make the next StartAudioOutput
    // report that it is already started.
    platform::StopAudioOutput();
}

}  // namespace
