/*
 * Takes the global draw settings as one value, so a kernel works from them.
 */
#include "engine/softrender/kernel_settings.h"

#include "engine/graphics/device/graphics_state.h"

KernelSettings ReadKernelSettings() {
    const DrawSettings& draw = Graphics.draw;
    return {static_cast<uint32_t>(draw.blendMode), draw.blendParam, draw.brightColor, Graphics.drawArea};
}
