// The calls the software kernels make into the graphics layer built on them: the public kernels
// draw with the current draw settings, which graphics keeps. Declared here so that no include
// runs up a layer; graphics defines them (engine/graphics/device/graphics_state.cpp).
#pragma once

struct KernelSettings;

// The current draw settings.
KernelSettings ReadKernelSettings();
