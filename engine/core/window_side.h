// The calls of the window side (engine/window/) that the subsystems below it make: the fatal
// exit, the message pump and the wait while inactive, the window style and scale, desktop
// composition and the on-screen log. Declared here so that a subsystem reaches them without
// including the layer above it; the window side defines them.
#pragma once

struct ImageBuffer;

// Logs the text, shuts the engine down and ends the process with exit status 255.
[[noreturn]] void FatalExit(const char* text);
[[noreturn]] void FatalExitFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Takes up to five window messages, waits while the window is inactive, runs the queued
// activations and then the other subsystems' per-frame services. -1 once quit was asked.
int PumpWindowMessages();
// Returns when the window is active again (or at once when waiting does not apply).
void WaitWhileInactive();
// 1 while a pump runs (a nested one counts too).
int IsInsidePump();

int ApplyWindowStyle();
// Each output may be null; returns rate x.
double GetWindowScale(double* rateX, double* rateY);
int SetDesktopComposition(int on);

// Shows the image as the whole of the layered window (the flip hands it the back screen while
// the layered-window flag is on); useAlpha takes the image's alpha channel as the window's.
// 0, or -1 when the image cannot be shown.
int PresentLayeredWindow(const ImageBuffer* image, int useAlpha);

int DrawScreenLog();
int GetScreenLogFlag();
