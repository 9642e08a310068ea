// Measuring and drawing text: the text is cut into characters, their glyphs made sure of
// in the font's cache, and each glyph placed along the pen: on the device as draws from the
// cache texture tinted by the bright colour, in software as pixel writes into the target
// or into a work image that is then blended onto it.
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/geometry.h"
#include "engine/core/log.h"
#include "engine/core/window_side.h"
#include "engine/font/font.h"
#include "engine/font/font_internal.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw.h"
#include "engine/graphics/draw/graph.h"
#include "engine/softrender/image_kernels.h"
#include "engine/softrender/mem_image.h"

namespace {

// Text up to this many bytes uses the static buffer. Each character takes a 3-byte entry and at
// least one byte of text, so three times the byte count is enough.
constexpr int kStaticTextBytes = 256;
// Shared by every run and refilled by each, so its codes are valid only until the next
// RenderTextRun.
uint8_t staticCodes[3 * kStaticTextBytes];

// A caller's colour times the bright colour: as a native pixel value without the bits the
// screen format leaves unused, and as 0xRRGGBB for the device's bright colour.
struct TextColour {
    uint32_t native;
    uint32_t packed;
};

// Each channel is scaled by bright / 255 and rounded down: red 200 under bright 128 gives 25600 /
// 255 = 100. The result depends on the bright colour at the time of the call, so call it before
// SetBrightPacked changes that colour.
TextColour BrightenColour(uint32_t colour) {
    int r, g, b;
    FromNativeColor(colour, &r, &g, &b);
    const uint32_t bright = Graphics.draw.brightColor;
    r = r * static_cast<int>(bright >> 16 & 255) / 255;
    g = g * static_cast<int>(bright >> 8 & 255) / 255;
    b = b * static_cast<int>(bright & 255) / 255;
    return {ToNativeColor(r, g, b) & ~ToNativeColor(0, 0, 0), static_cast<uint32_t>(r << 16 | g << 8 | b)};
}

// Matches the ASCII space and the double-byte Shift-JIS space 0x81 0x40.
bool IsSpace(const uint8_t* code) {
    return code[0] == 0x20 || (code[0] == 0x81 && code[1] == 0x40);
}

struct GlyphPlacement {
    double x, y;  // the text's origin, after the leading shift
    // Distance already covered along the text, rightwards or, in vertical text, downwards. Scale
    // is already in it, so the draw code must not multiply it again.
    double pen;
    double xScale, yScale;
    int scaled;
    int vertical;
};

// Horizontal text: a part of the cache texture at the pen, or stretched into a float box.
void DrawHorizontalGlyph(const GlyphSlot* glyph, const GlyphPlacement& at, int graph, int cellX, int cellY) {
    // Origin and pen are each cut to whole pixels, so the glyph is copied texel for pixel without
    // stretching.
    if (!at.scaled) {
        PutGraphPart(static_cast<int>(at.x) + static_cast<int>(at.pen) + glyph->originX,
                     static_cast<int>(at.y) + glyph->top, cellX, cellY, glyph->width, glyph->height, graph, 1,
                     0);
        return;
    }
    // Only the glyph's own offsets and size are scaled here. With x 10, pen 24, originX 2, width 8
    // and scale 1.5, the box runs from 37 to 49.
    const double left = at.x + at.pen + glyph->originX * at.xScale;
    const double top = at.y + glyph->top * at.yScale;
    PutGraphRectStretchedF(static_cast<float>(left), static_cast<float>(top),
                           static_cast<float>(left + glyph->width * at.xScale),
                           static_cast<float>(top + glyph->height * at.yScale), cellX, cellY, glyph->width,
                           glyph->height, graph, 1);
}

// Vertical text: the glyph turned a quarter turn clockwise, its top row in the box's right
// column. Unscaled, the whole cache texture is turned and the draw area narrowed to the glyph.
void DrawVerticalGlyphs(const FontRecord* record, const GlyphSlot* glyph, const GlyphPlacement& at, int cellX,
                        int cellY, const TextColour& colour, const TextColour& edgeColour) {
    const IntRect saved = Graphics.drawArea;
    const bool edged = GlyphEdgeOf(record) > 0;
    if (!at.scaled) {
        // An x coordinate: the right edge of the turned glyph, where its top row lies. With x 100,
        // cellHeight 20 and glyph top 3 it is 117.
        const int bottom = static_cast<int>(at.x) + record->cellHeight - glyph->top;
        const int top = static_cast<int>(at.y) + static_cast<int>(at.pen) + glyph->originX;
        int textureWidth = 0, textureHeight = 0;
        QueryGraphSize(record->cacheGraph, &textureWidth, &textureHeight);
        // The whole texture is about to be drawn, so this area keeps the neighbouring cells off
        // the screen. It leaves one spare column on either side: a right edge of 117 and height 10
        // give columns 106 to 117.
        IntRect area{bottom - glyph->height - 1, top, bottom + 1, top + glyph->width};
        ClipRectToRect(&area, &saved);
        SetClipArea(area.left, area.top, area.right, area.bottom);
        // The texture's origin is placed so that the glyph's cell lands on its box. With the right
        // edge at 117 and cellY 20, x0 is 136.5; rows run leftwards from there, so row 20 falls at
        // 116.5. Columns run downwards from y0 in the same way.
        const float x0 = static_cast<float>(bottom + cellY) - 0.5f;
        const float y0 = static_cast<float>(top - cellX) - 0.5f;
        const float x1 = x0 - static_cast<float>(textureHeight);
        if (edged) {
            const float y1 = y0 + static_cast<float>(textureWidth - textureWidth / 2);
            SetBrightPacked(edgeColour.packed);
            PutGraphQuadF(x0, y0, x0, y1, x1, y1, x1, y0, record->edgeCacheGraph, 1);
        }
        const float y1 = y0 + static_cast<float>(textureWidth);
        SetBrightPacked(colour.packed);
        PutGraphQuadF(x0, y0, x0, y1, x1, y1, x1, y0, record->cacheGraph, 1);
    } else {
        const double px = at.x + (record->cellHeight - glyph->top) * at.xScale;
        const double py = at.y + at.pen + glyph->originX * at.yScale;
        // After the turn the glyph's height spreads along x and its width along y, so each takes
        // the other axis's scale. A glyph 8 wide and 10 high at scales 2 and 1.5 covers 20 by 12.
        const double across = glyph->height * at.xScale, along = glyph->width * at.yScale;
        IntRect area{static_cast<int>(px - static_cast<int>(across)) - 1, static_cast<int>(py),
                     static_cast<int>(px) + 1, static_cast<int>(py + along)};
        ClipRectToRect(&area, &saved);
        SetClipArea(area.left, area.top, area.right, area.bottom);
        const int savedSampling = Graphics.draw.samplingMode;
        // Pass 0 draws the edge and pass 1 the glyph over it; a font with no edge starts at pass
        // 1.
        for (int pass = edged ? 0 : 1; pass < 2; ++pass) {
            const int source = pass == 0 ? record->edgeCacheGraph : record->cacheGraph;
            // A temporary graph of just this cell, so the quad can be stretched without placing
            // the whole texture. It has to be released in each pass.
            const int part = CreateSubGraph(cellX, cellY, glyph->width, glyph->height, source);
            SetBrightPacked(pass == 0 ? edgeColour.packed : colour.packed);
            // Only the glyph pass changes the sampling mode; the edge is drawn with the caller's,
            // which is put back after the loop.
            if (pass == 1) SetSamplingMode(1);
            // Here left is the larger x: the quad's first corner is the glyph's top left, which
            // the turn moves to the box's top right. Changing the corner order would change the
            // rotation.
            const float left = static_cast<float>(px - 0.5), right = static_cast<float>(px - across - 0.5);
            const float top = static_cast<float>(py - 0.5), bottom = static_cast<float>(py + along - 0.5);
            PutGraphQuadF(left, top, left, bottom, right, bottom, right, top, part, 1);
            ReleaseGraph(part);
        }
        SetSamplingMode(savedSampling);
    }
    // The caller's draw area must come back before the next glyph, which clips against it.
    SetClipArea(saved.left, saved.top, saved.right, saved.bottom);
}

// One glyph on the device: its edge in the edge colour, then the glyph in the text colour,
// with the blend image off. The cache texture is white, so the bright colour gives the colour.
void PlaceGlyphOnDevice(const FontRecord* record, const GlyphSlot* glyph, const GlyphPlacement& at,
                        const TextColour& colour, const TextColour& edgeColour) {
    const int blendGraph = Graphics.draw.blendGraph;
    const int borderParam = Graphics.draw.blendBorderParam;
    const int borderRange = Graphics.draw.blendBorderRange;
    const uint32_t bright = Graphics.draw.brightColor;
    SetBlendImage(-1, 0, 0);
    int cellX, cellY;
    GetGlyphCellCorner(record, glyph->cell, &cellX, &cellY);
    if (at.vertical) {
        DrawVerticalGlyphs(record, glyph, at, cellX, cellY, colour, edgeColour);
    } else {
        if (GlyphEdgeOf(record) > 0) {
            SetBrightPacked(edgeColour.packed);
            DrawHorizontalGlyph(glyph, at, record->edgeCacheGraph, cellX, cellY);
        }
        SetBrightPacked(colour.packed);
        DrawHorizontalGlyph(glyph, at, record->cacheGraph, cellX, cellY);
    }
    // Blend image and bright colour are put back after every glyph. A leftover tint would be
    // multiplied into the next text by BrightenColour.
    SetBlendImage(blendGraph, borderParam, borderRange);
    SetBrightPacked(bright);
}

}  // namespace

// Mode 1 draws and mode 0 only measures. Returns the length along the text, 0 for empty text, or
// -1 when drawing is suppressed, the font is invalid, or memory or a glyph cannot be had. Size is
// written only when the run completes.
int RenderTextRun(int mode, int x, int y, int scaled, double xScale, double yScale, const char* text,
                  uint32_t colour, MEMIMG* target, const IntRect* clip, int font, uint32_t edgeColour,
                  int length, int vertical, int* size) {
    FontRecord* record = GetFontRecord(font);
    if (Graphics.draw.drawSuppressed || record == nullptr) return -1;

    // The division drops fractions: leadingExtra 7 at scale 1 shifts the text by 3.
    const int shift = static_cast<int>(record->leadingExtra * yScale) / 2;
    if (vertical) {
        x -= shift;
    } else {
        y -= shift;
    }
    // Scale is kept only for texture fonts, when measuring or when scaled drawing is asked for.
    // The software writer copies pixels one to one, so its pen must advance unscaled.
    if (!(record->textureCache && (mode == 0 || scaled))) {
        xScale = yScale = 1;
        scaled = 0;
    }
    const double advanceScale = vertical ? yScale : xScale;
    const TextColour textColour = BrightenColour(colour);
    const TextColour edge = BrightenColour(edgeColour);

    if (text == nullptr || text[0] == '\0') return 0;
    int bytes = static_cast<int>(std::strlen(text));
    // A length of -1 takes the whole string, and a length beyond its end is cut to the string's.
    if (length != -1 && length < bytes) bytes = length;
    uint8_t* codes = staticCodes;
    if (bytes > kStaticTextBytes) {
        // Widened to 64 bits before multiplying, so a very long text cannot overflow int.
        codes = static_cast<uint8_t*>(TV_ALLOC(3 * static_cast<int64_t>(bytes)));
        if (codes == nullptr) return -1;
    }
    // Every exit below must call this; the static buffer is never handed to the allocator.
    auto freeCodes = [&] {
        if (codes != staticCodes) TV_FREE(codes);
    };
    int count = 0;
    // Fills codes with one 3-byte entry per character and sets count, which may be lower than the
    // byte count because double-byte characters take two bytes.
    PrepareGlyphs(text, bytes, font, codes, &count);

    GlyphPlacement at{static_cast<double>(x), static_cast<double>(y), 0.0, xScale, yScale, scaled, vertical};
    for (int i = 0; i < count; ++i) {
        const uint8_t* code = codes + 3 * i;
        // The first byte is the low half of the index: 0x81 0x40 looks up 0x4081.
        const CodeMapEntry& entry = record->codeMap[code[0] | code[1] << 8];
        // A character absent from the map at this point is rendered on its own.
        const GlyphSlot* glyph = entry.present ? entry.slot : RenderGlyphs(font, 1, code);
        // Glyphs already placed stay drawn; the run just stops here.
        if (glyph == nullptr) {
            WriteLogText("テキストキャッシュの作成に失敗しました");
            freeCodes();
            return -1;
        }
        // Spaces and empty glyphs draw nothing but still move the pen below.
        if (mode == 1 && !IsSpace(code) && (glyph->width != 0 || glyph->height != 0)) {
            if (target != nullptr) {
                WriteGlyphToMemImage(record, glyph, x, y, static_cast<int>(at.pen), textColour.native,
                                     edge.native, target, clip, vertical);
            } else if (record->textureCache) {
                PlaceGlyphOnDevice(record, glyph, at, textColour, edge);
            }
        }
        // The pen keeps its fraction and is cut only on use, so rounding errors do not add up:
        // advance 7 at scale 1.5 gives 10.5, then 21. The last glyph's spacing counts in the total
        // too.
        at.pen += (glyph->advance + record->spacing) * advanceScale;
    }
    const int advance = static_cast<int>(at.pen);
    if (size != nullptr) {
        size[0] = vertical ? record->cellHeight : advance;
        size[1] = vertical ? advance : record->cellHeight;
    }
    freeCodes();
    return advance;
}

// Returns 0 whatever the run's outcome.
int HwRenderText(int font, const char* text, int x, int y, uint32_t colour, uint32_t edgeColour,
                 int vertical) {
    const FontRecord* record = GetFontRecord(font);
    if (record != nullptr && record->textureCache) {
        CreateGlyphCacheGraph(font);
        // The clip rectangle goes unused without a software target; device glyphs are limited by
        // the current draw area instead.
        RenderTextRun(1, x, y, 0, 1, 1, text, colour, nullptr, &Graphics.drawArea, font, edgeColour, -1,
                      vertical, nullptr);
    }
    return 0;
}

int SoftRenderText(int font, int x, int y, const char* text, uint32_t colour, uint32_t edgeColour,
                   int vertical) {
    const FontRecord* record = GetFontRecord(font);
    if (record == nullptr) return 0;
    int size[2] = {0, 0};
    // Measures first, since the size decides how much of the work image is cleared and blended. If
    // this fails, size stays 0 by 0.
    RenderTextRun(0, 0, 0, 0, 1, 1, text, colour, nullptr, nullptr, font, edgeColour, -1, vertical, size);

    const bool antialiased = (record->type & kFontTypeAntialiased) != 0;
    const int blendMode = Graphics.draw.blendMode;
    // Mode 1 at parameter 255 is handled like mode 0, with pixels written straight to the target.
    // Anti-aliased glyphs carry alpha and so take the work image.
    if (!antialiased && (blendMode == 0 || (blendMode == 1 && Graphics.draw.blendParam == 255))) {
        RenderTextRun(1, x, y, 0, 1, 1, text, colour, Device.softwareDrawTarget, &Graphics.drawArea, font,
                      edgeColour, -1, vertical, nullptr);
        return 0;
    }

    // Through a screen-sized work image, blended onto the target once.
    MEMIMG* work = Device.softwareWork[antialiased ? 1 : 0];
    if (work == nullptr || !IsMemImageValid(work)) return 0;
    const IntRect savedArea = Graphics.drawArea;
    const uint32_t savedBright = Graphics.draw.brightColor;
    int screenWidth = 0, screenHeight = 0;
    QueryScreenSize(&screenWidth, &screenHeight);
    IntRect area{0, 0, size[0], size[1]};
    const IntRect screen{0, 0, screenWidth, screenHeight};
    // Keeps the text inside the work image: 1000 by 20 on a 640 by 480 screen becomes 640 by 20.
    ClipRectToRect(&area, &screen);
    SetClipArea(area.left, area.top, area.right, area.bottom);

    // The plain work image's transparent value must differ from both colours it receives.
    uint32_t& transparent = work->store->transparentColor;
    if (antialiased) {
        // Glyph writing skips zero cache values, so untouched pixels keep alpha 0.
        transparent = 0;
    } else {
        // Computed under the same bright colour as the run below, so these are the very values it
        // writes. With transparent 5, text 5 and edge 6, the loop settles on 7.
        const uint32_t written = BrightenColour(colour).native,
                       writtenEdge = BrightenColour(edgeColour).native;
        while (transparent == written || transparent == writtenEdge) ++transparent;
    }
    // Must follow the choice of the transparent value and precede the drawing, or pixels of an
    // earlier text would show.
    ClearMemImageRect(work, &area, transparent);
    RenderTextRun(1, 0, 0, 0, 1, 1, text, colour, work, &area, font, edgeColour, -1, vertical, nullptr);

    // The work image already holds brightened colours, so the blit runs under plain white to avoid
    // tinting them twice.
    SetBrightPacked(0xFFFFFF);
    IntRect destination{x, y, x + area.right, y + area.bottom};
    ClipRectToRect(&destination, &savedArea);
    SetClipArea(destination.left, destination.top, destination.right, destination.bottom);
    if (!Graphics.draw.drawAreaEmpty) {
        // A blend image is passed on only if it lives in memory; with a texture or no valid handle
        // the blit gets null.
        const GraphRecord* blendGraph = GetGraphRecord(Graphics.draw.blendGraph);
        const MEMIMG* blendImage = blendGraph != nullptr && !blendGraph->backing->desc.isTexture
                                       ? &blendGraph->backing->image
                                       : nullptr;
        BlitMemImage(Device.softwareDrawTarget, work, x, y, 1, blendImage);
    }
    SetClipArea(savedArea.left, savedArea.top, savedArea.right, savedArea.bottom);
    SetBrightPacked(savedBright);
    return 0;
}

int PutTextWithFont(int x, int y, const char* text, uint32_t colour, int font, uint32_t edgeColour,
                    int vertical) {
    if (text == nullptr || text[0] == '\0' || Graphics.draw.drawSuppressed || Graphics.draw.drawAreaEmpty)
        return 0;
    const FontRecord* record = GetFontRecord(font);
    if (record == nullptr) return WriteLogText("フォントハンドル値が異常です\n");
    const int textureCache = record->textureCache;
    WaitWhileInactive();

    const bool subtract = Graphics.draw.blendMode == 3;
    // Stays zero unless filled below; the subtract emulation reads it only in a case where it has
    // been.
    IntRect affected{};
    if ((subtract && textureCache) || Graphics.drawTarget == FrontScreen) {
        const int shift = record->leadingExtra / 2;
        const IntRect& area = Graphics.drawArea;
        // The text is not measured here, so the box runs to the end of the draw area.
        // Horizontally, y 100, leadingExtra 6 and size 24 give rows 97 to 123.
        affected = vertical ? IntRect{x + shift, y, x + shift + record->size + 3, area.bottom}
                            : IntRect{x, y - shift, area.right, y - shift + record->size + 3};
        if (affected.left >= area.right) return 0;
    }
    if (!textureCache) return SoftRenderText(font, x, y, text, colour, edgeColour, vertical);
    // The emulation brackets the drawing, so the result is held until the closing call has run.
    if (subtract && !Device.blendOperationUsable) {
        BeginSubtractEmulation(&affected);
        const int result = HwRenderText(font, text, x, y, colour, edgeColour, vertical);
        EndSubtractEmulation(&affected);
        return result;
    }
    return HwRenderText(font, text, x, y, colour, edgeColour, vertical);
}

int PutText(int x, int y, const char* text, uint32_t colour, uint32_t edgeColour) {
    // Must come first, as the default font's handle is read on the next line.
    RefreshDefaultFont();
    return PutTextWithFont(x, y, text, colour, Fonts.defaultFont, edgeColour, 0);
}
