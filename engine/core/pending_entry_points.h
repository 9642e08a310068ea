// Entry points of other subsystems that the engine core calls and that their owners have
// not landed yet. Each goes as soon as the real one lands.
#pragma once

// The graphics device's cooperative-level test: 0 while it can draw, -1 when it was lost.
int TestDeviceCooperativeLevel();
