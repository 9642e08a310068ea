/*
 * Keeps the model bases and the instances made from them, and makes, rebuilds and frees what they
 * hold on the graphics device, in graphs and in the physics library. A base owns the meshes,
 * textures and the buffers its meshes share, grouped into buckets by vertex layout; an instance
 * holds a reference to one base and adds its own mesh buffers, texture overrides and physics
 * world. Base buffers are built first, since instance buffers copy their stride and format.
 * Deletion goes the other way: the instance is taken apart while its base still supplies the array
 * lengths, then its reference is dropped.
 */
#include "engine/scene3d/model_system.h"

#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <cstring>
#include <utility>

#include "engine/core/allocator.h"
#include "engine/core/handle.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/device/shader_handles.h"
#include "engine/graphics/draw/graph.h"
#include "engine/image/image.h"
#include "engine/image/image_loader.h"
#include "platform/os/os.h"

ModelSystemState ModelSystem;

namespace {

using namespace platform;

constexpr double kPi = 3.14159265358979323846;
constexpr const char* kDataResourceType = "TVDATA";
constexpr const char* kWhiteTextureName = "MODELWHITE";
constexpr const char* kGreyStepsTextureName = "MODELGREYSTEPS";
// Texture-coordinate bits of the fixed layout for 1 to 8 sets of four floats.
constexpr uint32_t kTexCoordSetBits[kModelTexCoordSetCounts] = {
    0, 0x20100, 0xA0200, 0x2A0300, 0xAA0400, 0x2AA0500, 0xAAA0600, 0x2AAA0700, 0xAAAA0800};
constexpr int kRigidLayout = 0xD2;  // position, normal, diffuse, specular
constexpr int kDynamicWriteOnly = kUsageDynamic | kUsageWriteOnly;
constexpr int kRigidBodyType = 2;  // the physics library's collision-object type of a rigid body

// Frees only the array of pointers, so the records it points to must be gone before. The zeroed
// table then has a count of 0, and lookups in it find nothing.
template <typename Item>
void FreeTable(ModelTable<Item>* table) {
    if (table->items != nullptr) TV_FREE(table->items);
    *table = {};
}

void FreeBlock(void* block) {
    if (block != nullptr) TV_FREE(block);
}

// Frees count blocks and the array that holds them.
void FreeBlocks(void** blocks, int count) {
    if (blocks == nullptr) return;
    for (int i = 0; i < count; ++i) FreeBlock(blocks[i]);
    TV_FREE(blocks);
}

// A base handle is the flag bit joined with the slot number. An empty slot gives null just as a
// slot past the table does.
ModelBase* FindBase(int handle) {
    if (handle < 0 || (handle & kModelBaseHandleFlag) == 0) return nullptr;
    const int slot = handle & kModelBaseSlotMask;
    return slot < ModelSystem.bases.count ? ModelSystem.bases.items[slot] : nullptr;
}

ModelInstance* FindInstance(int handle) {
    return FindHandleRecord(handle, ModelInstanceHandle, ModelSystem.instances.items,
                            ModelSystem.instances.count);
}

// Numbers the layouts without gaps, texture-coordinate sets counting fastest. With 2 variants and
// 9 possible set counts, kind 1, variant 0 and 2 sets give (1 * 2 + 0) * 9 + 2 = 20. The three
// fields must be in range, or the number would name another layout's bucket;
// SetupModelVertexBuffers checks them first.
int BucketOf(const ModelMesh& mesh) {
    return (mesh.vertexKind * kModelVariants + mesh.variant) * kModelTexCoordSetCounts + mesh.texCoordSets;
}

// Stride and fixed layout of a bucket's vertices; the layout is 0 where a vertex declaration
// describes them.
void BucketLayout(int bucket, int* stride, int* vertexFormat) {
    const int sets = bucket % kModelTexCoordSetCounts;
    const int cell = bucket / kModelTexCoordSetCounts;  // kind x 2 + variant
    // Bytes a cell adds to the 52 that every layout has and the 16 (four floats) of each
    // texture-coordinate set. Bucket 20 splits into 2 sets and cell 2, so its stride is 52 + 32 +
    // 0 = 84.
    static const int kExtraBytes[kModelVertexKinds * kModelVariants] = {12, 4, 0, 24, 20, 44};
    *stride = 52 + 16 * sets + kExtraBytes[cell];
    *vertexFormat = cell == 0 ? static_cast<int>(kRigidLayout | kTexCoordSetBits[sets]) : 0;
}

// A locked pointer that is not null means the buffer is still locked, as when building a base
// stopped halfway; it is unlocked before its release. The record is not unlinked here, so the
// caller must have read its next pointer.
void ReleaseVertexBufferRecord(ModelVertexBuffer* record) {
    if (record->lockedVertices != nullptr) UnlockGpuBuffer(record->vertexBuffer);
    if (record->lockedIndices != nullptr) UnlockGpuBuffer(record->indexBuffer);
    ReleaseGpuBuffer(record->vertexBuffer);
    ReleaseGpuBuffer(record->indexBuffer);
    TV_FREE(record);
}

// Keeps the array and nulls its entries, so a second call does nothing more and
// CreateInstanceVertexBuffers can fill them again.
void ReleaseInstanceBuffers(ModelInstance* instance) {
    if (instance->meshBuffers == nullptr) return;
    for (int mesh = 0; mesh < instance->base->meshCount; ++mesh) {
        ReleaseGpuBuffer(instance->meshBuffers[mesh]);
        instance->meshBuffers[mesh] = nullptr;
    }
}

void ReleaseBaseBuffers(ModelBase* base) {
    for (int bucket = 0; bucket < kModelBucketCount; ++bucket) {
        for (ModelVertexBuffer* record = base->buckets[bucket]; record != nullptr;) {
            ModelVertexBuffer* next = record->next;
            ReleaseVertexBufferRecord(record);
            record = next;
        }
        base->buckets[bucket] = nullptr;
        base->bucketCounts[bucket] = 0;
    }
    // The records these pointers named are freed. With buffersReady at 0, the next
    // SetupModelVertexBuffers places the meshes anew.
    for (int mesh = 0; mesh < base->meshCount; ++mesh) base->meshes[mesh].buffer = nullptr;
    base->buffersReady = 0;
}

// Links a record after the given one, which must be the bucket's last, or null for an empty
// bucket. The zeroed memory matters: PlaceMesh adds to the counts, and cleanup reads the buffer
// and lock pointers even if they were never filled.
ModelVertexBuffer* AppendRecord(ModelBase* base, int bucket, ModelVertexBuffer* last) {
    auto* made = static_cast<ModelVertexBuffer*>(TV_ALLOC_ZERO(sizeof(ModelVertexBuffer)));
    made->previous = last;
    if (last != nullptr) {
        last->next = made;
    } else {
        base->buckets[bucket] = made;
    }
    ++base->bucketCounts[bucket];
    return made;
}

// Adds the mesh to the newest buffer of its bucket; a mesh that would take that buffer to
// its limits starts a new one, linked after it.
void PlaceMesh(ModelBase* base, ModelMesh* mesh) {
    const int bucket = BucketOf(*mesh);
    // Both counts cover one unbroken run in the mesh's index array, which CopyMeshIntoBuffer
    // copies as a whole.
    const int indexCount = mesh->indexCounts[0] + mesh->indexCounts[1];
    ModelVertexBuffer* record = base->buckets[bucket];
    while (record != nullptr && record->next != nullptr) record = record->next;
    if (record == nullptr) record = AppendRecord(base, bucket, nullptr);
    // Stored indices are 16 bits wide and count from the start of the shared buffer, so its vertex
    // count has to stay bounded. A mesh that reaches a limit alone still goes into an empty
    // record; without the first test an empty record would be left behind it.
    if (record->vertexCount > 0 && (record->vertexCount + mesh->vertexCount >= kModelBufferVertexLimit ||
                                    record->indexCount + indexCount >= kModelBufferIndexLimit)) {
        record = AppendRecord(base, bucket, record);
    }
    // Only the position is settled here; memory comes once every mesh is placed. In a record that
    // already holds 100 vertices and 300 indices, the mesh gets firstVertex 100 and firstIndex
    // 300.
    mesh->buffer = record;
    mesh->firstVertex = record->vertexCount;
    mesh->firstIndex = record->indexCount;
    record->vertexCount += mesh->vertexCount;
    record->indexCount += indexCount;
}

// Makes and locks the buffers of one record; false when the device refuses.
bool CreateRecordBuffers(ModelVertexBuffer* record, int bucket) {
    // The counts must be final, since they set the exact buffer sizes; an index takes 2 bytes.
    // Whatever was made or locked before a failure stays in the record for ReleaseBaseBuffers to
    // clean up.
    BucketLayout(bucket, &record->stride, &record->vertexFormat);
    record->vertexBuffer = CreateDeviceVertexBuffer(record->vertexCount * record->stride, kUsageWriteOnly,
                                                    record->vertexFormat, kPoolDefault);
    record->indexBuffer =
        CreateDeviceIndexBuffer(record->indexCount * 2, kUsageWriteOnly, kFormatIndex16, kPoolDefault);
    return record->vertexBuffer != nullptr && record->indexBuffer != nullptr &&
           !GpuFailed(LockGpuBuffer(record->vertexBuffer, 0, 0, &record->lockedVertices, 0)) &&
           !GpuFailed(LockGpuBuffer(record->indexBuffer, 0, 0, &record->lockedIndices, 0));
}

// Needs the record locked and the mesh's vertices already packed with the bucket's stride. With
// firstVertex 100 and stride 84 the vertices start at byte 8400, and a mesh index of 5 is stored
// as 105, because it now counts from the start of the shared buffer.
void CopyMeshIntoBuffer(const ModelMesh& mesh) {
    ModelVertexBuffer* record = mesh.buffer;
    std::memcpy(static_cast<uint8_t*>(record->lockedVertices) +
                    static_cast<size_t>(mesh.firstVertex) * record->stride,
                mesh.vertices, static_cast<size_t>(mesh.vertexCount) * record->stride);
    auto* indices = static_cast<uint16_t*>(record->lockedIndices) + mesh.firstIndex;
    const int indexCount = mesh.indexCounts[0] + mesh.indexCounts[1];
    for (int i = 0; i < indexCount; ++i)
        indices[i] = static_cast<uint16_t>(mesh.indices[i] + mesh.firstVertex);
}

// ---- Texture images

int LoadSource(const ModelImageSource& source, ImageBuffer* image) {
    // A path wins over data in memory when a source has both.
    return source.path != nullptr ? LoadImageBuffer(source.path, nullptr, 0, 0, image, 0)
                                  : LoadImageBuffer(nullptr, source.data, source.size, 1, image, 0);
}

bool HasSource(const ModelImageSource& source) {
    return source.path != nullptr || source.data != nullptr;
}

int RedChannel(ImageBuffer* image, int x, int y) {
    int red = 0, green = 0, blue = 0, alpha = 0;
    GetImagePixel(image, x, y, &red, &green, &blue, &alpha);
    return red;
}

// The normal of each pixel of a height map (its red channel), in an X8R8G8B8 image.
int MakeNormalMap(ImageBuffer* heights, float scale, ImageBuffer* normals) {
    // A scale of zero or less would lose the upward part of the normal, and on flat ground its
    // length would be 0 and the division below would fail. A larger scale gives a flatter result.
    if (scale < 1e-6f) scale = 1e-6f;
    const int width = heights->width, height = heights->height;
    if (CreateXrgb8Image(width, height, normals) != 0) return -1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Slopes run to the pixel on the right and the one below. The last column and row take
            // the first as their neighbour, so the map has no seam when it is tiled.
            const int here = RedChannel(heights, x, y);
            const float gx =
                static_cast<float>(RedChannel(heights, x + 1 < width ? x + 1 : 0, y) - here) / 255.0f;
            const float gy =
                static_cast<float>(RedChannel(heights, x, y + 1 < height ? y + 1 : 0) - here) / 255.0f;
            // The cross product of the steps (s, 0, gx) and (0, s, gy), made unit length.
            float n[3] = {-scale * gx, -scale * gy, scale * scale};
            // The range -1 to 1 is mapped to 0 to 255. Flat ground gives (0, 0, 1) and so 128,
            // 128, 255; with scale 1, a step from 0 to 255 towards the right gives (-1, 0, 1) and
            // so 37, 128, 218.
            const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            int channel[3];
            for (int i = 0; i < 3; ++i)
                channel[i] = static_cast<int>(std::nearbyint((n[i] / length + 1.0f) * 127.5f));
            SetImagePixel(normals, x, y, channel[0], channel[1], channel[2], 0);
        }
    }
    return 0;
}

// Scales an image with a side that is not a power of two up to powers of two, each side at
// most half the device's largest texture; an image of powers of two is left as it is.
int ScaleToPowersOfTwo(ImageBuffer* image) {
    // A power of two has a single bit set, so it shares none with the number below it: 64 & 63 is
    // 0, while 96 & 95 is 64. Zero would pass that test and is ruled out first.
    auto isPowerOfTwo = [](int size) { return size > 0 && (size & (size - 1)) == 0; };
    if (isPowerOfTwo(image->width) && isPowerOfTwo(image->height)) return 0;
    auto powerOfTwo = [](int size, int limit) {
        int power = 1;
        while (power < size) power *= 2;
        // With a largest texture of 2048 the limit is 1024: a side of 300 becomes 512, but one of
        // 1500 would need 2048 and is brought down to 1024.
        return power < limit ? power : limit;
    };
    const int width = powerOfTwo(image->width, Device.caps.maxTextureWidth / 2);
    const int height = powerOfTwo(image->height, Device.caps.maxTextureHeight / 2);
    if (width == image->width && height == image->height) return 0;
    ImageBuffer scaled{};
    if (CreateImageBuffer(width, height, &image->layout, &scaled) != 0) return -1;
    if (ScaleBlitImage(0, 0, image->width, image->height, image, 0, 0, width, height, &scaled, 1) != 0) {
        ReleaseImageBuffer(&scaled);
        return -1;
    }
    // The old pixels go only once the scaled copy is complete, so a failure above leaves the image
    // whole. The image then owns the memory of the scaled one, which must not be released here.
    ReleaseImageBuffer(image);
    *image = scaled;
    return 0;
}

void FlipTopToBottom(ImageBuffer* image) {
    // Rows are swapped from the outside in, over the full pitch; the middle row of an odd height
    // stays where it is.
    for (int top = 0, bottom = image->height - 1; top < bottom; ++top, --bottom) {
        uint8_t* a = image->pixels + static_cast<size_t>(top) * image->pitch;
        uint8_t* b = image->pixels + static_cast<size_t>(bottom) * image->pitch;
        for (int i = 0; i < image->pitch; ++i) std::swap(a[i], b[i]);
    }
}

// Makes a texture's images and moves them into its graph; a failure keeps the old pixels.
void ReloadTexture(const ModelTexture& texture) {
    ImageBuffer colour{}, alpha{};
    // On failure both images have already been released, so there is nothing to clean up before
    // returning.
    if (MakeNormalMapFromBump(&colour, &alpha, texture.colour, texture.alpha, texture.bump, texture.bumpScale,
                              0) != 0) {
        return;
    }
    TransferBaseImageToGraph(&colour, HasSource(texture.alpha) ? &alpha : nullptr, texture.graph);
    ReleaseImageBuffer(&colour);
    ReleaseImageBuffer(&alpha);
}

// Nothing in this program makes the default textures' graphs: without one, nothing is decoded.
void ReloadDefaultTexture(const char* name, int graph) {
    if (!IsGraphHandleValid(graph)) return;
    const ResourceEntry* resource = FindResourceEntry(name, kDataResourceType);
    const void* data = LockResourceData(LoadResourceData(resource));
    if (data != nullptr)
        RecreateGraphFromMemoryImage(data, static_cast<int>(GetResourceSize(resource)), graph, nullptr, 0, 0,
                                     0);
}

// ---- Deletion

void FreeTexture(ModelTexture* texture) {
    // The texture owns its paths and in-memory sources; they are const only towards readers, hence
    // the casts.
    FreeBlock(const_cast<char*>(texture->colour.path));
    FreeBlock(const_cast<void*>(texture->colour.data));
    FreeBlock(const_cast<char*>(texture->alpha.path));
    FreeBlock(const_cast<void*>(texture->alpha.data));
    ReleaseGraph(texture->graph);
    *texture = {};
}

void UnlinkInstance(ModelInstance* instance) {
    ModelBase* base = instance->base;
    // The list head moves only if it really names this instance, so one that was never linked
    // leaves the base's list alone.
    if (instance->previous != nullptr) {
        instance->previous->next = instance->next;
    } else if (base != nullptr && base->firstInstance == instance) {
        base->firstInstance = instance->next;
    }
    if (instance->next != nullptr) instance->next->previous = instance->previous;
    instance->next = instance->previous = nullptr;
}

// Takes the pointer by reference and nulls it, so deleting the same object again has no effect.
template <typename Object>
void DeleteObject(Object*& object) {
    delete object;
    object = nullptr;
}

}  // namespace

int InitModelSystem() {
    ModelSystemState& state = ModelSystem;
    // Without hardware rendering this still reports success, but modelReady stays 0, and
    // TerminateModelSystem then does nothing.
    if (state.modelReady || !Screen.hardwareRendering) return 0;
    for (int i = 0; i < kSineTableSize; ++i) {
        // Entry i holds the sine of i / kSineTableSize of a full turn, so the entry a quarter of
        // the way in is about 1. The angle is rounded to float before the sine is taken, which
        // affects the last digits of the table.
        const float angle = static_cast<float>(i * kPi * 2.0 * (1.0 / kSineTableSize));
        state.sineTable[i] = static_cast<float>(std::sin(static_cast<double>(angle)));
    }
    state.baseCounter = state.instanceCounter = 0;
    state.bases.count = state.instances.count = state.sharedBlocks.count = 0;
    state.modelReady = 1;
    return 0;
}

int MakeGreyRampTexture(int graph) {
    ImageBuffer ramp{};
    if (CreateXrgb8Image(256, 8, &ramp) != 0) return -1;
    for (int y = 0; y < 8; ++y) {
        // Each row runs from black at x = 0 to white at x = 255, the grey value being x itself.
        for (int x = 0; x < 256; ++x) SetImagePixel(&ramp, x, y, x, x, x, 255);
    }
    // The flag is shared drawing state, so the value found here is put back once the graph is
    // made.
    const int keyNotApplied = Graphics.draw.colorKeyNotApplied;
    Graphics.draw.colorKeyNotApplied = 1;
    RecreateGraphFromBaseImage(&ramp, graph);
    Graphics.draw.colorKeyNotApplied = keyNotApplied;
    ReleaseImageBuffer(&ramp);
    return graph;
}

int MakeNormalMapFromBump(ImageBuffer* colourOut, ImageBuffer* alphaOut, const ModelImageSource& colour,
                          const ModelImageSource& alpha, int bump, float bumpScale, int flip) {
    *colourOut = {};
    *alphaOut = {};
    // Usable from any step, because both images are emptied before the first load.
    auto fail = [&] {
        ReleaseImageBuffer(colourOut);
        ReleaseImageBuffer(alphaOut);
        return -1;
    };
    if (HasSource(colour) && LoadSource(colour, colourOut) != 0) return fail();
    if (HasSource(alpha) && LoadSource(alpha, alphaOut) != 0) return fail();
    if (!HasSource(colour)) {
        // With only an alpha source, the colour image is made white in the alpha's size. With
        // neither source there is no size to take, and the call fails.
        if (alphaOut->pixels == nullptr ||
            CreateXrgb8Image(alphaOut->width, alphaOut->height, colourOut) != 0)
            return fail();
        std::memset(colourOut->pixels, 0xFF, static_cast<size_t>(colourOut->pitch) * colourOut->height);
    }
    if (bump) {
        // The colour image serves as the height map and is replaced by its normals. This comes
        // before the scaling, so slopes are measured between the source's own pixels.
        ImageBuffer normals{};
        if (MakeNormalMap(colourOut, bumpScale, &normals) != 0) return fail();
        ReleaseImageBuffer(colourOut);
        *colourOut = normals;
    }
    // Colour and alpha are scaled separately, each from its own size. A white image made for an
    // alpha source alone skips this, and both keep the size of that source.
    if (HasSource(colour)) {
        if (ScaleToPowersOfTwo(colourOut) != 0) return fail();
        if (alphaOut->pixels != nullptr && ScaleToPowersOfTwo(alphaOut) != 0) return fail();
    }
    if (flip) {
        FlipTopToBottom(colourOut);
        if (alphaOut->pixels != nullptr) FlipTopToBottom(alphaOut);
    }
    return 0;
}

int ReloadModelTextures() {
    ModelSystemState& state = ModelSystem;
    const int keyNotApplied = Graphics.draw.colorKeyNotApplied;
    Graphics.draw.colorKeyNotApplied = 1;
    ReloadDefaultTexture(kWhiteTextureName, state.defaultTextures[0]);
    ReloadDefaultTexture(kGreyStepsTextureName, state.defaultTextures[1]);
    if (IsGraphHandleValid(state.defaultTextures[2])) MakeGreyRampTexture(state.defaultTextures[2]);
    // Put back before the models' own textures are reloaded, so those are made under the caller's
    // setting.
    Graphics.draw.colorKeyNotApplied = keyNotApplied;

    for (int slot = 0; slot < state.bases.count; ++slot) {
        const ModelBase* base = state.bases.items[slot];
        if (base == nullptr) continue;
        for (int i = 0; i < base->textureCount; ++i) ReloadTexture(base->textures[i]);
    }
    for (int slot = 0; slot < state.instances.count; ++slot) {
        const ModelInstance* instance = state.instances.items[slot];
        if (instance == nullptr || instance->overrides == nullptr) continue;
        // The override array runs parallel to the base's textures, so the base's count is its
        // length; entries not in use are skipped.
        for (int i = 0; i < instance->base->textureCount; ++i) {
            if (instance->overrides[i].inUse) ReloadTexture(instance->overrides[i].texture);
        }
    }
    return 0;
}

// Works in passes over the whole base: place every mesh, make and lock the records' buffers, copy
// the meshes, unlock, then give the instances theirs. The order is fixed, since a buffer's size is
// known only when the last mesh is placed. A missing device counts as success with nothing built,
// and a base that is already built is left as it is.
int SetupModelVertexBuffers(int baseHandle, int) {
    if (!Screen.hardwareRendering || Device.device == nullptr) return 0;
    ModelBase* base = FindBase(baseHandle);
    if (base == nullptr) return -1;
    if (base->buffersReady) return 0;

    ReleaseBaseBuffers(base);
    for (int mesh = 0; mesh < base->meshCount; ++mesh) {
        const ModelMesh& placed = base->meshes[mesh];
        // A mesh of no known layout gets no buffer.
        if (placed.vertexKind >= 0 && placed.vertexKind < kModelVertexKinds && placed.variant >= 0 &&
            placed.variant < kModelVariants && placed.texCoordSets >= 0 &&
            placed.texCoordSets < kModelTexCoordSetCounts)
            PlaceMesh(base, &base->meshes[mesh]);
    }
    for (int bucket = 0; bucket < kModelBucketCount; ++bucket) {
        // Without shader drawing only the rigid layout of the first cell can be drawn.
        const bool drawable = ShaderSystem.shadersInUse || bucket < kModelTexCoordSetCounts;
        for (ModelVertexBuffer* record = base->buckets[bucket]; record != nullptr;) {
            // Read now, because the record may be freed below.
            ModelVertexBuffer* next = record->next;
            // A record whose meshes have no vertices is dropped as well, since it would ask the
            // device for a buffer of 0 bytes.
            if (!drawable || record->vertexCount == 0) {
                // dropped: its meshes (if any) have no buffer
                if (record->previous != nullptr) {
                    record->previous->next = next;
                } else {
                    base->buckets[bucket] = next;
                }
                if (next != nullptr) next->previous = record->previous;
                --base->bucketCounts[bucket];
                // Meshes find their record by pointer, so those placed in it must let go before it
                // is freed.
                for (int mesh = 0; mesh < base->meshCount; ++mesh) {
                    if (base->meshes[mesh].buffer == record) base->meshes[mesh].buffer = nullptr;
                }
                TV_FREE(record);
            } else if (!CreateRecordBuffers(record, bucket)) {
                // Drops the records of all buckets, including those made and locked earlier in
                // this loop. buffersReady stays 0, so a later call starts over.
                ReleaseBaseBuffers(base);
                return -1;
            }
            record = next;
        }
    }
    for (int mesh = 0; mesh < base->meshCount; ++mesh) {
        if (base->meshes[mesh].buffer != nullptr) CopyMeshIntoBuffer(base->meshes[mesh]);
    }
    for (int bucket = 0; bucket < kModelBucketCount; ++bucket) {
        for (ModelVertexBuffer* record = base->buckets[bucket]; record != nullptr; record = record->next) {
            // Clearing the pointers after the unlock tells ReleaseVertexBufferRecord not to unlock
            // a second time.
            UnlockGpuBuffer(record->vertexBuffer);
            UnlockGpuBuffer(record->indexBuffer);
            record->lockedVertices = record->lockedIndices = nullptr;
        }
    }
    base->buffersReady = 1;
    for (ModelInstance* instance = base->firstInstance; instance != nullptr; instance = instance->next)
        CreateInstanceVertexBuffers(instance->handle);
    return 0;
}

int CreateInstanceVertexBuffers(int instanceHandle) {
    ModelInstance* instance = FindInstance(instanceHandle);
    if (instance == nullptr) return -1;
    // An instance without a buffer array, or a missing device, is not an error: there is just
    // nothing to make.
    if (Device.device == nullptr || instance->meshBuffers == nullptr) return 0;
    const ModelBase* base = instance->base;
    for (int i = 0; i < base->meshCount; ++i) {
        const ModelMesh& mesh = base->meshes[i];
        // Buffers that exist are kept, so a repeated call fills only the gaps. A mesh without a
        // shared buffer is passed over, because stride and format come from there.
        if (!mesh.perInstanceVertices || mesh.buffer == nullptr || instance->meshBuffers[i] != nullptr)
            continue;
        // This buffer holds the one mesh's vertices from its start, whereas the indices in the
        // shared index buffer have firstVertex added.
        instance->meshBuffers[i] =
            CreateDeviceVertexBuffer(mesh.vertexCount * mesh.buffer->stride, kDynamicWriteOnly,
                                     mesh.buffer->vertexFormat, kPoolDefault);
        if (instance->meshBuffers[i] == nullptr) return -1;
    }
    return 0;
}

int RecreateAllModelBuffers() {
    for (int slot = 0; slot < ModelSystem.bases.count; ++slot) {
        // A base that fails does not keep the ones after it from being rebuilt.
        if (ModelSystem.bases.items[slot] != nullptr) SetupModelVertexBuffers(slot | kModelBaseHandleFlag, 1);
    }
    return 0;
}

int ReleaseAllModelBuffers() {
    ModelSystemState& state = ModelSystem;
    for (int slot = 0; slot < state.bases.count; ++slot) {
        ModelBase* base = state.bases.items[slot];
        if (base == nullptr) continue;
        ReleaseBaseBuffers(base);
        for (ModelInstance* instance = base->firstInstance; instance != nullptr; instance = instance->next)
            ReleaseInstanceBuffers(instance);
    }
    // Reaches instances that are in the table but in no base's list. Those already handled above
    // have null entries by now, so going over them again changes nothing.
    for (int slot = 0; slot < state.instances.count; ++slot) {
        if (ModelInstance* instance = state.instances.items[slot]) ReleaseInstanceBuffers(instance);
    }
    return 0;
}

int DeleteModelInstance(int instanceHandle) {
    ModelInstance* instance = FindInstance(instanceHandle);
    if (instance == nullptr) return -1;
    // The base supplies the lengths of the instance's arrays, so it must outlive all the freeing
    // below.
    ModelBase* base = instance->base;
    ReleaseInstanceBuffers(instance);
    if (instance->meshBuffers != nullptr) TV_FREE(instance->meshBuffers);
    FreeBlocks(instance->frameCaches, base->frameCount);
    FreeBlocks(instance->frameBlocks, base->frameCount);
    FreeBlocks(instance->meshShapeBuffers, base->meshCount);
    FreeBlock(instance->shapeBuffer);
    // Must come before the body and joint arrays are freed, since it clears pointers inside them.
    // It also has to precede the base's deletion, which may delete the collision shapes.
    if (instance->bodyCount > 0) DeleteInstancePhysics(instance);
    FreeBlock(instance->bodies);
    FreeBlock(instance->joints);
    if (instance->overrides != nullptr) {
        for (int i = 0; i < base->textureCount; ++i) {
            if (instance->overrides[i].inUse) FreeTexture(&instance->overrides[i].texture);
        }
        TV_FREE(instance->overrides);
    }
    // Unlinking and counting write to the base, so they come before its reference is given up;
    // DeleteModelBase may free it.
    UnlinkInstance(instance);
    --base->instanceCount;
    DeleteModelBase(instance->baseHandle);
    ModelSystem.instances.items[HandleSlot(instanceHandle)] = nullptr;
    TV_FREE(instance);
    return 0;
}

int DeleteModelBase(int baseHandle) {
    ModelBase* base = FindBase(baseHandle);
    if (base == nullptr) return -1;
    // Each call gives up one reference: at 2 the count drops to 1 and the base stays, at 1 it
    // drops to 0 and everything below is freed.
    if (--base->refCount > 0) return 0;
    ReleaseBaseBuffers(base);
    FreeBlock(base->data);
    if (base->textures != nullptr) {
        for (int i = 0; i < base->textureCount; ++i) FreeTexture(&base->textures[i]);
        TV_FREE(base->textures);
    }
    FreeBlock(base->meshes);
    FreeBlock(base->frames);
    FreeBlock(base->materials);
    FreeBlocks(base->frameCaches, base->frameCount);
    while (ModelChainedBlock* block = base->chain) {
        base->chain = block->next;
        TV_FREE(block);
    }
    if (base->shapes != nullptr) {
        // The shapes are C++ objects and need delete, while the array that lists them came from
        // the engine's allocator.
        for (int i = 0; i < base->shapeCount; ++i) delete base->shapes[i];
        TV_FREE(base->shapes);
    }
    ModelSystem.bases.items[baseHandle & kModelBaseSlotMask] = nullptr;
    TV_FREE(base);
    return 0;
}

int DeleteInstancePhysics(ModelInstance* instance) {
    // These pointers name objects that are deleted below, so they are cleared first. The shapes
    // are only forgotten here, not deleted: they belong to the base, whose other instances may
    // still use them.
    for (int i = 0; i < instance->bodyCount; ++i) {
        ModelRigidBody& body = instance->bodies[i];
        body.body = nullptr;
        body.shape = nullptr;
        body.frame = 0;
    }
    for (int i = 0; i < instance->jointCount; ++i) instance->joints[i].constraint = nullptr;
    ModelPhysicsWorld& physics = instance->physics;
    btDiscreteDynamicsWorld* world = physics.world;
    if (world == nullptr) return 0;
    // The world leaves its constraints to their owner: they go before the bodies they join.
    for (int i = world->getNumConstraints() - 1; i >= 0; --i) {
        // Going from the last index down keeps the remaining indices valid while the list shrinks.
        btTypedConstraint* constraint = world->getConstraint(i);
        world->removeConstraint(constraint);
        delete constraint;
    }
    btCollisionObjectArray& objects = world->getCollisionObjectArray();
    for (int i = world->getNumCollisionObjects() - 1; i >= 0; --i) {
        btCollisionObject* object = objects[i];
        btRigidBody* body = btRigidBody::upcast(object);
        // A Bullet body does not delete its motion state, so that goes first, while the body can
        // still name it. Other kinds of collision object have none.
        if (object->getInternalType() == kRigidBodyType && body != nullptr &&
            body->getMotionState() != nullptr)
            delete body->getMotionState();
        // Taken out before it is deleted, or the world would keep a pointer to freed memory.
        world->removeCollisionObject(object);
        delete object;
    }
    // The bodies that could use the ground shape are gone by now. The world goes before the
    // solver, broadphase and dispatcher it works with, and the configuration goes last because the
    // dispatcher depends on it.
    DeleteObject(physics.groundShape);
    DeleteObject(physics.world);
    DeleteObject(physics.solver);
    DeleteObject(physics.broadphase);
    DeleteObject(physics.dispatcher);
    DeleteObject(physics.configuration);
    return 0;
}

int TerminateModelSystem() {
    ModelSystemState& state = ModelSystem;
    if (!state.modelReady) return 0;
    for (int slot = 0; slot < state.instances.count; ++slot) {
        // DeleteModelInstance takes a handle, so one is put together again from the check id and
        // the slot. Deleting the last instance of a base may take the base along.
        if (ModelInstance* instance = state.instances.items[slot])
            DeleteModelInstance(MakeHandleValue(ModelInstanceHandle, instance->checkId, slot));
    }
    for (int slot = 0; slot < state.bases.count; ++slot) {
        // Bases still in the table are held by a reference other than an instance's; this call
        // gives up one.
        if (state.bases.items[slot] != nullptr) DeleteModelBase(slot | kModelBaseHandleFlag);
    }
    FreeTable(&state.bases);
    FreeTable(&state.instances);
    FreeTable(&state.sharedBlocks);
    FreeBlock(state.workBuffer);
    state.workBuffer = nullptr;
    state.workBufferSize = 0;
    // InitModelSystem can now set the system up again.
    state.modelReady = 0;
    return 0;
}
