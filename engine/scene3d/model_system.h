// The 3D model system's upkeep. Nothing in this program creates, loads or draws a model, so
// the base and instance tables stay empty; what exists is the start-up (a sine table), the
// default textures, the textures and device buffers made again after device loss, the
// buffers released before the device goes, and the deletion of instances (their physics
// objects included), bases and everything at the end.
#pragma once

#include <cstdint>

#include "engine/graphics/calls_above.h"  // ReloadModelTextures, ReleaseAllModelBuffers
#include "platform/gpu/gpu.h"

class btCollisionConfiguration;
class btCollisionShape;
class btConstraintSolver;
class btBroadphaseInterface;
class btDispatcher;
class btDiscreteDynamicsWorld;
class btRigidBody;
class btTypedConstraint;
struct ImageBuffer;

constexpr int kSineTableSize = 65536;
constexpr int kModelBaseHandleFlag = 0x08000000;
constexpr int kModelBaseSlotMask = 0x1FFFF;
constexpr int kModelVertexKinds = 3;
constexpr int kModelVariants = 2;
constexpr int kModelTexCoordSetCounts = 9;  // 0 to 8 sets of four floats
constexpr int kModelBucketCount = kModelVertexKinds * kModelVariants * kModelTexCoordSetCounts;
// A bucket's buffer takes meshes until one of these counts is reached.
constexpr int kModelBufferIndexLimit = 0xC0000;
constexpr int kModelBufferVertexLimit = 0x60000;

// Where a texture's picture comes from: a file, or an image file in memory; neither: none.
struct ModelImageSource {
    const char* path;
    const void* data;
    int size;
};

struct ModelTexture {
    ModelImageSource colour;
    ModelImageSource alpha;
    int bump;  // the colour image is a height map: a normal map is made from it
    float bumpScale;
    int graph;
};

struct ModelTextureOverride {
    int inUse;
    ModelTexture texture;
};

// The device buffers that several meshes of one bucket share.
struct ModelVertexBuffer {
    platform::GpuBuffer* vertexBuffer;
    platform::GpuBuffer* indexBuffer;
    int vertexCount;
    int indexCount;
    void* lockedVertices;
    void* lockedIndices;
    int vertexFormat;  // 0 when a vertex declaration describes the layout
    int stride;
    ModelVertexBuffer* next;
    ModelVertexBuffer* previous;
};

struct ModelMesh {
    int vertexKind;  // 0 rigid, 1 and 2 skinned
    int variant;     // 0 or 1
    int texCoordSets;
    int vertexCount;
    int indexCounts[2];
    const uint8_t* vertices;  // in the bucket's layout
    const uint16_t* indices;  // indexCounts[0] + indexCounts[1], from the mesh's first vertex
    int perInstanceVertices;  // each instance draws its own copy of the vertices
    ModelVertexBuffer* buffer;
    int firstVertex;
    int firstIndex;
};

struct ModelInstance;

// A model's shared part. Every block it points to is its own (allocator blocks).
struct ModelBase {
    int refCount;  // 1 for the base itself, 1 for each instance
    int instanceCount;
    ModelInstance* firstInstance;
    ModelTexture* textures;  // each texture's sources and path are its own blocks too
    int textureCount;
    ModelMesh* meshes;
    int meshCount;
    void* frames;
    int frameCount;
    void* materials;
    void** frameCaches;  // frameCount blocks, any of them null
    void* data;          // vertices, indices and the rest of the model's data
    struct ModelChainedBlock* chain;
    btCollisionShape** shapes;  // the collision shapes the instances' bodies use
    int shapeCount;
    ModelVertexBuffer* buckets[kModelBucketCount];
    int bucketCounts[kModelBucketCount];
    int buffersReady;
};

struct ModelChainedBlock {
    ModelChainedBlock* next;
};

// The physics world of an instance: its collision configuration, dispatcher, broadphase,
// constraint solver, the dynamics world, and a ground shape.
struct ModelPhysicsWorld {
    btCollisionConfiguration* configuration;
    btDispatcher* dispatcher;
    btBroadphaseInterface* broadphase;
    btConstraintSolver* solver;
    btDiscreteDynamicsWorld* world;
    btCollisionShape* groundShape;
};

struct ModelRigidBody {
    btRigidBody* body;
    btCollisionShape* shape;  // one of the base's shapes
    int frame;                // the frame the body moves
};

struct ModelJoint {
    btTypedConstraint* constraint;
};

struct ModelInstance {
    int checkId;
    int handle;
    ModelBase* base;
    int baseHandle;
    ModelInstance* next;  // in the base's list
    ModelInstance* previous;
    ModelTextureOverride* overrides;    // one for each of the base's textures
    platform::GpuBuffer** meshBuffers;  // a dynamic buffer for each mesh that needs one
    void** frameCaches;                 // one block for each frame of the base
    void** frameBlocks;
    void** meshShapeBuffers;  // one block for each mesh
    void* shapeBuffer;
    ModelPhysicsWorld physics;
    ModelRigidBody* bodies;
    int bodyCount;
    ModelJoint* joints;
    int jointCount;
};

template <typename Item>
struct ModelTable {
    Item** items;
    int count;  // slots in use, the empty ones included
    int capacity;
};

struct ModelSystemState {
    uint8_t modelReady;
    float sineTable[kSineTableSize];
    ModelTable<ModelBase> bases;  // base handle: slot | kModelBaseHandleFlag
    ModelTable<ModelInstance> instances;
    ModelTable<void> sharedBlocks;
    void* workBuffer;
    int workBufferSize;
    int defaultTextures[3];  // white 8x8, four-step grey, 256-step grey; none made here
    int baseCounter;
    int instanceCounter;
};

extern ModelSystemState ModelSystem;

int InitModelSystem();
int TerminateModelSystem();
// ReloadModelTextures (rebuilds the default textures and every model texture into its graph)
// is declared with the graphics code that calls it.
// The 256 x 8 ramp of every grey into the graph; the handle, or -1.
int MakeGreyRampTexture(int graph);
// The image a model texture shows: the colour image (a normal map when bump is set, scaled
// to powers of two) and its alpha image. 0, or -1 with nothing left loaded.
int MakeNormalMapFromBump(ImageBuffer* colourOut, ImageBuffer* alphaOut, const ModelImageSource& colour,
                          const ModelImageSource& alpha, int bump, float bumpScale, int flip);
int SetupModelVertexBuffers(int baseHandle, int rebuild);
int CreateInstanceVertexBuffers(int instanceHandle);
int RecreateAllModelBuffers();
// ReleaseAllModelBuffers is declared with the graphics code that calls it.
int DeleteModelBase(int baseHandle);
int DeleteModelInstance(int instanceHandle);
int DeleteInstancePhysics(ModelInstance* instance);
