// The device objects behind a texture backing: made with the graph, released on device
// loss and made again afterwards while the records stay.
#include <cstring>

#include "engine/core/log.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/device/texture_formats.h"
#include "engine/graphics/draw/blend_state.h"
#include "engine/graphics/draw/graph.h"

using namespace platform;

namespace {

// Zero-fills every level of a texture (rows halve per level).
int ClearTextureLevels(GpuTexture* texture, int levels, int height) {
    // WriteLogText's return value becomes the result here, and callers take anything but 0 as
    // failure. Levels cleared before a failed lock stay cleared.
    for (int level = 0; level < levels; ++level) {
        GpuLockedRect locked{};
        if (GpuFailed(LockGpuTexture(texture, level, &locked, nullptr, 0))) {
            return WriteLogText(level == 0 ? "テクスチャのロックに失敗しました\n"
                                           : "ミップマップテクスチャのロックに失敗しました\n");
        }
        // A height of 4 gives 4, 2 and 1 rows for levels 0 to 2. A further level shifts to 0, so
        // the count is held at 1 to clear its single row.
        int rows = height >> level;
        if (rows < 1) rows = 1;
        std::memset(locked.bits, 0, static_cast<size_t>(locked.pitch) * rows);
        UnlockGpuTexture(texture, level);
    }
    return 0;
}

// Creates only the objects the tile lacks, so it works both for a new tile and after
// ReleaseGraphTextures has nulled the pointers. Objects made before a failure stay in the tile and
// go with that release.
int CreateTileObjects(GraphBacking* backing, GraphTile& tile, int format) {
    const GraphFormatDesc& desc = backing->desc;
    GpuDevice* device = Device.device;
    if (desc.isDrawable) {
        if (desc.multiSampleCount > 0) {
            // The search works on copies, so the description keeps the values asked for and a
            // later re-creation starts from them again.
            int count = desc.multiSampleCount, quality = desc.multiSampleQuality;
            FindMultiSampleLevel(format, &count, &quality);
            if (tile.renderTargetSurface == nullptr &&
                GpuFailed(CreateGpuRenderTarget(device, tile.textureWidth, tile.textureHeight, format, count,
                                                quality, 0, &tile.renderTargetSurface))) {
                return WriteLogText("書き込み専用サーフェスの作成に失敗しました\n");
            }
            if (tile.depthSurface == nullptr &&
                GpuFailed(CreateGpuDepthStencil(device, tile.textureWidth, tile.textureHeight, kFormatD16,
                                                count, quality, 0, &tile.depthSurface))) {
                return WriteLogText("書き込み専用マルチサンプル深度サーフェスの作成に失敗しました\n");
            }
        } else if (tile.depthSurface != nullptr) {
            ReleaseGpuSurface(tile.depthSurface);
            tile.depthSurface = nullptr;
        }
    }
    // Render targets exist only in the default pool. A texture with a system copy can live there
    // too, because its pixels are written to the twin and sent over.
    const bool defaultPool = desc.isDrawable || desc.useSystemCopy;
    if (tile.texture == nullptr &&
        GpuFailed(CreateGpuTexture(device, tile.textureWidth, tile.textureHeight, backing->mipLevels,
                                   desc.isDrawable ? kUsageRenderTarget : 0, format,
                                   defaultPool ? kPoolDefault : kPoolManaged, &tile.texture))) {
        return WriteLogText("書き込み専用テクスチャの作成に失敗しました\n");
    }
    if (!desc.isDrawable && desc.useSystemCopy && tile.systemTexture == nullptr &&
        GpuFailed(CreateGpuTexture(device, tile.textureWidth, tile.textureHeight, backing->mipLevels,
                                   kUsageDynamic, format, kPoolSystemMemory, &tile.systemTexture))) {
        // The texture goes when its twin cannot be made, so a tile never keeps the one without the
        // other.
        ReleaseGpuTexture(tile.texture);
        tile.texture = nullptr;
        return WriteLogText("メモリテクスチャの作成に失敗しました\n");
    }
    if (tile.surface == nullptr && GpuFailed(GetGpuTextureSurface(tile.texture, 0, &tile.surface))) {
        return WriteLogText("テクスチャのサーフェスアドレスの取得に失敗しました\n");
    }

    if (desc.isDrawable) return GpuFailed(FillGpuSurface(device, tile.surface, nullptr, 0)) ? -1 : 0;
    if (DxtKindOfFormat(format) != 0) return 0;  // written whole by its first transfer
    // The flag makes the first transfer go through LockWholeFirstLevel, which zeroes whatever that
    // transfer does not cover. That handles level 0 alone, so a texture with more levels is
    // cleared at once.
    if (AreGraphClearsDeferred() && backing->mipLevels <= 1) {
        tile.unwritten = 1;  // the fill writes the one level whole
        return 0;
    }
    return ClearGraphTile(backing, tile);
}

}  // namespace

// An index past the table gives 0, the same value as an empty slot.
int GetBackingTextureFormat(const GraphBacking* backing) {
    return backing->formatIndex < kTextureFormatSlotCount ? Device.formats.slots[backing->formatIndex] : 0;
}

// Software backings need no device objects and succeed at once. Tiles that already have their
// objects are still cleared or marked unwritten, DXT ones excepted, so pixels do not outlive a
// call.
int CreateGraphTextures(GraphBacking* backing) {
    if (!backing->desc.isTexture) return 0;
    if (Device.device == nullptr) return -1;
    const int format = GetBackingTextureFormat(backing);
    if (format == 0)
        return WriteLogText("指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
    for (int i = 0; i < backing->tileCount; ++i) {
        if (CreateTileObjects(backing, backing->tiles[i], format) != 0) return -1;
    }
    return 0;
}

// With a system copy the zeros go into the twin and UpdateGpuTexture carries them over. Later
// transfers then lock only their own rectangle, as the flag is off.
int ClearGraphTile(const GraphBacking* backing, GraphTile& tile) {
    const bool twin = backing->desc.useSystemCopy != 0;
    if (ClearTextureLevels(twin ? tile.systemTexture : tile.texture, backing->mipLevels,
                           tile.textureHeight) != 0)
        return -1;
    if (twin) UpdateGpuTexture(Device.device, tile.systemTexture, tile.texture);
    tile.unwritten = 0;
    return 0;
}

void ReleaseGraphTextures(GraphBacking* backing) {
    for (int i = 0; i < backing->tileCount; ++i) {
        GraphTile& tile = backing->tiles[i];
        // A texture made later may get the same address: the next draw must bind its own.
        if (tile.texture != nullptr && tile.texture == PendingBlend.texture) {
            // Queued vertices still draw with this texture, so they must go out before it is
            // released.
            FlushVertexBatch();
            PendingBlend.texture = nullptr;
            DeviceCache.textureInUse = nullptr;
        }
        if (tile.surface != nullptr) ReleaseGpuSurface(tile.surface);
        if (tile.renderTargetSurface != nullptr) ReleaseGpuSurface(tile.renderTargetSurface);
        if (tile.depthSurface != nullptr) ReleaseGpuSurface(tile.depthSurface);
        if (tile.texture != nullptr) ReleaseGpuTexture(tile.texture);
        if (tile.systemTexture != nullptr) ReleaseGpuTexture(tile.systemTexture);
        // Null pointers are what CreateTileObjects tests to make each object again, and they turn
        // a second release into a no-op.
        tile.surface = tile.renderTargetSurface = tile.depthSurface = nullptr;
        tile.texture = tile.systemTexture = nullptr;
    }
}
