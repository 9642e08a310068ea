// Stream sounds refilled by direct calls between pulls of the mixer, and once by the streaming thread.
#include <cstdlib>
#include <thread>

#include "tests/sound/sound_fixtures.h"

namespace {

using namespace sound_fixtures;

// Builds stream sounds from one to three images and follows how the engine keeps their one-second
// ring buffer filled ahead of the play cursor. MakeStream adds the files to an empty handle and
// primes the buffer; a play and a series of mixer pulls then use it up, with a refresh needed to
// write more. PlayOut alternates the two, so refills happen at fixed points, while the size tests
// call the refresh by hand. Two tests raise the processor count before Start to get the streaming
// thread. Positions and sizes are in bytes, and mixer pulls are in frames.
class StreamSoundTest : public SoundTest {
  protected:
    // A stream sound over the given files (images kept alive by the test), not yet playing.
    int MakeStream(const std::vector<std::pair<Bytes, int>>& files) {
        // Gives an empty handle; files are added to it one by one.
        int handle = AddSoundData(-1);
        for (const auto& [image, loops] : files) {
            // The engine is handed a pointer into this copy. When the outer vector grows it moves
            // its elements, which keeps their heap storage, so pointers given out earlier stay
            // good.
            images.push_back(image);
            if (AddStreamSoundFromImage(images.back().data(), int(images.back().size()), loops, handle, 2,
                                        -1) != 0)
                return -1;
        }
        PrimeStreamSound(handle);
        return handle;
    }
    // Pulls the mixer in 30 ms steps, refreshing the streams after each, and returns the left channel.
    std::vector<int16_t> PlayOut(int frames) {
        std::vector<int16_t> left;
        // Pulls whole steps of 1323 frames, 30 ms at 44.1 kHz, so the mixer can run further than
        // asked.
        while (int(left.size()) < frames) {
            std::vector<int16_t> out = Mix(1323);
            for (size_t i = 0; i < out.size(); i += 2) left.push_back(out[i]);
            RefreshAllStreamSounds();
        }
        // Frames beyond the request are dropped, not kept for the next call: after PlayOut(10) the
        // cursor is at frame 1323.
        left.resize(frames);
        return left;
    }

    // Must outlive the streams that read from it; fixture members are destroyed after TearDown has
    // stopped the sound system.
    std::vector<Bytes> images;
};

TEST_F(StreamSoundTest, SizesFollowTheFormat) {
    Start();
    Bytes pcm = RampPcm(48000 * 2);
    int handle = MakeStream({{MakeWav(2, 48000, 16, pcm), 0}});
    SoundEntry* entry = GetSoundEntry(handle);
    EXPECT_EQ(entry->kind, kSoundStream);
    // One second: 48000 frames of 4 bytes.
    EXPECT_EQ(entry->streamBufferSize, 192000);
    EXPECT_EQ(entry->writePosition, 144000) << "primed with 0.75 s";
    EXPECT_EQ(entry->guardPosition, 0);
    EXPECT_EQ(GetSoundTotalSamples(handle), 96000);
    // one refresh while playing with 0.75 s lead: the guard follows at G = 144000 behind
    PlaySoundHandle(handle, kPlayTypeBackground, 1);
    Mix(12000);  // cursor at 0.25 s of 48 kHz
    RefreshStreamSound(handle);
    // The cursor is at byte 48000, leaving 96000 of lead; the refresh adds 24000.
    EXPECT_EQ(entry->writePosition, 144000 + 24000) << "lead of 0.5 s: E = 1/8 s more";
    // The guard stays 144000 bytes behind the write position: 168000 - 144000.
    EXPECT_EQ(entry->guardPosition, 24000);
}

TEST_F(StreamSoundTest, RefillTopsTheLeadUpTo0375Seconds) {
    Start();
    int handle = MakeStream({{MakeWav(2, 44100, 16, RampPcm(44100 * 3)), 0}});
    SoundEntry* entry = GetSoundEntry(handle);
    PlaySoundHandle(handle, kPlayTypeBackground, 1);
    // Three quarters of the 176400-byte buffer, filled by priming.
    ASSERT_EQ(entry->writePosition, 132300);
    Mix(22050);  // lead 0.25 s
    RefreshStreamSound(handle);
    // An eighth of a second is 22050 bytes, which is not a multiple of the 4-byte frame; 22048 is
    // the nearest whole-frame size below it.
    EXPECT_EQ(entry->writePosition, 132300 + 22048);
    Mix(12127);  // lead 0.1 s: 17640 bytes
    RefreshStreamSound(handle);
    // The sum, 202924, passes the end of the buffer and wraps to 26524.
    EXPECT_EQ(entry->writePosition, (132300 + 22048 + 48576) % 176400);
}

TEST_F(StreamSoundTest, MixedOutputEqualsTheSourceAndTheEndStopsAfterTheLastData) {
    Start();
    // The odd 77 frames put the end of the data off any whole second and off PlayOut's step.
    const int frames = 44100 * 3 + 77;
    Bytes image = MakeWav(2, 44100, 16, RampPcm(frames));
    images.push_back(image);
    int handle = AddSoundData(-1);
    ASSERT_EQ(AddStreamSoundFromImage(images[0].data(), int(image.size()), 0, handle, 2, -1), 0);
    PrimeStreamSound(handle);
    ASSERT_EQ(PlaySoundHandle(handle, kPlayTypeBackground, 1), 0);
    std::vector<int16_t> left = PlayOut(frames);
    // RampPcm wraps its values at 32768, and the source is longer than that.
    for (int i = 0; i < frames; ++i) ASSERT_EQ(left[i], i % 32768) << "frame " << i;
    // A further second covers the whole ring buffer, so old data played a second time would show
    // up here.
    std::vector<int16_t> after = PlayOut(44100);
    EXPECT_EQ(after, std::vector<int16_t>(44100, 0));
    EXPECT_EQ(IsSoundPlaying(handle), 0);
    EXPECT_EQ(GetSoundEntry(handle)->currentFile, 0) << "rewound to the first file";
    // a new play starts from the beginning again
    PlaySoundHandle(handle, kPlayTypeBackground, 0);
    // The play has no top flag, yet frame 9 is heard tenth, because reaching the end had rewound
    // the stream.
    EXPECT_EQ(PlayOut(10)[9], 9);
}

TEST_F(StreamSoundTest, ThreeFilesLoopInOrderWithTheirLoopCounts) {
    Start();
    const int frames = 22050;
    // A loop count is the number of repeats: 1 plays the first file twice, 0 plays a file once.
    int handle = MakeStream({{MakeWav(2, 44100, 16, RampPcm(frames, 0)), 1},
                             {MakeWav(2, 44100, 16, RampPcm(frames, 10000)), 0},
                             {MakeWav(2, 44100, 16, RampPcm(frames, 20000)), 0}});
    ASSERT_GE(handle, 0);
    // Each file counts once, whatever its repeats.
    EXPECT_EQ(GetSoundTotalSamples(handle), 3 * frames);
    PlaySoundHandle(handle, kPlayTypeLoop, 1);
    std::vector<int16_t> left = PlayOut(frames * 8);
    // Two rounds of four parts. The first file repeats in the second round too, so its loop count
    // starts afresh when the list begins again.
    const int firsts[] = {0, 0, 10000, 20000, 0, 0, 10000, 20000};
    for (int part = 0; part < 8; ++part)
        for (int i = 0; i < frames; i += 997)
            ASSERT_EQ(left[part * frames + i], (firsts[part] + i) % 32768)
                << "part " << part << " frame " << i;
    EXPECT_EQ(IsSoundPlaying(handle), 1);
}

TEST_F(StreamSoundTest, EndlessFileWrapsToItsLoopStart) {
    Start();
    // A count of -1 repeats the file without end, even under a play type that does not loop.
    int handle = MakeStream({{MakeWav(2, 44100, 16, RampPcm(30000)), -1}});
    PlaySoundHandle(handle, kPlayTypeBackground, 1);
    std::vector<int16_t> left = PlayOut(100000);
    // Frame 30000 must be sample 0 again, with no gap at the seam; 100000 frames cross it three
    // times.
    for (int i = 0; i < 100000; i += 101) ASSERT_EQ(left[i], i % 30000) << i;
    int position = GetSoundPositionTime(handle);
    EXPECT_GE(position, 0);
    // The position is taken within the file and does not add up over the repeats.
    EXPECT_LE(position, GetSoundTotalTime(handle));
}

TEST_F(StreamSoundTest, FilesMustShareAFormatAndAtMostThreeAreKept) {
    Start();
    Bytes wav = MakeWav(2, 44100, 16, RampPcm(1000));
    Bytes other = MakeWav(1, 44100, 16, Bytes(2000, 0));
    int handle = MakeStream({{wav, 0}});
    // Mono against the handle's stereo: the file is refused and the one already there stays.
    EXPECT_EQ(AddStreamSoundFromImage(other.data(), int(other.size()), 0, handle, 2, -1), -1);
    EXPECT_TRUE(LogHas("フォーマットの違う音声データは同時に使うことは出来ません"));
    EXPECT_EQ(GetSoundEntry(handle)->fileCount, 1);
    ASSERT_EQ(AddStreamSoundFromImage(wav.data(), int(wav.size()), 0, handle, 2, -1), 0);
    ASSERT_EQ(AddStreamSoundFromImage(wav.data(), int(wav.size()), 0, handle, 2, -1), 0);
    EXPECT_EQ(AddStreamSoundFromImage(wav.data(), int(wav.size()), 0, handle, 2, -1), -1);
    EXPECT_TRUE(LogHas("ストリーム風サウンドの制御データ領域がいっぱいです"));
    // Three files of 1000 frames; neither refused file added to the total.
    EXPECT_EQ(GetSoundTotalSamples(handle), 3000);
}

TEST_F(StreamSoundTest, ZeroLengthStreamEndsInsteadOfPlayingSilenceForEver) {
    Start();
    Bytes empty = MakeWav(2, 44100, 16, Bytes());
    int handle = LoadSoundFromMemory(empty.data(), int(empty.size()), 1);
    ASSERT_GE(handle, 0);
    // An image with no sample data still loads, and as a stream, not as a normal sound.
    ASSERT_EQ(GetSoundEntry(handle)->kind, kSoundStream);
    PlaySoundHandle(handle, kPlayTypeBackground, 1);
    // Three refreshes are enough for the stream to notice that there is nothing to play.
    PlayOut(1323 * 3);
    EXPECT_EQ(IsSoundPlaying(handle), 0);
    PlaySoundHandle(handle, kPlayTypeLoop, 1);
    PlayOut(1323 * 3);
    EXPECT_EQ(IsSoundPlaying(handle), 0) << "looping nothing ends too";
}

TEST_F(StreamSoundTest, SharedBufferServesOneUserAtATime) {
    Start();
    Bytes first = MakeWav(2, 44100, 16, RampPcm(44100, 0));
    Bytes second = MakeWav(2, 44100, 16, RampPcm(44100, 20000));
    int owner = MakeStream({{first, -1}});
    int sharer = AddSoundData(-1);
    // The last argument names the handle whose buffer is to be shared; -1 elsewhere asks for a
    // separate one.
    ASSERT_EQ(AddStreamSoundFromImage(second.data(), int(second.size()), -1, sharer, 2, owner), 0);
    EXPECT_EQ(GetSoundEntry(sharer)->shareOwner, owner);
    // The primary and silent buffers plus the owner's.
    EXPECT_EQ(platform::testing::GetLiveAudioBufferCount(), 3) << "no buffer of its own";
    PlaySoundHandle(owner, kPlayTypeLoop, 1);
    PlayOut(1323);
    // Starting the sharer takes the buffer over and stops the owner.
    PlaySoundHandle(sharer, kPlayTypeLoop, 1);
    EXPECT_EQ(IsSoundPlaying(owner), 0);
    EXPECT_EQ(IsSoundPlaying(sharer), 1);
    // The sharer was never primed, yet its first frame is heard at once and nothing of the owner's
    // data remains.
    EXPECT_EQ(PlayOut(1)[0], 20000);
    // the owner's delete waits for its sharer
    EXPECT_EQ(DeleteSoundHandle(owner), 0);
    // The delete reports success, but the owner's entry stays because the sharer still uses its
    // buffer. Deleting the sharer then frees both.
    EXPECT_EQ(SoundHandles.liveCount, 2);
    EXPECT_EQ(DeleteSoundHandle(sharer), 0);
    EXPECT_EQ(SoundHandles.liveCount, 0);
    EXPECT_EQ(platform::testing::GetLiveAudioBufferCount(), 2);
}

TEST_F(StreamSoundTest, StreamingThreadRefillsAndStopJoinsIt) {
    // More than one processor makes Start create the thread; the fixture's default of 1 prevents
    // it.
    WindowSystem.logicalProcessorCount = 2;
    Start();
    ASSERT_TRUE(SoundSystem.streamThread.joinable());
    int handle = MakeStream({{MakeWav(2, 44100, 16, RampPcm(44100 * 4)), 0}});
    PlaySoundHandle(handle, kPlayTypeBackground, 1);
    // Uses up 0.5 s of the 0.75 s primed, so a pass has something to refill.
    Mix(22050);
    // the thread's 30 ms period cannot be driven from here: wait for its pass, bounded
    EnterSoundLock();
    // The thread changes this field, so it is read under the sound lock.
    int before = GetSoundEntry(handle)->writePosition;
    LeaveSoundLock();
    bool refilled = false;
    // Up to 2000 sleeps of 1 ms. The lock is released before each sleep so that the thread can get
    // in.
    for (int i = 0; i < 2000 && !refilled; ++i) {
        platform::SleepMilliseconds(1);
        EnterSoundLock();
        refilled = GetSoundEntry(handle)->writePosition != before;
        LeaveSoundLock();
    }
    EXPECT_TRUE(refilled);
    EXPECT_EQ(StopDirectSound(), 0);
    // A joined std::thread is no longer joinable, which shows that the stop waited for it.
    EXPECT_FALSE(SoundSystem.streamThread.joinable());
}

// A process that exits while the streaming thread runs ends normally, not by abort.
TEST_F(StreamSoundTest, ExitWhileTheStreamingThreadRunsEndsTheProcessNormally) {
    // The threadsafe style runs the test program again for the child instead of carrying on from a
    // bare fork, which is unreliable with several threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Code 7 needs both a running thread and an orderly exit: a missing thread gives 1, and an
    // abort ends by signal or with another code. std::exit skips TearDown, so nothing here stops
    // the thread beforehand.
    EXPECT_EXIT(
        {
            WindowSystem.logicalProcessorCount = 2;
            Start();
            std::exit(SoundSystem.streamThread.joinable() ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "");
}

}  // namespace
