// The image loaders and the chain that offers a stream to each in turn.
// A loader takes a stream at position 0 and a zeroed ImageBuffer and returns 0 (loaded:
// the buffer holds the layout, size, pitch and pixels the caller now owns) or -1 (not its
// format, or damaged: damaged data is also reported in the log).
#pragma once

#include <cstddef>

#include "engine/file/stream.h"
#include "engine/image/image.h"

using ImageLoaderFunction = int (*)(StreamSource* stream, ImageBuffer* image);

constexpr int kUserImageLoaderCapacity = 10;

struct ImageLoaderTable {
    ImageLoaderFunction userLoaders[kUserImageLoaderCapacity];  // tried first; nothing adds any
    int userLoaderCount;
};

extern ImageLoaderTable ImageLoaders;

// 1: a 32-bit BMP whose fourth bytes are all 0 loads as XRGB8 instead of ARGB8. Off;
// nothing turns it on.
extern int BmpZeroAlphaAsXrgb;

// ---- The built-in loaders, in the order the chain tries them

int LoadBmpImage(StreamSource* stream, ImageBuffer* image);
int LoadJpegImage(StreamSource* stream, ImageBuffer* image);
int LoadPngImage(StreamSource* stream, ImageBuffer* image);
int LoadBgraImage(StreamSource* stream, ImageBuffer* image);  // the engine's raw "BGRA" files
int LoadTgaImage(StreamSource* stream, ImageBuffer* image);
int LoadDdsImage(StreamSource* stream, ImageBuffer* image);

// ---- PNG data band by band

// For a caller that uses each band of rows as soon as it is decoded, so that the picture
// is never held whole. Opening reads the header and gives the width, height, pitch and
// layout LoadPngImage would give (no pixels); it refuses (null) what is not PNG data,
// interlaced data and damaged headers, and logs nothing: the caller then takes the loader
// chain, which reports what is wrong.
struct PngRowReader;
PngRowReader* OpenPngRowReader(const void* data, int size, ImageBuffer* header);
// Decodes the next count rows into rows, pitch bytes apart: 0, or -1 for damaged data or
// more rows than are left.
int ReadPngRows(PngRowReader* reader, uint8_t* rows, int pitch, int count);
// 0 once every row has been read and the file's end is sound, else -1: the chunks after the
// last row must be whole, with sound CRCs, up to IEND; image data there is checked, never
// inflated.
int FinishPngRows(PngRowReader* reader);
void ClosePngRowReader(PngRowReader* reader);

// ---- The chain

// 0 when a loader accepted the stream, -1 when none did.
int LoadImageFromStream(StreamSource* stream, ImageBuffer* image);
// Loads from a file (fromMemory 0) or a block of memory; mirror 1 mirrors left-right.
// asDib 1 hands the result out as a bitmap: dibInfo receives a DebugAlloc'd DibInfo and
// dibBits the rows (the image's own pixels, handed over, or a copy). 0 or -1.
int LoadImageSource(const char* path, const void* memoryData, int memorySize, int fromMemory, int asDib,
                    int mirror, ImageBuffer* image, DibInfo** dibInfo, void** dibBits);
int LoadImageBuffer(const char* path, const void* memoryData, int memorySize, int fromMemory,
                    ImageBuffer* image, int mirror);
// 0: image and alpha image loaded; 1: the image without an alpha image; -1: the image failed.
// alphaMode 0 takes the alpha image from the file named by MakeAlphaFileName, 1 from
// alphaData; any other mode loads no alpha image.
int LoadImageWithAlpha(const char* path, const void* memoryData, int memorySize, int fromMemory,
                       const void* alphaData, int alphaSize, int alphaMode, ImageBuffer* image,
                       ImageBuffer* alphaImage, int mirror);
// The alpha image's file name: "_a" before the last '.', or appended when there is none.
// 0, or -1 when it does not fit in capacity bytes.
int MakeAlphaFileName(const char* path, char* out, size_t capacity);
