#include "tests/support/engine_reset.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "engine/core/allocator.h"
#include "engine/core/window_state.h"
#include "engine/file/archive_files.h"
#include "engine/graphics/device/device_cache.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw.h"
#include "engine/image/image_loader.h"
#include "engine/input/input.h"
#include "engine/input/text_input.h"
#include "engine/sound/sound.h"
#include "engine/window/engine.h"
#include "engine/window/screen_log.h"
#include "engine/window/window_extras.h"
#include "platform/audio/audio_testing.h"
#include "platform/gpu/gpu_testing.h"
#include "platform/gpu/overlay_testing.h"
#include "platform/input/haptics.h"
#include "platform/net/net_testing.h"
#include "platform/window/window_testing.h"

namespace test_support {

namespace {

std::vector<std::function<void()>>& Restorers() {
    static std::vector<std::function<void()>> restorers;
    return restorers;
}

// Records named before main: their copies are taken when the reset is installed.
std::vector<std::function<void()>>& PendingSnapshots() {
    static std::vector<std::function<void()>> pending;
    return pending;
}

bool installed = false;

class EngineResetListener : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        ResetEngineState();
        blocksAtStart_ = GetAllocBlockCount();
        bytesAtStart_ = GetAllocTotalSize();
    }
    // The leak check of every test, so that a leak fails the test that made it whatever runs
    // after it. An engine a test leaves running still holds its blocks: the next reset ends it.
    void OnTestEnd(const testing::TestInfo&) override {
        if (WindowSystem.started) return;
        const int blocks = GetAllocBlockCount() - blocksAtStart_;
        if (blocks > 0) {
            ADD_FAILURE() << blocks << " engine block(s) of " << GetAllocTotalSize() - bytesAtStart_
                          << " bytes allocated during the test are still allocated at its end";
        }
    }

    int blocksAtStart_ = 0;
    int64_t bytesAtStart_ = 0;
};

}  // namespace

void ResetEngineState() {
    // An engine a failed test left running ends the way the engine ends. Fixtures that fake a
    // started engine (no window) end what they started themselves.
    if (WindowSystem.started && HasMainWindow()) EndEngine();
    ClearDroppedFiles();
    CloseUnusedArchives();

    for (const std::function<void()>& restore : Restorers()) restore();

    namespace gpu = platform::testing;
    gpu::ResetGpuProfile();
    gpu::SetGpuFailures({});
    gpu::SetVerticalBlankClock(nullptr);
    gpu::SetVerticalBlankRefreshRate(0);
    gpu::CapturePresentedFrames(false);
    gpu::ClearForcedWindowClipBox();
    gpu::TakeOverlayPlacements();
    platform::testing::ResetAudioTesting();
    platform::testing::SetManualAudioOutput(false);
    platform::test_surface::ResetSocketTesting();
    platform::testing::TakeForceRecords();  // what an earlier test's effects did

    namespace window = platform::test_surface;
    window::SetDisplayModes(nullptr, 0);
    window::SetDesktopMode(nullptr);
    window::SetWindowClock(nullptr);
    window::ReleaseAllInput();
}

void InstallEngineReset() {
    RestoreBeforeEachTest(WindowSystem);
    RestoreBeforeEachTest(ScreenLog);
    RestoreBeforeEachTest(Graphics);
    RestoreBeforeEachTest(Screen);
    RestoreBeforeEachTest(Device);
    RestoreBeforeEachTest(DeviceCache);
    RestoreBeforeEachTest(Input);
    RestoreBeforeEachTest(TextInput);
    RestoreBeforeEachTest(ArchiveFiles);
    RestoreBeforeEachTest(ImageLoaders);
    installed = true;
    for (const std::function<void()>& take : PendingSnapshots()) take();
    PendingSnapshots().clear();
    testing::UnitTest::GetInstance()->listeners().Append(new EngineResetListener);
}

namespace detail {

void AddSnapshot(std::function<void()> take) {
    if (installed) {
        take();
    } else {
        PendingSnapshots().push_back(std::move(take));
    }
}

void AddRestorer(std::function<void()> restore) {
    Restorers().push_back(std::move(restore));
}

}  // namespace detail

}  // namespace test_support
