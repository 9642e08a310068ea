// Entry points of other subsystems that the engine core calls and that their owners have
// not landed yet. Each goes as soon as the real one lands.
#pragma once

// ---- Graphics device and screens
int QueryScreenSize(int* width, int* height);
int QueryScreenDepth();
int QueryScreenInfo(int* width, int* height, int* depth);
int IsHardwareRenderingAllowed();
// 1 while the hardware renderer (not the software screen) is in use.
int IsHardwareRendering();
int HasGraphRestoreHandler();
void* GetDirectDrawObject();
// A 320 x 240 full-screen request shown through 640 x 480.
int RequestScreenDoubling();
int StartGraphics();
int TerminateGraphics();
int SetDrawTarget(int target);
int GetDrawTarget();
int RedrawWindowFromScreen();
int EndDeviceScene();
// 1 while a hardware device exists; the cooperative-level test: 0 usable, -1 lost.
int HasGraphicsDevice();
int TestDeviceCooperativeLevel();
int RecoverLostDevice();
int ReleaseGraphicsForDeactivation();
int ChangeScreenMode(int width, int height, int depth, int windowModeChanged, int refresh);
int SetDeviceDialogBoxMode(int on);
int ResetDeviceDialogMode(int on);

// ---- 3D model system
int InitModelSystem();
int TerminateModelSystem();

// ---- Images
int TerminateSoftImages();
