// tvapack: packs a directory tree into a TVA archive the engine reads.
//   tvapack [--version N] [--store] ARCHIVE DIRECTORY
// Names are written in code page 932 (Shift-JIS); members are packed where that makes
// them smaller (versions 2 and later) unless --store is given.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/tvapack/tva_writer.h"

namespace {

namespace fs = std::filesystem;

std::string ToShiftJis(const std::string& utf8) {
    iconv_t converter = iconv_open("CP932", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP932 converter");
    // A code page 932 character takes at most two bytes, so this is room enough for the whole
    // name.
    std::string out(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* put = out.data();
    size_t outLeft = out.size();
    const size_t result = iconv(converter, &in, &inLeft, &put, &outLeft);
    // Closed before the result is tested, so the throw below doesn't leak the converter.
    iconv_close(converter);
    if (result == static_cast<size_t>(-1))
        throw std::runtime_error("the name \"" + utf8 + "\" has no Shift-JIS form");
    // Cuts the unused tail: one three-byte kana gets a 10-byte buffer, leaves 8 unused and ends as
    // 2 bytes.
    out.resize(out.size() - outLeft);
    return out;
}

std::string ReadWholeFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path.string());
    // For an empty file the insertion only sets this stream's fail bit, and the result is an empty
    // string.
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

uint64_t LastWriteFileTime(const fs::path& path) {
    // The file clock's epoch depends on the library, so the time goes through the system clock
    // first; fractions of a second are dropped.
    const auto system = std::chrono::file_clock::to_sys(fs::last_write_time(path));
    const int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
    return tvapack::FileTimeFromUnixSeconds(seconds);
}

// The directory's entries, sorted by name, read recursively.
void AddChildren(const fs::path& directory, bool pack, tvapack::Entry* parent) {
    std::vector<fs::path> paths;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) paths.push_back(entry.path());
    // Directory iteration has no set order; sorting keeps the archive's layout from depending on
    // the file system.
    std::sort(paths.begin(), paths.end());
    for (const fs::path& path : paths) {
        // The subtree is built in this local entry and moved into the parent once complete, so
        // growth of the parent's vector can't invalidate the pointer passed down.
        tvapack::Entry entry;
        entry.name = ToShiftJis(path.filename().string());
        entry.directory = fs::is_directory(path);
        entry.lastWriteTime = LastWriteFileTime(path);
        // Only the last write time is read, and it stands in for the other two.
        entry.creationTime = entry.lastWriteTime;
        entry.lastAccessTime = entry.lastWriteTime;
        entry.pack = pack;
        if (entry.directory)
            AddChildren(path, pack, &entry);
        else
            entry.data = ReadWholeFile(path);
        parent->children.push_back(std::move(entry));
    }
}

int Usage() {
    std::cerr << "usage: tvapack [--version N] [--store] ARCHIVE DIRECTORY\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    tvapack::Options options = tvapack::DefaultOptions();
    bool pack = true;
    int argument = 1;
    // Options must come before the archive name: the first argument without a leading "--" ends
    // them.
    for (; argument < argc && std::strncmp(argv[argument], "--", 2) == 0; ++argument) {
        if (std::strcmp(argv[argument], "--store") == 0) {
            pack = false;
        } else if (std::strcmp(argv[argument], "--version") == 0 && argument + 1 < argc) {
            // The range is left to WriteArchive, which throws on an unknown version. A final
            // "--version" with no value falls through to the usage message.
            options.version = std::atoi(argv[++argument]);
        } else {
            return Usage();
        }
    }
    if (argc - argument != 2) return Usage();
    try {
        // The root needs no name, since WriteArchive writes names only for children.
        tvapack::Entry root;
        root.directory = true;
        AddChildren(argv[argument + 1], pack, &root);
        // The archive is built in memory before the output is opened, so an unreadable file or
        // unconvertible name leaves an existing archive untouched.
        const std::string archive = tvapack::WriteArchive(root, options);
        std::ofstream out(argv[argument], std::ios::binary);
        out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
        // A failed open leaves the stream failed through the write, so this one test covers both.
        if (!out) throw std::runtime_error(std::string("cannot write ") + argv[argument]);
    } catch (const std::exception& error) {
        std::cerr << "tvapack: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
