// Copying pixels into graphs: from images and bitmaps, from the screen or another graph,
// and filling with one colour. Device backings are written tile by tile with format
// conversion, key-colour transparency, the duplicated edge texels that keep filtering
// clean at the tile's used edge, DXT blocks and mip levels.
#include <algorithm>
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/log.h"
#include "engine/graphics/device/texture_formats.h"
#include "engine/graphics/draw/draw_internal.h"
#include "engine/image/image.h"
#include "engine/softrender/shape_kernels.h"

using namespace platform;

// A bitmap described as an image: rows padded to 4 bytes, the given layout.
ImageBuffer DescribeBitmap(const PixelLayout* layout, const void* bits, int width, int height) {
    ImageBuffer image{};
    image.layout = *layout;
    image.width = width;
    image.height = height;
    // A width of 5 at 3 bytes a pixel is 15 bytes, and (15 + 3) & ~3 gives a pitch of 16.
    image.pitch = (width * layout->bytesPerPixel + 3) & ~3;
    // The image only borrows the bits, which stay the caller's. The const is dropped to fit the
    // field, so a described bitmap must serve as a source and not be written through.
    image.pixels = static_cast<uint8_t*>(const_cast<void*>(bits));
    return image;
}

namespace {

// The apply-key-colour setting as a transfer's argument.
int ApplyKeyColourSetting() {
    // The setting is stored negated: 0 there means that the key colour applies.
    return Graphics.draw.colorKeyNotApplied == 0 ? 1 : 0;
}

// A software backing left uncleared whose every pixel is now written: the bytes past
// each row's pixels are zeroed.
void MarkMemImageWritten(GraphBacking* backing) {
    const MemImageStore* store = backing->image.store;
    const size_t rowBytes = static_cast<size_t>(backing->width) * GetMemImageBytesPerPixel(store);
    // With 5 pixels of 3 bytes and a pitch of 16, one byte is zeroed per row. The test against the
    // pitch also keeps the unsigned subtraction from wrapping when a row has no padding.
    for (int row = 0; row < backing->height && rowBytes < static_cast<size_t>(store->pitch); ++row)
        std::memset(store->pixels + int64_t{row} * store->pitch + rowBytes, 0, store->pitch - rowBytes);
    backing->unwritten = 0;
}

// Relies on the DXT compression codes being consecutive from Dxt1 to Dxt5.
bool IsDxt(uint32_t compression) {
    return compression >= kCompressionDxt1 && compression <= kCompressionDxt5;
}

// The DXT kind the backing's tiles really hold, 0 when the format table gave its kind a
// pixel format (a device without that DXT format).
uint32_t TextureDxtKind(const GraphBacking* backing) {
    return DxtKindOfFormat(GetBackingTextureFormat(backing));
}

// What stays the same for each tile of one transfer. The pointers are borrowed, so the images must
// outlive it; CopyStoredLevels works on a copy with the images swapped for those of its level.
struct Conversion {
    const ImageBuffer* image;
    const ImageBuffer* alphaImage;
    const PixelLayout* destLayout;
    int keyToAlpha;
    uint32_t keyColour;
    int blendImageKind;
};

// Converts the source rectangle into memory whose first pixel is the rectangle's corner.
int Convert(const Conversion& c, void* pixels, int pitch, const IntRect& source) {
    const ImageBuffer* alpha = c.alphaImage;
    // The same source rectangle is read from the picture and from the alpha image, so it has to
    // lie inside both. A negative result is failure; any other counts as success.
    return ConvertPixels(pixels, pitch, c.destLayout, c.image->pixels, c.image->pitch, &c.image->layout,
                         alpha != nullptr ? alpha->pixels : nullptr, alpha != nullptr ? alpha->pitch : 0,
                         alpha != nullptr ? &alpha->layout : nullptr, 0, 0, &source, 0, c.keyToAlpha,
                         c.keyColour, 0, 0, c.blendImageKind, 0, 0) < 0
               ? -1
               : 0;
}

// Locks a rectangle (null: all) of one level of a tile texture, logging the failure.
int LockLevel(GpuTexture* texture, int level, const GpuRect* rect, GpuLockedRect* locked, int flags = 0) {
    if (!GpuFailed(LockGpuTexture(texture, level, locked, rect, flags))) return 0;
    return WriteLogText(level == 0 ? "テクスチャのロックに失敗しました\n"
                                   : "ミップマップテクスチャのロックに失敗しました\n");
}

// Locks level 0 of a tile not written yet whole, for a writer that writes `rect` and
// leaves the rest to this: every texel outside it is zeroed here, so each is written
// once, and unlocking sends the whole level. Bits point at the rectangle's corner.
int LockWholeFirstLevel(GpuTexture* texture, const GpuRect& rect, int bytesPerPixel, GpuLockedRect* locked) {
    GpuSurfaceDesc level{};
    GetGpuTextureLevelDesc(texture, 0, &level);
    // Discarding gives up the old contents, so each texel must be written before the unlock: those
    // outside the rectangle below, those inside by the caller.
    if (LockLevel(texture, 0, nullptr, locked, kLockDiscard) != 0) return -1;
    auto* bits = static_cast<uint8_t*>(locked->bits);
    const size_t rowBytes = static_cast<size_t>(level.width) * bytesPerPixel;
    const size_t leftBytes = static_cast<size_t>(rect.left) * bytesPerPixel;
    // For a level 256 wide, a rectangle from 0 to 101 and 4 bytes a texel, nothing is cleared on
    // the left and 155 * 4 = 620 bytes on the right, starting at byte 404 of the row.
    const size_t rightBytes = static_cast<size_t>(level.width - rect.right) * bytesPerPixel;
    for (int row = 0; row < level.height; ++row) {
        uint8_t* line = bits + int64_t{row} * locked->pitch;
        if (row < rect.top || row >= rect.bottom) {
            std::memset(line, 0, rowBytes);
        } else {
            std::memset(line, 0, leftBytes);
            std::memset(line + rowBytes - rightBytes, 0, rightBytes);
        }
    }
    // Moves the pointer to where a lock of just the rectangle would have put it, so callers treat
    // both kinds of lock alike. The pitch is unchanged.
    locked->bits = bits + int64_t{rect.top} * locked->pitch + int64_t{rect.left} * bytesPerPixel;
    return 0;
}

// The texels one past a written width x height: the last column repeated to its right,
// the last row (with that extra texel) below, so filtered draws read no blank texels.
void RepeatLastColumnAndRow(uint8_t* bits, int pitch, int width, int height, bool extraColumn, bool extraRow,
                            int bytesPerPixel) {
    // With a width of 100 and 4 bytes a texel, bytes 396 to 399 are copied to 400 to 403. Width
    // and height must be at least 1, and the memory must have room for the extra texels.
    if (extraColumn) {
        for (int row = 0; row < height; ++row) {
            uint8_t* line = bits + int64_t{row} * pitch;
            std::memcpy(line + width * bytesPerPixel, line + (width - 1) * bytesPerPixel, bytesPerPixel);
        }
    }
    // The row comes after the column: the last row already holds its extra texel by then, so the
    // copy fills the corner as well.
    if (extraRow) {
        const int rowBytes = (width + (extraColumn ? 1 : 0)) * bytesPerPixel;
        std::memcpy(bits + int64_t{height} * pitch, bits + int64_t{height - 1} * pitch, rowBytes);
    }
}

// The rectangle of mip level `level` that a level-0 rectangle becomes: its corner shifted
// right by the level, its size halved as often and at least one pixel.
IntRect LevelPart(const IntRect& part, int level) {
    // A part from 3 to 8 at level 1 starts at 1 and is 5 >> 1 = 2 wide, so it ends at 3; shifting
    // the right edge itself would give 4. Taking the size separately gives parts of equal size
    // equal sizes at each level, wherever they start.
    const int left = part.left >> level, top = part.top >> level;
    const int width = std::max((part.right - part.left) >> level, 1);
    const int height = std::max((part.bottom - part.top) >> level, 1);
    return IntRect{left, top, left + width, top + height};
}

// A DXT texture takes only DXT blocks of its own format that cover it whole, with every
// level it has: each level's blocks are copied as the image holds them.
int WriteDxtBlocks(uint32_t textureKind, const GraphTile& tile, GpuTexture* texture, int levels,
                   const ImageBuffer* image, const IntRect& tilePart, const IntRect& sourcePart) {
    // A count of 0 means that the image holds just its one picture.
    const int storedLevels = image->mipCount > 0 ? image->mipCount : 1;
    // Blocks cover several texels and cannot be placed at any offset, so a partial copy is
    // refused. A tile part ends at the used edge, so this holds only for a tile used to its full
    // texture size.
    const bool wholeTexture = tilePart.left == 0 && tilePart.top == 0 &&
                              tilePart.right == tile.textureWidth && tilePart.bottom == tile.textureHeight;
    const bool wholeImage = sourcePart.left == 0 && sourcePart.top == 0 &&
                            image->width == tile.textureWidth && image->height == tile.textureHeight;
    if (image->layout.compression != textureKind || !wholeTexture || !wholeImage || storedLevels < levels) {
        // The mismatch is logged and the texture keeps what it had. Returning 0 lets the caller's
        // loop go on to the other tiles.
        WriteLogText("DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n");
        return 0;
    }
    for (int level = 0; level < levels; ++level) {
        ImageBuffer blocks;
        GetImageMipLevel(image, level, &blocks);
        GpuLockedRect locked{};
        if (LockLevel(texture, level, nullptr, &locked) != 0) return -1;
        std::memcpy(locked.bits, blocks.pixels, static_cast<size_t>(GetMipLevelDataSize(image, level)));
        UnlockGpuTexture(texture, level);
    }
    return 0;
}

// Levels 1 and up from the levels the source image holds, each converted like level 0.
int CopyStoredLevels(GpuTexture* texture, int levels, const Conversion& conversion, const ImageBuffer* image,
                     const ImageBuffer* alphaImage, const IntRect& tilePart, const IntRect& sourcePart) {
    for (int level = 1; level < levels; ++level) {
        ImageBuffer stored, alphaStored{}, decoded{};
        GetImageMipLevel(image, level, &stored);
        if (alphaImage != nullptr) GetImageMipLevel(alphaImage, level, &alphaStored);
        // Each compressed level is decoded by itself. After the assignment `stored` shares the
        // pixels of `decoded`, which must therefore live until the level has been converted.
        if (stored.layout.compression != kCompressionNone) {
            if (DecodeDxtImageCopy(&stored, &decoded) != 0)
                return WriteLogText("標準イメージ用のメモリ確保に失敗しました\n");
            stored = decoded;
        }
        // The level's rectangle, cut where an odd side left the stored level narrower.
        IntRect from = LevelPart(sourcePart, level);
        const IntRect bounds{0, 0, stored.width, stored.height};
        ClipRectToRect(&from, &bounds);
        // Both rectangles begin with the same size, since the level-0 parts have equal sizes, and
        // only the clip can make `from` smaller. The target is cut to match, so if `from` shrinks
        // from 3 columns to 2, `to` also becomes 2 wide.
        IntRect to = LevelPart(tilePart, level);
        to.right = std::min(to.right, to.left + from.right - from.left);
        to.bottom = std::min(to.bottom, to.top + from.bottom - from.top);
        from.right = from.left + (to.right - to.left);
        from.bottom = from.top + (to.bottom - to.top);
        int result = 0;
        // A level whose rectangle was clipped away is skipped without an error, and the texture
        // keeps what it held there.
        if (from.right > from.left && from.bottom > from.top) {
            const GpuRect rect{to.left, to.top, to.right, to.bottom};
            GpuLockedRect locked{};
            result = LockLevel(texture, level, &rect, &locked);
            if (result == 0) {
                // Works on a copy, because the caller's conversion must go on pointing at the
                // level-0 images for the next tiles.
                Conversion levelConversion = conversion;
                levelConversion.image = &stored;
                levelConversion.alphaImage = alphaImage != nullptr ? &alphaStored : nullptr;
                result = Convert(levelConversion, locked.bits, locked.pitch, from);
                UnlockGpuTexture(texture, level);
            }
        }
        // Runs for each level, decoded or not, and after a failed lock or conversion too, so
        // nothing is kept from one level to the next.
        ReleaseImageBuffer(&decoded);
        if (result != 0) return -1;
    }
    return 0;
}

// Levels 1 and up made by halving: level 0 is converted into a work picture of the part's
// size rounded up to powers of two, and each level halves the one before, so every
// halving works on even sides (or 1).
int GenerateLevels(GpuTexture* texture, int levels, const Conversion& conversion, const IntRect& tilePart,
                   const IntRect& sourcePart) {
    const int width = tilePart.right - tilePart.left, height = tilePart.bottom - tilePart.top;
    const int bytesPerPixel = conversion.destLayout->bytesPerPixel;
    // A part of 100 x 60 gets a work picture of 128 x 64.
    int workWidth = 1, workHeight = 1;
    while (workWidth < width) workWidth *= 2;
    while (workHeight < height) workHeight *= 2;
    const int pitch = workWidth * bytesPerPixel;
    // One block holds two pictures of the full work size, and the 64-bit product keeps large parts
    // from overflowing an int. Zeroing matters for narrow parts: one 5 wide sits in 8 columns, and
    // its single texel at level 3 covers all 8, including the 3 blank ones.
    auto* work = static_cast<uint8_t*>(TV_ALLOC_ZERO(int64_t{pitch} * workHeight * 2));
    if (work == nullptr) {
        return WriteLogText("テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n");
    }
    uint8_t* buffers[2] = {work, work + int64_t{pitch} * workHeight};
    int result = Convert(conversion, buffers[0], pitch, sourcePart);
    for (int level = 1; level < levels && result == 0; ++level) {
        // The two buffers swap roles: level 1 is halved from buffer 0 into buffer 1, level 2 from
        // 1 back into 0. Both keep the pitch of the widest picture, however small the levels
        // become.
        const uint8_t* previous = buffers[(level - 1) & 1];
        uint8_t* halved = buffers[level & 1];
        ShrinkImageHalf(conversion.destLayout, halved, pitch, previous, pitch, 0, 0, 0, 0, workWidth,
                        workHeight);
        // The size is halved only after the shrink, which takes the size of the level it reads
        // from.
        workWidth = std::max(workWidth / 2, 1);
        workHeight = std::max(workHeight / 2, 1);
        const IntRect part = LevelPart(tilePart, level);
        const GpuRect rect{part.left, part.top, part.right, part.bottom};
        GpuLockedRect locked{};
        result = LockLevel(texture, level, &rect, &locked);
        // Leaves by break rather than return, so the work memory is still freed below.
        if (result != 0) break;
        // Copied row by row, as the locked level has its own pitch. Only the part's own size is
        // taken; the rounding to powers of two stays behind in the work picture.
        for (int row = 0; row < part.bottom - part.top; ++row) {
            std::memcpy(static_cast<uint8_t*>(locked.bits) + int64_t{row} * locked.pitch,
                        halved + int64_t{row} * pitch,
                        static_cast<size_t>(part.right - part.left) * bytesPerPixel);
        }
        UnlockGpuTexture(texture, level);
    }
    TV_FREE(work);
    return result;
}

// Writes one tile part: level 0 with the edge texels, then the other levels. `stored` is
// the source as given, whose own mip levels are copied when it holds them all.
int WriteTilePart(const GraphBacking* backing, GraphTile& tile, const Conversion& conversion,
                  const ImageBuffer* stored, const ImageBuffer* alphaStored, const IntRect& tilePart,
                  const IntRect& sourcePart) {
    // With a system copy all writing goes to the twin, and the device texture gets it in one
    // update at the end.
    GpuTexture* texture = backing->desc.useSystemCopy ? tile.systemTexture : tile.texture;
    const int levels = backing->mipLevels > 0 ? backing->mipLevels : 1;
    int result = 0;
    if (const uint32_t textureKind = TextureDxtKind(backing); textureKind != 0) {
        result = WriteDxtBlocks(textureKind, tile, texture, levels, stored, tilePart, sourcePart);
    } else {
        // Level 0, one texel wider and higher where the part ends at the used edge, so a
        // filtered draw repeats the last column and row instead of reading blank texels.
        const bool extraColumn = tilePart.right == tile.usedWidth && tile.textureWidth > tile.usedWidth;
        const bool extraRow = tilePart.bottom == tile.usedHeight && tile.textureHeight > tile.usedHeight;
        const GpuRect lockRect{tilePart.left, tilePart.top, tilePart.right + (extraColumn ? 1 : 0),
                               tilePart.bottom + (extraRow ? 1 : 0)};
        const int bytesPerPixel = conversion.destLayout->bytesPerPixel;
        GpuLockedRect locked{};
        // An unwritten tile still holds undefined texels, so its first write has to cover the
        // level whole; later ones lock just their rectangle and leave the rest alone.
        const int locking = tile.unwritten ? LockWholeFirstLevel(texture, lockRect, bytesPerPixel, &locked)
                                           : LockLevel(texture, 0, &lockRect, &locked);
        if (locking != 0) return -1;
        result = Convert(conversion, locked.bits, locked.pitch, sourcePart);
        if (result == 0) {
            RepeatLastColumnAndRow(static_cast<uint8_t*>(locked.bits), locked.pitch,
                                   tilePart.right - tilePart.left, tilePart.bottom - tilePart.top,
                                   extraColumn, extraRow, bytesPerPixel);
        }
        UnlockGpuTexture(texture, 0);
        // The flag stays set when the conversion failed, so the next transfer covers the whole
        // level again.
        if (result == 0) tile.unwritten = 0;

        // The alpha image must hold the levels as well. If either is short, all levels above 0 are
        // made from level 0, so colour and alpha come from the same source.
        const bool holdsLevels =
            stored->mipCount >= levels && (alphaStored == nullptr || alphaStored->mipCount >= levels);
        if (result == 0 && levels > 1) {
            result = holdsLevels ? CopyStoredLevels(texture, levels, conversion, stored, alphaStored,
                                                    tilePart, sourcePart)
                                 : GenerateLevels(texture, levels, conversion, tilePart, sourcePart);
        }
    }
    // Drawing uses tile.texture, so pixels written to the twin count only after this copy.
    if (backing->desc.useSystemCopy) UpdateGpuTexture(Device.device, tile.systemTexture, tile.texture);
    return result;
}

// A drawable backing: the rectangle is converted once into a system-memory surface and
// copied from there into each tile surface it meets.
int WriteDrawableParts(const GraphRecord* graph, const Conversion& conversion, const IntRect& source,
                       int destX, int destY) {
    const int width = source.right - source.left, height = source.bottom - source.top;
    const int format = GetBackingTextureFormat(graph->backing);
    GpuSurface* staging = nullptr;
    if (GpuFailed(
            CreateGpuOffscreenSurface(Device.device, width, height, format, kPoolSystemMemory, &staging))) {
        return WriteLogText("画像転送用のシステムメモリテクスチャの作成に失敗しました\n");
    }
    GpuLockedRect locked{};
    // Starting at -1 means that a failed lock skips the tile loop and still reaches the release of
    // the staging surface.
    int result = -1;
    if (!GpuFailed(LockGpuSurface(staging, &locked, nullptr, 0))) {
        result = Convert(conversion, locked.bits, locked.pitch, source);
        UnlockGpuSurface(staging);
    }
    for (int i = 0; i < graph->tileCount && result == 0; ++i) {
        const TileDrawRecord& record = graph->tiles[i];
        // The overlap is taken in the graph's coordinates. A picture 100 wide at destX 200 meets a
        // record with dstX 256 and drawWidth 256 from 256 to 300: columns 56 to 100 of the staging
        // surface, which go to srcX + 0 in the tile.
        const int left = destX > record.dstX ? destX : record.dstX;
        const int top = destY > record.dstY ? destY : record.dstY;
        const int right =
            destX + width < record.dstX + record.drawWidth ? destX + width : record.dstX + record.drawWidth;
        const int bottom = destY + height < record.dstY + record.drawHeight ? destY + height
                                                                            : record.dstY + record.drawHeight;
        if (left >= right || top >= bottom) continue;
        const GpuRect part{left - destX, top - destY, right - destX, bottom - destY};
        const int tileX = record.srcX + left - record.dstX, tileY = record.srcY + top - record.dstY;
        for (GpuSurface* surface : {record.tile->surface, record.tile->renderTargetSurface}) {
            if (surface != nullptr &&
                GpuFailed(UpdateGpuSurface(Device.device, staging, &part, surface, tileX, tileY))) {
                result = WriteLogText("描画可能テクスチャへの画像の転送に失敗しました\n");
                // Leaves only the loop over the surfaces; the outer loop ends through its own test
                // of the result.
                break;
            }
        }
    }
    ReleaseGpuSurface(staging);
    return result;
}

}  // namespace

// The common path of the image transfers: settle on one source image, clip the rectangle to what
// it holds, then write it by the kind of backing. Positions count from the graph's corner, or from
// the backing's when wholeBacking is set. An empty rectangle is success with nothing done; a
// missing image, graph or device is -1.
int TransferImageToGraph(int handle, const PixelLayout* bitmapLayout, const void* bitmap,
                         const void* alphaBitmap, const IntRect* sourceRect, int destX, int destY,
                         int useBitmap, const ImageBuffer* image, const ImageBuffer* alphaImage,
                         int blendImageKind, int applyKeyColour, int wholeBacking) {
    GraphRecord* graph = GetGraphRecord(handle);
    if (!Screen.initialised || graph == nullptr) return -1;
    // Draws already queued may use this graph and must show its old pixels, so they go out before
    // anything is overwritten.
    if (Device.device != nullptr) FlushVertexBatch();
    IntRect source = *sourceRect;
    if (source.right - source.left <= 0 || source.bottom - source.top <= 0) return 0;

    ImageBuffer bitmapImage, alphaBitmapImage;
    if (useBitmap) {
        // A bare bitmap carries no size and is taken to be as large as the graph, so the caller
        // must supply that many rows and columns. The alpha bitmap is read with the same layout
        // and size.
        bitmapImage = DescribeBitmap(bitmapLayout, bitmap, graph->width, graph->height);
        image = &bitmapImage;
        alphaImage = nullptr;
        if (alphaBitmap != nullptr) {
            alphaBitmapImage = DescribeBitmap(bitmapLayout, alphaBitmap, graph->width, graph->height);
            alphaImage = &alphaBitmapImage;
        }
    }
    if (image == nullptr || image->pixels == nullptr) return -1;
    // Only what the source holds can be read.
    const IntRect imageBounds{0, 0, image->width, image->height};
    ClipRectToRect(&source, &imageBounds);
    if (alphaImage != nullptr) {
        const IntRect alphaBounds{0, 0, alphaImage->width, alphaImage->height};
        ClipRectToRect(&source, &alphaBounds);
    }
    if (source.right <= source.left || source.bottom <= source.top) return 0;

    GraphBacking* backing = graph->backing;
    // Turns a position in the graph into one in the backing, where a graph may start at an offset.
    // The limits keep a transfer from running past the graph's right and bottom edges.
    const int baseX = wholeBacking ? 0 : graph->offsetX, baseY = wholeBacking ? 0 : graph->offsetY;
    const int limitWidth = wholeBacking ? backing->width : graph->width;
    const int limitHeight = wholeBacking ? backing->height : graph->height;

    if (!backing->desc.isTexture) {
        int width = source.right - source.left, height = source.bottom - source.top;
        // For a graph 64 wide and a destX of 50, a width of 20 is cut to 14. A target starting
        // outside the graph leaves less than 1 and is refused.
        if (width > limitWidth - destX) width = limitWidth - destX;
        if (height > limitHeight - destY) height = limitHeight - destY;
        if (width < 1 || height < 1 || destX < 0 || destY < 0) return -1;
        const int stored = StoreImageInMemImage(image, alphaImage, &backing->image, source.left, source.top,
                                                width, height, baseX + destX, baseY + destY, applyKeyColour);
        MemImageStore* store = backing->image.store;
        // Only a transfer that covers the backing from its corner to its full size ends the
        // unwritten state, because a smaller one would leave pixels that were never set.
        if (backing->unwritten && stored == 0 && baseX + destX == 0 && baseY + destY == 0 &&
            width == backing->width && height == backing->height) {
            MarkMemImageWritten(backing);
        }
        if (backing->desc.isPalettised && store->paletteBlock != nullptr) {
            uint32_t index = 0;
            const uint32_t key = backing->keyColour;
            // Looks up the key colour in the palette: the first matching entry wins, and 0 is used
            // when none matches. 32-bit entries are compared without their top byte; for 16-bit
            // ones the key is packed to 5-6-5 bits first, so 0xFF00FF becomes 0xF81F.
            for (uint32_t entry = 0; entry < 256; ++entry) {
                const bool equal =
                    store->format == kMemImageFormatXrgb
                        ? (reinterpret_cast<uint32_t*>(store->paletteBlock)[entry] & 0xFFFFFF) == key
                        : reinterpret_cast<uint16_t*>(store->paletteBlock)[entry] ==
                              static_cast<uint16_t>((key >> 8 & 0xF800) | (key >> 5 & 0x07E0) |
                                                    (key >> 3 & 0x001F));
                if (equal) {
                    index = entry;
                    break;
                }
            }
            store->transparentColor = index;
        }
        return 0;
    }

    if (Device.device == nullptr) return -1;
    // Pixels are written in the layout of the format the tiles really have, which is not
    // the kind asked for where the device lacked it; DXT tiles take blocks, not pixels.
    const bool blockTexture = TextureDxtKind(backing) != 0;
    const PixelLayout* destLayout =
        blockTexture ? nullptr : GetFormatPixelLayout(GetBackingTextureFormat(backing));
    if (!blockTexture && destLayout == nullptr) return -1;
    // Key-coloured pixels become transparent only where the texture can show it.
    const int keyToAlpha =
        applyKeyColour && !blockTexture && destLayout->alphaWidth != 0 && alphaImage == nullptr ? 1 : 0;
    // Starts zeroed because it is released at the end whether or not anything was decoded.
    ImageBuffer decoded{};
    Conversion conversion{image, alphaImage, destLayout, keyToAlpha, backing->keyColour, blendImageKind};
    if (IsDxt(image->layout.compression) && !blockTexture) {
        if (DecodeDxtImageCopy(image, &decoded) != 0)
            return WriteLogText("標準イメージ用のメモリ確保に失敗しました\n");
        // Only the conversion switches to the decoded picture. WriteTilePart still gets the
        // compressed original, whose own mip levels CopyStoredLevels can then decode one by one.
        conversion.image = &decoded;
    }

    int result = 0;
    if (backing->desc.isDrawable) {
        // Tile records of a drawable are placed in graph coordinates, so the target is passed on
        // without the backing offset.
        result = WriteDrawableParts(graph, conversion, source, destX, destY);
    } else {
        const int width = source.right - source.left, height = source.bottom - source.top;
        const int left = baseX + destX, top = baseY + destY;  // in the backing
        for (int i = 0; i < backing->tileCount && result == 0; ++i) {
            GraphTile& tile = backing->tiles[i];
            if (!wholeBacking) {
                // Only the tiles the graph shows (its draw records) are visited.
                bool shown = false;
                for (int r = 0; r < graph->tileCount && !shown; ++r) shown = graph->tiles[r].tile == &tile;
                if (!shown) continue;
            }
            // The overlap of the target with the tile's used area, in backing coordinates. With
            // left 200, a width of 100, source.left 10 and a tile at x 256 using 256, it runs from
            // 256 to 300: tile columns 0 to 44, source columns 66 to 110.
            const int partLeft = left > tile.x ? left : tile.x;
            const int partTop = top > tile.y ? top : tile.y;
            int partRight = left + width < tile.x + tile.usedWidth ? left + width : tile.x + tile.usedWidth;
            int partBottom =
                top + height < tile.y + tile.usedHeight ? top + height : tile.y + tile.usedHeight;
            // A tile can reach beyond the graph, so the part also ends at the graph's own edge and
            // leaves what lies past it in the backing untouched.
            if (!wholeBacking) {
                partRight = partRight < baseX + limitWidth ? partRight : baseX + limitWidth;
                partBottom = partBottom < baseY + limitHeight ? partBottom : baseY + limitHeight;
            }
            if (partLeft >= partRight || partTop >= partBottom) continue;
            const IntRect tilePart{partLeft - tile.x, partTop - tile.y, partRight - tile.x,
                                   partBottom - tile.y};
            const IntRect sourcePart{source.left + partLeft - left, source.top + partTop - top,
                                     source.left + partRight - left, source.top + partBottom - top};
            result = WriteTilePart(backing, tile, conversion, image, alphaImage, tilePart, sourcePart);
        }
    }
    ReleaseImageBuffer(&decoded);
    return result;
}

// Fills the graph from the point (sourceX, sourceY) of the image with a rectangle of the graph's
// size; where the image ends sooner, the transfer clips it. The point is recorded before the
// transfer and stays recorded if that fails.
int TransferImageToWholeGraph(const PixelLayout* bitmapLayout, const void* bitmap, const void* alphaBitmap,
                              int useBitmap, const ImageBuffer* image, const ImageBuffer* alphaImage,
                              int sourceX, int sourceY, int handle) {
    GraphRecord* graph = GetGraphRecord(handle);
    if (!Screen.initialised || graph == nullptr) return -1;
    graph->sourceX = sourceX;
    graph->sourceY = sourceY;
    const IntRect rect{sourceX, sourceY, sourceX + graph->width, sourceY + graph->height};
    return TransferImageToGraph(handle, bitmapLayout, bitmap, alphaBitmap, &rect, 0, 0, useBitmap, image,
                                alphaImage, graph->backing->desc.isBlendImage, ApplyKeyColourSetting(), 0);
}

int TransferImageToGraphAt(const PixelLayout* bitmapLayout, const void* bitmap, const void* alphaBitmap,
                           int useBitmap, const ImageBuffer* image, const ImageBuffer* alphaImage,
                           const IntRect* sourceRect, int destX, int destY, int handle) {
    GraphRecord* graph = GetGraphRecord(handle);
    if (!Screen.initialised || graph == nullptr) return -1;
    IntRect rect;
    if (sourceRect != nullptr) {
        rect = *sourceRect;
        // Records which image position falls on the graph's corner: a rectangle starting at 100
        // and placed at destX 30 gives 70.
        graph->sourceX = rect.left - destX;
        graph->sourceY = rect.top - destY;
    } else {
        rect = IntRect{0, 0, graph->width, graph->height};
        graph->sourceX = graph->sourceY = 0;
    }
    return TransferImageToGraph(handle, bitmapLayout, bitmap, alphaBitmap, &rect, destX, destY, useBitmap,
                                image, alphaImage, graph->backing->desc.isBlendImage, ApplyKeyColourSetting(),
                                0);
}

// Sets the graph's own area to one colour. Software graphs are filled through their view, with
// alpha ignored; device graphs are filled only when drawable, and other textures return 0
// unchanged.
int FillGraphColor(int handle, int r, int g, int b, int a) {
    GraphRecord* graph = GetGraphRecord(handle);
    if (graph == nullptr) return -1;
    auto clamp = [](int value) { return value < 0 ? 0 : value > 255 ? 255 : value; };
    // Out-of-range channels would spill into their neighbours' bytes when packed below, so each is
    // held to 0 to 255. An alpha of 0 with 16, 32 and 48 packs to 0x00102030.
    r = clamp(r), g = clamp(g), b = clamp(b), a = clamp(a);
    if (!graph->backing->desc.isTexture) {
        const IntRect whole{0, 0, graph->width, graph->height};
        FillMemImageBox(&graph->view, &whole, ToNativeColor(r, g, b));
        return 0;
    }
    if (Device.device == nullptr) return -1;
    if (!graph->backing->desc.isDrawable) return 0;
    // Draws queued earlier must land before the fill, or they would appear on top of it.
    FlushVertexBatch();
    const uint32_t colour = static_cast<uint32_t>(a << 24 | r << 16 | g << 8 | b);
    for (int i = 0; i < graph->tileCount; ++i) {
        // Only the area the graph shows in each tile is filled, so anything else held there keeps
        // its pixels.
        const TileDrawRecord& record = graph->tiles[i];
        const GpuRect rect{record.srcX, record.srcY, record.srcX + record.drawWidth,
                           record.srcY + record.drawHeight};
        FillGpuSurface(Device.device, record.tile->surface, &rect, colour);
    }
    return 0;
}

// Copies at the same size from a graph or, when `source` is not a valid handle, from the screen.
// The route depends on the target: memory to memory for software graphs, surface to surface for
// drawables, and a read-back followed by an ordinary transfer for other textures.
int CopyScreenRectToGraph(int source, int x1, int y1, int x2, int y2, int destX, int destY, int handle) {
    GraphRecord* graph = GetGraphRecord(handle);
    if (graph == nullptr) return -1;
    if (Device.device != nullptr) {
        // What has been drawn so far must reach the source surface before it is read.
        FlushVertexBatch();
        EndDeviceScene();
    }
    const GraphRecord* sourceGraph = GetGraphRecord(source);
    int screenWidth = Graphics.drawWidth, screenHeight = Graphics.drawHeight;
    if (sourceGraph != nullptr) {
        screenWidth = sourceGraph->width;
        screenHeight = sourceGraph->height;
    }
    // Nothing is clipped here: a rectangle that is empty or leaves the source is refused, and so
    // is one that does not fit the graph. 50 columns at destX 10 need a graph at least 60 wide.
    if (!(0 <= x1 && x1 < x2 && x2 <= screenWidth && 0 <= y1 && y1 < y2 && y2 <= screenHeight)) return -1;
    if (graph->width < destX + x2 - x1 || graph->height < destY + y2 - y1) return -1;

    const IntRect rect{x1, y1, x2, y2};
    if (!graph->backing->desc.isTexture) {
        const MEMIMG* view = sourceGraph != nullptr ? &sourceGraph->view : Device.softwareScreen;
        if (view == nullptr) return -1;
        CopyMemImageRect(&graph->view, view, &rect, destX, destY);
        return 0;
    }
    if (Device.device == nullptr) return -1;
    GpuSurface* surface = nullptr;
    if (sourceGraph != nullptr) {
        const GraphTile& tile = sourceGraph->backing->tiles[0];
        surface = tile.renderTargetSurface != nullptr ? tile.renderTargetSurface : tile.surface;
    } else {
        surface = Device.subBackBuffer != nullptr ? Device.subBackBuffer : Device.backBuffer;
    }
    if (graph->backing->desc.isDrawable) {
        const GpuRect from{x1, y1, x2, y2};
        const GpuRect to{destX, destY, destX + x2 - x1, destY + y2 - y1};
        // Both rectangles have the same size, so the stretch call is a plain copy and needs no
        // filter.
        return GpuFailed(StretchGpuSurface(Device.device, surface, &from, graph->backing->tiles[0].surface,
                                           &to, kStretchNone))
                   ? -1
                   : 0;
    }
    ImageBuffer pixels{};
    // -1 stands for the screen, also when the caller passed some other invalid handle.
    const int target = sourceGraph != nullptr ? source : -1;
    if (LockScreenPixels(&rect, &pixels, target, 1) != 0) return -1;
    const IntRect whole{0, 0, x2 - x1, y2 - y1};
    // Key colour is switched off, so pixels that happen to have that colour are copied as they
    // are.
    const int result = TransferImageToGraph(handle, nullptr, nullptr, nullptr, &whole, destX, destY, 0,
                                            &pixels, nullptr, graph->backing->desc.isBlendImage, 0, 0);
    // `pixels` describes the locked memory, so the lock has to last until the transfer has read
    // it, and it is given back even if the transfer failed.
    UnlockScreenPixels();
    return result;
}

// Takes the rectangle from the current draw target, which may itself be a graph. The graph must
// have exactly the rectangle's size.
int CaptureScreenToGraph(int x1, int y1, int x2, int y2, int handle, int) {
    GraphRecord* graph = GetGraphRecord(handle);
    if (graph == nullptr || graph->width != x2 - x1 || graph->height != y2 - y1) return -1;
    return CopyScreenRectToGraph(Graphics.drawTarget, x1, y1, x2, y2, 0, 0, handle);
}

// ---- Filling a new graph band by band

namespace {

// The same choice of texture as in WriteTilePart. Locking, unlocking and undoing a failed start
// all go through it, so they act on the same texture.
GpuTexture* WrittenTexture(const GraphBacking* backing, const GraphTile& tile) {
    return backing->desc.useSystemCopy ? tile.systemTexture : tile.texture;
}

}  // namespace

// Begins a fill in three steps: this call, FillGraphRows for each band, then FinishGraphFill.
// Device tiles stay locked from here to the last step. After -1 no tile is left locked, and the
// graph can still take an ordinary transfer. Coordinates are the backing's, so the graph is
// expected to span it.
int StartGraphFill(int handle, GraphFill* fill) {
    GraphRecord* graph = GetGraphRecord(handle);
    if (!Screen.initialised || graph == nullptr) return -1;
    *fill = GraphFill{};
    fill->handle = handle;
    graph->sourceX = graph->sourceY = 0;
    GraphBacking* backing = graph->backing;
    if (!backing->desc.isTexture) return backing->unwritten ? 0 : -1;
    // Bands suit only plain textures of one level: drawables are written through a staging
    // surface, DXT tiles take whole blocks, and further mip levels are made from a complete
    // picture.
    if (Device.device == nullptr || backing->desc.isDrawable || TextureDxtKind(backing) != 0 ||
        backing->mipLevels > 1)
        return -1;
    FlushVertexBatch();
    fill->destLayout = GetFormatPixelLayout(GetBackingTextureFormat(backing));
    if (fill->destLayout == nullptr) return -1;
    fill->keyToAlpha = ApplyKeyColourSetting() && fill->destLayout->alphaWidth != 0 ? 1 : 0;
    for (int i = 0; i < backing->tileCount; ++i) {
        GraphTile& tile = backing->tiles[i];
        const bool extraColumn = tile.textureWidth > tile.usedWidth,
                   extraRow = tile.textureHeight > tile.usedHeight;
        // The extra column and row belong to the part to be written, so they are not zeroed;
        // FinishGraphFill fills them. A tile using 100 of 128 columns gets a rectangle 101 wide.
        const GpuRect written{0, 0, tile.usedWidth + (extraColumn ? 1 : 0),
                              tile.usedHeight + (extraRow ? 1 : 0)};
        GpuLockedRect locked{};
        // A written tile is turned down before it is locked, since the discarding lock would lose
        // its pixels.
        if (!tile.unwritten || LockWholeFirstLevel(WrittenTexture(backing, tile), written,
                                                   fill->destLayout->bytesPerPixel, &locked) != 0) {
            // Gives back the tiles locked so far. They are still marked unwritten, so the next
            // transfer covers them whole in spite of the discarded contents.
            for (int j = 0; j < i; ++j) UnlockGpuTexture(WrittenTexture(backing, backing->tiles[j]), 0);
            return -1;
        }
        fill->tileBits[i] = static_cast<uint8_t*>(locked.bits);
        fill->tilePitch[i] = locked.pitch;
    }
    return 0;
}

// Stores one band whose first row is row `top` of the backing. Together the bands must cover each
// used row, because the locks discarded the old texels and zeroed only those outside the written
// area.
int FillGraphRows(GraphFill* fill, const ImageBuffer* band, int top) {
    GraphBacking* backing = GetGraphRecord(fill->handle)->backing;
    const int bottom = top + band->height;
    if (!backing->desc.isTexture) {
        return StoreImageInMemImage(band, nullptr, &backing->image, 0, 0, band->width, band->height, 0, top,
                                    ApplyKeyColourSetting());
    }
    for (int i = 0; i < backing->tileCount; ++i) {
        const GraphTile& tile = backing->tiles[i];
        // A band of 64 rows at top 224 is split between tiles at y 0 and y 256 that use 256 rows
        // each: the first takes band rows 0 to 32 at its row 224, the second rows 32 to 64 at its
        // row 0.
        const int first = std::max(top, tile.y), last = std::min(bottom, tile.y + tile.usedHeight);
        if (first >= last) continue;
        // Columns are not clipped to the band, so it must be as wide as the backing.
        const IntRect rows{tile.x, first - top, tile.x + tile.usedWidth, last - top};
        if (ConvertPixels(fill->tileBits[i], fill->tilePitch[i], fill->destLayout, band->pixels, band->pitch,
                          &band->layout, nullptr, 0, nullptr, 0, first - tile.y, &rows, 0, fill->keyToAlpha,
                          backing->keyColour, 0, 0, backing->desc.isBlendImage, 0, 0) < 0)
            return -1;
    }
    return 0;
}

// Ends a fill that StartGraphFill began, and has to be called after a failed band too, with
// `filled` false, or the tiles would stay locked.
void FinishGraphFill(GraphFill* fill, bool filled) {
    GraphBacking* backing = GetGraphRecord(fill->handle)->backing;
    if (!backing->desc.isTexture) {
        // A software backing that was not filled stays marked unwritten, and no lock needs
        // undoing.
        if (!filled) return;
        MarkMemImageWritten(backing);
        return;
    }
    for (int i = 0; i < backing->tileCount; ++i) {
        GraphTile& tile = backing->tiles[i];
        if (filled) {
            // The edge texels are copied only now, as the last column and row are complete only
            // when all bands are in. It must happen before the unlock, while the pointers are
            // valid.
            RepeatLastColumnAndRow(fill->tileBits[i], fill->tilePitch[i], tile.usedWidth, tile.usedHeight,
                                   tile.textureWidth > tile.usedWidth, tile.textureHeight > tile.usedHeight,
                                   fill->destLayout->bytesPerPixel);
        }
        UnlockGpuTexture(WrittenTexture(backing, tile), 0);
        // Follows the unlock, because the twin cannot be sent while it is locked.
        if (backing->desc.useSystemCopy) UpdateGpuTexture(Device.device, tile.systemTexture, tile.texture);
        // After a fill that broke off the flag stays set, so the next transfer writes the level
        // whole and replaces the partly filled texels.
        if (filled) tile.unwritten = 0;
    }
}
