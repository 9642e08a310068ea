// Textures with their levels and CPU copies, render targets, depth buffers, offscreen
// surfaces, the copies between them, and vertex and index buffers.
#include <algorithm>
#include <cstring>

#include "platform/gpu/gpu_internal.h"

namespace platform {

namespace {

// A power of two has a single bit set, so clearing its lowest set bit leaves nothing: 64 & 63 is
// 0, while 96 & 95 is 64. Zero would pass that test too, which is why the value must first be
// positive.
bool IsPowerOfTwo(int value) {
    return value > 0 && (value & (value - 1)) == 0;
}

// The storage asked for a texture. Eight-bit channels sent in blue, green, red, alpha order
// are asked for without a size: the driver then keeps them in that order, and an upload is
// a plain copy instead of a reordering of every texel. The channels stay eight bits.
GLenum TextureStorageFormat(const GlFormat& format) {
    // Both the channel order and the packed type must match, and the internal format must be plain
    // GL_RGBA8. Any other format keeps the sized storage its table entry names.
    const bool bgra8 = format.pixelFormat == GL_BGRA && format.pixelType == GL_UNSIGNED_INT_8_8_8_8_REV;
    return bgra8 && format.internalFormat == GL_RGBA8 ? GL_RGBA : format.internalFormat;
}

// Counts the levels from the full size down to 1 by 1. The shorter side stays at 1 while the
// longer one goes on halving: 256 by 64 takes eight halvings and gives 9 levels, 5 by 3 goes
// through 2 by 1 to 1 by 1 and gives 3.
int FullChainLength(int width, int height) {
    int levels = 1;
    while (width > 1 || height > 1) {
        width = std::max(1, width / 2);
        height = std::max(1, height / 2);
        ++levels;
    }
    return levels;
}

// Decides which textures get a CPU copy: CreateGpuTexture allocates one for each level exactly
// when this holds, and LockGpuTexture refuses the rest. Textures in the default pool qualify only
// when they are dynamic.
bool IsLockable(const GpuTexture* texture) {
    return texture->pool != kPoolDefault || (texture->usage & kUsageDynamic) != 0;
}

// Right and bottom are exclusive, so a rectangle may end exactly at the width and height. Empty
// and inverted rectangles are refused, which spares the callers zero-sized copies.
bool RectInside(const GpuRect& rect, int width, int height) {
    return rect.left >= 0 && rect.top >= 0 && rect.left < rect.right && rect.top < rect.bottom &&
           rect.right <= width && rect.bottom <= height;
}

// A level's CPU copy, its zeros written first when they are still due.
uint8_t* ShadowOf(TextureLevel& level) {
    // Code that reads or partly writes the CPU copy has to come through here, since until then its
    // bytes may be uninitialized. Code that overwrites the whole copy clears the flag itself
    // instead.
    if (level.shadowZeroPending) {
        std::memset(level.shadow.get(), 0, level.shadowBytes);
        level.shadowZeroPending = false;
    }
    return level.shadow.get();
}

// Byte offset of a rectangle's corner in a level's CPU copy.
size_t CornerOffset(const GlFormat& format, int pitch, int left, int top) {
    // Compressed formats store 4 by 4 blocks, so pitch spans one row of blocks. With 8-byte blocks
    // and a pitch of 128, the corner at left 8, top 4 lies at 1 * 128 + 2 * 8 = 144.
    if (format.blockBytes != 0) {
        return static_cast<size_t>(top / 4) * pitch + static_cast<size_t>(left / 4) * format.blockBytes;
    }
    return static_cast<size_t>(top) * pitch + static_cast<size_t>(left) * format.bytesPerPixel;
}

// Sends the rectangle of a level from CPU memory: pixels is its first pixel, rows pitch apart.
void UploadPixels(GpuDevice* device, GLuint texture, int level, const GlFormat& format, int levelWidth,
                  int levelHeight, const uint8_t* pixels, int pitch, const GpuRect& rect) {
    // The GL calls below act on whichever texture is bound, so the binding has to come first.
    BindTextureToEdit(device, texture);
    if (format.blockBytes != 0) {
        // Compressed levels are sent whole.
        int size = FormatPitch(format, levelWidth) * FormatRows(format, levelHeight);
        // The rectangle and the pitch are not used on this path, so pixels must point at the start
        // of the whole level. UnlockGpuTexture passes the unshifted CPU copy for this reason, and
        // UpdateGpuSurface refuses partial compressed copies.
        glCompressedTexImage2D(GL_TEXTURE_2D, level, format.internalFormat, levelWidth, levelHeight, 0, size,
                               pixels);
        return;
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // GL counts the row length in pixels, not bytes: a pitch of 1024 at 4 bytes per pixel becomes
    // 256. This lets a narrow rectangle be taken out of a wider image, skipping the rest of each
    // row.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, pitch / format.bytesPerPixel);
    glTexSubImage2D(GL_TEXTURE_2D, level, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                    format.pixelFormat, format.pixelType, pixels);
    // The row length is lasting GL state. Left set, it would skew the next upload whose rows are
    // packed differently.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

// Makes the common part of a surface that stands on its own, with one reference for the caller. It
// also takes a device reference, which ReleaseGpuSurface gives back. The caller adds the GL object
// or the memory. Surfaces of texture levels are not made here, because their texture already holds
// the device.
GpuSurface* NewSurface(GpuDevice* device, SurfaceKind kind, int format, int usage, int pool, int width,
                       int height) {
    auto* surface = new GpuSurface;
    surface->references = 1;
    surface->device = device;
    surface->kind = kind;
    surface->format = format;
    surface->usage = usage;
    surface->pool = pool;
    surface->width = width;
    surface->height = height;
    ++device->references;
    return surface;
}

// Offscreen surfaces, depth buffers and levels of system memory textures have no GL texture and
// fail this test. Null is accepted and fails too.
bool IsDeviceColorSurface(const GpuSurface* surface) {
    return surface != nullptr && surface->glTexture != 0;
}

// A surface whose pixels the GPU may change: not one with a CPU copy that would go stale.
bool IsGpuWritable(const GpuSurface* surface) {
    return IsDeviceColorSurface(surface) &&
           (surface->kind != SurfaceKind::TextureLevel || !IsLockable(surface->texture));
}

// Runs when the last reference to the texture goes. The level surfaces are deleted here and not in
// ReleaseGpuSurface, because they stay cached in their levels even when nobody holds them.
void DestroyTexture(GpuTexture* texture) {
    GpuDevice* device = texture->device;
    for (TextureLevel& level : texture->levels) {
        // Level surfaces are made on demand by GetGpuTextureSurface, so many levels may have none.
        if (level.surface == nullptr) continue;
        DestroySurfaceObjects(level.surface);
        delete level.surface;
    }
    // Comes after the loop, so that framebuffers made for the levels go before the texture they
    // are attached to. Without a usable device there is nothing to delete in GL, and only the
    // object is freed.
    if (texture->glTexture != 0 && UseDevice(device)) DeleteGlTexture(device, &texture->glTexture);
    delete texture;
    // The device was saved in a local because the texture no longer exists here. Its reference
    // goes last, since the steps above still use the device.
    ReleaseDeviceReference(device);
}

// Whether the surface's alpha reads as one: a format held without alpha, or one held at one.
bool ReadsOpaqueAlpha(const GpuSurface* surface) {
    // StretchGpuSurface uses this to skip the alpha step on the destination when the copied alpha
    // is already one.
    return surface->alphaHeldOpaque || FindGlFormat(surface->format)->internalFormat == GL_RGB8;
}

// A back buffer is locked in place only when it was asked for as lockable and the adapter
// allows it.
bool IsBackBufferLockable(const GpuSurface* surface) {
    return surface->device->parameters.lockable && CurrentGpuProfile().lockableBackBuffer;
}

// Reads the rectangle of the back buffer into its lock buffer.
GpuResult LockBackBuffer(GpuSurface* surface, GpuLockedRect* locked, const GpuRect* rect, int flags) {
    // The surface has a single lock buffer, so a second lock would replace the memory the first
    // caller is still using.
    if (surface->locked) return kGpuInvalidCall;
    const GpuRect area = rect != nullptr ? *rect : GpuRect{0, 0, surface->width, surface->height};
    if (!RectInside(area, surface->width, surface->height)) return kGpuInvalidCall;
    GpuDevice* device = surface->device;
    if (!UseDevice(device)) return kGpuDeviceLost;
    const GlFormat& format = *FindGlFormat(surface->format);
    const int width = area.right - area.left, height = area.bottom - area.top;
    // The pitch belongs to the locked rectangle, not to the whole back buffer, and is worked out
    // anew for each lock. The buffer holds just that rectangle, so its first byte is the
    // rectangle's top left pixel.
    surface->pitch = FormatPitch(format, width);
    surface->memory.assign(static_cast<size_t>(surface->pitch) * height, 0);
    // Has to come before the read, so that its effect on the surface shows in the pixels handed
    // out. StretchGpuSurface and ReadGpuRenderTarget keep the same order.
    RestoreOpaqueAlpha(surface);
    BindSurfaceFramebuffer(surface, GL_READ_FRAMEBUFFER);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // As with uploads, the row length is given in pixels. It makes GL step through the buffer by
    // the same pitch the caller is told, and it is reset after the read because it would affect
    // later reads.
    glPixelStorei(GL_PACK_ROW_LENGTH, surface->pitch / format.bytesPerPixel);
    glReadPixels(area.left, area.top, width, height, format.pixelFormat, format.pixelType,
                 surface->memory.data());
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    // The framebuffer binding was changed behind the device's back, and this flag records it.
    device->dirty |= kDirtyTarget;
    surface->locked = true;
    surface->lockReadOnly = (flags & kLockReadOnly) != 0;
    // The rectangle is kept because the unlock call does not name it, and UnlockBackBuffer must
    // send the pixels back to the same place.
    surface->lockRect = area;
    locked->pitch = surface->pitch;
    locked->bits = surface->memory.data();
    return kGpuOk;
}

// Sends what a writable lock may have changed back into the back buffer.
GpuResult UnlockBackBuffer(GpuSurface* surface) {
    // UnlockGpuSurface has already cleared the locked flag, so the lock ends even when the device
    // is lost. In that case the changes are dropped and the caller is told.
    GpuResult result = kGpuOk;
    if (!surface->lockReadOnly) {
        GpuDevice* device = surface->device;
        if (UseDevice(device)) {
            const GlFormat& format = *FindGlFormat(surface->format);
            // The lock buffer starts at the rectangle's corner, so it is passed without an offset,
            // together with the pitch LockBackBuffer chose.
            UploadPixels(device, surface->glTexture, 0, format, surface->width, surface->height,
                         surface->memory.data(), surface->pitch, surface->lockRect);
            KeepAlphaOpaque(surface, surface->lockRect);
        } else {
            result = kGpuDeviceLost;
        }
    }
    // The buffer lives only as long as the lock, so the pointer handed out by LockBackBuffer must
    // not be used after this. Clearing alone would keep the capacity; shrink_to_fit asks for it to
    // be given back.
    surface->memory.clear();
    surface->memory.shrink_to_fit();
    return result;
}

}  // namespace

// Leaves the surface's framebuffer bound to target, making it on first use. Returns false and
// binds nothing for a surface without a GL texture. The callers here check for that first and
// ignore the result.
bool BindSurfaceFramebuffer(GpuSurface* surface, GLenum target) {
    if (!IsDeviceColorSurface(surface)) return false;
    if (surface->framebuffer == 0) {
        glGenFramebuffers(1, &surface->framebuffer);
        glBindFramebuffer(target, surface->framebuffer);
        // Attaches the one level the surface stands for, so drawing to or reading from a texture
        // level leaves the other levels alone.
        glFramebufferTexture2D(target, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, surface->glTexture,
                               surface->level);
        // The device lists each surface that has a framebuffer, so that DestroySurfaceObjects can
        // find those a depth buffer is still attached to. The entry must go before the surface is
        // deleted, or the list would hold a dangling pointer.
        surface->device->framebufferSurfaces.push_back(surface);
        return true;
    }
    glBindFramebuffer(target, surface->framebuffer);
    return true;
}

// Frees the GL objects of a surface and removes it from the device's records, but leaves the
// surface itself for the caller to delete. Both DestroyTexture and ReleaseGpuSurface call it just
// before the delete.
void DestroySurfaceObjects(GpuSurface* surface) {
    GpuDevice* device = surface->device;
    std::vector<GpuSurface*>& framebuffers = device->framebufferSurfaces;
    if (!UseDevice(device)) {
        // The context goes with the device: only the bookkeeping is left to undo.
        framebuffers.erase(std::remove(framebuffers.begin(), framebuffers.end(), surface),
                           framebuffers.end());
        // Other surfaces may still name this one as their depth buffer. The pointer is cleared
        // even without a context, because the surface is about to be deleted.
        for (GpuSurface* holder : framebuffers) {
            if (holder->attachedDepth == surface) holder->attachedDepth = nullptr;
        }
        surface->framebuffer = surface->renderbuffer = surface->glTexture = 0;
        return;
    }
    if (surface->framebuffer != 0) {
        glDeleteFramebuffers(1, &surface->framebuffer);
        framebuffers.erase(std::remove(framebuffers.begin(), framebuffers.end(), surface),
                           framebuffers.end());
        surface->framebuffer = 0;
    }
    if (surface->renderbuffer != 0) {
        // Deleting a renderbuffer detaches it only from the framebuffer bound at the time. Other
        // framebuffers would go on holding it, so it is detached from each of them by hand first.
        for (GpuSurface* holder : framebuffers) {
            if (holder->attachedDepth != surface) continue;
            glBindFramebuffer(GL_FRAMEBUFFER, holder->framebuffer);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
            holder->attachedDepth = nullptr;
        }
        glDeleteRenderbuffers(1, &surface->renderbuffer);
        surface->renderbuffer = 0;
    }
    // A texture level's surface only borrows the GL name of its texture. Deleting it here would
    // take the storage away from the other levels; DestroyTexture does it once for all.
    if (surface->kind != SurfaceKind::TextureLevel && surface->glTexture != 0) {
        DeleteGlTexture(device, &surface->glTexture);
    }
    surface->glTexture = 0;
    // Deleting or rebinding framebuffers above may have changed which one is bound.
    device->dirty |= kDirtyTarget;
}

// ---- Textures

GpuResult CreateGpuTexture(GpuDevice* device, int width, int height, int levels, int usage, int format,
                           int pool, GpuTexture** texture) {
    *texture = nullptr;
    // All arguments are checked before the device is touched, so a bad request is reported as
    // invalid even when the device is lost.
    const GlFormat* gl = FindGlFormat(format);
    const GpuCaps& caps = device->caps;
    bool renderTarget = (usage & kUsageRenderTarget) != 0;
    if (gl == nullptr || gl->depth || width <= 0 || height <= 0 || levels < 0) return kGpuInvalidCall;
    if (width > caps.maxTextureWidth || height > caps.maxTextureHeight) return kGpuInvalidCall;
    // Render targets must be in the default pool and uncompressed.
    if (renderTarget && (pool != kPoolDefault || gl->blockBytes != 0)) return kGpuInvalidCall;
    const testing::GpuProfile& profile = CurrentGpuProfile();
    // The same format may be allowed for one use and not for the other, so the usage picks the
    // list to look in.
    if (!ProfileHasFormat(renderTarget ? profile.renderTargetFormats : profile.textureFormats, format)) {
        return kGpuInvalidCall;
    }
    int chain = FullChainLength(width, height);
    // Zero asks for the full chain, and a count beyond it is cut down: for 256 by 64, both 0 and
    // 12 become 9. The checks below rely on the final count.
    if (levels == 0 || levels > chain) levels = chain;
    // With the conditional allowance, other sizes pass only with a single level. A 300 by 200
    // texture is then accepted with levels 1, but refused with levels 0, which has become 9.
    if (caps.powerOfTwoOnly && !(IsPowerOfTwo(width) && IsPowerOfTwo(height)) &&
        !(caps.nonPowerOfTwoConditional && levels == 1)) {
        return kGpuInvalidCall;
    }
    if (caps.squareOnly && width != height) return kGpuInvalidCall;

    if (!UseDevice(device)) return kGpuDeviceLost;
    auto* made = new GpuTexture;
    made->device = device;
    made->format = format;
    made->usage = usage;
    made->pool = pool;
    made->width = width;
    made->height = height;
    made->levels.resize(levels);
    bool lockable = IsLockable(made);
    // System memory textures exist only as CPU copies. Their glTexture stays 0, which other
    // functions use to tell them apart.
    if (pool != kPoolSystemMemory) {
        glGenTextures(1, &made->glTexture);
        BindTextureToEdit(device, made->glTexture);
        // GL's default maximum level is far above any real chain. Without this a shorter chain
        // would count as incomplete when sampled with a mipmap filter.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
    }
    // Halves both sides per level and stops each at 1, the same steps FullChainLength counted.
    for (int i = 0, w = width, h = height; i < levels; ++i, w = std::max(1, w / 2), h = std::max(1, h / 2)) {
        TextureLevel& level = made->levels[i];
        level.width = w;
        level.height = h;
        level.pitch = FormatPitch(*gl, w);
        const size_t bytes = static_cast<size_t>(level.pitch) * FormatRows(*gl, h);
        std::vector<uint8_t> zeros;  // compressed levels are made with their data
        if (gl->blockBytes != 0) zeros.assign(bytes, 0);
        if (made->glTexture != 0) {
            if (gl->blockBytes != 0) {
                glCompressedTexImage2D(GL_TEXTURE_2D, i, gl->internalFormat, w, h, 0,
                                       static_cast<GLsizei>(zeros.size()), zeros.data());
            } else {
                // Null allocates the storage without filling it, so the contents are undefined
                // until something is uploaded or drawn.
                glTexImage2D(GL_TEXTURE_2D, i, TextureStorageFormat(*gl), w, h, 0, gl->pixelFormat,
                             gl->pixelType, nullptr);
            }
        }
        if (lockable) {
            // The memory is left uninitialized and only marked as owing its zeros. A level that is
            // first locked whole with discard, or first filled by UpdateGpuTexture, never pays for
            // clearing it.
            level.shadow = std::make_unique_for_overwrite<uint8_t[]>(bytes);
            level.shadowBytes = bytes;
            level.shadowZeroPending = true;
        }
    }
    // GL keeps an error until it is read, so one check after the loop covers the allocation of
    // each level.
    if (made->glTexture != 0 && glGetError() != GL_NO_ERROR) {
        DeleteGlTexture(device, &made->glTexture);
        // Deleted directly and not through DestroyTexture, which would give back a device
        // reference that is taken only below.
        delete made;
        return kGpuOutOfVideoMemory;
    }
    ++device->references;
    *texture = made;
    return kGpuOk;
}

// Accepts null. Level surfaces in use hold a reference of their own, so the texture can outlive
// the caller's last release of it.
void ReleaseGpuTexture(GpuTexture* texture) {
    if (texture != nullptr && --texture->references == 0) DestroyTexture(texture);
}

int GetGpuTextureLevelCount(GpuTexture* texture) {
    return static_cast<int>(texture->levels.size());
}

// Only the size differs between levels; the format, usage and pool are the texture's. On a level
// out of range desc is left untouched.
GpuResult GetGpuTextureLevelDesc(GpuTexture* texture, int level, GpuSurfaceDesc* desc) {
    if (level < 0 || level >= GetGpuTextureLevelCount(texture)) return kGpuInvalidCall;
    *desc = {texture->format, texture->usage, texture->pool, texture->levels[level].width,
             texture->levels[level].height};
    return kGpuOk;
}

// The surface is made on the first request and then kept in its level, so later calls return the
// same pointer. It takes no device reference, since its texture holds one.
GpuResult GetGpuTextureSurface(GpuTexture* texture, int level, GpuSurface** surface) {
    if (level < 0 || level >= GetGpuTextureLevelCount(texture)) return kGpuInvalidCall;
    TextureLevel& entry = texture->levels[level];
    if (entry.surface == nullptr) {
        auto* made = new GpuSurface;
        made->device = texture->device;
        made->kind = SurfaceKind::TextureLevel;
        made->texture = texture;
        made->level = level;
        made->format = texture->format;
        made->usage = texture->usage;
        made->pool = texture->pool;
        made->width = entry.width;
        made->height = entry.height;
        // A borrowed name, 0 for a system memory texture. DestroySurfaceObjects leaves its
        // deletion to the texture.
        made->glTexture = texture->glTexture;
        made->pitch = entry.pitch;
        entry.surface = made;
    }
    // A level's surface keeps its texture alive while it is held.
    if (entry.surface->references++ == 0) ++texture->references;
    *surface = entry.surface;
    return kGpuOk;
}

// Hands out a pointer straight into the level's CPU copy. The GPU sees nothing of the changes
// until UnlockGpuTexture uploads them.
GpuResult LockGpuTexture(GpuTexture* texture, int level, GpuLockedRect* locked, const GpuRect* rect,
                         int flags) {
    if (level < 0 || level >= GetGpuTextureLevelCount(texture) || !IsLockable(texture))
        return kGpuInvalidCall;
    TextureLevel& entry = texture->levels[level];
    const GlFormat& format = *FindGlFormat(texture->format);
    GpuRect area = rect != nullptr ? *rect : GpuRect{0, 0, entry.width, entry.height};
    // Each level has its own lock, so different levels may be locked together, but one level only
    // once at a time.
    if (entry.locked || !RectInside(area, entry.width, entry.height)) return kGpuInvalidCall;
    // Compressed blocks cannot be split, so the corner must lie on a multiple of 4: left 4, top 8
    // passes, while left 4, top 6 fails because 6 & 3 is 2. The right and bottom edges are not
    // tested, as small levels end inside a block.
    if (format.blockBytes != 0 && ((area.left | area.top) & 3) != 0) return kGpuInvalidCall;
    entry.locked = true;
    entry.lockReadOnly = (flags & kLockReadOnly) != 0;
    entry.lockRect = area;
    // The caller of a discarding lock of the whole level writes all of it.
    const bool wholeLevel =
        area.left == 0 && area.top == 0 && area.right == entry.width && area.bottom == entry.height;
    // Must come before ShadowOf below, which would otherwise write the zeros. A discarding lock of
    // only a part still needs them, because the rest of the level would keep uninitialized bytes.
    if ((flags & kLockDiscard) != 0 && wholeLevel) entry.shadowZeroPending = false;
    locked->pitch = entry.pitch;
    // The pitch is that of the whole level even for a small rectangle, so the caller steps over
    // the pixels outside it.
    locked->bits = ShadowOf(entry) + CornerOffset(format, entry.pitch, area.left, area.top);
    return kGpuOk;
}

GpuResult UnlockGpuTexture(GpuTexture* texture, int level) {
    if (level < 0 || level >= GetGpuTextureLevelCount(texture)) return kGpuInvalidCall;
    TextureLevel& entry = texture->levels[level];
    if (!entry.locked) return kGpuInvalidCall;
    // Cleared before the upload, so the level can be locked again whatever happens below.
    entry.locked = false;
    // Nothing is sent after a read-only lock, for a texture without a GL object or on a lost
    // device. The call still succeeds, and what was written stays in the CPU copy.
    if (!entry.lockReadOnly && texture->glTexture != 0 && UseDevice(texture->device)) {
        const GlFormat& format = *FindGlFormat(texture->format);
        const GpuRect& area = entry.lockRect;
        // Compressed levels are uploaded whole and so start at the copy's first byte; others start
        // at the corner of the locked rectangle.
        const uint8_t* pixels =
            format.blockBytes != 0 ? ShadowOf(entry)
                                   : ShadowOf(entry) + CornerOffset(format, entry.pitch, area.left, area.top);
        UploadPixels(texture->device, texture->glTexture, level, format, entry.width, entry.height, pixels,
                     entry.pitch, area);
    }
    return kGpuOk;
}

// Copies a system memory texture into one the GPU can use. Format and top size must match, so that
// level i has the same size and pitch on both sides.
GpuResult UpdateGpuTexture(GpuDevice* device, GpuTexture* source, GpuTexture* destination) {
    if (source->pool != kPoolSystemMemory || destination->glTexture == 0 ||
        source->format != destination->format || source->width != destination->width ||
        source->height != destination->height) {
        return kGpuInvalidCall;
    }
    if (!UseDevice(device)) return kGpuDeviceLost;
    const GlFormat& format = *FindGlFormat(source->format);
    // The chains may differ in length: from 9 levels into 4, only the 4 largest are copied.
    int levels = std::min(GetGpuTextureLevelCount(source), GetGpuTextureLevelCount(destination));
    for (int i = 0; i < levels; ++i) {
        TextureLevel& from = source->levels[i];
        TextureLevel& to = destination->levels[i];
        if (to.shadow != nullptr) {
            std::memcpy(to.shadow.get(), ShadowOf(from), std::min(to.shadowBytes, from.shadowBytes));
            // The copy has just been filled whole. If the zeros were still marked as due, the next
            // ShadowOf would wipe it.
            to.shadowZeroPending = false;
        }
        UploadPixels(device, destination->glTexture, i, format, from.width, from.height, ShadowOf(from),
                     from.pitch, {0, 0, from.width, from.height});
    }
    return kGpuOk;
}

// ---- Surfaces

GpuResult CreateGpuRenderTarget(GpuDevice* device, int width, int height, int format, int multisampleType,
                                int, int, GpuSurface** surface) {
    *surface = nullptr;
    // Only single-sampled, uncompressed color formats from the render target list are accepted. No
    // CPU memory is allocated, so the pixels are reached through ReadGpuRenderTarget.
    const GlFormat* gl = FindGlFormat(format);
    if (gl == nullptr || gl->depth || gl->blockBytes != 0 || width <= 0 || height <= 0 ||
        multisampleType != 0 || !ProfileHasFormat(CurrentGpuProfile().renderTargetFormats, format)) {
        return kGpuInvalidCall;
    }
    if (!UseDevice(device)) return kGpuDeviceLost;
    GpuSurface* made = NewSurface(device, SurfaceKind::RenderTarget, format, kUsageRenderTarget, kPoolDefault,
                                  width, height);
    glGenTextures(1, &made->glTexture);
    if (gl->internalFormat == GL_RGB8) {
        // Laid out as the back buffer, so that copies between the two are plain copies.
        HoldInWindowLayout(made);
    } else {
        BindTextureToEdit(device, made->glTexture);
        // There is just one level. Saying so keeps the texture complete when it is sampled with a
        // mipmap filter.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, gl->internalFormat, width, height, 0, gl->pixelFormat, gl->pixelType,
                     nullptr);
    }
    *surface = made;
    return kGpuOk;
}

GpuResult CreateGpuDepthStencil(GpuDevice* device, int width, int height, int format, int multisampleType,
                                int, int, GpuSurface** surface) {
    *surface = nullptr;
    // Mirrors CreateGpuRenderTarget, but asks for a depth format and its own list in the profile.
    const GlFormat* gl = FindGlFormat(format);
    if (gl == nullptr || !gl->depth || width <= 0 || height <= 0 || multisampleType != 0 ||
        !ProfileHasFormat(CurrentGpuProfile().depthFormats, format)) {
        return kGpuInvalidCall;
    }
    if (!UseDevice(device)) return kGpuDeviceLost;
    GpuSurface* made = NewSurface(device, SurfaceKind::DepthStencil, format, kUsageDepthStencil, kPoolDefault,
                                  width, height);
    // Depth is kept in a renderbuffer and glTexture stays 0, so the color operations in this file
    // refuse the surface.
    glGenRenderbuffers(1, &made->renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, made->renderbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, gl->internalFormat, width, height);
    *surface = made;
    return kGpuOk;
}

GpuResult CreateGpuOffscreenSurface(GpuDevice* device, int width, int height, int format, int pool,
                                    GpuSurface** surface) {
    *surface = nullptr;
    // An offscreen surface is plain CPU memory with no GL object, so a lost device does not stop
    // its creation. Compressed formats are allowed, which is why the size is counted with
    // FormatRows and not with the height.
    const GlFormat* gl = FindGlFormat(format);
    if (gl == nullptr || gl->depth || width <= 0 || height <= 0) return kGpuInvalidCall;
    GpuSurface* made = NewSurface(device, SurfaceKind::Offscreen, format, 0, pool, width, height);
    made->pitch = FormatPitch(*gl, width);
    made->memory.assign(static_cast<size_t>(made->pitch) * FormatRows(*gl, height), 0);
    *surface = made;
    return kGpuOk;
}

void AddGpuSurfaceReference(GpuSurface* surface) {
    if (surface == nullptr) return;
    // A level's surface that goes from unheld to held takes one reference on its texture, as in
    // GetGpuTextureSurface. Further references do not, and ReleaseGpuSurface gives that one back
    // when the count returns to zero.
    if (surface->references++ == 0 && surface->kind == SurfaceKind::TextureLevel)
        ++surface->texture->references;
}

void ReleaseGpuSurface(GpuSurface* surface) {
    // Stops here while others still hold the surface. What follows runs once, for the last holder.
    if (surface == nullptr || --surface->references > 0) return;
    if (surface->kind == SurfaceKind::TextureLevel) {
        // The surface lives on with its texture.
        ReleaseGpuTexture(surface->texture);
        return;
    }
    // Saved because the surface is deleted before its device reference is given back.
    GpuDevice* device = surface->device;
    DestroySurfaceObjects(surface);
    delete surface;
    ReleaseDeviceReference(device);
}

GpuResult GetGpuSurfaceDesc(GpuSurface* surface, GpuSurfaceDesc* desc) {
    *desc = {surface->format, surface->usage, surface->pool, surface->width, surface->height};
    return kGpuOk;
}

// Sends the call to the code for the surface's kind. Offscreen surfaces are handled below, where
// the pointer leads straight into their memory, so the flags do not matter.
GpuResult LockGpuSurface(GpuSurface* surface, GpuLockedRect* locked, const GpuRect* rect, int flags) {
    if (surface->kind == SurfaceKind::TextureLevel) {
        return LockGpuTexture(surface->texture, surface->level, locked, rect, flags);
    }
    if (surface->kind == SurfaceKind::BackBuffer && IsBackBufferLockable(surface)) {
        return LockBackBuffer(surface, locked, rect, flags);
    }
    // Render targets, and back buffers the adapter cannot lock, are read through a copy
    // into an offscreen surface.
    if (surface->kind != SurfaceKind::Offscreen || surface->locked) return kGpuInvalidCall;
    const GlFormat& format = *FindGlFormat(surface->format);
    GpuRect area = rect != nullptr ? *rect : GpuRect{0, 0, surface->width, surface->height};
    if (!RectInside(area, surface->width, surface->height)) return kGpuInvalidCall;
    surface->locked = true;
    locked->pitch = surface->pitch;
    locked->bits = surface->memory.data() + CornerOffset(format, surface->pitch, area.left, area.top);
    return kGpuOk;
}

// Only back buffers and texture levels have something to send on unlock. Writes to an offscreen
// surface are already in place.
GpuResult UnlockGpuSurface(GpuSurface* surface) {
    if (surface->kind == SurfaceKind::TextureLevel) return UnlockGpuTexture(surface->texture, surface->level);
    if (!surface->locked) return kGpuInvalidCall;
    surface->locked = false;
    if (surface->kind == SurfaceKind::BackBuffer) return UnlockBackBuffer(surface);
    return kGpuOk;
}

GpuResult StretchGpuSurface(GpuDevice* device, GpuSurface* source, const GpuRect* sourceRect,
                            GpuSurface* destination, const GpuRect* destinationRect, int filter) {
    // The destination must not have a CPU copy, because the blit changes only the GPU side and a
    // later lock would show old pixels. The source is only read and may have one.
    if (!IsDeviceColorSurface(source) || !IsGpuWritable(destination)) return kGpuInvalidCall;
    GpuRect from = sourceRect != nullptr ? *sourceRect : GpuRect{0, 0, source->width, source->height};
    GpuRect to = destinationRect != nullptr ? *destinationRect
                                            : GpuRect{0, 0, destination->width, destination->height};
    if (!RectInside(from, source->width, source->height) ||
        !RectInside(to, destination->width, destination->height)) {
        return kGpuInvalidCall;
    }
    if (!UseDevice(device)) return kGpuDeviceLost;
    RestoreOpaqueAlpha(source);
    BindSurfaceFramebuffer(source, GL_READ_FRAMEBUFFER);
    BindSurfaceFramebuffer(destination, GL_DRAW_FRAMEBUFFER);
    // A blit is cut off by the scissor rectangle, so one left over from drawing would drop part of
    // the copy.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Compares sizes, not positions: 100 by 50 into 200 by 50 is scaled, while the same size moved
    // elsewhere is not. An unscaled copy uses nearest, so texels arrive unchanged even when linear
    // is asked for.
    bool scaled =
        from.right - from.left != to.right - to.left || from.bottom - from.top != to.bottom - to.top;
    glBlitFramebuffer(from.left, from.top, from.right, from.bottom, to.left, to.top, to.right, to.bottom,
                      GL_COLOR_BUFFER_BIT, scaled && filter == kStretchLinear ? GL_LINEAR : GL_NEAREST);
    // Works on the written rectangle only, and after the blit, which may have brought in other
    // alpha values.
    if (!ReadsOpaqueAlpha(source)) KeepAlphaOpaque(destination, to);
    device->dirty |= kDirtyTarget;
    return kGpuOk;
}

GpuResult UpdateGpuSurface(GpuDevice* device, GpuSurface* source, const GpuRect* sourceRect,
                           GpuSurface* destination, int x, int y) {
    // The source must have its pixels in CPU memory: an offscreen surface or a level of a system
    // memory texture. Textures of other pools are refused even if they have a CPU copy.
    bool cpuSource = source->kind == SurfaceKind::Offscreen ||
                     (source->kind == SurfaceKind::TextureLevel && source->pool == kPoolSystemMemory);
    if (!cpuSource || !IsDeviceColorSurface(destination) || source->format != destination->format) {
        return kGpuInvalidCall;
    }
    GpuRect from = sourceRect != nullptr ? *sourceRect : GpuRect{0, 0, source->width, source->height};
    // The destination takes its size from the source, so nothing is scaled. A source spanning 10
    // to 42 with x at 100 lands on 100 to 132, and is refused if that passes the edge.
    GpuRect to = {x, y, x + from.right - from.left, y + from.bottom - from.top};
    if (!RectInside(from, source->width, source->height) ||
        !RectInside(to, destination->width, destination->height)) {
        return kGpuInvalidCall;
    }
    const GlFormat& format = *FindGlFormat(source->format);
    // The two kinds of source keep their pixels in different places: an offscreen surface in its
    // own memory, a texture level in the CPU copy of its texture. The pitch below is chosen the
    // same way.
    const uint8_t* pixels = source->kind == SurfaceKind::Offscreen
                                ? source->memory.data()
                                : ShadowOf(source->texture->levels[source->level]);
    int pitch =
        source->kind == SurfaceKind::Offscreen ? source->pitch : source->texture->levels[source->level].pitch;
    if (format.blockBytes != 0 && (from.left != 0 || from.top != 0 || to.left != 0 || to.top != 0 ||
                                   from.right != destination->width || from.bottom != destination->height)) {
        return kGpuInvalidCall;  // compressed levels go whole
    }
    // Checked before the CPU copy is touched, so a lost device leaves both sides of the
    // destination as they were.
    if (!UseDevice(device)) return kGpuDeviceLost;
    // Keep a CPU copy the destination has in step.
    if (destination->kind == SurfaceKind::TextureLevel &&
        destination->texture->levels[destination->level].shadow != nullptr) {
        TextureLevel& level = destination->texture->levels[destination->level];
        int rows = FormatRows(format, from.bottom - from.top);
        // Only the bytes of the rectangle are copied, leaving its neighbors in the row alone: 32
        // pixels at 4 bytes make 128, whatever the pitch. Compressed levels go whole, so a full
        // pitch is right for them.
        int rowBytes = format.blockBytes != 0 ? level.pitch : (from.right - from.left) * format.bytesPerPixel;
        for (int row = 0; row < rows; ++row) {
            // Source and destination step by their own pitches, which may differ. ShadowOf writes
            // any zeros still due on the first row, before data lands, so parts outside the
            // rectangle are defined.
            std::memcpy(
                ShadowOf(level) + CornerOffset(format, level.pitch, to.left, to.top) +
                    static_cast<size_t>(row) * level.pitch,
                pixels + CornerOffset(format, pitch, from.left, from.top) + static_cast<size_t>(row) * pitch,
                rowBytes);
        }
    }
    // Sent from the source and not from the CPU copy, since the destination may have none.
    UploadPixels(device, destination->glTexture, destination->level, format, destination->width,
                 destination->height, pixels + CornerOffset(format, pitch, from.left, from.top), pitch, to);
    KeepAlphaOpaque(destination, to);
    return kGpuOk;
}

// Reads a whole color surface back into an offscreen one. Sizes and formats must be equal, as
// glReadPixels fills the destination's memory directly and neither scales nor converts to fit.
GpuResult ReadGpuRenderTarget(GpuDevice* device, GpuSurface* renderTarget, GpuSurface* destination) {
    if (!IsDeviceColorSurface(renderTarget) || destination->kind != SurfaceKind::Offscreen ||
        renderTarget->format != destination->format || renderTarget->width != destination->width ||
        renderTarget->height != destination->height) {
        return kGpuInvalidCall;
    }
    const GlFormat& format = *FindGlFormat(renderTarget->format);
    if (!UseDevice(device)) return kGpuDeviceLost;
    RestoreOpaqueAlpha(renderTarget);
    BindSurfaceFramebuffer(renderTarget, GL_READ_FRAMEBUFFER);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Makes GL step by the destination's own pitch, so a later lock finds each row where that
    // pitch says it is.
    glPixelStorei(GL_PACK_ROW_LENGTH, destination->pitch / format.bytesPerPixel);
    glReadPixels(0, 0, renderTarget->width, renderTarget->height, format.pixelFormat, format.pixelType,
                 destination->memory.data());
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    device->dirty |= kDirtyTarget;
    return kGpuOk;
}

GpuResult FillGpuSurface(GpuDevice* device, GpuSurface* surface, const GpuRect* rect, uint32_t color) {
    // As in StretchGpuSurface, a surface with a CPU copy is refused, because the clear would not
    // reach that copy.
    if (!IsGpuWritable(surface)) return kGpuInvalidCall;
    GpuRect area = rect != nullptr ? *rect : GpuRect{0, 0, surface->width, surface->height};
    if (!RectInside(area, surface->width, surface->height)) return kGpuInvalidCall;
    if (!UseDevice(device)) return kGpuDeviceLost;
    BindSurfaceFramebuffer(surface, GL_FRAMEBUFFER);
    // A clear covers the whole framebuffer unless the scissor test limits it, and it also obeys
    // the color mask, hence both are set before it.
    glEnable(GL_SCISSOR_TEST);
    glScissor(area.left, area.top, area.right - area.left, area.bottom - area.top);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // The color holds alpha in its top byte, then red, green and blue. 0x80FF4000 gives alpha
    // 128/255, about 0.5, red 1, green 64/255, about 0.25, and blue 0. A surface whose alpha is
    // held opaque gets 1 whatever the color says.
    const float alpha = surface->alphaHeldOpaque ? 1.0f : (color >> 24) / 255.0f;
    glClearColor(((color >> 16) & 255) / 255.0f, ((color >> 8) & 255) / 255.0f, (color & 255) / 255.0f,
                 alpha);
    glClear(GL_COLOR_BUFFER_BIT);
    device->dirty |= kDirtyTarget;
    return kGpuOk;
}

// ---- Vertex and index buffers

namespace {

// Shared by vertex and index buffers, which differ here only in what the format means. The
// contents are zeroed CPU memory, and no GL object is made. The device reference is given back in
// ReleaseGpuBuffer.
GpuResult CreateBuffer(GpuDevice* device, int length, int usage, int format, GpuBuffer** buffer) {
    *buffer = nullptr;
    if (length <= 0) return kGpuInvalidCall;
    auto* made = new GpuBuffer;
    made->device = device;
    made->length = length;
    made->usage = usage;
    made->format = format;
    made->memory.assign(length, 0);
    ++device->references;
    *buffer = made;
    return kGpuOk;
}

}  // namespace

GpuResult CreateGpuVertexBuffer(GpuDevice* device, int length, int usage, int vertexFormat, int,
                                GpuBuffer** buffer) {
    return CreateBuffer(device, length, usage, vertexFormat, buffer);
}

GpuResult CreateGpuIndexBuffer(GpuDevice* device, int length, int usage, int indexFormat, int,
                               GpuBuffer** buffer) {
    // The only check that sets index buffers apart. On this failure the caller's pointer is not
    // written, whereas CreateBuffer sets it to null before its own check.
    if (indexFormat != kFormatIndex16 && indexFormat != kFormatIndex32) return kGpuInvalidCall;
    return CreateBuffer(device, length, usage, indexFormat, buffer);
}

// Buffers are not counted: one release deletes the buffer, so it must be the last use of it and of
// pointers got from LockGpuBuffer.
void ReleaseGpuBuffer(GpuBuffer* buffer) {
    if (buffer == nullptr) return;
    GpuDevice* device = buffer->device;
    delete buffer;
    ReleaseDeviceReference(device);
}

GpuResult LockGpuBuffer(GpuBuffer* buffer, int offset, int size, void** data, int) {
    // Offset and size both 0 ask for the whole buffer. A size of 0 at another offset stays an
    // empty range.
    if (size == 0 && offset == 0) size = buffer->length;
    // The range may end exactly at the end: with a length of 1000, offset 600 takes a size of 400
    // but not 401.
    if (buffer->locked || offset < 0 || size < 0 || offset + size > buffer->length) return kGpuInvalidCall;
    buffer->locked = true;
    *data = buffer->memory.data() + offset;
    return kGpuOk;
}

// Nothing is copied here, as the caller wrote straight into the buffer's memory. Unlocking only
// allows the next lock, and fails if there was none.
GpuResult UnlockGpuBuffer(GpuBuffer* buffer) {
    if (!buffer->locked) return kGpuInvalidCall;
    buffer->locked = false;
    return kGpuOk;
}

}  // namespace platform
