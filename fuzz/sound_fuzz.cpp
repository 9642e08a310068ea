// The converter chain over arbitrary bytes: WAVE, Ogg Vorbis and MPEG audio readers, block
// reads, seeks and the whole-file read.
#include <cstddef>
#include <cstdint>

#include "engine/core/allocator.h"
#include "engine/sound/sound_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    MemoryStream* stream = OpenMemoryStream(data, int64_t(size));
    if (!stream) return 0;
    StreamSource source = MakeMemoryStreamSource(stream);
    PcmConverter converter;
    if (OpenPcmConverter(&source, &converter) == 0) {
        // a bounded number of blocks, then a seek back and the whole-file read
        static unsigned char block[65536];
        for (int i = 0; i < 64; ++i) {
            int got = ReadPcm(&converter, block, sizeof block);
            if (got <= 0) break;
        }
        SeekPcm(&converter, 0);
        SeekPcm(&converter, int(size % 5000));
        ReadPcm(&converter, block, 4096);
        if (GetPcmSize(&converter) < (64 << 20)) {
            WaveFormat format;
            unsigned char* pcm = nullptr;
            int bytes = 0;
            if (ReadWholePcm(&converter, &format, &pcm, &bytes) == 0) TV_FREE(pcm);
        }
        ClosePcmConverter(&converter);
    }
    CloseMemoryStream(reinterpret_cast<StreamHandle>(stream));
    return 0;
}
