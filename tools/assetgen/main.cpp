// assetgen <output folder>: writes the game's pictures and sounds. Files whose bytes
// are unchanged are not rewritten, so a rebuild does not relink what uses them.
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tools/assetgen/assets.h"

namespace {

// Compares the whole old content with the new bytes and opens the file for writing only if they
// differ or it can't be read. The inner block closes the reading stream before the same path is
// truncated.
bool WriteIfChanged(const std::string& path, const std::string& bytes) {
    {
        std::ifstream existing(path, std::ios::binary);
        if (existing) {
            std::ostringstream old;
            old << existing.rdbuf();
            if (old.str() == bytes) return true;
        }
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: assetgen <output folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    const auto& assets = assetgen::AllAssets();
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        // The atomic counter gives each index to a single worker; a worker stops once its number
        // is past the end of the list.
        for (size_t i = next++; i < assets.size(); i = next++) {
            const std::string bytes = assetgen::GenerateAsset(assets[i]);
            const std::string path = folder + "/" + assets[i].fileName;
            // An empty result is how the PNG encoder signals failure. The other files are still
            // made, and the exit code becomes 1.
            if (bytes.empty() || !WriteIfChanged(path, bytes)) {
                std::fprintf(stderr, "assetgen: cannot write %s\n", path.c_str());
                failed = true;
            }
        }
    };
    std::vector<std::thread> workers;
    // hardware_concurrency may return 0 when the count is unknown, so at least one worker is
    // forced.
    const unsigned count = std::max(1u, std::min(std::thread::hardware_concurrency(), 8u));
    for (unsigned i = 0; i < count; ++i) workers.emplace_back(work);
    // The workers use locals of main by reference, so they must finish before failed is read and
    // main returns.
    for (auto& worker : workers) worker.join();
    return failed ? 1 : 0;
}
