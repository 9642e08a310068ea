// The per-frame message pump, the activation handler and the wait while inactive.
#pragma once

// Takes up to five window messages, waits while the window is inactive, runs the queued
// activations and then the other subsystems' per-frame services. -1 once quit was asked.
int PumpWindowMessages();
// low 16 bits non-zero: active; high 16 bits non-zero: minimised. -1 when it posted a close.
int HandleActivation(int activationWord);
// Returns when the window is active again (or at once when waiting does not apply).
void WaitWhileInactive();
// 1 while a pump runs (a nested one counts too).
int IsInsidePump();
