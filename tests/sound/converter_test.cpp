// The converter chain over data made in the test.
#include "engine/core/allocator.h"
#include "tests/sound/encoded_fixtures.h"

namespace {

using namespace sound_fixtures;

// Opens a converter over an image; the image and the stream live as long as the object.
class OpenedConverter {
  public:
    // The image is moved into its member before the stream is made, because the stream is given
    // that member's address. A failed open only clears opened_, which is what the tests for
    // refused data look at.
    explicit OpenedConverter(Bytes image) : image_(std::move(image)) {
        stream_ = OpenMemoryStream(image_.data(), int64_t(image_.size()));
        source_ = MakeMemoryStreamSource(stream_);
        opened_ = OpenPcmConverter(&source_, &converter) == 0;
    }
    // Only a converter that opened is closed, and it goes before the stream that its source reads
    // from. For refused data there is just the stream to close.
    ~OpenedConverter() {
        if (opened_) ClosePcmConverter(&converter);
        CloseMemoryStream(reinterpret_cast<StreamHandle>(stream_));
    }
    bool opened() const { return opened_; }
    // ReadWholePcm hands over a block that the caller has to free, so the bytes are copied out
    // before TV_FREE. With a null format, a local one takes what the reader writes.
    Bytes WholePcm(WaveFormat* format = nullptr) {
        WaveFormat ignored;
        unsigned char* block = nullptr;
        int size = 0;
        EXPECT_EQ(ReadWholePcm(&converter, format ? format : &ignored, &block, &size), 0);
        Bytes pcm(block, block + size);
        TV_FREE(block);
        return pcm;
    }

    PcmConverter converter;

  private:
    Bytes image_;
    MemoryStream* stream_;
    StreamSource source_;
    bool opened_;
};

// The pattern runs 1, 8, 15 and so on, modulo 256. As 7 is odd, it repeats only after 256 bytes,
// so a lost or shifted byte shows up in a comparison.
Bytes Counting(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + 1);
    return bytes;
}

TEST(ConverterTest, PcmWavesOfEverySampleLayoutConvertUnchanged) {
    for (uint16_t channels : {1, 2})
        for (uint16_t bits : {8, 16}) {
            Bytes pcm = Counting(size_t(channels * bits / 8) * 100);
            OpenedConverter converter(MakeWav(channels, 22050, bits, pcm));
            ASSERT_TRUE(converter.opened()) << channels << "x" << bits;
            WaveFormat format;
            EXPECT_EQ(converter.WholePcm(&format), pcm);
            EXPECT_EQ(converter.converter.kind, kConverterWavePcm);
            EXPECT_EQ(format.channels, channels);
            EXPECT_EQ(format.bitsPerSample, bits);
            EXPECT_EQ(format.blockAlign, channels * bits / 8);
            EXPECT_EQ(format.averageBytesPerSecond, 22050u * channels * bits / 8);
            EXPECT_EQ(format.extraSize, 0);
        }
}

TEST(ConverterTest, ChunkWalkSkipsOddChunksAndAcceptsOnlyBextBeforeFormat) {
    Bytes pcm = Counting(40);
    Bytes format = FormatChunkBody(1, 2, 44100, 16);
    // RIFF pads a chunk of odd length to an even one without counting the pad in its size. The
    // walk must move six bytes past this five-byte body to find the data chunk's header.
    OpenedConverter odd(MakeRiff({{"fmt ", format}, {"LIST", Bytes(5, 0xAA)}, {"data", pcm}}));
    ASSERT_TRUE(odd.opened());
    EXPECT_EQ(odd.WholePcm(), pcm);
    OpenedConverter bext(MakeRiff({{"bext", Bytes(10, 1)}, {"fmt ", format}, {"data", pcm}}));
    ASSERT_TRUE(bext.opened());
    EXPECT_EQ(bext.WholePcm(), pcm);
    OpenedConverter list(MakeRiff({{"LIST", Bytes(10, 0)}, {"fmt ", format}, {"data", Bytes(40, 0)}}));
    EXPECT_FALSE(list.opened());
}

TEST(ConverterTest, ShortFormatChunkGetsBitsFromTheBlockAlign) {
    Bytes format = FormatChunkBody(1, 2, 8000, 16);
    // Offset 14 follows the tag, channels, rate, bytes per second and block align (2 + 2 + 4 + 4 +
    // 2 bytes). The 12 has to be ignored: a block align of 4 over two channels gives 2 bytes,
    // hence 16 bits.
    format[14] = 12;  // bits per sample says 12
    OpenedConverter converter(MakeRiff({{"fmt ", format}, {"data", Counting(16)}}));
    ASSERT_TRUE(converter.opened());
    EXPECT_EQ(converter.converter.outputFormat.bitsPerSample, 16);
    EXPECT_EQ(converter.converter.outputFormat.extraSize, 0);
}

TEST(ConverterTest, MalformedFormatChunksAreRefused) {
    auto chunk = [](uint16_t tag, uint16_t channels, uint32_t rate, uint32_t perSecond, uint16_t align,
                    uint16_t bits) {
        Bytes body;
        Put16(body, tag);
        Put16(body, channels);
        Put32(body, rate);
        Put32(body, perSecond);
        Put16(body, align);
        Put16(body, bits);
        Put16(body, 0);  // 18 bytes: the bits field is taken as it stands
        return body;
    };
    // Several rows are consistent except in one point. Twelve bits comes with the block align of 3
    // that two such channels need, so only the depth is wrong. In the wrapping row, 0x80000000
    // frames of 2 bytes make 2^32, which is 0 in 32 bits, so the stored 0 equals the wrapped
    // product and must be refused all the same.
    struct Case {
        const char* name;
        Bytes format;
    } cases[] = {
        {"too short", Bytes(14, 0)},
        {"too long", Bytes(65538, 0)},
        {"no channels", chunk(1, 0, 44100, 0, 0, 16)},
        {"twelve bits", chunk(1, 2, 44100, 44100 * 3, 3, 12)},
        {"zero block align", chunk(1, 2, 44100, 176400, 0, 16)},
        {"zero rate", chunk(1, 2, 0, 0, 4, 16)},
        {"block align too small", chunk(1, 2, 44100, 88200, 2, 16)},
        {"bytes per second wrap to zero", chunk(1, 2, 0x80000000u, 0, 2, 8)},
        {"unknown compression", chunk(2, 2, 44100, 44100, 1024, 4)},
    };
    for (const Case& c : cases) {
        OpenedConverter converter(MakeRiff({{"fmt ", c.format}, {"data", Bytes(64, 0)}}));
        EXPECT_FALSE(converter.opened()) << c.name;
    }
}

// A rate far above any the mixer plays sizes no read block: the bytes come out as they are.
TEST(ConverterTest, PcmAtAnAbsurdRateIsReadInBoundedBlocks) {
    Bytes pcm = Counting(200);
    // 8-bit mono makes the bytes per second equal to the rate. Read as a signed 32-bit number,
    // 0xFFFFE0BF is -8001, so a block sized straight from it would be negative.
    OpenedConverter converter(MakeWav(1, 0xFFFFE0BFu, 8, pcm));
    ASSERT_TRUE(converter.opened());
    EXPECT_GT(converter.converter.blockSize, 0);
    EXPECT_EQ(converter.WholePcm(), pcm);
}

TEST(ConverterTest, DataChunkLongerThanTheStreamIsCutToWhatIsThere) {
    Bytes pcm = Counting(402);
    Bytes image = MakeWav(2, 44100, 16, pcm);
    uint32_t claimed = 100000;
    // Offset 40 is the 12-byte RIFF header, the format chunk's 8-byte header and 16-byte body, and
    // the 4-byte data id.
    std::memcpy(image.data() + 40, &claimed, 4);  // the data chunk's size field
    OpenedConverter converter(image);
    ASSERT_TRUE(converter.opened());
    EXPECT_EQ(GetPcmSize(&converter.converter), 400) << "cut to whole frames too";
    EXPECT_EQ(converter.WholePcm(), Bytes(pcm.begin(), pcm.begin() + 400));
    Bytes again(600, 0xEE);
    SeekPcm(&converter.converter, 0);
    EXPECT_EQ(ReadPcm(&converter.converter, again.data(), 600), 400);
}

TEST(ConverterTest, BlockReadsAndSeeksFollowTheOutputPosition) {
    Bytes pcm = RampPcm(50000);  // more than one second's block
    OpenedConverter converter(MakeWav(2, 44100, 16, pcm));
    ASSERT_TRUE(converter.opened());
    Bytes out(4 * 50000);
    // The first read ends inside the first second (176400 bytes). The next begins where it ended,
    // crosses that boundary and comes back short with the last 20000 frames.
    EXPECT_EQ(ReadPcm(&converter.converter, out.data(), 4 * 30000), 4 * 30000);
    EXPECT_EQ(ReadPcm(&converter.converter, out.data() + 4 * 30000, 4 * 30000), 4 * 20000);
    EXPECT_EQ(out, pcm);
    EXPECT_EQ(ReadPcm(&converter.converter, out.data(), 4), 0) << "at the end";
    SeekPcm(&converter.converter, 1000);
    ReadPcm(&converter.converter, out.data(), 4);
    EXPECT_EQ(LeftSample(out, 0), 1000);
    // within 15 bytes of the position nothing moves
    SeekPcm(&converter.converter, 1004);
    // The one-frame read left the position at frame 1001, byte 4004. Frame 1004 is byte 4016, only
    // 12 bytes on, so the seek is ignored and the next sample is 1001.
    ReadPcm(&converter.converter, out.data(), 4);
    EXPECT_EQ(LeftSample(out, 0), 1001);
}

TEST(ConverterTest, TwentyFourBitPcmBecomesSixteenBits) {
    Bytes pcm;
    for (int i = 0; i < 10; ++i) {
        // The low byte comes first, so a sample is (1000 + i) * 256 + 0x11. As 0x11 is under half
        // of 256, cutting and rounding both give 1000 + i.
        pcm.push_back(0x11);
        Put16(pcm, uint16_t(1000 + i));
    }
    OpenedConverter converter(MakeRiff({{"fmt ", FormatChunkBody(1, 1, 48000, 24)}, {"data", pcm}}));
    ASSERT_TRUE(converter.opened());
    EXPECT_EQ(converter.converter.kind, kConverterCompressed);
    WaveFormat format;
    Bytes out = converter.WholePcm(&format);
    EXPECT_EQ(format.bitsPerSample, 16);
    EXPECT_EQ(format.blockAlign, 2);
    ASSERT_EQ(out.size(), 20u);
    int16_t value;
    std::memcpy(&value, out.data() + 18, 2);
    EXPECT_EQ(value, 1009);
}

TEST(ConverterTest, OggVorbisDecodesToSixteenBitPcmAndSeeks) {
    std::vector<int16_t> samples = SineSamples(2, 44100, 44100, 440);
    OpenedConverter converter(EncodeOgg(2, 44100, samples));
    ASSERT_TRUE(converter.opened());
    EXPECT_EQ(converter.converter.kind, kConverterOggVorbis);
    WaveFormat format;
    Bytes pcm = converter.WholePcm(&format);
    EXPECT_EQ(format.blockAlign, 4);
    EXPECT_EQ(format.averageBytesPerSecond, 176400u);
    EXPECT_EQ(format.bitsPerSample, 16);
    EXPECT_EQ(pcm.size(), samples.size() * 2);
    // Vorbis is lossy, so a mean absolute difference is checked and not equality. The limit of 600
    // is 5% of the 12000 amplitude; a silent result would score about 7600.
    double error = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        int16_t decoded;
        std::memcpy(&decoded, pcm.data() + 2 * i, 2);
        error += std::abs(decoded - samples[i]);
    }
    EXPECT_LT(error / samples.size(), 600) << "the sine survives the round trip";
    SeekPcm(&converter.converter, 0);
    EXPECT_EQ(converter.converter.outputPosition, 0);
}

TEST(ConverterTest, Mp3FramesAfterAnId3v2TagAndBeforeAnId3v1TagDecode) {
    Bytes image = Id3v2Tag(1000);
    Bytes frames = Mp3Frames(10);
    image.insert(image.end(), frames.begin(), frames.end());
    Bytes tail = Id3v1Tag();
    image.insert(image.end(), tail.begin(), tail.end());
    OpenedConverter converter(image);
    ASSERT_TRUE(converter.opened());
    EXPECT_EQ(converter.converter.kind, kConverterCompressed);
    // The tag's 10-byte header and 1000-byte body put the first frame at 1010. Ten frames of 417
    // bytes make 4170, which leaves out the 128-byte tail, and they hold 10 * 1152 samples.
    EXPECT_EQ(converter.converter.dataStart, 1010);
    EXPECT_EQ(converter.converter.dataSize, 4170);
    EXPECT_EQ(converter.converter.totalSamples, 11520);
    WaveFormat format;
    Bytes pcm = converter.WholePcm(&format);
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.samplesPerSecond, 44100u);
    EXPECT_EQ(format.bitsPerSample, 16);
    EXPECT_EQ(pcm.size(), 11520u * 4);
    EXPECT_EQ(pcm, Bytes(pcm.size(), 0));
}

TEST(ConverterTest, Mp3JunkBetweenFramesIsSkippedAndFreeFormatIsLeftToTheWholeDecoder) {
    Bytes image = Mp3Frames(3, true);
    Bytes junk = {0xFF, 0xF0, 0x00, 0x00, 1, 2, 3};  // a sync that does not parse
    // A frame is 417 bytes, so the junk lies exactly between the first two. It has sync bits but a
    // reserved layer, and the search must go on past it.
    image.insert(image.begin() + 417, junk.begin(), junk.end());
    OpenedConverter converter(image);
    ASSERT_TRUE(converter.opened());
    EXPECT_EQ(converter.converter.kind, kConverterCompressed);
    EXPECT_EQ(converter.converter.totalSamples, 3 * 1152);
    WaveFormat format;
    EXPECT_EQ(converter.WholePcm(&format).size(), 3u * 1152 * 2);
    EXPECT_EQ(format.channels, 1);

    Bytes freeFormat = Mp3Frames(4);
    // With index 0 the header no longer tells the frame's length, so a walk from header to header
    // has nothing to step by.
    for (size_t at = 0; at < freeFormat.size(); at += 417) freeFormat[at + 2] = 0x00;  // bit-rate index 0
    OpenedConverter whole(freeFormat);
    // A refusal (-1) and another decoder's kind both pass; only the frame-by-frame kind is ruled
    // out.
    EXPECT_NE(whole.opened() ? whole.converter.kind : -1, kConverterCompressed);
}

TEST(ConverterTest, Mp3InsideAWaveFileGoesThroughTheConversion) {
    Bytes format = FormatChunkBody(0x55, 2, 44100, 0);
    format[12] = 1;  // block align 1
    format[13] = 0;
    OpenedConverter converter(MakeRiff({{"fmt ", format}, {"data", Mp3Frames(5)}}));
    ASSERT_TRUE(converter.opened());
    EXPECT_EQ(converter.converter.kind, kConverterCompressed);
    // Inside a wave file the sample count is not known on opening, unlike that of the bare MP3
    // streams above; the whole read still yields all five frames.
    EXPECT_EQ(converter.converter.totalSamples, -1);
    Bytes pcm = converter.WholePcm();
    EXPECT_EQ(pcm.size(), 5u * 1152 * 4);
}

TEST(ConverterTest, FrameHeadersFollowThePublishedTables) {
    // The frame length is samples / 8 * bitRate / sampleRate, rounded down: 144 * 128000 / 44100
    // is 417, and the padding bit makes it 418. The header refused with -2 has the MPEG 2.5
    // version bits; those with -1 have a reserved layer, bit-rate index 15, a reserved sample rate
    // and bit-rate index 0.
    struct Case {
        uint8_t bytes[4];
        int result, layer, bitRate, sampleRate, channels, samples, frameBytes;
    } cases[] = {
        {{0xFF, 0xFB, 0x90, 0x00}, 0, 3, 128000, 44100, 2, 1152, 417},
        {{0xFF, 0xFB, 0x92, 0xC0}, 0, 3, 128000, 44100, 1, 1152, 418},
        {{0xFF, 0xF3, 0x84, 0x00}, 0, 3, 64000, 24000, 2, 576, 192},
        {{0xFF, 0xFD, 0x14, 0x00}, 0, 2, 32000, 48000, 2, 1152, 96},
        {{0xFF, 0xFF, 0x18, 0x00}, 0, 1, 32000, 32000, 2, 384, 48},
        {{0xFF, 0xE3, 0x90, 0x00}, -2, 0, 0, 0, 0, 0, 0},
        {{0xFF, 0xF9, 0x90, 0x00}, -1, 0, 0, 0, 0, 0, 0},
        {{0xFF, 0xFB, 0xF0, 0x00}, -1, 0, 0, 0, 0, 0, 0},
        {{0xFF, 0xFB, 0x9C, 0x00}, -1, 0, 0, 0, 0, 0, 0},
        {{0xFF, 0xFB, 0x00, 0x00}, -1, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Mp3FrameInfo info = {};
        ASSERT_EQ(ParseMp3FrameHeader(c.bytes, &info), c.result)
            << std::hex << int(c.bytes[1]) << int(c.bytes[2]);
        if (c.result != 0) continue;
        EXPECT_EQ(info.layer, c.layer);
        EXPECT_EQ(info.bitRate, c.bitRate);
        EXPECT_EQ(info.sampleRate, c.sampleRate);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.samples, c.samples);
        EXPECT_EQ(info.frameBytes, c.frameBytes);
    }
}

TEST(ConverterTest, DataNoReaderAcceptsIsRefused) {
    OpenedConverter text(Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
    EXPECT_FALSE(text.opened());
}

}  // namespace
