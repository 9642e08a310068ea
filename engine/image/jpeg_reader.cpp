// JPEG images through libjpeg, read from an engine stream 4096 bytes at a time.
#include <cstddef>
#include <cstdio>
// clang-format off: jpeglib.h needs size_t and FILE declared before it
#include <jerror.h>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/log.h"
#include "engine/image/image_internal.h"
#include "engine/image/image_loader.h"

using namespace image_internal;

namespace {

constexpr size_t kJpegBufferSize = 4096;

// What a file may make the decoder hold is bounded by what its data can hold. Huffman-coded
// data spends at least a bit on every 8x8 block of a component, in its DC scan, so a complete
// file of n bytes has at most 8n blocks; a file that declares more is cut short (or is a flat
// arithmetic-coded picture) and is refused before the decoder allocates anything for it.
// Every buffer the decode holds grows with the blocks: the picture (64 bytes a block in grey,
// at most 192 in colour) and, for a file of several scans, the coefficients (128 bytes a
// block), so a cut file costs no more than a complete file of its size could. A photo
// spends several bytes on a block, so even a small part of one still loads. Every file may
// also declare 2^16 blocks (21 MB of buffers at most), so that small pictures load however
// they are coded: arithmetic coding spends much less than a bit on a flat block.
constexpr int64_t kJpegBlocksPerByte = 8;
constexpr int64_t kJpegBlocksAnyPicture = int64_t{1} << 16;
// What the library allocates beside the coefficients: its row buffers and tables, a few MB
// at the widest picture.
constexpr int64_t kJpegWorkingBytes = int64_t{16} << 20;

// What a file may make the decoder walk is bounded by its blocks as well. Each scan walks
// every block of its components however little it holds: an end-of-band run covers up to
// 32,767 blocks in 15 bits, so 70 bytes of scan can cost a pass over a million blocks, and a
// small file of many such scans minutes. The decoder may walk the picture's blocks 24 times
// over; a scan walks a block at most once, so every file of up to 24 scans loads. libjpeg's
// progression walks a block six times, and a script of successive approximation that sends
// every bit of the DC and of one AC band in a scan of its own 22 times. A pass costs up to
// 40 ns a block (a refinement scan reads its band of every block), so a file of n bytes, of
// at most 8n blocks (or 2^16), walks for at most about 8 us a byte. Every file may also walk
// 2^18 blocks, a few milliseconds, so that small pictures load whatever their scans.
constexpr int64_t kJpegPasses = 24;
constexpr int64_t kJpegBlocksAnyFile = int64_t{1} << 18;

// The source manager, allocated in the decompressor's permanent pool.
struct JpegSourceRecord {
    jpeg_source_mgr manager;
    JOCTET* buffer;
    boolean startOfFile;
    StreamSource* stream;
};

// The error manager with the return point of OnJpegError.
struct JpegErrorRecord {
    jpeg_error_mgr manager;
    std::jmp_buf returnPoint;
};

// The blocks the decoder walks, counted at the start of each scan (the library calls its
// progress monitor before taking in each row of blocks and before each scan's header).
struct JpegWorkRecord {
    jpeg_progress_mgr manager;
    int64_t allowed;
    int64_t walked;
    int scan;
};

// The blocks of every component, as the frame header declares them.
int64_t CountJpegBlocks(j_decompress_ptr cinfo) {
    int64_t blocks = 0;
    for (int i = 0; i < cinfo->num_components; ++i)
        blocks += int64_t{cinfo->comp_info[i].width_in_blocks} * cinfo->comp_info[i].height_in_blocks;
    return blocks;
}

// The coefficients a file of several scans keeps for its whole picture, laid out as the
// library lays them out: each component's blocks rounded up to its sampling factors.
int64_t CountJpegCoefficientBytes(j_decompress_ptr cinfo) {
    if (!jpeg_has_multiple_scans(cinfo)) return 0;
    auto roundUp = [](int64_t count, int64_t multiple) {
        return (count + multiple - 1) / multiple * multiple;
    };
    int64_t blocks = 0;
    for (int i = 0; i < cinfo->num_components; ++i) {
        const jpeg_component_info& component = cinfo->comp_info[i];
        blocks += roundUp(component.width_in_blocks, component.h_samp_factor) *
                  roundUp(component.height_in_blocks, component.v_samp_factor);
    }
    return blocks * int64_t{sizeof(JBLOCK)};
}

void InitJpegWork(JpegWorkRecord* work, int64_t blocks) {
    work->allowed = kJpegPasses * blocks + kJpegBlocksAnyFile;
    work->walked = 0;
    work->scan = 0;
}

// Refuses a scan that would take the walk past what the file's data allows, before it is walked.
void CountJpegWork(j_common_ptr common) {
    auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    auto* work = reinterpret_cast<JpegWorkRecord*>(cinfo->progress);
    if (cinfo->input_scan_number == work->scan) return;
    work->scan = cinfo->input_scan_number;
    for (int i = 0; i < cinfo->comps_in_scan; ++i)
        work->walked +=
            int64_t{cinfo->cur_comp_info[i]->width_in_blocks} * cinfo->cur_comp_info[i]->height_in_blocks;
    if (work->walked <= work->allowed) return;
    WriteLogFormat("JPEG image refused: scan %d would walk %lld blocks, more than its picture allows (%lld)",
                   work->scan, static_cast<long long>(work->walked), static_cast<long long>(work->allowed));
    std::longjmp(reinterpret_cast<JpegErrorRecord*>(cinfo->err)->returnPoint, 1);
}

void InitJpegSource(j_decompress_ptr cinfo) {
    reinterpret_cast<JpegSourceRecord*>(cinfo->src)->startOfFile = TRUE;
}

boolean FillJpegBuffer(j_decompress_ptr cinfo) {
    auto* source = reinterpret_cast<JpegSourceRecord*>(cinfo->src);
    StreamSource* stream = source->stream;
    size_t count = stream->ops.read(source->buffer, 1, kJpegBufferSize, stream->handle);
    if (count == 0) {
        if (source->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        // A stream that ends early ends the image instead of failing it.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        count = 2;
    }
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = count;
    source->startOfFile = FALSE;
    return TRUE;
}

void SkipJpegData(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* manager = cinfo->src;
    while (count > static_cast<long>(manager->bytes_in_buffer)) {
        count -= static_cast<long>(manager->bytes_in_buffer);
        FillJpegBuffer(cinfo);
    }
    manager->next_input_byte += count;
    manager->bytes_in_buffer -= static_cast<size_t>(count);
}

void TerminateJpegSource(j_decompress_ptr) {}

void AttachJpegStream(j_decompress_ptr cinfo, StreamSource* stream) {
    if (cinfo->src == nullptr) {
        auto* source = static_cast<JpegSourceRecord*>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(JpegSourceRecord)));
        source->buffer = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kJpegBufferSize));
        cinfo->src = &source->manager;
    }
    auto* source = reinterpret_cast<JpegSourceRecord*>(cinfo->src);
    source->manager.init_source = InitJpegSource;
    source->manager.fill_input_buffer = FillJpegBuffer;
    source->manager.skip_input_data = SkipJpegData;
    source->manager.resync_to_restart = jpeg_resync_to_restart;
    source->manager.term_source = TerminateJpegSource;
    source->stream = stream;
    source->manager.bytes_in_buffer = 0;
    source->manager.next_input_byte = nullptr;
}

// The library's messages (errors and the first warning) go to the engine log.
void WriteJpegMessage(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    WriteLogFormat("JPEG image: %s", text);
}

[[noreturn]] void OnJpegError(j_common_ptr cinfo) {
    (*cinfo->err->output_message)(cinfo);
    std::longjmp(reinterpret_cast<JpegErrorRecord*>(cinfo->err)->returnPoint, 1);
}

bool HasJpegSignature(StreamSource* stream) {
    uint8_t start[2];
    const bool matches = ReadBytes(stream, start, sizeof start) && start[0] == 0xFF && start[1] == 0xD8;
    stream->ops.seek(stream->handle, 0, 0);
    return matches;
}

}  // namespace

int LoadJpegImage(StreamSource* stream, ImageBuffer* image) {
    if (!HasJpegSignature(stream)) return -1;

    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    JpegErrorRecord error;
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = OnJpegError;
    error.manager.output_message = WriteJpegMessage;
    uint8_t* volatile pixels = nullptr;  // freed on the way back through the return point
    if (setjmp(error.returnPoint) != 0) {
        jpeg_destroy_decompress(&cinfo);
        TV_FREE(pixels);
        return -1;
    }

    const int64_t fileBytes = RemainingStreamBytes(stream);
    jpeg_create_decompress(&cinfo);
    AttachJpegStream(&cinfo, stream);
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_RGB) {
        cinfo.out_color_space = JCS_EXT_BGR;  // stored blue, green, red
    } else if (cinfo.jpeg_color_space != JCS_GRAYSCALE) {
        WriteLogFormat("JPEG image refused: colour space %d is not grey, YCbCr or RGB",
                       cinfo.jpeg_color_space);
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    if (!IsImageSizeAllowed(cinfo.image_width, cinfo.image_height, cinfo.num_components)) {
        WriteLogFormat("JPEG image refused: %u x %u is too large", cinfo.image_width, cinfo.image_height);
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    const int64_t blocks = CountJpegBlocks(&cinfo);
    if (blocks > std::max(kJpegBlocksPerByte * fileBytes, kJpegBlocksAnyPicture)) {
        WriteLogFormat("JPEG image refused: %u x %u is %lld blocks, more than %lld bytes of data can hold",
                       cinfo.image_width, cinfo.image_height, static_cast<long long>(blocks),
                       static_cast<long long>(fileBytes));
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    // A progression starts with a DC scan. A first scan that refines coefficients, or brings AC
    // coefficients to blocks no DC scan has reached, can come from no encoder; the library
    // would only warn, after it made and walked the coefficients of the whole picture.
    if (cinfo.progressive_mode && (cinfo.Ss != 0 || cinfo.Ah != 0)) {
        WriteLogFormat("JPEG image refused: the progression does not start with a DC scan");
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    // The library's one big buffer, the coefficients of a file of several scans, is made within
    // what was counted for it and the row buffers, or within its JPEGMEM limit when that is lower.
    const long memoryLimit = static_cast<long>(CountJpegCoefficientBytes(&cinfo) + kJpegWorkingBytes);
    if (cinfo.mem->max_memory_to_use <= 0 || cinfo.mem->max_memory_to_use > memoryLimit)
        cinfo.mem->max_memory_to_use = memoryLimit;
    JpegWorkRecord work{};
    InitJpegWork(&work, blocks);
    work.manager.progress_monitor = CountJpegWork;
    cinfo.progress = &work.manager;
    jpeg_start_decompress(&cinfo);

    const int64_t rowStride = int64_t{cinfo.output_width} * cinfo.output_components;
    pixels = static_cast<uint8_t*>(TV_ALLOC(rowStride * cinfo.output_height));
    if (pixels == nullptr) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels + rowStride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);

    image->width = static_cast<int32_t>(cinfo.output_width);
    image->height = static_cast<int32_t>(cinfo.output_height);
    image->pitch = static_cast<int32_t>(rowStride);
    if (cinfo.output_components == 1) {
        InitGrayLayout(&image->layout);
    } else {
        InitRgb24Layout(&image->layout);
    }
    image->pixels = pixels;
    jpeg_destroy_decompress(&cinfo);
    return 0;
}
