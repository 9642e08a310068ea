/*
 * Checks how resources linked into the program are found and read. ReadResource takes a key pair
 * through find, size, load and lock, and the bytes it copies out are compared with content built
 * here, so PatternBytes has to yield exactly what the linked table holds for 101. The later tests
 * cover an entry with no bytes and the address that locking gives.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/os/os.h"

// The table comes from tests/data/platform/resources.txt, linked in by tools/rescomp.
namespace {

std::string PatternBytes() {
    std::string bytes(1027, '\0');
    // The values climb by 7 from 3 and wrap at 256: index 36 gives 255, index 37 gives 6.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 255);
    return bytes;
}

// The engine's four steps: find, size, load, lock.
bool ReadResource(platform::ResourceKey name, platform::ResourceKey type, std::string* bytes) {
    const platform::ResourceEntry* entry = platform::FindResourceEntry(name, type);
    if (entry == nullptr) return false;
    size_t size = platform::GetResourceSize(entry);
    const void* loaded = platform::LoadResourceData(entry);
    const void* locked = platform::LockResourceData(loaded);
    // A found entry of size 0 fails here as well, and on failure the caller's string keeps what it
    // had.
    if (size == 0 || locked == nullptr) return false;
    bytes->assign(static_cast<const char*>(locked), size);
    return true;
}

struct ResourceCase {
    platform::ResourceKey name;
    platform::ResourceKey type;
    const char* expected;  // nullptr: not found
};

TEST(Resources, FoundByTypeWithoutCaseAndById) {
    const std::string pattern = PatternBytes();
    const std::string greeting = "hello resource\n";
    const ResourceCase cases[] = {
        {101, "ANIME", pattern.c_str()},
        {101, "anime", pattern.c_str()},
        {"#101", "Anime", pattern.c_str()},
        {102, "ANIME", greeting.c_str()},  // listed as "anime"
        {"greeting", "TEXT", greeting.c_str()},
        {"GREETING", "text", greeting.c_str()},
        {7, "Text", greeting.c_str()},
        {103, "ANIME", nullptr},
        {101, "TEXT", nullptr},
        {"GREETING2", "TEXT", nullptr},
        {"greeting", "ANIME", nullptr},
        {"101", "ANIME", nullptr},  // a bare number as text is a name, not an identifier
    };
    for (const ResourceCase& c : cases) {
        std::string bytes;
        SCOPED_TRACE(testing::Message() << (c.name.text ? c.name.text : std::to_string(c.name.id).c_str())
                                        << " " << c.type.text);
        ASSERT_EQ(ReadResource(c.name, c.type, &bytes), c.expected != nullptr);
        if (c.expected == nullptr) continue;
        // The pattern holds a zero byte at index 219 (219 * 7 + 3 = 1536, a multiple of 256), so
        // measuring it as a C string would stop there. Comparing pointers tells which of the two
        // strings is meant.
        size_t expectedSize = c.expected == pattern.c_str() ? pattern.size() : greeting.size();
        EXPECT_EQ(bytes, std::string(c.expected, expectedSize));
    }
}

TEST(Resources, EmptyResourceFailsAtTheSizeStep) {
    const platform::ResourceEntry* entry = platform::FindResourceEntry(1, "EMPTY");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(platform::GetResourceSize(entry), 0u);
    std::string bytes;
    EXPECT_FALSE(ReadResource(1, "EMPTY", &bytes));
}

TEST(Resources, BytesStayAtOnePlace) {
    const void* first =
        platform::LockResourceData(platform::LoadResourceData(platform::FindResourceEntry(101, "ANIME")));
    const void* second =
        platform::LockResourceData(platform::LoadResourceData(platform::FindResourceEntry(101, "anime")));
    EXPECT_EQ(first, second);
    // The steps after a failed find take its null result and answer with nothing.
    EXPECT_EQ(platform::GetResourceSize(nullptr), 0u);
    EXPECT_EQ(platform::LoadResourceData(nullptr), nullptr);
}

}  // namespace
