// rescomp: reads a resource list (lines of TYPE ID FILE) and writes a C++ source that links
// the files' bytes into the program and registers them with platform/os.
//
//   rescomp [--table NAME] [--base FOLDER] [--depfile PATH] LIST OUTPUT.cpp
//
// The bytes go in through the assembler's .incbin, so large files cost no compile time; the
// depfile lists every file, so the build redoes the table when one changes.
#include <iconv.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Resource {
    std::string type;  // code page 932
    int id = -1;
    std::string name;  // code page 932; empty when id is used
    std::string path;  // absolute
    uintmax_t size = 0;
};

struct Options {
    std::string table = "resources";
    std::string base;
    std::string depfile;
    std::string list;
    std::string output;
};

[[noreturn]] void Fail(const std::string& message) {
    std::cerr << "rescomp: " << message << "\n";
    std::exit(1);
}

// The engine looks names up in code page 932; the list is UTF-8.
std::string Utf8ToCp932(const std::string& text, const std::string& where) {
    iconv_t converter = iconv_open("CP932", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) Fail("iconv cannot convert to CP932");
    std::string output(text.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* out = output.data();
    size_t outLeft = output.size();
    size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
    iconv_close(converter);
    if (result == static_cast<size_t>(-1)) Fail(where + ": \"" + text + "\" has no code page 932 form");
    output.resize(output.size() - outLeft);
    return output;
}

// Splits a line into words; a word in double quotes may hold spaces, \" and \\.
std::vector<std::string> SplitWords(const std::string& line, const std::string& where) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
        if (at >= line.size() || line[at] == '#') break;
        std::string word;
        if (line[at] == '"') {
            ++at;
            while (at < line.size() && line[at] != '"') {
                if (line[at] == '\\' && at + 1 < line.size()) ++at;
                word += line[at++];
            }
            if (at >= line.size()) Fail(where + ": unterminated quote");
            ++at;
        } else {
            while (at < line.size() && !std::isspace(static_cast<unsigned char>(line[at])))
                word += line[at++];
        }
        words.push_back(word);
    }
    return words;
}

bool IsInteger(const std::string& text) {
    return !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos;
}

std::vector<Resource> ReadList(const Options& options) {
    std::ifstream file(options.list);
    if (!file) Fail("cannot read " + options.list);
    std::vector<Resource> resources;
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        std::string where = options.list + ":" + std::to_string(number);
        std::vector<std::string> words = SplitWords(line, where);
        if (words.empty()) continue;
        if (words.size() != 3) Fail(where + ": expected TYPE ID FILE");
        Resource resource;
        resource.type = Utf8ToCp932(words[0], where);
        if (IsInteger(words[1])) {
            resource.id = std::stoi(words[1]);
            if (resource.id > 0xFFFF) Fail(where + ": identifier above 65535");
        } else {
            resource.name = Utf8ToCp932(words[1], where);
        }
        std::filesystem::path path = words[2];
        if (path.is_relative()) path = std::filesystem::path(options.base) / path;
        std::error_code error;
        resource.path = std::filesystem::absolute(path).lexically_normal().string();
        resource.size = std::filesystem::file_size(resource.path, error);
        if (error) Fail(where + ": cannot read " + resource.path);
        resources.push_back(resource);
    }
    return resources;
}

// A C++ string literal of any bytes, independent of the compiler's execution charset.
std::string CppLiteral(const std::string& bytes) {
    std::string literal = "\"";
    for (unsigned char c : bytes) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02X\" \"", c);
        literal +=
            (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') ? std::string(1, static_cast<char>(c)) : escape;
    }
    return literal + "\"";
}

// A path inside an assembler string, itself inside a C++ string literal.
std::string AssemblerPath(const std::string& path) {
    std::string escaped;
    for (char c : path) {
        if (c == '"' || c == '\\') escaped += "\\\\\\";
        escaped += c;
    }
    return escaped;
}

// Make's depfile syntax: spaces and '#' escaped with a backslash, '$' doubled.
std::string DepfilePath(const std::string& path) {
    std::string escaped;
    for (char c : path) {
        if (c == ' ' || c == '#' || c == '\\') escaped += '\\';
        if (c == '$') escaped += '$';
        escaped += c;
    }
    return escaped;
}

void WriteSource(const Options& options, const std::vector<Resource>& resources) {
    std::ostringstream out;
    const std::string& table = options.table;
    out << "// Made by rescomp from " << options.list << "; do not edit.\n"
        << "#include <cstddef>\n\n#include \"platform/os/os.h\"\n\n";
    if (!resources.empty()) {
        out << "__asm__(\".pushsection .rodata\\n\"\n";
        for (size_t i = 0; i < resources.size(); ++i) {
            std::string symbol = "tavrel_resource_" + table + "_" + std::to_string(i);
            out << "        \".balign 16\\n\"\n"
                << "        \".globl " << symbol << "\\n\"\n"
                << "        \".hidden " << symbol << "\\n\"\n"
                << "        \"" << symbol << ":\\n\"\n"
                << "        \".incbin \\\"" << AssemblerPath(resources[i].path) << "\\\"\\n\"\n"
                << "        \".byte 0\\n\"\n";  // a terminator after the bytes, for text resources
        }
        out << "        \".popsection\\n\");\n\n";
        for (size_t i = 0; i < resources.size(); ++i) {
            out << "extern \"C\" const unsigned char tavrel_resource_" << table << "_" << i << "[];\n";
        }
    }
    out << "\nnamespace {\n\n";
    if (resources.empty()) {
        out << "const platform::ResourceEntry* const kEntries = nullptr;\n";
    } else {
        out << "const platform::ResourceEntry kEntries[] = {\n";
        for (size_t i = 0; i < resources.size(); ++i) {
            const Resource& r = resources[i];
            out << "    {" << CppLiteral(r.type) << ", " << r.id << ", "
                << (r.id >= 0 ? std::string("nullptr") : CppLiteral(r.name)) << ", tavrel_resource_" << table
                << "_" << i << ", " << r.size << "u},\n";
        }
        out << "};\n";
    }
    out << "\nstruct Registration {\n"
        << "    Registration() { platform::RegisterResourceTable(kEntries, " << resources.size() << "); }\n"
        << "} registration;\n\n}  // namespace\n";

    std::ofstream file(options.output, std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file) Fail("cannot write " + options.output);

    if (!options.depfile.empty()) {
        std::ofstream depfile(options.depfile, std::ios::trunc);
        depfile << DepfilePath(options.output) << ":";
        for (const Resource& r : resources) depfile << " \\\n  " << DepfilePath(r.path);
        depfile << "\n";
        if (!depfile) Fail("cannot write " + options.depfile);
    }
}

Options ParseArguments(int argc, char** argv) {
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Fail(argument + " needs a value");
            return argv[++i];
        };
        if (argument == "--table") {
            options.table = value();
        } else if (argument == "--base") {
            options.base = value();
        } else if (argument == "--depfile") {
            options.depfile = value();
        } else {
            positional.push_back(argument);
        }
    }
    if (positional.size() != 2)
        Fail("usage: rescomp [--table NAME] [--base FOLDER] [--depfile PATH] LIST OUTPUT.cpp");
    options.list = positional[0];
    options.output = positional[1];
    if (options.table.empty() ||
        options.table.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") !=
            std::string::npos) {
        Fail("the table name must be a C identifier");
    }
    if (options.base.empty()) options.base = std::filesystem::path(options.list).parent_path().string();
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = ParseArguments(argc, argv);
    WriteSource(options, ReadList(options));
    return 0;
}
