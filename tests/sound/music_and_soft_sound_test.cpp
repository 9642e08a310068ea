// The upkeep of music, soft sounds and capture, on records set up by hand (nothing in the
// engine creates them).
#include <cstdio>
#include <filesystem>

#include "engine/core/allocator.h"
#include "engine/core/handle.h"
#include "tests/sound/sound_fixtures.h"

namespace {

using namespace sound_fixtures;

// Puts the engine's global Music, SoftSounds and Capture records, or a local player record, into a
// chosen state, then calls the function that looks after them. Results are read back from return
// values, record fields and files on disk. Start runs first in each test. Music commands are
// counted as a difference from a count taken beforehand, so earlier commands do not matter. The
// idle case comes first: with no music playing, a notice sends no command and a music handle is
// answered with -1.
TEST_F(SoundTest, MusicNoticeWithNothingPlayingSendsNothing) {
    Start();
    int before = platform::testing::GetMusicCommandCount();
    EXPECT_EQ(HandleMciNotify(), 0);
    EXPECT_EQ(platform::testing::GetMusicCommandCount(), before);
    EXPECT_EQ(UpdateMusicPlayState(), 0);
    EXPECT_EQ(EndCurrentMusic(), 0);
    EXPECT_EQ(GetMusicPlayState(MakeHandleValue(MusicHandle, 0, 0)), -1);
}

TEST_F(SoundTest, MusicNoticeReplaysALoopAndClosesAFinishedPlay) {
    Start();
    // The two notices differ only in loopRequested: set, the play is started again and playing
    // becomes 1; clear, playing drops to 0. Together they send exactly two device commands.
    Music.device = 7;  // not open: the device answers with an error, the flags still follow
    Music.loopRequested = 1;
    int before = platform::testing::GetMusicCommandCount();
    HandleMciNotify();
    EXPECT_EQ(Music.playing, 1);
    Music.loopRequested = 0;
    HandleMciNotify();
    EXPECT_EQ(Music.playing, 0);
    EXPECT_EQ(platform::testing::GetMusicCommandCount(), before + 2);
}

// The MIDI file written for the music device goes with the sound system, even when no music
// handle was playing from it; a path without the written flag is not ours to remove.
TEST_F(SoundTest, StoppingTheSoundSystemDeletesTheTemporaryMidiFile) {
    const std::string midi = directory.path() + "/music.mid";
    // The flagged pass runs first and removes the file, so the second pass writes it anew before
    // checking that it survives with the flag at 0.
    for (const int written : {1, 0}) {
        Start();
        std::FILE* file = std::fopen(midi.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("MThd", file);
        std::fclose(file);
        Music.temporaryFile = written;
        std::snprintf(Music.temporaryPath, sizeof Music.temporaryPath, "%s", midi.c_str());
        ASSERT_EQ(StopDirectSound(), 0);
        EXPECT_EQ(std::filesystem::exists(midi), written == 0) << written;
        EXPECT_EQ(Music.temporaryFile, 0);
    }
}

TEST_F(SoundTest, DeletingASoftSoundOfTheOtherKindFails) {
    Start();
    auto* entry = static_cast<SoftSoundEntry*>(TV_ALLOC_ZERO(sizeof(SoftSoundEntry)));
    entry->kind = kSoftSoundData;
    entry->checkId = 5;
    entry->pcm = static_cast<unsigned char*>(TV_ALLOC(16));
    // endIndex is one past the highest used slot, so an entry in slot 3 needs 4. Once it is
    // deleted the index falls past the empty slots 2, 1 and 0 as well, down to 0.
    SoftSounds.slots[3] = entry;
    SoftSounds.liveCount = 1;
    SoftSounds.endIndex = 4;
    int handle = MakeHandleValue(SoftSoundHandle, 5, 3);
    EXPECT_EQ(DeleteSoftSoundHandle(handle, kSoftSoundPlayer), -1);
    EXPECT_EQ(SoftSounds.liveCount, 1);
    // Right slot and kind, but check id 6 against the entry's 5: a stale handle must not delete
    // the slot's present owner.
    EXPECT_EQ(DeleteSoftSoundHandle(MakeHandleValue(SoftSoundHandle, 6, 3), kSoftSoundData), -1);
    EXPECT_EQ(DeleteSoftSoundHandle(handle, kSoftSoundData), 0);
    EXPECT_EQ(SoftSounds.liveCount, 0);
    EXPECT_EQ(SoftSounds.endIndex, 0);
}

TEST_F(SoundTest, SoftPlayerFeedsQueuedPcmThenSilenceAndNotesTheRunOut) {
    Start();
    SoftSoundEntry player = {};
    player.format = {platform::kWaveFormatPcm, 2, 44100, 176400, 4, 16, 0};
    ASSERT_EQ(SoundBufferCreate(&player.buffer, {platform::kBufferStatic, 4000, &player.format}), 0);
    // Sizes here are in bytes, 4 to a frame: the buffer holds 1000 frames and the lead is 100.
    player.bufferSize = 4000;
    player.lead = 400;
    player.runOutPosition = -1;
    player.active = 1;
    // Counting from 1 keeps the first queued frame distinct from silence.
    Bytes pcm = RampPcm(50, 1);
    ASSERT_EQ(ReserveRingBuffer(&player.queue, int(pcm.size())), 0);
    std::memcpy(player.queue.data, pcm.data(), pcm.size());
    player.queue.end = player.queue.used = int(pcm.size());
    player.samplesQueued = 50;
    // the cursor (0) lies within the lead before the write position (0): lead + 400 bytes are written
    RefreshSoftSoundPlayer(&player);
    EXPECT_EQ(player.writePosition, 800);
    EXPECT_EQ(player.samplesQueued, 0);
    // The 50 queued frames fill bytes 0 to 199 and silence fills 200 to 799, so the data runs out
    // at 200.
    EXPECT_EQ(player.runOutPosition, 200);
    SoundBufferPlay(&player.buffer, 1);
    std::vector<int16_t> out = Mix(100);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[2 * 49], 50);
    EXPECT_EQ(out[2 * 50], 0);
    // Mixing 100 frames moved the cursor to byte 400, past the run-out at 200, and the queue is
    // still empty, so this refresh reports the underrun.
    RefreshSoftSoundPlayer(&player);
    EXPECT_EQ(player.stoppedByUnderrun, 1);
    // The player is a local, not an entry in SoftSounds, so the test releases its queue and buffer
    // itself.
    FreeRingBuffer(&player.queue);
    SoundBufferRelease(&player.buffer);
}

TEST_F(SoundTest, CaptureEndWritesTheWaveHeaderOrFailsWithoutACapture) {
    Start();
    EXPECT_EQ(CloseSoundCapture(), -1);
    std::string path = directory.path() + "/capture.wav";
    Capture.file = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(Capture.file, nullptr);
    // Zeros stand where the header will go: 12 bytes of RIFF start, 8 + 18 for the format chunk
    // and 8 for the data chunk's head make 46. The 400 bytes after it are 100 stereo frames.
    std::fwrite(Bytes(46 + 400).data(), 1, 46 + 400, Capture.file);
    Capture.capturing = 1;
    Capture.samplesWritten = 100;
    EXPECT_EQ(CloseSoundCapture(), 0);
    EXPECT_EQ(Capture.capturing, 0);
    std::string bytes = test_support::ReadFileBytes(path);
    // An unchanged size shows that the header was written over the first 46 bytes, not appended.
    ASSERT_EQ(bytes.size(), 446u);
    Bytes expected;
    PutTag(expected, "RIFF");
    // The RIFF size leaves out its own tag and size field: 446 - 8 = 438.
    Put32(expected, 438);
    PutTag(expected, "WAVE");
    PutTag(expected, "fmt ");
    Put32(expected, 18);
    Bytes format = FormatChunkBody(1, 2, 44100, 16);
    expected.insert(expected.end(), format.begin(), format.end());
    // FormatChunkBody gives 16 bytes; this zero extra-size field brings the chunk to its stated
    // 18.
    Put16(expected, 0);
    PutTag(expected, "data");
    Put32(expected, 400);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 46), expected);
}

}  // namespace
