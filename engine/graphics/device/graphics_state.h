// The graphics subsystem's records and the entry points other subsystems call:
// GraphicsState (everything the drawing code reads), ScreenSettings (the screen mode and the
// facts about the running renderer), DeviceState (the device objects, the software screen
// and the texture-format table), start and end of the renderer, screen modes, draw targets,
// the flip, and device loss.
#pragma once

#include <cstdint>

#include "engine/graphics/device/camera.h"
#include "engine/graphics/device/lights.h"
#include "engine/graphics/device/matrix_math.h"
#include "platform/gpu/gpu.h"

struct MEMIMG;
struct ImageBuffer;
struct PixelLayout;

constexpr int BackScreen = -2;
constexpr int FrontScreen = -4;

constexpr int kSamplerStageCount = 8;

// Called to reload every graph after device loss.
using GraphRestoreHandler = void (*)();

struct DepthSettings {
    int zEnable;
    int zWrite;
    int zFunction;  // 4: less or equal
    int depthBias;
};

// The draw settings every 2D draw reads, hardware or software.
struct DrawSettings {
    int textureAddressW[kSamplerStageCount];  // address mode W of stages 0-7

    // Fog (sent on to the device in hardware rendering).
    int fog3D;          // fog on for 3D draws
    int fogMode;        // 3 at reset
    uint32_t fogColor;  // 0xFFRRGGBB
    float fogStart, fogEnd;

    float depth2D;      // z of every 2D vertex (0.2)
    int samplingMode;   // 0 nearest, 1 bilinear, 2 anisotropic
    int maxAnisotropy;  // 1

    // Blending.
    int blendMode;   // 0 none, 1 alpha, 2 add, 3 subtract, 4 multiply, ... 15
    int blendParam;  // 0-255
    int blendGraph;  // blend image graph handle, -1 none
    int blendBorderParam;
    int blendBorderRange;
    int blendOffsetX, blendOffsetY;
    int alphaTestFunction;  // used when no key colour or depth rule applies; -1
    int alphaTestReference;
    int ignoreSpecular;
    uint32_t brightColor;   // 0xRRGGBB
    int drawTextureFactor;  // draw in the texture-factor colour instead of the texture's
    int vertexAlphaAlways;  // vertex alpha used even in blend mode 0

    // Graph creation.
    int noRestoreSources;    // graphs remember no restore source (kept by the reset)
    int newGraphColorDepth;  // 0, 16 or 32
    int newGraphAlpha;
    int colorKeyEnabled;     // 1
    int colorKeyNotApplied;  // apply-key-colour setting, stored negated
    uint32_t colorKey;       // 0xRRGGBB
    int colorKeyFromPixel;
    int colorKeyEdgeFill;
    int drawableGraphs;     // creation words for drawable, float, multisampled,
    int drawableWithAlpha;  // blend-image and system-copy graphs
    int floatDrawable;
    int multisampleCount;
    int multisampleQuality;
    int blendImageGraphs;
    int systemCopyGraphs;

    // Screen.
    int noVSyncWait;           // 1: the flip does not wait for the vertical blank (kept)
    int vsyncWaitBeforeStart;  // the wait setting as made before start-up (kept, unread)
    int emulated320x240;       // a 320x240 screen shown through 640x480 (kept)
    int drawSuppressed;        // every draw and setting returns 0 at once (kept, then cleared)
    int drawAreaEmpty;
};

// Survives the graphics reset: lighting, material and the lights.
struct KeptLightingBlock {
    int lightingOff;  // 0: lighting on
    int materialInUse;
    platform::GpuMaterial material;
    LightTable lights;
};

struct GraphicsState {
    GraphRestoreHandler graphRestoreHandler;  // kept by the reset
    int drawTarget;                           // BackScreen, FrontScreen or a graph handle
    IntRect drawArea;                         // clip rectangle of every drawing path
    float drawAreaF[4];                       // the same as floats: left, top, right, bottom
    int drawWidth, drawHeight;                // size of the current draw target
    ProjectionState projection;
    DepthSettings depth2D;
    DepthSettings depth3D;
    int fillMode;  // 3 solid
    int cullMode;  // 0 none, 1 counter-clockwise, 2 clockwise
    int textureAddressU[kSamplerStageCount];
    int textureAddressV[kSamplerStageCount];
    DrawSettings draw;  // its first words are address mode W

    int worldMatrixSet;
    Matrix4 worldMatrix;
    int viewMatrixSet;
    Matrix4 viewMatrix;
    int projectionMatrixSet;
    Matrix4 projectionMatrix;  // as set; the device gets it with the viewports
    Matrix4 viewportMatrix;    // the user viewport matrix
    Matrix4 targetViewport;    // written by every draw-target selection
    Matrix4 targetViewportInverse;
    int productsValid;            // the two products match the matrices
    Matrix4 fullMatrix;           // world x view x projection x viewport
    Matrix4 viewportSpaceMatrix;  // view x projection x viewport

    KeptLightingBlock kept;
    float viewCentre[2];
};

struct ScreenSettings {
    int initialised;    // between a successful StartGraphics and TerminateGraphics
    int width, height;  // 0: unset (640 x 480)
    int depth;          // 8, 16 or 32; 0: 16
    int refreshRate;    // Hz, 0 any
    int userPresentSourceSet;
    IntRect userPresentSource;
    IntRect lastPresentSource;
    IntRect lastPresentDestination;
    int64_t vblankPeriod;     // microseconds, -1 unknown
    int64_t lastVBlankTime;   // microseconds
    int hardwareRendering;    // 1 while a device draws
    int softwareOnly;         // 1 forbids the device
    int rebuildOnModeChange;  // a mode change rebuilds the device instead of restarting
};

// Texture-format table slots (formats of the device, 0 where none is usable).
enum TextureFormatSlot : int {
    kSlotColor16 = 0,
    kSlotColor32 = 1,
    kSlotAlpha16 = 2,
    kSlotAlpha32 = 3,
    kSlotAlphaTest16 = 4,
    kSlotAlphaTest32 = 5,
    kSlotDxt1 = 6,  // through kSlotDxt1 + 4 for DXT5
    kSlotTarget16 = 11,
    kSlotTarget32 = 12,
    kSlotTargetAlpha32 = 13,
    kSlotTargetFloat16 = 14,
    kSlotTargetFloat32 = 15,
    kSlotScreenCopy = 16,
    kSlotScreenCopyAlphaTest = 17,
    kSlotZBuffer = 18,
    kSlotUserMaxTextureSize = 19,  // 0: the device's maximum
    kSlotSingleTexture = 20,
    kSlotQuadFlag = 21,
    kSlotDrawingSuspended = 27,
    kTextureFormatSlotCount = 28
};

struct TextureFormatTable {
    int screenFormat;  // the back buffer's format
    int slots[kTextureFormatSlotCount];
};

// The draw code's services the device layer calls. The draw code installs them; while a
// service is null there is nothing of the draw code's to do.
struct DrawServices {
    int (*flushVertexBatch)();         // draws the pending vertices
    int (*setupVertexBatch)();         // first set-up of the vertex arrays on a new device
    int (*prepareDefaultDrawState)();  // the draw state of a plain 2D draw, committed
    int (*commitTextureBlendState)(int stageTexturesAreGraphs, const void* program, int value);
};

struct DeviceState {
    // Settings nothing in the program writes (each 0).
    int multithreaded;
    int useOtherAdapter;
    int adapterIndex;
    int forceSoftwareVertexProcessing;
    int compositionMode;  // 0 default, 1 off in full screen, 2 off whenever the blank object is made
    int multisampleType;
    int multisampleQuality;
    int newGraphMipLevels;

    int libraryLoaded;
    int shadersPossible;  // shader model 2.0 and mixed vertex processing
    int vertexShadersUsable;
    int pixelShadersUsable;
    int doubling320x240;       // a 320x240 screen through a 640x480 full-screen mode
    int directBackBufferLock;  // locking the back buffer in place was the faster read

    TextureFormatTable formats;

    platform::GpuVerticalBlank* verticalBlank;
    platform::GpuAdapter* adapter;
    platform::GpuDevice* device;
    platform::GpuSwapChain* swapChain;
    platform::GpuSurface* backBuffer;
    platform::GpuSurface* subBackBuffer;
    platform::GpuSurface* zBuffer;
    int zBufferWidth, zBufferHeight;
    int zBufferUserSize;

    platform::GpuCaps caps;
    int stageTempRegisterUsable;
    int blendOperationUsable;  // subtract blending in hardware
    int powerOfTwoRequired;
    int nonPowerOfTwoConditional;
    int maxTextureSize;  // the smaller of the maximum width and height

    int sceneOpen;
    platform::GpuViewport viewport;  // mirrors of what the device holds
    IntRect scissor;
    platform::GpuSurface* renderTarget;

    // Screen lock (LockScreenPixels).
    int screenLocked;
    platform::GpuSurface* lockCopySurface;
    platform::GpuSurface* lockedSurface;

    // The software screen.
    MEMIMG* softwareScreen;
    MEMIMG* softwareWork[2];  // screen size; the second with alpha
    MEMIMG* softwareDrawTarget;

    DrawServices draw;
};

extern GraphicsState Graphics;
extern ScreenSettings Screen;
extern DeviceState Device;

// ---- Settings and queries

// Clears GraphicsState to its defaults, keeping the restore handler, the screen settings
// among the draw settings and the lighting block. Run after every graphics start.
int ResetGraphicsState();
int QueryScreenSize(int* width, int* height);
int QueryScreenDepth();
// A software image of the screen's kind: format -1 follows the screen depth (16 bits: format 0,
// else 1). 0, or -1 on failure.
int CreateScreenMemImage(MEMIMG* view, int width, int height, int format);
// The size the window shows: 320 x 240 while a 320x240 screen is shown doubled.
int QueryScreenInfo(int* width, int* height, int* depth);
int IsFullScreen();
int SetHardwareRenderingAllowed(int allow);  // -1 after start-up
int IsHardwareRenderingAllowed();
int HasGraphRestoreHandler();
int GetSamplingMode();
int SetEmulated320x240(int on);
platform::GpuVerticalBlank* GetDirectDrawObject();
void* ClearDrawParamBlock(void* block);  // zeroes 380 bytes
int AlwaysZero();

int SetFogKind(int mode);
int SetFogRgb(int r, int g, int b);
int SetFogDistance(float start, float end);

// ---- Start and end

int StartGraphics();
int StartGraphicsDevice();
int CreateDirectDrawObject();
int CreateDirect3D();
int CreateDirect3DDevice();
int CreateZBuffer();
int BuildSubBackBuffer();
int FindMultiSampleLevel(int format, int* count, int* quality);
int CreateSoftwareScreen();
int QueryShaderModel();
int ReleaseDirect3D();
int TerminateGraphics();
// The device's cooperative-level test: 0 while it can draw (or there is none), -1 when lost.
int TestDeviceCooperativeLevel();

// ---- Screen modes

struct DisplayModeEntry {
    int width, height, bitsPerPixel, refreshRate;
};

int ChangeDisplayResolution();
int BuildDisplayModeList();
int CountDisplayModes();
DisplayModeEntry GetDisplayModeAt(int index);
int HasDisplayMode(int width, int height, int depth);
void ReleaseDisplayModeList();

// ---- Draw targets, clearing and the flip

int SetDrawTarget(int target);
int GetDrawTarget();
int ClearDrawTarget(const IntRect* rect);
int PresentFrame();
int PresentFrameRect(const IntRect* rect);
int WaitVSyncInterval();
int MeasureRefreshRate();
void FrontScreenTimerProc();
int UseSubBackBuffer();
int RedrawWindowFromScreen();
int LockScreenPixels(const IntRect* rect, ImageBuffer* out, int target, int readOnly);
int UnlockScreenPixels();
int BeginDeviceScene();
int EndDeviceScene();
int SetVSyncWait(int wait);
int IsVSyncWait();

// ---- Device loss and rebuild

int ReleaseGraphicsForDeactivation();
int ReleaseAllDeviceObjects();
int RecreateDeviceResources();

// ---- Buffer and shader handles (the upkeep the start and end need)

int SetupShaders();
int ReleaseAllVertexBuffers();
int ReleaseAllIndexBuffers();
int ReleaseAllShaderHandles();
