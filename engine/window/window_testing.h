// The window side's test surface. Nothing in this program sets an inactive picture or makes
// its window layered; these calls do it the way a setter would, so that tests drive the
// picture's drawing and the layered window's output for real. Not for the engine's own use.
#pragma once

struct ImageBuffer;

namespace window_testing {

// Keeps a copy of the image as the picture shown while the window is inactive (null: none).
// 0, or -1 when the copy cannot be made.
int SetInactivePicture(const ImageBuffer* image);
// Switches the layered-window flag; with a window, its style and size follow, and switching
// off gives the window its whole shape back.
int SetLayeredWindowFlag(int on);

}  // namespace window_testing
