// Every file the generator makes: the game's resources by type and id.
#pragma once

#include <string>
#include <vector>

namespace assetgen {

struct Asset {
    std::string type;      // resource type: "ANIME", "CG", "SE" or "VOICE"
    int id;                // resource id
    std::string fileName;  // e.g. "anime_400.png"
};

const std::vector<Asset>& AllAssets();
// The file's bytes; the same on every run.
std::string GenerateAsset(const Asset& asset);

}  // namespace assetgen
