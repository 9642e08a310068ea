// The image-loader chain: a stream is offered to each loader in turn until one takes it.
#include "engine/image/image_loader.h"

#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/strings.h"
#include "engine/core/window_state.h"
#include "engine/file/file_functions.h"

// LoadImageFromStream tries the user loaders in this table before the built-in ones, so a user
// loader can take over a format that is also built in.
ImageLoaderTable ImageLoaders;

namespace {

// Tried in this order, and the first to return 0 wins, so the order matters wherever two loaders
// would accept the same data.
const ImageLoaderFunction builtInLoaders[] = {LoadBmpImage,  LoadJpegImage, LoadPngImage,
                                              LoadBgraImage, LoadTgaImage,  LoadDdsImage};

bool TryLoader(ImageLoaderFunction loader, StreamSource* stream, ImageBuffer* image) {
    // An earlier loader may have moved the position and partly filled the image, so each one
    // starts from byte 0 and a zeroed record. The old pointer is dropped, not freed: a loader that
    // fails must free its own pixels.
    stream->ops.seek(stream->handle, 0, 0);
    std::memset(image, 0, sizeof(ImageBuffer));
    return loader(stream, image) == 0;
}

bool OpenImageStream(const char* path, const void* memoryData, int memorySize, int fromMemory,
                     StreamSource* stream) {
    if (fromMemory == 0) {
        // image files are read without the reader thread or read-ahead
        const StreamHandle file = path != nullptr ? OpenFileStream(path, 0, 1, 0) : 0;
        if (file == 0) return false;
        *stream = StreamSource{*GetFileStreamOps(), file};
        return true;
    }
    MemoryStream* memory = OpenMemoryStream(memoryData, memorySize);
    if (memory == nullptr) return false;
    *stream = MakeMemoryStreamSource(memory);
    return true;
}

void CloseImageStream(StreamSource* stream) {
    if (stream->handle != 0) stream->ops.close(stream->handle);
    // Clearing the handle makes a second call harmless, which LoadImageSource relies on.
    stream->handle = 0;
}

// Hands a loaded image out as a bitmap; the image's pixels are freed or handed over.
int HandOutAsDib(ImageBuffer* loaded, DibInfo** dibInfo, void** dibBits) {
    if (DecodeDxtImage(loaded) != 0) return -1;
    auto* info = static_cast<DibInfo*>(TV_ALLOC(sizeof(DibInfo)));
    if (info == nullptr) return -1;
    void* bits = nullptr;
    // Without a forced copy, result 0 means that bits are the image's own pixels and ownership
    // moves to the bitmap. On failure the pixels stay in loaded for the caller to release.
    const int result = ImageToDib(loaded, info, &bits, 0, 0);
    if (result < 0) {
        TV_FREE(info);
        return -1;
    }
    if (result == 1) TV_FREE(loaded->pixels);  // the bitmap has its own copy
    // Keeps ReleaseImageBuffer in LoadImageSource from freeing pixels that are already freed or
    // handed over.
    loaded->pixels = nullptr;
    if (dibInfo != nullptr) *dibInfo = info;
    if (dibBits != nullptr) *dibBits = bits;
    return 0;
}

}  // namespace

int LoadImageFromStream(StreamSource* stream, ImageBuffer* image) {
    std::memset(image, 0, sizeof(ImageBuffer));
    // The count is capped at the capacity so that the loop cannot run past the table.
    const int userCount = ImageLoaders.userLoaderCount < kUserImageLoaderCapacity
                              ? ImageLoaders.userLoaderCount
                              : kUserImageLoaderCapacity;
    for (int i = 0; i < userCount; ++i) {
        if (ImageLoaders.userLoaders[i] != nullptr && TryLoader(ImageLoaders.userLoaders[i], stream, image))
            return 0;
    }
    for (ImageLoaderFunction loader : builtInLoaders) {
        if (TryLoader(loader, stream, image)) return 0;
    }
    return -1;
}

int LoadImageSource(const char* path, const void* memoryData, int memorySize, int fromMemory, int asDib,
                    int mirror, ImageBuffer* image, DibInfo** dibInfo, void** dibBits) {
    StreamSource stream{};
    if (!OpenImageStream(path, memoryData, memorySize, fromMemory, &stream)) return -1;

    ImageBuffer loaded;
    const bool decoded = LoadImageFromStream(&stream, &loaded) == 0;
    // A file stream that decoded well stays open until the end of the function; in the other cases
    // the handle is already 0 when the last close comes.
    if (!decoded || fromMemory != 0) CloseImageStream(&stream);  // a memory stream goes at once
    if (!decoded) return -1;

    int result = 0;
    // Only the value 1 mirrors; other values leave the image as loaded.
    if (mirror == 1 && MirrorImage(&loaded) != 0) result = -1;
    if (result == 0 && asDib != 0) {
        result = HandOutAsDib(&loaded, dibInfo, dibBits);
    } else if (result == 0) {
        *image = loaded;
        // The caller's record now owns the pixels, so the release below must not find them.
        loaded.pixels = nullptr;
    }
    ReleaseImageBuffer(&loaded);
    CloseImageStream(&stream);
    return result;
}

int LoadImageBuffer(const char* path, const void* memoryData, int memorySize, int fromMemory,
                    ImageBuffer* image, int mirror) {
    return LoadImageSource(path, memoryData, memorySize, fromMemory, 0, mirror, image, nullptr, nullptr);
}

int LoadImageWithAlpha(const char* path, const void* memoryData, int memorySize, int fromMemory,
                       const void* alphaData, int alphaSize, int alphaMode, ImageBuffer* image,
                       ImageBuffer* alphaImage, int mirror) {
    // Returns 0 with both images, 1 with the main image only and -1 without the main one; in that
    // last case alphaImage is not touched.
    if (LoadImageSource(path, memoryData, memorySize, fromMemory, 0, mirror, image, nullptr, nullptr) != 0)
        return -1;

    int alphaResult = -1;
    // Mode 0 looks for a file named after path and mode 1 reads alphaData. The mirror flag is
    // passed on so that the alpha image stays aligned with the main one.
    if (alphaMode == 0 && path != nullptr) {
        char alphaPath[kPathCapacity];
        if (MakeAlphaFileName(path, alphaPath, sizeof alphaPath) == 0)
            alphaResult = LoadImageSource(alphaPath, nullptr, 0, 0, 0, mirror, alphaImage, nullptr, nullptr);
    } else if (alphaMode == 1 && alphaData != nullptr) {
        alphaResult =
            LoadImageSource(nullptr, alphaData, alphaSize, 1, 0, mirror, alphaImage, nullptr, nullptr);
    }
    if (alphaResult == 0) return 0;
    std::memset(alphaImage, 0, sizeof(ImageBuffer));  // a missing alpha image is not an error
    return 1;
}

int MakeAlphaFileName(const char* path, char* out, size_t capacity) {
    // The last '.' that is a character of its own, not the second byte of a double-byte one.
    const size_t length = std::strlen(path);
    // Without a '.' the suffix goes at the end: "face.png" becomes "face_a.png", "face" becomes
    // "face_a".
    size_t insertAt = length;
    for (size_t i = 0; i < length;) {
        // The test for '\0' keeps a lead byte at the very end from carrying i past the terminator.
        if (IsDoubleByteLead(path + i, WindowSystem.charsetCode) && path[i + 1] != '\0') {
            i += 2;
            continue;
        }
        if (path[i] == '.') insertAt = i;
        i += 1;
    }
    // Three more bytes: two for "_a" and one for the terminator, so "face.png" needs 11.
    if (length + 3 > capacity) return -1;
    // The suffix is written before the tail is copied, so out must not be the same buffer as path.
    // The + 1 in the last copy brings the terminator along.
    std::memmove(out, path, insertAt);
    std::memcpy(out + insertAt, "_a", 2);
    std::memmove(out + insertAt + 2, path + insertAt, length - insertAt + 1);
    return 0;
}
