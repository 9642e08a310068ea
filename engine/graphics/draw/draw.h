// 2D drawing: the draw settings and colours, the drawing calls, masks, and the device
// path's vertex batch and blend state. Graph records and creation are in graph.h.
#pragma once

#include <cstdint>

#include "engine/graphics/device/device_cache.h"
#include "engine/graphics/device/graphics_state.h"

struct GraphRecord;
struct GraphFormatDesc;
struct TileDrawRecord;

// Restores graph pixels after device loss; null installs the default reload.
int SetGraphRestoreHandler(GraphRestoreHandler handler);
// Runs the restore handler, then reloads the model textures (the device rebuild calls it).
int RunGraphRestore();

// ---- Draw settings and colours

int SetBlendModeParam(int mode, int parameter);
int SetBrightRgb(int r, int g, int b);
int SetBrightPacked(uint32_t colour);
int SetSamplingMode(int mode);
// handle -1 clears the blend image.
int SetBlendImage(int handle, int borderParameter, int borderRange);
// The draw area, right and bottom exclusive.
int SetClipArea(int x1, int y1, int x2, int y2);
// Sets the last requested draw area again (after the window moved).
int RestoreClipArea();
// 0 when the blend image is a valid graph at least as large as the graph, else -1.
int CheckBlendImageSize(const GraphRecord* graph);
uint32_t PackVertexColor();
// The screen's native pixel value of a colour.
uint32_t ToNativeColor(int r, int g, int b);
int FromNativeColor(uint32_t value, int* r, int* g, int* b);
struct FloatColor {
    float r, g, b, a;
};
FloatColor* BuildFloatColor(FloatColor* record, float r, float g, float b, float a);
// Blend mode 3 on a device without blend operations: the destination is inverted around
// an additive draw.
int BeginSubtractEmulation(const IntRect* rect);
int EndSubtractEmulation(const IntRect* rect);

// ---- Drawing calls (0, or -1 on failure); colours are native colour values

int PutGraph(int x, int y, int handle, int transparent);
int PutGraphStretched(int x1, int y1, int x2, int y2, int handle, int transparent);
int PutGraphStretchedF(float x1, float y1, float x2, float y2, int handle, int transparent);
int PutGraphMirrored(int x, int y, int handle, int transparent);
int PutGraphPart(int x, int y, int srcX, int srcY, int width, int height, int handle, int transparent,
                 int mirrored);
// Corners top-left, top-right, bottom-right, bottom-left.
int PutGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int handle,
                  int transparent);
int PutGraphRectStretchedF(float x1, float y1, float x2, float y2, int srcX, int srcY, int width, int height,
                           int handle, int transparent);
int FillRectangle(int x1, int y1, int x2, int y2, uint32_t colour);
int OutlineRectangle(int x1, int y1, int x2, int y2, uint32_t colour);
int PutRectangle(int x1, int y1, int x2, int y2, uint32_t colour, int fill);
int PutEllipse(int x, int y, int rx, int ry, uint32_t colour, int fill);

// ---- Masks

int ReleaseMaskData(int handle);
int ReleaseAllMaskData();
int IsMaskScreenRequested();
int BuildMaskScreen(int made);
int ReleaseMaskScreen();
// Masked drawing on or off: -1 while there is no mask screen.
int SetMaskScreenActive(int on);
int RecreateMaskScreen();
int DestroyMaskScreen();
int BeginMaskedDraw(const IntRect* rect);
int EndMaskedDraw(const IntRect* rect);
// Ends a masked draw left pending (nothing leaves one pending in this program).
int FinishPendingMaskedDraw();
// The nesting depth of the mask hooks (0 between draws).
int MaskedDrawNesting();

// ---- The device path

// A texture-stage programme given by a caller: a header of nine words, then eight stages.
struct UserStageProgram {
    int32_t alphaTestEnable, alphaTestReference, alphaTestFunction, alphaBlendEnable;
    uint32_t textureFactor;
    int32_t sourceBlend, destinationBlend, blendOperation, stageCount;
    TextureStageRecord stages[platform::kMaxTextureStages];
};

int FlushVertexBatch();
int SetupVertexBatch();
int PrepareDrawState(const GraphFormatDesc* desc, platform::GpuTexture* texture, int flags);
int HwPutGraph(const GraphRecord* graph, int x, int y, float xf, float yf, int transparent, int integer);
int HwPutGraphStretched(const GraphRecord* graph, int x1, int y1, int x2, int y2, float x1f, float y1f,
                        float x2f, float y2f, int transparent, int integer);
int HwPutGraphQuad(const GraphRecord* graph, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                   int transparent);
int HwPutGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                    const GraphRecord* graph, int transparent);
int HwPutGraphQuadGrid(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                       const TileDrawRecord* record);
int HwFillRectangle(int x1, int y1, int x2, int y2, uint32_t colour);
int HwOutlineRectangle(int x1, int y1, int x2, int y2, uint32_t colour);
int G_D3D_DrawCircle(int x, int y, int rx, int ry, uint32_t colour, int fill);
int SetUserStageProgram(const UserStageProgram* program, int value);
int CommitTextureBlendState(int stageTexturesAreGraphs, const void* program, int value);
// The programme-table index of a draw: P + 3a + 6b + 12B + 24k.
int TextureStageProgramIndex(int transparency, int vertexAlpha, int bright, int blendImage, int colourKind);

// The draw code's services for the device layer.
int InstallDrawServices();
