// The frame the game must show for its state, worked out here from its tables and its
// resources, for the benchmarks that time the game's frames: the menu (the background, the
// overlay where it is not the key colour, the menu's button boxes) or a play frame of a scene
// without a shadow (the background, the visible layers' sprite cells where they are not the
// key colour, the play buttons' boxes); each box half over what is below, its label in white
// on it, and the red box over a hovered button half over that. The pictures are the game's
// files as libpng's simplified reader gives them, and the labels the default font's glyphs as
// FreeType renders them from the font file (bench/freetype_glyphs.h): none of it comes
// through the engine that draws the frame.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/freetype_glyphs.h"
#include "bench/picture.h"
#include "bench/platform_shown_window.h"
#include "bench/png_picture.h"
#include "engine/core/resources.h"
#include "engine/core/window_state.h"
#include "engine/graphics/device/graphics_state.h"
#include "game/game.h"

namespace bench {

// A picture of the game's resources (a PNG file) as libpng's simplified reader decodes it,
// kept for the next call; empty when it is not there.
inline const Picture& GameResourcePicture(int id, const char* type) {
    static std::map<std::pair<int, std::string>, Picture> decoded;
    auto [place, added] = decoded.try_emplace({id, type});
    if (!added) return place->second;
    const void* data = nullptr;
    int size = 0;
    if (GetResourceData(id, type, &data, &size) == 0)
        place->second = PngPicture(data, static_cast<size_t>(size));
    return place->second;
}

// The game's font, the engine's default one, as FreeType renders it (bench/freetype_glyphs.h),
// made once; null when it cannot be made. leadingExtra: its leading extra.
inline const ReferenceFont* DefaultReferenceFont(int* leadingExtra) {
    static int extra = 0;
    static const std::unique_ptr<ReferenceFont> font =
        MakeReferenceFontOfSize(kBuiltInFamily, kDefaultFontSize, kDefaultFontWeight, &extra);
    *leadingExtra = extra;
    return font.get();
}

// How a frame's labels are drawn: with the default font's glyphs (the game's), or as a white
// 8 x 16 block for each byte of the label in its half-width cell (SDL's renderer drawing
// what the game's frame draws, the same blending work a pixel).
enum class Labels { kFontGlyphs, kBlocks };

struct GameFrame {
    Picture wanted;       // empty where the state is one worked out nowhere here
    std::string unknown;  // what state that was
};

// The frame the game must show now, the menu showing the overlay of the given resource.
inline GameFrame WantedGameFrame(int overlay = game::kOverlayArmour, Labels labels = Labels::kFontGlyphs) {
    using namespace game;
    constexpr uint32_t kKeyColour = 0x3A0505;
    GameFrame frame;
    const bool menu = Game.sceneState == kSceneMenu;
    if (!menu && (Game.sceneState != kScenePlay || SceneShadows[Game.currentScene].present)) {
        frame.unknown = "a state of the game this benchmark does not work out";
        return frame;
    }
    const Picture& background = GameResourcePicture(kBackground, "CG");
    const Picture& over = menu ? GameResourcePicture(overlay, "CG") : GameResourcePicture(400 + Game.selection, "ANIME");
    if (background.width != 640 || background.height != 480 || over.pixels.empty()) {
        frame.unknown = "the game's pictures are not linked in";
        return frame;
    }
    int leadingExtra = 0;
    const ReferenceFont* font = DefaultReferenceFont(&leadingExtra);
    if (labels == Labels::kFontGlyphs && font == nullptr) {
        frame.unknown = "FreeType could not make the default font's face";
        return frame;
    }
    Picture& wanted = frame.wanted = background;
    auto put = [&](int toX, int toY, int fromX, int fromY, int width, int height) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const uint32_t pixel = over.At(fromX + x, fromY + y);
                if (pixel != kKeyColour && toX + x >= 0 && toX + x < 640 && toY + y >= 0 && toY + y < 480)
                    wanted.At(toX + x, toY + y) = pixel;
            }
        }
    };
    if (menu) {
        put(0, 0, 0, 0, 640, 480);
    } else {
        const SceneEntry& scene = Scenes[Game.currentScene];
        for (int i = 0; i < kMaxLayers && scene.animation[i] != -1; ++i) {
            if (scene.layerVisible[i] != 1) continue;
            const AnimationEntry& animation = AnimationTable[scene.animation[i]];
            for (int r = 0; r < animation.rows; ++r) {
                for (int c = 0; c < animation.cols; ++c) {
                    const int cell = animation.firstCell[scene.frame[i]] + Game.sheetColumns * r + c;
                    put(scene.position[i].x + CellSize * c, scene.position[i].y + CellSize * r,
                        cell % Game.sheetColumns * CellSize, cell / Game.sheetColumns * CellSize, CellSize, CellSize);
                }
            }
        }
    }
    const int screen = menu ? kMenuScreen : kPlayScreen;
    // a box's right column and bottom row are not drawn
    auto box = [&](const ButtonEntry& entry, uint32_t colour) {
        for (int y = entry.y1; y < entry.y2; ++y) {
            for (int x = entry.x1; x < entry.x2; ++x) wanted.At(x, y) = HalfOver(colour, wanted.At(x, y));
        }
    };
    constexpr uint32_t kWhite = 0xFFFFFF;
    for (int row = 0; row < kMaxButtonRows && ButtonTables[screen][row].x1 != kButtonTableEnd; ++row) {
        const ButtonEntry& entry = ButtonTables[screen][row];
        box(entry, entry.enabled == 1 ? 0x0000FF : 0x8080FF);
        // centred for the 8-pixel half-width cells of the 16-pixel font, as the game puts them
        const int length = static_cast<int>(std::strlen(entry.label));
        const int left = entry.x1 + (entry.x2 - entry.x1) / 2 - 4 * length, top = entry.y1 + 2;
        if (labels == Labels::kFontGlyphs) {
            PutReferenceText(wanted, *font, leadingExtra, left, top, entry.label, kWhite);
            continue;
        }
        for (int y = top; y < top + 16; ++y) {
            for (int x = left; x < left + 8 * length; ++x) wanted.At(x, y) = kWhite;
        }
    }
    if (Game.hover && ButtonTables[screen][Game.hoveredRow].enabled == 1) box(ButtonTables[screen][Game.hoveredRow], 0xFF0000);
    return frame;
}

// "" when shown is the whole frame the game must show now (WantedGameFrame), its labels
// included, within tolerance; else what differs.
inline std::string GameFrameDifference(const Picture& shown, int tolerance,
                                       int overlay = game::kOverlayArmour,
                                       Labels labels = Labels::kFontGlyphs) {
    const GameFrame frame = WantedGameFrame(overlay, labels);
    if (!frame.unknown.empty()) return frame.unknown;
    return PictureDifference(shown, frame.wanted, tolerance);
}

// The game's window as its frames show in it: with the device's GL context on the OpenGL
// renderer (current after a frame), which reads it where no X server shows it.
inline PlatformShownWindow GameWindow() {
    if (!Screen.hardwareRendering) return PlatformShownWindow(WindowSystem.mainWindow);
    return PlatformShownWindow(WindowSystem.mainWindow, SDL_GL_GetCurrentWindow(), SDL_GL_GetCurrentContext());
}

// How far a frame of the game may be from the one worked out, in a channel: a 16-bit screen
// keeps 5 or 6 bits of one, and a box's blend rounds again.
inline int GameFrameTolerance() {
    return Screen.depth == 16 ? 16 : 3;
}

}  // namespace bench
