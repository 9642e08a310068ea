// Start and stop of the sound system, and sound handles played through the mixer.
#include <thread>

#include "tests/sound/encoded_fixtures.h"

namespace {

using namespace sound_fixtures;

// Loads generated WAVE, MP3 and Ogg images into sound handles, plays them and compares the mixed
// frames with the source. RampPcm makes the left sample equal to the frame index, so a mixed value
// tells which frame is being heard, and two overlapping plays show up as a sum. Playback moves on
// only as frames are pulled through Mix, which makes positions exact. Failure hooks and device
// limits are set just before the call they are meant to affect. A live count of two audio buffers
// is the resting state of a started system, against which leaks are checked.
TEST_F(SoundTest, StartLogsTheDeviceAndPlaysASilentBufferUntilStop) {
    Start();
    EXPECT_TRUE(LogHas("DirectSound の初期化は正常に終了しました"));
    EXPECT_TRUE(LogHas("利用可能チャンネル"));
    EXPECT_TRUE(LogHas("モジュール名:"));
    EXPECT_EQ(platform::testing::GetLiveAudioBufferCount(), 2) << "primary and silent buffers";
    EXPECT_EQ(StartDirectSound(), -1) << "a second start changes nothing";
    EXPECT_EQ(platform::testing::GetLiveAudioBufferCount(), 2);
    EXPECT_EQ(StopDirectSound(), 0);
    EXPECT_TRUE(LogHas("DirectSound の終了処理は正常に終了しました"));
    EXPECT_EQ(StopDirectSound(), -1);
    EXPECT_FALSE(platform::IsAudioOutputStarted());
}

TEST_F(SoundTest, PrimaryRateIsTheLargestSecondaryRateUpTo44100) {
    // 48000 is cut to 44100, while 22050 lies below the limit and is kept.
    for (uint32_t largest : {48000u, 22050u}) {
        platform::AudioCaps caps{platform::kCapsPrimaryStereo | platform::kCapsPrimary16Bit, 100, largest, 0,
                                 0};
        // The capabilities must be in place before Start, which reads them to choose the primary
        // rate.
        platform::testing::SetAudioCaps(&caps);
        Start();
        platform::AudioBuffer* primary = SoundSystem.primaryBuffer;
        ASSERT_NE(primary, nullptr);
        // the primary buffer keeps the format it was given; a second set with the same rate is accepted
        EXPECT_TRUE(
            LogHas(largest == 48000 ? "最大サンプリングレート:48.00KHz" : "最大サンプリングレート:22.05KHz"));
        platform::WaveFormat expected{
            platform::kWaveFormatPcm, 2, largest == 48000 ? 44100u : 22050u, 0, 4, 16, 0};
        // Follows the chosen rate: 44100 * 4 = 176400 or 22050 * 4 = 88200 bytes a second.
        expected.averageBytesPerSecond = expected.samplesPerSecond * 4;
        EXPECT_EQ(platform::SetAudioBufferFormat(primary, expected), platform::kAudioOk);
        // Needed inside the loop: a start on a running system returns -1, which would fail the
        // second pass.
        StopDirectSound();
    }
}

TEST_F(SoundTest, FailedStartIsLoggedAndEveryCallThenFails) {
    platform::testing::FailNextAudioOutputStart(platform::kAudioNoDevice);
    // Called directly because the fixture's Start asserts success.
    EXPECT_EQ(StartDirectSound(), -1);
    EXPECT_TRUE(LogHas("初期化に失敗しました"));
    EXPECT_TRUE(LogHas("エラーコード 88780078"));
    Bytes wav = MakeWav(2, 44100, 16, RampPcm(100));
    EXPECT_EQ(LoadSoundFromMemory(wav.data(), int(wav.size()), 1), -1);
    // The type bits are those of a sound (0x10000000 >> 27 is 2) and the slot is 0, yet the call
    // fails because the system never started.
    EXPECT_EQ(PlaySoundHandle(0x10000000, kPlayTypeBackground, 1), -1);
    EXPECT_EQ(IsSoundPlaying(0x10000000), -1);
    EXPECT_EQ(DeleteAllSounds(), -1);
    EXPECT_EQ(RefreshAllStreamSounds(), -1);
    EXPECT_EQ(UpdateMusicPlayState(), -1);
}

TEST_F(SoundTest, FailedSilentBufferLockIsLoggedAndTheStartSucceeds) {
    // One failed lock is enough to lose the silent buffer, but the start carries on without it.
    platform::testing::FailNextAudioBufferLocks(1);
    Start();
    EXPECT_TRUE(LogHas("無音バッファのロックに失敗しました"));
    EXPECT_EQ(SoundSystem.silentBuffer, nullptr);
}

TEST_F(SoundTest, LoadedWaveMixesExactlyAndReportsItsLength) {
    Start();
    Bytes wav = MakeWav(2, 44100, 16, RampPcm(4410));
    int handle = LoadSoundFromMemory(wav.data(), int(wav.size()), 1);
    ASSERT_GE(handle, 0);
    // Bits 27 to 30 of a handle hold its type, 2 for sounds.
    EXPECT_EQ((handle >> 27) & 0xF, 2);
    EXPECT_EQ(GetSoundTotalSamples(handle), 4410);
    // In milliseconds: 4410 frames at 44100 Hz.
    EXPECT_EQ(GetSoundTotalTime(handle), 100);
    EXPECT_EQ(IsSoundPlaying(handle), 0);
    ASSERT_EQ(PlaySoundHandle(handle, kPlayTypeBackground, 1), 0);
    EXPECT_EQ(IsSoundPlaying(handle), 1);
    // Pulls exactly the sound's length, so it has ended by the time its position and state are
    // read.
    std::vector<int16_t> out = Mix(4410);
    for (int i = 0; i < 4410; ++i) ASSERT_EQ(out[2 * i], i);
    EXPECT_EQ(GetSoundPositionTime(handle), 0) << "played out, rewound";
    EXPECT_EQ(IsSoundPlaying(handle), 0);
    ASSERT_EQ(DeleteSoundHandle(handle), 0);
    EXPECT_EQ(IsSoundPlaying(handle), -1);
    EXPECT_EQ(DeleteSoundHandle(handle), -1);
}

TEST_F(SoundTest, TopFlagRestartsAndContinueLeavesAPlayingSoundAlone) {
    Start();
    Bytes wav = MakeWav(2, 44100, 16, RampPcm(10000));
    int handle = LoadSoundFromMemory(wav.data(), int(wav.size()), 1);
    PlaySoundHandle(handle, kPlayTypeBackground, 1);
    Mix(1000);
    EXPECT_EQ(PlaySoundHandle(handle, kPlayTypeBackground, 0), 0);
    EXPECT_EQ(Mix(1)[0], 1000) << "not restarted";
    StopSoundHandle(handle);
    // 1000 frames and then 1 have been pulled; integer division gives 22 ms.
    EXPECT_EQ(GetSoundPositionTime(handle), 1001 * 1000 / 44100);
    PlaySoundHandle(handle, kPlayTypeBackground, 0);
    EXPECT_EQ(Mix(1)[0], 1001) << "resumed where it stopped";
    PlaySoundHandle(handle, kPlayTypeBackground, 1);
    EXPECT_EQ(Mix(1)[0], 0) << "restarted from the start";
}

TEST_F(SoundTest, ThreePlaysOfATwoBufferSoundTakeTheBuffersInTurn) {
    Start();
    Bytes wav = MakeWav(2, 44100, 16, RampPcm(10000));
    int handle = LoadSoundFromMemory(wav.data(), int(wav.size()), 2);
    SoundEntry* entry = GetSoundEntry(handle);
    ASSERT_EQ(entry->bufferCount, 2);
    // The second buffer is a duplicate of the first, not a second copy loaded from the image.
    EXPECT_EQ(entry->duplicated[1], 1);
    PlaySoundHandle(handle, kPlayTypeBackground, 1);
    Mix(100);
    PlaySoundHandle(handle, kPlayTypeBackground, 1);
    std::vector<int16_t> both = Mix(100);
    // The first play has reached frame 100 as the second begins at 0; 50 frames later they add up
    // to 150 + 50.
    EXPECT_EQ(both[0], 100 + 0) << "the two plays overlap";
    EXPECT_EQ(both[2 * 50], 150 + 50);
    PlaySoundHandle(handle, kPlayTypeBackground, 1);  // stops and restarts the first play's buffer
    std::vector<int16_t> third = Mix(1);
    // Buffer 0 is back at frame 0 while buffer 1 has reached 100. Had buffer 0 kept playing, its
    // share would be 200.
    EXPECT_EQ(third[0], 0 + 100);
    // Plays took buffers 0, 1 and 0, so the next one takes 1.
    EXPECT_EQ(entry->roundRobin, 1);
}

TEST_F(SoundTest, DuplicationFailingAfterFourBuffersGivesFourBuffers) {
    Start();
    // The original buffer plus three duplicates makes four. The load keeps what it got instead of
    // failing for want of the ten requested.
    platform::testing::LimitAudioBufferDuplicates(3);
    Bytes wav = MakeWav(2, 44100, 16, RampPcm(100));
    int handle = LoadSoundFromMemory(wav.data(), int(wav.size()), 10);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(GetSoundEntry(handle)->bufferCount, 4);
}

TEST_F(SoundTest, BufferCountsOutsideOneToTenAreRefused) {
    Start();
    Bytes wav = MakeWav(2, 44100, 16, RampPcm(100));
    EXPECT_EQ(LoadSoundFromMemory(wav.data(), int(wav.size()), 0), -1);
    EXPECT_EQ(LoadSoundFromMemory(wav.data(), int(wav.size()), 11), -1);
    // A refused count must not leave a slot occupied.
    EXPECT_EQ(SoundHandles.liveCount, 0);
    EXPECT_GE(LoadSoundFromMemory(wav.data(), int(wav.size()), 10), 0);
}

TEST_F(SoundTest, NormalBufferCreationFallsBackToFewerControlsThenToAStream) {
    Start();
    Bytes wav = MakeWav(2, 44100, 16, RampPcm(100));
    // One failure uses up the first attempt; the retry with fewer controls still gives a normal
    // sound.
    platform::testing::FailNextAudioBufferCreations(1);
    int retried = LoadSoundFromMemory(wav.data(), int(wav.size()), 1);
    EXPECT_EQ(GetSoundEntry(retried)->kind, kSoundNormal);
    // Two failures use up both normal attempts, so the third creation is the stream's buffer.
    platform::testing::FailNextAudioBufferCreations(2);
    int streamed = LoadSoundFromMemory(wav.data(), int(wav.size()), 1);
    ASSERT_GE(streamed, 0);
    EXPECT_EQ(GetSoundEntry(streamed)->kind, kSoundStream);
    EXPECT_TRUE(LogHas("DirectSoundBuffer の作成に失敗しました"));
}

TEST_F(SoundTest, StreamBufferThatCannotBeMadeFailsTheLoadInsteadOfEndingTheProgram) {
    Start();
    Bytes wav = MakeWav(2, 44100, 16, RampPcm(100));
    // The third failure hits the stream buffer too. Nothing is left to fall back to, so the load
    // returns -1 and gives its slot back.
    platform::testing::FailNextAudioBufferCreations(3);
    EXPECT_EQ(LoadSoundFromMemory(wav.data(), int(wav.size()), 1), -1);
    EXPECT_TRUE(LogHas("ストリーム風サウンドバッファの作成に失敗しました\r\n"));  // a whole line
    EXPECT_EQ(SoundHandles.liveCount, 0);
}

TEST_F(SoundTest, SoundsLongerThan180SecondsStreamByTheConvertersSize) {
    Start();
    // 100 Hz 8-bit mono: 100 bytes a second
    Bytes exact = MakeWav(1, 100, 8, Bytes(18099, 128));
    int normal = LoadSoundFromMemory(exact.data(), int(exact.size()), 1);
    EXPECT_EQ(GetSoundEntry(normal)->kind, kSoundNormal) << "180 seconds by integer division";
    // One byte more than the image above: 18100 / 100 is 181, over the limit, where 18099 / 100
    // was still 180.
    Bytes longer = MakeWav(1, 100, 8, Bytes(18100, 128));
    int streamed = LoadSoundFromMemory(longer.data(), int(longer.size()), 1);
    ASSERT_GE(streamed, 0);
    EXPECT_EQ(GetSoundEntry(streamed)->kind, kSoundStream);
    EXPECT_EQ(GetSoundTotalSamples(streamed), 18100);
}

TEST_F(SoundTest, UnreadableImageFailsAndLeavesTheTableAsItWas) {
    Start();
    Bytes junk = {'n', 'o', 't', ' ', 's', 'o', 'u', 'n', 'd'};
    EXPECT_EQ(LoadSoundFromMemory(junk.data(), int(junk.size()), 1), -1);
    EXPECT_TRUE(LogHas("音声ファイルのＰＣＭへの変換に失敗しました"));
    EXPECT_EQ(SoundHandles.liveCount, 0);
    // The end index returns to 0 along with the live count, so the failed load leaves no gap in
    // the table.
    EXPECT_EQ(SoundHandles.endIndex, 0);
}

TEST_F(SoundTest, DeletingEverythingEmptiesTheTable) {
    Start();
    Bytes wav = MakeWav(2, 44100, 16, RampPcm(100));
    int handles[5];
    for (int& handle : handles) handle = LoadSoundFromMemory(wav.data(), int(wav.size()), 2);
    EXPECT_EQ(SoundHandles.endIndex, 5);
    // Slots 0 to 4 are in use. Freeing 4 and then 3 leaves 2 as the highest, hence an end index of
    // 3.
    DeleteSoundHandle(handles[4]);
    DeleteSoundHandle(handles[3]);
    EXPECT_EQ(SoundHandles.endIndex, 3) << "the end index drops past the freed top slots";
    int reused = LoadSoundFromMemory(wav.data(), int(wav.size()), 1);
    EXPECT_NE(reused, handles[3]) << "a new check id";
    // The low 15 bits are the slot index. Slot 3 is used again, and the different check id keeps
    // the old handle from matching the new sound.
    EXPECT_EQ(reused & 0x7FFF, 3);
    EXPECT_EQ(DeleteAllSounds(), 0);
    EXPECT_EQ(SoundHandles.liveCount, 0);
    EXPECT_EQ(SoundHandles.endIndex, 0);
    // Only the primary and silent buffers remain, so the duplicates were released with their
    // sounds.
    EXPECT_EQ(platform::testing::GetLiveAudioBufferCount(), 2);
}

TEST_F(SoundTest, PlayAndWaitReturnsOnceTheSoundHasEnded) {
    Start();
    Bytes wav = MakeWav(2, 44100, 16, RampPcm(2000));
    int handle = LoadSoundFromMemory(wav.data(), int(wav.size()), 1);
    std::atomic<bool> done{false};
    // The waiting play blocks this thread until the sound ends, and the sound advances only as
    // frames are pulled, so another thread has to pull them.
    std::thread output([&] {
        while (!done) Mix(100);
    });
    // EXPECT, not ASSERT: an early return would skip the join, and destroying a std::thread that
    // is still joinable ends the process.
    EXPECT_EQ(PlaySoundHandle(handle, kPlayTypeWait, 1), 0);
    EXPECT_EQ(IsSoundPlaying(handle), 0);
    done = true;
    output.join();
}

TEST_F(SoundTest, GameResourceLoadsFromTheProgramsResourcesAndPlays) {
    Start();
    // the game's kind of resource: 44.1 kHz 16-bit stereo PCM
    static const Bytes wav = MakeWav(2, 44100, 16, RampPcm(441, 5));
    // The entry holds a raw pointer to the image. Both are static, so they stay valid after the
    // test body returns.
    static const platform::ResourceEntry table[] = {{"VOICE", 600, nullptr, wav.data(), wav.size()}};
    platform::RegisterResourceTable(table, 1);
    int handle = LoadSoundFromResource(600, "VOICE", 1);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(GetSoundTotalTime(handle), 10);
    PlaySoundHandle(handle, kPlayTypeBackground, 1);
    // The ramp starts at 5, so the first frame shows that the data came from this resource.
    EXPECT_EQ(Mix(1)[0], 5);
    // Neither the number 601 nor the kind "SE" is in the table.
    EXPECT_EQ(LoadSoundFromResource(601, "VOICE", 1), -1);
    EXPECT_EQ(LoadSoundFromResource("600", "SE", 1), -1);
}

TEST_F(SoundTest, LoadedMp3AndOggSoundsBecomePcmBuffers) {
    Start();
    Bytes mp3 = Mp3Frames(5);
    int fromMp3 = LoadSoundFromMemory(mp3.data(), int(mp3.size()), 1);
    ASSERT_GE(fromMp3, 0);
    // An MPEG-1 Layer III frame decodes to 1152 samples per channel, so five give 5760.
    EXPECT_EQ(GetSoundTotalSamples(fromMp3), 5 * 1152);
    Bytes ogg = EncodeOgg(1, 22050, SineSamples(1, 22050, 2205, 300));
    int fromOgg = LoadSoundFromMemory(ogg.data(), int(ogg.size()), 1);
    ASSERT_GE(fromOgg, 0);
    EXPECT_EQ(GetSoundTotalSamples(fromOgg), 2205);
    // One channel of 16-bit samples is 2 bytes a frame: the mono source is not widened to stereo.
    EXPECT_EQ(GetSoundEntry(fromOgg)->format.blockAlign, 2);
}

}  // namespace
