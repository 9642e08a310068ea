// What test_graphics run as a child process (main.cpp) reports through its exit status.
#pragma once

namespace graphics_test {

// The argument that makes test_graphics a child: start the engine in FOLDER as the game does,
// show one frame in software, end.
inline constexpr const char* kStartAndShowAFrame = "--start-and-show-a-frame";

enum class ChildStatus {
    SoftwareFrameShown = 0,
    NoFolder = 2,
    StartFailed = 3,
    NotSoftware = 4,    // the device was made after all
    FrameNotShown = 5,  // the window does not show the frame drawn
};

}  // namespace graphics_test
