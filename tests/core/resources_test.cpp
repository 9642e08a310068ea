// The executable's resources: found by type and by id or name, case-insensitively.
#include "engine/core/resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/test_support.h"

namespace {

// tests/data/core/resources.txt is linked into this test.
TEST(Resources, AreFoundByTypeAndIdOrName) {
    const std::string picture = test_support::ReadFileBytes(TAVREL_CORE_TEST_DATA "/dot.png");
    const std::string greeting = test_support::ReadFileBytes(TAVREL_CORE_TEST_DATA "/greeting.txt");
    // Makes sure the comparison file really is a PNG before it serves as the expected content.
    ASSERT_EQ(picture.compare(0, 4, "\x89PNG"), 0);
    // A name is either a number or a text, and the text "#101" means the same as the number 101.
    struct Case {
        platform::ResourceKey name, type;
        const std::string* expected;  // nullptr: not found
    } cases[] = {
        {101, "ANIME", &picture},
        {101, "anime", &picture},
        {"#101", "ANIME", &picture},
        {"GREETING", "TEXT", &greeting},
        {"greeting", "Text", &greeting},
        {102, "ANIME", nullptr},
        {101, "CG", nullptr},
        {"MISSING", "TEXT", nullptr},
        {1, "EMPTY", nullptr},  // an empty resource counts as missing
    };
    for (const Case& c : cases) {
        const void* data = nullptr;
        // No resource has a size of -7, so finding it afterwards proves that a failed lookup left
        // the size alone.
        int size = -7;
        int result = GetResourceData(c.name, c.type, &data, &size);
        // A key made from a number has no text, so the trace prints its id instead.
        SCOPED_TRACE(c.type.text + std::string(" ") +
                     (c.name.text ? c.name.text : std::to_string(c.name.id)));
        if (c.expected == nullptr) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(size, -7);
            continue;
        }
        ASSERT_EQ(result, 0);
        // The sizes must agree before the bytes are compared, since memcmp reads the expected
        // length from the returned pointer.
        ASSERT_EQ(size, static_cast<int>(c.expected->size()));
        EXPECT_EQ(std::memcmp(data, c.expected->data(), c.expected->size()), 0);
    }
}

}  // namespace
