// The texture-format table: which device format each kind of texture, render target and
// depth buffer uses, decided once when a device is made; and the pixel layouts of the
// device formats.
#pragma once

struct PixelLayout;

// Fills Device.formats for the screen format, logging each choice: 0, or -1 when a kind
// the engine cannot do without has no usable format.
int ProbeTextureFormats();
// The layout of a device format, or null for one the engine does not use.
const PixelLayout* GetFormatPixelLayout(int format);
// The device format of a DXT kind (1-5), 0 for any other kind.
int DxtTextureFormat(unsigned kind);
// The DXT kind (1-5) of a device format, 0 for a format that is not DXT.
unsigned DxtKindOfFormat(int format);
// The layout of the texture format graph creation picks for a texture of 32 bits (is32) or 16
// with those properties.
const PixelLayout* GetTexturePixelLayout(int hasAlpha, int useAlphaTest, int is32, int drawable);
