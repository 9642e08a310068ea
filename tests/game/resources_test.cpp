// The game's resource table: every generated file is linked in under its type and id.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/os/os.h"
#include "tests/support/test_support.h"
#include "tools/assetgen/assets.h"

#ifdef TAVREL_GAME_RESOURCES
// Reads back each generated file that assetgen lists and compares it, byte for byte, with the
// resource linked under the same type and id, then checks that two other type and id pairs find
// nothing.
TEST(GameResources, EveryGeneratedFileIsLinkedUnderItsTypeAndId) {
    for (const auto& asset : assetgen::AllAssets()) {
        SCOPED_TRACE(asset.fileName);
        const std::string bytes =
            test_support::ReadFileBytes(std::string(TAVREL_ASSET_DIR) + "/" + asset.fileName);
        ASSERT_FALSE(bytes.empty());
        const platform::ResourceEntry* entry = platform::FindResourceEntry(asset.id, asset.type.c_str());
        ASSERT_NE(entry, nullptr);
        // The sizes must agree before the memcmp below, which reads bytes.size() bytes from the
        // linked data.
        ASSERT_EQ(platform::GetResourceSize(entry), bytes.size());
        const void* data = platform::LockResourceData(platform::LoadResourceData(entry));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::memcmp(data, bytes.data(), bytes.size()), 0);
    }
    EXPECT_EQ(platform::FindResourceEntry(418, "ANIME"), nullptr);
    EXPECT_EQ(platform::FindResourceEntry(605, "VOICE"), nullptr);
}
#endif
