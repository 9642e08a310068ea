// What the text-input tests share: the engine started windowed in a fresh directory for one
// test, a frame of the game's loop, and the typed characters waiting in the ring.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/core/window_state.h"
#include "engine/input/text_input.h"
#include "engine/window/engine.h"
#include "engine/window/window_mode.h"
#include "tests/support/test_support.h"

// UTF-8 text as the window system hands it over; plain literals here are code page 932.
inline const char* Utf8(const char8_t* text) {
    return reinterpret_cast<const char*>(text);
}

// The bytes in the ring, left where they are.
inline std::string RingContents() {
    std::string bytes;
    for (int i = TextInput.readIndex; i != TextInput.writeIndex; i = (i + 1) % kInputCharRingSize)
        bytes.push_back(static_cast<char>(TextInput.ring[i]));
    return bytes;
}

class RunningEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ChangeWindowMode(1);
        ASSERT_EQ(StartEngine(), 0);
        window = WindowSystem.mainWindow;
    }
    void TearDown() override { EndEngine(); }

    static void RunFrame() { ASSERT_EQ(PollEngineMessages(), 0); }
    std::string ReadLog() const { return test_support::ReadFileBytes(directory.path() + "/Log.txt"); }

    test_support::ScopedTempDirectory directory;
    platform::Window* window = nullptr;
};
