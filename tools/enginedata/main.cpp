// enginedata: writes the data the engine carries inside itself.
//   enginedata OUTPUT_FOLDER ENGINE_VERTEX.glsl ENGINE_PIXEL.glsl RGBA_MIX.glsl
//
// shader_packs.bin   the shader packs: a PackedBlock holding an archive (scrambled with
//                    the default key) whose members TvShaderPack.bin and
//                    TvRgbaMixShaderPack.bin are each a PackedBlock. Only the entries the
//                    engine makes hold code: vertex entry 32774 and pixel entry 2454 of the
//                    main pack, and entry 0 of the mix pack.
// model_white.tga    8 x 8, 32 bits, opaque white, run-length coded (84 bytes)
// model_grey_steps.tga  256 x 8, 24 bits, four 64-pixel bands of grey 0, 85, 170, 255 a row,
//                    run-length coded (172 bytes)
#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/tvapack/tva_writer.h"

namespace {

constexpr int kVertexEntries = 98304;
constexpr int kPixelEntries = 41472;
constexpr int kMainPackSizeSlots = 23296 * 6;  // vertex sizes, pixel sizes, and spare slots
constexpr int kMixEntries = 256;
constexpr int kEngineVertexEntry = 32774;
constexpr int kEnginePixelEntry = 2454;

std::string ReadWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + path);
}

void Put16(std::string* out, size_t at, size_t value) {
    if (value > 0xFFFF) throw std::length_error("shader code longer than 65535 bytes");
    (*out)[at] = static_cast<char>(value & 255);
    (*out)[at + 1] = static_cast<char>(value >> 8);
}

// A pack: sizeSlots 16-bit sizes, then the code of the non-empty entries in entry order.
std::string MakePack(int sizeSlots, const std::vector<std::pair<int, std::string>>& entries) {
    std::string pack(static_cast<size_t>(sizeSlots) * 2, '\0');
    for (const auto& [entry, code] : entries) {
        Put16(&pack, static_cast<size_t>(entry) * 2, code.size());
        pack += code;
    }
    return pack;
}

// A run-length true-colour TGA whose rows are all the same run of bands, each
// band one packet, with the version-2 footer.
std::string MakeBandedTga(int width, int height, int bits, const std::vector<uint32_t>& bandColours) {
    std::string tga(18, '\0');
    tga[2] = 10;  // run-length true colour
    tga[12] = static_cast<char>(width & 255);
    tga[13] = static_cast<char>(width >> 8);
    tga[14] = static_cast<char>(height & 255);
    tga[15] = static_cast<char>(height >> 8);
    tga[16] = static_cast<char>(bits);
    tga[17] = static_cast<char>(bits == 32 ? 0x28 : 0x20);  // top row first, 8 alpha bits
    const int bandWidth = width / static_cast<int>(bandColours.size());
    for (int row = 0; row < height; ++row) {
        for (uint32_t colour : bandColours) {
            tga.push_back(static_cast<char>(0x80 | (bandWidth - 1)));
            for (int byte = 0; byte < bits / 8; ++byte)
                tga.push_back(static_cast<char>(colour >> (8 * byte)));
        }
    }
    tga.append(8, '\0');  // no extension area, no developer area
    tga.append("TRUEVISION-XFILE.", 17);
    tga.push_back('\0');
    return tga;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: enginedata OUTPUT_FOLDER ENGINE_VERTEX.glsl ENGINE_PIXEL.glsl RGBA_MIX.glsl\n";
        return 2;
    }
    try {
        const std::string folder = argv[1];
        static_assert(kVertexEntries + kPixelEntries <= kMainPackSizeSlots);
        const std::string mainPack =
            MakePack(kMainPackSizeSlots, {{kEngineVertexEntry, ReadWholeFile(argv[2])},
                                          {kVertexEntries + kEnginePixelEntry, ReadWholeFile(argv[3])}});
        const std::string mixPack = MakePack(kMixEntries, {{0, ReadWholeFile(argv[4])}});

        tvapack::Entry root;
        root.directory = true;
        for (const auto& [name, pack] :
             {std::pair<const char*, const std::string&>{"TvShaderPack.bin", mainPack},
              {"TvRgbaMixShaderPack.bin", mixPack}}) {
            tvapack::Entry member;
            member.name = name;
            member.data = tvapack::PackBlock(pack);
            member.pack = false;  // already a packed block
            root.children.push_back(member);
        }
        const std::string archive = tvapack::WriteArchive(root, tvapack::DefaultOptions());
        WriteWholeFile(folder + "/shader_packs.bin", tvapack::PackBlock(archive));

        WriteWholeFile(folder + "/model_white.tga", MakeBandedTga(8, 8, 32, {0xFFFFFFFFu}));
        WriteWholeFile(folder + "/model_grey_steps.tga",
                       MakeBandedTga(256, 8, 24, {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF}));
    } catch (const std::exception& error) {
        std::cerr << "enginedata: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
