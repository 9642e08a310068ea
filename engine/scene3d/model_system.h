// The 3D model system's upkeep: start-up, textures and device buffers rebuilt after device
// loss, buffers released before the device goes, and shut-down.
#pragma once

int InitModelSystem();
int TerminateModelSystem();
int ReloadModelTextures();
int RecreateAllModelBuffers();
int ReleaseAllModelBuffers();
