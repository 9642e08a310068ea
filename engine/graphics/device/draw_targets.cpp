// Where drawing goes: the draw-target selection with its default 2D camera, clearing the
// target, read access to the target's pixels, and the device scene around the draws.
#include "engine/core/log.h"
#include "engine/core/window_side.h"
#include "engine/core/window_state.h"
#include "engine/graphics/device/device_cache.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/device/texture_formats.h"
#include "engine/graphics/draw/blend_state.h"
#include "engine/graphics/draw/draw.h"
#include "engine/graphics/draw/draw_internal.h"
#include "engine/graphics/draw/graph.h"
#include "engine/image/image.h"
#include "engine/softrender/mem_image.h"

using namespace platform;

namespace {

// These codes name the screen, not a graph. SelectDeviceTarget gives all four the same surface;
// FrontScreen, -4, also arms the timer in SetDrawTarget.
bool IsScreenCode(int target) {
    return target == -2 || target == -3 || target == -4 || target == -5;
}

// The default 2D camera: a point at depth 0 maps to the same pixel in 2D and 3D.
void SetDefault2DCamera(int width, int height) {
    Matrix4 identity;
    MakeIdentityMatrix(&identity);
    SetWorldMatrix(&identity);
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    MakeViewportMatrix(&Graphics.targetViewport, w / 2, h / 2, w, h);
    InvertMatrix(&Graphics.targetViewportInverse, &Graphics.targetViewport);
    SetViewCentre(w / 2, h / 2);
    // 0.57735026 is the tangent of 30 degrees, half the field of view of 1.0471976 radians used
    // below. At height 480 the eye stands 240 / 0.57735026 = 415.7 units before the plane at depth
    // 0, where the view is then 480 units high, one per pixel.
    const float distance = static_cast<float>(height / 2) / 0.57735026f;
    const Vector3 eye{w / 2, h / 2, -distance}, at{w / 2, h / 2, -distance + 1}, up{0, 1, 0};
    Matrix4 view, projection;
    MakeLookAtMatrix(&view, &eye, &at, &up);
    SetViewMatrix(&view);
    MakePerspectiveMatrix(&projection, 1.0471976f, 0.1f * distance, distance + 20000.0f, -1.0f);
    SetProjectionMatrix(&projection);
}

// Points the device at the new target's surfaces.
void SelectDeviceTarget(int target, const GraphRecord* graph) {
    FlushVertexBatch();
    EndDeviceScene();
    // The texture in use may be the new target's own, and a texture must not be bound for sampling
    // while it is rendered to, so stage 0 is emptied and the cached pointers are cleared with it.
    if (DeviceCache.textureInUse != nullptr || DeviceCache.force) {
        FlushVertexBatch();
        if (DeviceCache.textureInUse != nullptr) DeviceCache.blendDirty = 1;
        DeviceCache.textureDirty = 1;
        SetGpuTexture(Device.device, 0, nullptr);
        DeviceCache.textureInUse = nullptr;
        PendingBlend.texture = nullptr;
    }
    // A multisampled graph drawn so far is resolved into its texture.
    if (const GraphRecord* previous = GetGraphRecord(Graphics.drawTarget); previous != nullptr) {
        // Graphics.drawTarget still names the old target here, because SetDrawTarget stores the
        // new one after this call. Storing it earlier would resolve the wrong graph.
        const GraphTile& tile = previous->backing->tiles[0];
        if (tile.renderTargetSurface != nullptr) {
            StretchGpuSurface(Device.device, tile.renderTargetSurface, nullptr, tile.surface, nullptr,
                              kStretchNone);
        }
    }
    if (graph != nullptr) {
        const GraphTile& tile = graph->backing->tiles[0];
        GpuSurface* depth = tile.depthSurface;
        // The screen's depth buffer serves a graph without its own if it covers the graph, since a
        // depth surface must not be smaller than the render target. With a 640 x 480 buffer, a 512
        // x 512 graph gets none because 512 > 480.
        if (depth == nullptr && Device.zBuffer != nullptr && graph->width <= Device.zBufferWidth &&
            graph->height <= Device.zBufferHeight) {
            depth = Device.zBuffer;
        }
        SetGpuDepthStencil(Device.device, depth);
        SetDeviceRenderTarget(tile.renderTargetSurface != nullptr ? tile.renderTargetSurface : tile.surface);
    } else if (IsScreenCode(target)) {
        SetGpuDepthStencil(Device.device, Device.zBuffer);
        SetDeviceRenderTarget(Device.subBackBuffer != nullptr ? Device.subBackBuffer : Device.backBuffer);
    }
}

// Copies the rectangle of a device surface into a new system-memory surface, through a
// render target of the rectangle's size, and locks it whole: the copy, or null after
// logging what could not be made.
GpuSurface* ReadSurfaceRect(GpuSurface* surface, const GpuRect& area, int format, int lockFlags,
                            GpuLockedRect* locked) {
    // The stretch copy crops the area into a render target whose size and format match the
    // system-memory surface, as the read-back requires. The caller takes over the returned surface
    // and has to unlock and release it.
    const int width = area.right - area.left, height = area.bottom - area.top;
    GpuSurface* renderTarget = nullptr;
    GpuSurface* copy = nullptr;
    if (GpuFailed(CreateGpuRenderTarget(Device.device, width, height, format, 0, 0, 0, &renderTarget))) {
        WriteLogText("バックバッファロック用描画可能サーフェスの作成に失敗しました\n");
        return nullptr;
    }
    if (GpuFailed(
            CreateGpuOffscreenSurface(Device.device, width, height, format, kPoolSystemMemory, &copy))) {
        ReleaseGpuSurface(renderTarget);
        WriteLogText("バックバッファロック用システムメモリサーフェスの作成に失敗しました\n");
        return nullptr;
    }
    // The lock comes last in the chain, so after a failed step nothing is locked and the copy can
    // simply be released.
    const bool read =
        !GpuFailed(StretchGpuSurface(Device.device, surface, &area, renderTarget, nullptr, kStretchNone)) &&
        !GpuFailed(ReadGpuRenderTarget(Device.device, renderTarget, copy)) &&
        !GpuFailed(LockGpuSurface(copy, locked, nullptr, lockFlags));
    ReleaseGpuSurface(renderTarget);
    if (!read) {
        ReleaseGpuSurface(copy);
        return nullptr;
    }
    return copy;
}

void FrontScreenTimer(Window*, uint32_t, uintptr_t, uint32_t) {
    FrontScreenTimerProc();
}

constexpr uintptr_t kFrontScreenTimerId = 0x7FFF;
constexpr uint32_t kFrontScreenTimerPeriod = 32;

}  // namespace

void ArmFrontScreenTimer() {
    if (WindowSystem.mainWindow != nullptr) {
        SetWindowTimer(WindowSystem.mainWindow, kFrontScreenTimerId, kFrontScreenTimerPeriod,
                       FrontScreenTimer);
    }
}

// Switching from the front screen to another target does not stop the timer in SetDrawTarget; that
// takes this call.
void StopFrontScreenTimer() {
    if (WindowSystem.mainWindow != nullptr) KillWindowTimer(WindowSystem.mainWindow, kFrontScreenTimerId);
}

// The target is checked before any state changes: an unknown handle or a graph that is not
// drawable gives -1 and the old target stays. Success replaces the world, view and projection
// matrices with the default 2D camera, so a caller's own camera must be set afterwards.
int SetDrawTarget(int target) {
    if (!Screen.initialised) return -1;
    WaitWhileInactive();
    const GraphRecord* graph = GetGraphRecord(target);
    if (graph != nullptr && !graph->backing->desc.isDrawable) return -1;
    if (graph == nullptr && !IsScreenCode(target)) return -1;

    // A result of 0 is taken to mean that the mask screen was active; it is switched on again once
    // the target, size and camera are in place.
    const int masked = SetMaskScreenActive(0) == 0;
    if (Screen.hardwareRendering) {
        if (Device.device != nullptr) SelectDeviceTarget(target, graph);
    } else {
        Device.softwareDrawTarget =
            graph != nullptr ? const_cast<MEMIMG*>(&graph->view) : Device.softwareScreen;
    }

    const int previousWidth = Graphics.drawWidth, previousHeight = Graphics.drawHeight;
    Graphics.drawTarget = target;
    if (target == FrontScreen) ArmFrontScreenTimer();

    int width = 0, height = 0;
    if (graph != nullptr) {
        width = graph->width;
        height = graph->height;
    } else {
        QueryScreenSize(&width, &height);
    }
    Graphics.drawWidth = width;
    Graphics.drawHeight = height;
    // An equal size keeps the clip rectangle, any other resets it. Going from a 640 x 480 screen
    // clipped to 100, 100, 200, 200 to a 640 x 480 graph keeps that clip; a 256 x 256 graph gets
    // 0, 0, 256, 256.
    if (width == previousWidth && height == previousHeight) {
        const IntRect area = Graphics.drawArea;
        SetClipArea(area.left, area.top, area.right, area.bottom);
    } else {
        SetClipArea(0, 0, width, height);
    }
    SetDefault2DCamera(width, height);
    if (masked) SetMaskScreenActive(1);
    return 0;
}

int GetDrawTarget() {
    return Graphics.drawTarget;
}

int ClearDrawTarget(const IntRect* rect) {
    FinishPendingMaskedDraw();
    // A negative left or top counts as no rectangle: -1, 0, 50, 50 clears the whole target.
    const bool whole = rect == nullptr || rect->left < 0 || rect->top < 0;
    if (!Screen.hardwareRendering) {
        MEMIMG* target = Device.softwareDrawTarget;
        if (!IsMemImageValid(target)) return 0;
        const uint32_t background = WindowSystem.backgroundColor;
        const uint32_t value = EncodePixelColor(MemImageLayout(target), background >> 16 & 255,
                                                background >> 8 & 255, background & 255, 0);
        ClearMemImageRect(target, whole ? nullptr : rect, value);
        return 0;
    }
    if (Device.device == nullptr || Device.formats.slots[kSlotDrawingSuspended] != 0) return 0;
    // Draws queued before the clear have to land first, or they would appear on top of it.
    FlushVertexBatch();
    EndDeviceScene();
    // Masked drawing renders into the mask screen; the clear goes to the target's own surface.
    const int masked = SetMaskScreenActive(0) == 0;
    // A device clear is limited to the viewport, so it is opened to the full target here and set
    // back to the draw area at the end.
    SetDeviceViewportRect(0, 0, Graphics.drawWidth, Graphics.drawHeight);
    const GpuRect area = whole ? GpuRect{0, 0, Graphics.drawWidth, Graphics.drawHeight}
                               : GpuRect{rect->left, rect->top, rect->right, rect->bottom};
    const uint32_t colour = WindowSystem.backgroundColor & 0xFFFFFF;
    ClearGpu(Device.device, 1, &area, kClearTarget, colour, 1.0f, 0);
    if (Device.zBuffer != nullptr) ClearGpu(Device.device, 1, &area, kClearZBuffer, 0, 1.0f, 0);
    if (masked) SetMaskScreenActive(1);
    const IntRect& drawArea = Graphics.drawArea;
    SetDeviceViewportRect(drawArea.left, drawArea.top, drawArea.right, drawArea.bottom);
    return 0;
}

// On success out describes the rectangle's pixels, usable until UnlockScreenPixels, which must run
// before the next lock. A target of -1 means the current one.
int LockScreenPixels(const IntRect* rect, ImageBuffer* out, int target, int readOnly) {
    if (rect == nullptr || out == nullptr) return -1;
    if (Device.screenLocked) return -1;  // one lock at a time
    if (Device.device != nullptr) {
        FlushVertexBatch();
        EndDeviceScene();
    }
    if (target == -1) target = Graphics.drawTarget;
    const GraphRecord* graph = GetGraphRecord(target);
    int width = 0, height = 0;
    if (graph != nullptr) {
        width = graph->width;
        height = graph->height;
    } else if (IsScreenCode(target)) {
        QueryScreenSize(&width, &height);
    } else {
        return -1;
    }
    // The rectangle is checked against the target that is locked.
    if (!(0 <= rect->left && rect->left < rect->right && rect->right <= width && 0 <= rect->top &&
          rect->top < rect->bottom && rect->bottom <= height)) {
        // Right and bottom are exclusive, so 0, 0, 640, 480 is a full 640 x 480 screen. Empty,
        // reversed or overhanging rectangles are refused, not clamped.
        return -1;
    }

    *out = ImageBuffer{};
    if (!Screen.hardwareRendering) {
        const MEMIMG* view = graph != nullptr ? &graph->view : Device.softwareScreen;
        if (!IsMemImageValid(view)) return -1;
        const MemImageStore* store = view->store;
        out->layout = *MemImageLayout(view);
        out->width = rect->right - rect->left;
        out->height = rect->bottom - rect->top;
        out->pitch = store->pitch;
        // The pointer leads straight into the image, without a copy. With 2 bytes per pixel and a
        // pitch of 1280, left 10 and top 20 give an offset of 20 + 25600 = 25620 bytes.
        out->pixels =
            view->pixels + rect->left * GetMemImageBytesPerPixel(store) + int64_t{rect->top} * store->pitch;
        Device.screenLocked = 1;
        return 0;
    }
    if (Device.device == nullptr) return -1;
    GpuSurface* surface;
    int format;
    if (graph != nullptr) {
        const GraphTile& tile = graph->backing->tiles[0];
        surface = tile.renderTargetSurface != nullptr ? tile.renderTargetSurface : tile.surface;
        format = Device.formats.slots[graph->backing->formatIndex];
    } else {
        surface = Device.subBackBuffer != nullptr ? Device.subBackBuffer : Device.backBuffer;
        format = Device.formats.screenFormat;
    }
    const PixelLayout* layout = GetFormatPixelLayout(format);
    if (layout == nullptr) return -1;  // a format the engine has no pixel layout for
    const GpuRect area{rect->left, rect->top, rect->right, rect->bottom};
    const int lockFlags = readOnly ? kLockReadOnly : 0;
    GpuLockedRect locked{};
    // A refused lock in place falls back to the copy. Just one of lockedSurface and
    // lockCopySurface gets set, which tells UnlockScreenPixels what to undo.
    if (Device.directBackBufferLock && !GpuFailed(LockGpuSurface(surface, &locked, &area, lockFlags))) {
        Device.lockedSurface = surface;
    } else {
        GpuSurface* copy = ReadSurfaceRect(surface, area, format, lockFlags, &locked);
        if (copy == nullptr) return -1;
        // The unlock releases this copy without writing it back, so changes made to its pixels do
        // not reach the target.
        Device.lockCopySurface = copy;
    }
    out->layout = *layout;
    out->width = area.right - area.left;
    out->height = area.bottom - area.top;
    out->pitch = locked.pitch;
    out->pixels = static_cast<uint8_t*>(locked.bits);
    Device.screenLocked = 1;
    return 0;
}

// A software lock sets neither surface, so for it just the flag is cleared.
int UnlockScreenPixels() {
    if (!Device.screenLocked) return 0;
    if (Device.lockCopySurface != nullptr) {
        UnlockGpuSurface(Device.lockCopySurface);
        ReleaseGpuSurface(Device.lockCopySurface);
        Device.lockCopySurface = nullptr;
    }
    if (Device.lockedSurface != nullptr) {
        // This surface belongs to the device state or to a graph, so it is unlocked but not
        // released.
        UnlockGpuSurface(Device.lockedSurface);
        Device.lockedSurface = nullptr;
    }
    Device.screenLocked = 0;
    return 0;
}

int BeginDeviceScene() {
    if (Device.device == nullptr || Device.sceneOpen) return 0;
    const GpuResult result = BeginGpuScene(Device.device);
    Device.sceneOpen = 1;
    // The next draw sets its texture again.
    DeviceCache.textureInUse = nullptr;
    PendingBlend.texture = nullptr;
    return result;
}

int EndDeviceScene() {
    if (!Device.sceneOpen) return 0;
    // Even with the device gone the flag is cleared below, because BeginDeviceScene does nothing
    // while it is set.
    if (Device.device != nullptr) EndGpuScene(Device.device);
    Device.sceneOpen = 0;
    return 0;
}
