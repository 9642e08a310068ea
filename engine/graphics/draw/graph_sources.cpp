// Restore sources: where each graph's pixels came from, shared by the graphs cut from one
// picture, and the reload of every graph after the device was rebuilt.
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/log.h"
#include "engine/core/window_state.h"
#include "engine/file/file_paths.h"
#include "engine/graphics/calls_above.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw_internal.h"
#include "engine/image/image.h"
#include "engine/image/image_loader.h"

namespace {

// Copies an image record and its pixels to place; returns the byte after the copy.
uint8_t* CopyImageTo(uint8_t* place, const ImageBuffer* image, ImageBuffer** copy, int64_t dataSize) {
    auto* record = reinterpret_cast<ImageBuffer*>(place);
    *record = *image;
    // The copied record still points at the caller's pixels, so it is redirected to the bytes
    // right behind it in the same block.
    record->pixels = place + sizeof(ImageBuffer);
    if (dataSize > 0) std::memcpy(record->pixels, image->pixels, static_cast<size_t>(dataSize));
    *copy = record;
    return record->pixels + dataSize;
}

int64_t AlignedImageSpace(int64_t dataSize) {
    // Pixel data is rounded up to a multiple of 8, so a record placed behind it starts aligned: 13
    // bytes take (13 + 7) & ~7 = 16.
    return static_cast<int64_t>(sizeof(ImageBuffer)) + ((dataSize + 7) & ~int64_t{7});
}

// A new source holding copies of what is given (exactly one kind); null after logging.
GraphSource* MakeSource(const char* path, const void* memoryImage, int memorySize,
                        const void* alphaMemoryImage, int alphaMemorySize, const ImageBuffer* baseImage,
                        const ImageBuffer* alphaBaseImage) {
    // Each branch makes one block with the source record in front and its data behind. A single
    // free therefore releases everything, and no pointer inside may be freed by itself. A path
    // takes precedence over a memory image, and that over a base image.
    GraphSource* source = nullptr;
    if (path != nullptr) {
        // Kept as a full path, so the reload finds the file whatever the current directory is
        // by then; a path too long to resolve is kept as given.
        char fullPath[kPathCapacity];
        if (ResolveFullPath(path, fullPath, nullptr) == 0) path = fullPath;
        // The length includes the terminating zero, so the copy below brings it along.
        const size_t length = std::strlen(path) + 1;
        source = static_cast<GraphSource*>(TV_ALLOC_ZERO(static_cast<int64_t>(sizeof(GraphSource) + length)));
        if (source == nullptr) {
            WriteLogText("転送する画像ファイルのファイル名を保存するメモリ領域の確保に失敗しました\n");
            return nullptr;
        }
        source->path = reinterpret_cast<char*>(source + 1);
        std::memcpy(source->path, path, length);
    } else if (memoryImage != nullptr) {
        // A size given without alpha data must not enlarge the block.
        if (alphaMemoryImage == nullptr) alphaMemorySize = 0;
        const int64_t size = static_cast<int64_t>(sizeof(GraphSource)) + memorySize + alphaMemorySize;
        source = static_cast<GraphSource*>(TV_ALLOC_ZERO(size));
        if (source == nullptr) {
            WriteLogText("転送する画像データを保存するメモリ領域の確保に失敗しました\n");
            return nullptr;
        }
        auto* data = reinterpret_cast<uint8_t*>(source + 1);
        std::memcpy(data, memoryImage, static_cast<size_t>(memorySize));
        source->memoryImage = data;
        source->memorySize = memorySize;
        if (alphaMemoryImage != nullptr) {
            std::memcpy(data + memorySize, alphaMemoryImage, static_cast<size_t>(alphaMemorySize));
            // The two files lie back to back: with 1000 bytes of picture, the alpha file starts at
            // offset 1000. They are plain bytes, so no padding is put between them.
            source->alphaMemoryImage = data + memorySize;
            source->alphaMemorySize = alphaMemorySize;
        }
    } else {
        const int64_t imageSize = GetImageDataSize(baseImage);
        const int64_t alphaSize = alphaBaseImage != nullptr ? GetImageDataSize(alphaBaseImage) : 0;
        int64_t size = static_cast<int64_t>(sizeof(GraphSource)) + AlignedImageSpace(imageSize);
        if (alphaBaseImage != nullptr) size += AlignedImageSpace(alphaSize);
        source = static_cast<GraphSource*>(TV_ALLOC_ZERO(size));
        if (source == nullptr) {
            WriteLogText("転送する基本イメージを保存するメモリ領域の確保に失敗しました\n");
            return nullptr;
        }
        auto* place = reinterpret_cast<uint8_t*>(source + 1);
        CopyImageTo(place, baseImage, &source->baseImage, imageSize);
        if (alphaBaseImage != nullptr) {
            // This offset must be the same rounded space that was counted into the block's size,
            // or the second record would overlap the first picture's pixels or run past the end.
            CopyImageTo(place + AlignedImageSpace(imageSize), alphaBaseImage, &source->alphaBaseImage,
                        alphaSize);
        }
    }
    return source;
}

}  // namespace

void DropGraphSource(GraphRecord* graph) {
    GraphSource* source = graph->source;
    if (source == nullptr) return;
    graph->source = nullptr;
    // Graphs cut from one sheet hold one source together: with four holders the first three drops
    // only lower the count, and the fourth frees the block.
    if (--source->refCount == 0) TV_FREE(source);
}

int RecordGraphSource(int handle, const char* path, const PixelLayout* bitmapLayout, const void* bitmap,
                      const void* alphaBitmap, const void* memoryImage, int memorySize,
                      const void* alphaMemoryImage, int alphaMemorySize, const ImageBuffer* baseImage,
                      const ImageBuffer* alphaBaseImage, int mirror, int shareFromHandle) {
    GraphRecord* graph = GetGraphRecord(handle);
    if (graph == nullptr) return -1;
    GraphRecord* share = nullptr;
    // A handle that is not a graph, such as the -1 callers pass for "no sharing", leaves share
    // null.
    if (IsHandleOfKind(shareFromHandle, GraphHandle, kGraphSlotCount)) {
        share = Graphs.slots[HandleSlot(shareFromHandle)];
    }
    // The old source goes first, so a graph holds at most one, and its count falls even if
    // recording the new one fails.
    DropGraphSource(graph);

    ImageBuffer bitmapImage, alphaBitmapImage;
    if (bitmap != nullptr && bitmapLayout != nullptr) {
        // A bitmap becomes a base image of the graph's own size. The record is local and describes
        // the caller's bitmap, which is enough because MakeSource copies both before this function
        // returns.
        bitmapImage = DescribeBitmap(bitmapLayout, bitmap, graph->width, graph->height);
        baseImage = &bitmapImage;
        if (alphaBitmap != nullptr) {
            alphaBitmapImage = DescribeBitmap(bitmapLayout, alphaBitmap, graph->width, graph->height);
            alphaBaseImage = &alphaBitmapImage;
        }
    }
    // With sources turned off the call still succeeds, after the old one was dropped; the graph is
    // then skipped by a reload.
    if (Graphics.draw.noRestoreSources == 1) return 0;

    const bool given = path != nullptr || memoryImage != nullptr || baseImage != nullptr;
    // A valid graph to share from outranks a given picture, which is then ignored.
    if (given && share == nullptr) {
        GraphSource* source = MakeSource(path, memoryImage, memorySize, alphaMemoryImage, alphaMemorySize,
                                         baseImage, alphaBaseImage);
        if (source == nullptr) return -1;
        source->mirror = mirror;
        // The count starts at 1 for this graph; sharers add themselves below.
        source->refCount = 1;
        graph->source = source;
        return 0;
    }
    // If the other graph has no source, this one ends up with none as well, and the result is
    // still 0.
    if (share != nullptr && share->source != nullptr) {
        graph->source = share->source;
        ++graph->source->refCount;
    }
    return 0;
}

int RecordGraphFileSource(int handle, const char* path, int mirror, int shareFromHandle) {
    return RecordGraphSource(handle, path, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr,
                             nullptr, mirror, shareFromHandle);
}

int SetGraphRestoreHandler(GraphRestoreHandler handler) {
    // The engine's start-up sets the handler before graphics starts: the draw code's
    // services for the device layer go in with it.
    InstallDrawServices();
    // Null selects the built-in reload. The lambda captures nothing, so it can serve as a plain
    // handler, and it discards the reload's result.
    Graphics.graphRestoreHandler = handler != nullptr ? handler : [] { ReloadAllGraphs(); };
    return 0;
}

int RunGraphRestore() {
    if (Graphics.graphRestoreHandler != nullptr) {
        Graphics.graphRestoreHandler();
    } else {
        // Reached when no handler was ever set, so that graphs still come back.
        ReloadAllGraphs();
    }
    // Model textures follow the graphs whichever handler ran, so a custom handler need not reload
    // them.
    ReloadModelTextures();
    return 0;
}

namespace {

// The picture last decoded during a reload, kept for the graphs that follow it.
struct DecodedPicture {
    // Used only for comparison; the source belongs to the graphs that hold it.
    const GraphSource* source = nullptr;  // path or memory source it came from
    ImageBuffer image{};
    ImageBuffer alphaImage{};
    // Tells whether the two buffers belong to this record, so that Release can be called at any
    // time, even twice.
    bool held = false;

    void Release() {
        if (held) {
            ReleaseImageBuffer(&image);
            ReleaseImageBuffer(&alphaImage);
        }
        held = false;
        source = nullptr;
    }
    bool Matches(const GraphSource* other) const {
        // The decoded pixels are already mirrored or not, so the same file with another mirror
        // setting has to be decoded again.
        if (!held || source == nullptr || source->mirror != other->mirror) return false;
        // Paths are compared by text, since two graphs loaded separately from one file have
        // separate sources with equal paths.
        if (other->path != nullptr)
            return source->path != nullptr && std::strcmp(source->path, other->path) == 0;
        // Memory images are compared by address. Every source has its own copy, so in practice
        // only graphs that share a source match.
        return source->memoryImage == other->memoryImage &&
               source->alphaMemoryImage == other->alphaMemoryImage;
    }
};

}  // namespace

int ReloadAllGraphs() {
    WriteLogText("グラフィックを復帰します\n");
    DecodedPicture last;
    for (int slot = 0; slot < Graphs.endIndex; ++slot) {
        GraphRecord* graph = Graphs.slots[slot];
        // A graph without a recorded source cannot be restored here and is passed over.
        if (graph == nullptr || graph->source == nullptr) continue;
        const GraphSource* source = graph->source;
        const ImageBuffer* image = nullptr;
        const ImageBuffer* alphaImage = nullptr;
        if (source->path != nullptr || source->memoryImage != nullptr) {
            // Only the latest picture is kept, so neighbouring slots with a common source cost one
            // decode: four cells in a row from one sheet load the file once.
            if (!last.Matches(source)) {
                // The old picture goes before the next is decoded, so two decoded pictures are not
                // in memory together.
                last.Release();
                ImageBuffer decoded{}, decodedAlpha{};
                int loaded = source->path != nullptr
                                 ? LoadImageWithAlpha(source->path, nullptr, 0, 0, nullptr, 0, 0, &decoded,
                                                      &decodedAlpha, source->mirror)
                                 : LoadImageWithAlpha(nullptr, source->memoryImage, source->memorySize, 1,
                                                      source->alphaMemoryImage, source->alphaMemorySize,
                                                      source->alphaMemoryImage != nullptr ? 1 : 2, &decoded,
                                                      &decodedAlpha, source->mirror);
                if (loaded == -1) {
                    if (source->path != nullptr) {
                        WriteLogFormat("ファイル:%s がロードできませんでした", source->path);
                    } else {
                        WriteLogText("メモリからの画像データのローができませんでした");
                    }
                    // One unreadable picture does not stop the reload. The record is empty by now,
                    // so the next graph with this source tries to load it again.
                    continue;
                }
                // The buffers change hands by plain struct copy: from here on last owns them, and
                // decoded and decodedAlpha must not be released.
                last.image = decoded;
                last.alphaImage = decodedAlpha;
                last.source = source;
                last.held = true;
            }
            image = &last.image;
            alphaImage = last.alphaImage.pixels != nullptr ? &last.alphaImage : nullptr;
        } else {
            // A base image is stored as pixels in the source itself, so it is used in place and
            // not handed to last, which would release it.
            image = source->baseImage;
            alphaImage = source->alphaBaseImage;
        }
        // The transfer starts at the graph's own position in the picture: a cell whose source
        // position is (64, 32) reads from there, while a whole picture starts at (0, 0).
        TransferImageToWholeGraph(nullptr, nullptr, nullptr, 0, image, alphaImage, graph->sourceX,
                                  graph->sourceY, graph->handle);
    }
    // The last picture decoded is still held when the loop ends.
    last.Release();
    WriteLogText("グラフィックの復帰が完了しました\n");
    return 0;
}
