/*
 * Lists the files to make and turns an entry into that file's bytes. The list is built on the
 * first call and handed out by reference afterwards. Generation maps type and id back to a picture
 * or sound routine and encodes its result, so the id ranges in the two functions must stay in
 * step.
 */
#include "tools/assetgen/assets.h"

#include "game/animation_table.h"
#include "tools/assetgen/encoders.h"
#include "tools/assetgen/pictures.h"
#include "tools/assetgen/sounds.h"

namespace assetgen {
namespace {

constexpr int VoiceIds[] = {600, 601, 602, 603, 604, 610, 611, 612, 613,
                            614, 620, 630, 631, 632, 633, 634, 640, 650};

Asset Make(const char* type, int id, const char* extension) {
    std::string lower = type;
    // Shifts A-Z to a-z, so "CG" becomes "cg"; a type with digits or underscores would be garbled.
    for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
    return {type, id, lower + "_" + std::to_string(id) + extension};
}

}  // namespace

const std::vector<Asset>& AllAssets() {
    static const std::vector<Asset> assets = [] {
        std::vector<Asset> list;
        for (int id = 300; id <= 302; ++id) list.push_back(Make("CG", id, ".png"));
        for (int variant = 0; variant < game::VariantCount; ++variant)
            list.push_back(Make("ANIME", 400 + variant, ".png"));
        for (int id = 500; id <= 501; ++id) list.push_back(Make("SE", id, ".wav"));
        for (int id : VoiceIds) list.push_back(Make("VOICE", id, ".wav"));
        return list;
    }();
    return assets;
}

std::string GenerateAsset(const Asset& asset) {
    // The offsets undo the numbering in AllAssets: 300 and 301 become overlays 0 and 1, 302 the
    // background.
    if (asset.type == "CG")
        return EncodePng(asset.id == 302 ? MakeBackground() : MakeMenuOverlay(asset.id - 300));
    if (asset.type == "ANIME") return EncodePng(MakeSpriteSheet(asset.id - 400));
    if (asset.type == "SE") return EncodeWav(MakeEffect(asset.id));
    // Whatever type is left counts as a voice, so a new type needs its own branch above.
    return EncodeWav(MakeVoice(asset.id));
}

}  // namespace assetgen
