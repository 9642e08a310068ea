// The per-pixel rules of every software kernel, written once and specialised by
// template for the target format, the source kind, the blend rule and the options
// (blend image, bright colour, source alpha, transparency flag). Everything that does
// not change within a call is a template parameter, so each specialisation is a
// straight loop with no tests beyond the transparency and alpha tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/softrender/blend_tables.h"
#include "engine/softrender/four_pixels.h"
#include "engine/softrender/mem_image.h"

namespace softrender {

enum class TargetFormat { Rgb565, Xrgb8888 };

// How a texel is stored: a direct colour, a direct colour with an alpha byte, or a
// one-byte index into the store's palette.
enum class SourceKind { Direct, DirectAlpha, Palette };

enum class BlendRule {
    Copy,           // mode 0, and mode 1 at parameter 255
    Alpha,          // mode 1
    Add,            // mode 2
    Subtract,       // mode 3
    Multiply,       // mode 4
    Inverse,        // mode 10: toward the complement of the source
    MultiplyBlend,  // mode 11: toward source times target
    // Forms of the unscaled image kernel only (no blend image, no source alpha, white bright):
    Halve,        // mode 1 at parameter 128: the halving word form
    AlphaMix6,    // 16-bit mode 1 through MixTable6
    AddUnscaled,  // 32-bit mode 2 at parameter 255: the word add without the low-bit term
};

// The kernels differ in a few specified details, kept here rather than hidden in loops.
enum class KernelKind {
    Image,     // unscaled and stretched image kernels
    Triangle,  // textured triangle: multiply draws an alpha-0 texel (as black) under the transparency flag
};

// Blend-mode numbers as the draw settings hold them.
enum BlendModeNumber : uint32_t {
    kBlendCopy = 0,
    kBlendAlpha = 1,
    kBlendAdd = 2,
    kBlendSubtract = 3,
    kBlendMultiply = 4,
    kBlendInverse = 10,
    kBlendMultiplyBlend = 11,
};

// The blend rule of a mode and parameter, for kernels whose parameter 0 draws nothing
// in modes 1-3. Returns false when nothing is drawn.
inline bool ChooseBlendRule(uint32_t mode, int param, BlendRule* rule) {
    switch (mode) {
        case kBlendCopy:
            *rule = BlendRule::Copy;
            return true;
        case kBlendAlpha:
            *rule = param == 255 ? BlendRule::Copy : BlendRule::Alpha;
            return param != 0;
        case kBlendAdd:
            *rule = BlendRule::Add;
            return param != 0;
        case kBlendSubtract:
            *rule = BlendRule::Subtract;
            return param != 0;
        case kBlendMultiply:
            *rule = BlendRule::Multiply;
            return true;
        case kBlendInverse:
            *rule = BlendRule::Inverse;
            return true;
        case kBlendMultiplyBlend:
            *rule = BlendRule::MultiplyBlend;
            return true;
        default:
            return false;
    }
}

// Values fixed for one call: the parameter with its table rows, the bright colour's
// rows, the source's key colour and palette.
struct RuleContext {
    int param = 0;
    const int32_t* paramScale = nullptr;  // ScaleTable[param]
    const int32_t* paramDelta = nullptr;  // &DeltaScaleTable[param][256], indexed by a signed difference
    const uint8_t* mix6 = nullptr;        // MixTable6[param >> 2], as [source][target]
    const int32_t* brightScale[3] = {};   // ScaleTable rows of the blue, green and red bright bytes
    uint32_t brightColor = 0xFFFFFF;      // 0xRRGGBB
    uint32_t transparentColor = 0;
    const uint8_t* palette = nullptr;
};

inline bool IsBrightWhite(uint32_t brightColor) {
    return (brightColor & 0xFFFFFF) == 0xFFFFFF;
}

inline RuleContext MakeRuleContext(int param, uint32_t brightColor) {
    RuleContext context;
    context.param = param;
    context.paramScale = ScaleTable[param];
    context.paramDelta = &DeltaScaleTable[param][256];
    context.mix6 = &MixTable6[param >> 2][0][0];
    context.brightColor = brightColor & 0xFFFFFF;
    for (int channel = 0; channel < 3; ++channel) {
        context.brightScale[channel] = ScaleTable[(brightColor >> (8 * channel)) & 0xFF];
    }
    return context;
}

// The context of a textured draw: its key colour and palette besides the rows.
inline RuleContext MakeSourceContext(int param, uint32_t brightColor, const MemImageStore* source) {
    RuleContext context = MakeRuleContext(param, brightColor);
    context.transparentColor = source->transparentColor;
    context.palette = source->paletteBlock;
    return context;
}

inline SourceKind GetSourceKind(const MemImageStore* source) {
    if (source->palettised == 1) return SourceKind::Palette;
    return source->alpha == 1 ? SourceKind::DirectAlpha : SourceKind::Direct;
}

// A blend image is read at the source's coordinates without a bounds test; one that
// does not cover the source would be read outside its pixels, so it is refused.
inline bool BlendImageCovers(const MEMIMG* blendImage, const MEMIMG* source) {
    return blendImage == nullptr ||
           (blendImage->store->format == kMemImageFormatGray8 && blendImage->width >= source->width &&
            blendImage->height >= source->height);
}

// Channel 0 is blue, 1 green, 2 red, in both formats; bright byte i tints channel i.
template <TargetFormat Format>
struct Channels;

template <>
struct Channels<TargetFormat::Xrgb8888> {
    static constexpr int kShift[3] = {0, 8, 16};
    static constexpr int kWidth[3] = {8, 8, 8};
    static constexpr uint32_t kMax[3] = {255, 255, 255};
    static constexpr int kPixelBytes = 4;
};

template <>
struct Channels<TargetFormat::Rgb565> {
    static constexpr int kShift[3] = {0, 5, 11};
    static constexpr int kWidth[3] = {5, 6, 5};
    static constexpr uint32_t kMax[3] = {31, 63, 31};
    static constexpr int kPixelBytes = 2;
};

// Calls function with the channel numbers 0, 1, 2 as constants, so each is its own code.
template <class Function>
inline void ForEachChannel(Function&& function) {
    function(std::integral_constant<int, 0>{});
    function(std::integral_constant<int, 1>{});
    function(std::integral_constant<int, 2>{});
}

template <TargetFormat Format>
inline uint32_t GetChannel(uint32_t pixel, int channel) {
    return (pixel >> Channels<Format>::kShift[channel]) & Channels<Format>::kMax[channel];
}

template <TargetFormat Format>
inline uint32_t LoadPixel(const uint8_t* pixel) {
    if constexpr (Format == TargetFormat::Xrgb8888) {
        uint32_t value;
        std::memcpy(&value, pixel, 4);
        return value;
    } else {
        uint16_t value;
        std::memcpy(&value, pixel, 2);
        return value;
    }
}

template <TargetFormat Format>
inline void StorePixel(uint8_t* pixel, uint32_t value) {
    if constexpr (Format == TargetFormat::Xrgb8888) {
        std::memcpy(pixel, &value, 4);
    } else {
        const uint16_t narrow = static_cast<uint16_t>(value);
        std::memcpy(pixel, &narrow, 2);
    }
}

// Packed saturating add and clamping subtract of whole pixels with carry masks. Their
// lowest bits of green and red differ from an exact per-channel saturation; they are
// the rule. The unscaled kernel's word forms at parameter 255 add without the low-bit
// term, which ORs the operands' own lowest bits of green and red back in.
inline uint32_t PackedAdd32(uint32_t target, uint32_t amount, bool lowBitTerm = true) {
    const uint32_t sum = (amount & 0xFEFEFF) + (target & 0xFEFEFF);
    const uint32_t carries = sum & 0x1010100;
    return sum | (carries - (carries >> 8)) | (lowBitTerm ? (amount | target) & 0x10100 : 0);
}

inline uint32_t PackedSubtract32(uint32_t target, uint32_t amount) {
    const uint32_t difference = (target | 0x1010100) - (amount & 0xFEFEFF);
    const uint32_t kept = difference & 0x1010100;
    return difference & (kept - (kept >> 8));
}

inline uint32_t PackedAdd16(uint32_t target, uint32_t amount, bool lowBitTerm = true) {
    const uint32_t sum = (target & 0xF7DF) + (amount & 0xF7DF);
    const uint32_t carries = sum & 0x10820;
    return (sum | (carries - (carries >> 5)) | (lowBitTerm ? (target | amount) & 0x0820 : 0)) & 0xFFFF;
}

inline uint32_t PackedSubtract16(uint32_t target, uint32_t amount) {
    const uint32_t difference = (target | 0x10820) - (amount & 0xF7DF);
    const uint32_t kept = difference & 0x10820;
    return difference & (kept - (kept >> 5)) & 0xFFFF;
}

// The linear step of target channel d toward x by the weight product w of
// shift / 8 factors: floor((d * 2^shift + (x - d) * w) / 2^shift). The exact value
// lies in [0, 2^32), so unsigned wrapping arithmetic gives it.
inline uint32_t StepToward(uint32_t d, uint32_t x, uint32_t weight, int shift) {
    return ((d << shift) + (x - d) * weight) >> shift;
}

struct Texel {
    uint32_t color;  // 32-bit: all four bytes (palette entries too); 16-bit: the 565 value
    uint32_t alpha;
};

template <TargetFormat Format, SourceKind Kind>
struct TexelReader {
    static constexpr int kBytes = Kind == SourceKind::Palette        ? 1
                                  : Format == TargetFormat::Xrgb8888 ? 4
                                  : Kind == SourceKind::DirectAlpha  ? 4
                                                                     : 2;

    // The value the key colour is compared with.
    static uint32_t Key(const uint8_t* texel) {
        if constexpr (Kind == SourceKind::Palette) return *texel;
        return LoadPixel<Format>(texel);
    }

    static Texel Read(const uint8_t* texel, const RuleContext& context) {
        if constexpr (Kind == SourceKind::Palette) {
            return {LoadPixel<Format>(context.palette + *texel * Channels<Format>::kPixelBytes), 0};
        } else if constexpr (Format == TargetFormat::Xrgb8888) {
            const uint32_t value = LoadPixel<Format>(texel);
            return {value, value >> 24};
        } else {
            return {LoadPixel<Format>(texel), Kind == SourceKind::DirectAlpha ? uint32_t{texel[2]} : 0};
        }
    }
};

// One blend rule on one target pixel. UseBlend and UseAlpha say which weights apply to
// this pixel besides the parameter: the blend image's weight and the texel's alpha.
template <TargetFormat Format, BlendRule Rule, bool White>
struct PixelRule {
    using Ch = Channels<Format>;
    static constexpr bool kWide = Format == TargetFormat::Xrgb8888;

    // The source channel, tinted by the bright colour.
    static uint32_t Tinted(uint32_t source, int channel, const RuleContext& context) {
        return White ? source : static_cast<uint32_t>(context.brightScale[channel][source]);
    }

    template <bool UseBlend, bool UseAlpha>
    static void Apply(uint8_t* pixel, Texel texel, uint32_t blendWeight, const RuleContext& context) {
        constexpr int kWeights = int{UseBlend} + int{UseAlpha};
        uint32_t weight = 1;
        if constexpr (UseBlend) weight *= blendWeight;
        if constexpr (UseAlpha) weight *= texel.alpha;

        if constexpr (Rule == BlendRule::Copy) {
            if constexpr (kWeights == 0 && White) {
                StorePixel<Format>(pixel, texel.color);
            } else {
                ApplyChannels(pixel, texel.color, [&](uint32_t d, uint32_t s, auto channel) {
                    const uint32_t x = Tinted(s, channel, context);
                    return kWeights == 0 ? x : StepToward(d, x, weight, 8 * kWeights);
                });
            }
        } else if constexpr (Rule == BlendRule::Alpha || Rule == BlendRule::Inverse ||
                             Rule == BlendRule::MultiplyBlend) {
            ApplyChannels(pixel, texel.color, [&](uint32_t d, uint32_t s, auto channel) {
                uint32_t x;
                if constexpr (Rule == BlendRule::Alpha) {
                    x = Tinted(s, channel, context);
                } else if constexpr (Rule == BlendRule::Inverse) {
                    x = Tinted(Ch::kMax[channel] - s, channel, context);
                } else {
                    x = (Tinted(s, channel, context) * d) >> Ch::kWidth[channel];
                    // 16-bit green with the alpha weight keeps five more bits of the product
                    if (!kWide && Rule == BlendRule::MultiplyBlend && UseAlpha && !UseBlend && White &&
                        channel == 1) {
                        const uint32_t half = (s * d) >> 1;
                        return StepToward(d << 5, half, weight * context.param, 16) >> 5;
                    }
                }
                if (!kWide && kWeights == 0) return d + context.paramDelta[static_cast<int>(x - d)];
                return StepToward(d, x, weight * context.param, 8 * (kWeights + 1));
            });
        } else if constexpr (Rule == BlendRule::Add || Rule == BlendRule::Subtract) {
            uint32_t amount = 0;
            ForEachChannel([&](auto channel) {
                const uint32_t s = GetChannel<Format>(texel.color, channel);
                uint32_t q;
                if constexpr (kWide) {
                    const uint32_t x = Tinted(s, channel, context);
                    q = kWeights == 0 ? context.paramScale[x]
                                      : (x * weight * context.param) >> (8 * (kWeights + 1));
                } else if constexpr (UseAlpha && !UseBlend) {
                    // 16-bit alpha without a blend image: the bright colour after the alpha
                    q = context.paramScale[Tinted((s * texel.alpha) >> 8, channel, context)];
                } else {
                    q = context.paramScale[(Tinted(s, channel, context) * weight) >> (8 * kWeights)];
                }
                amount |= q << Ch::kShift[channel];
            });
            const uint32_t target = LoadPixel<Format>(pixel);
            if constexpr (Rule == BlendRule::Add) {
                StorePixel<Format>(pixel, kWide ? PackedAdd32(target, amount) : PackedAdd16(target, amount));
            } else {
                StorePixel<Format>(
                    pixel, kWide ? PackedSubtract32(target, amount) : PackedSubtract16(target, amount));
            }
        } else if constexpr (Rule == BlendRule::Multiply) {
            ApplyChannels(pixel, texel.color, [&](uint32_t d, uint32_t s, auto channel) {
                return (Tinted(s, channel, context) * d * weight) >> (Ch::kWidth[channel] + 8 * kWeights);
            });
        } else if constexpr (Rule == BlendRule::Halve) {
            const uint32_t mask = kWide ? 0x7F7F7F : 0x7BEF;
            StorePixel<Format>(pixel, ((texel.color >> 1) & mask) + ((LoadPixel<Format>(pixel) >> 1) & mask));
        } else if constexpr (Rule == BlendRule::AlphaMix6) {
            ApplyChannels(pixel, texel.color,
                          [&](uint32_t d, uint32_t s, int) { return uint32_t{context.mix6[s * 64 + d]}; });
        } else if constexpr (Rule == BlendRule::AddUnscaled) {
            StorePixel<Format>(pixel, PackedAdd32(LoadPixel<Format>(pixel), texel.color, false));
        }
    }

    // Computes each colour channel by itself; a 32-bit target keeps its fourth byte.
    template <class ChannelRule>
    static void ApplyChannels(uint8_t* pixel, uint32_t source, ChannelRule rule) {
        const uint32_t target = LoadPixel<Format>(pixel);
        uint32_t result = kWide ? target & 0xFF000000 : 0;
        ForEachChannel([&](auto channel) {
            const uint32_t value =
                rule(GetChannel<Format>(target, channel), GetChannel<Format>(source, channel), channel);
            result |= value << Ch::kShift[channel];
        });
        StorePixel<Format>(pixel, result);
    }
};

// One specialised pixel of a textured kernel: the transparency and alpha tests, the
// blend-image weight and the blend rule, with every choice fixed at compile time.
// UseAlpha says whether the texel's alpha weighs the rule (an alpha source may be
// drawn without it: the unscaled kernel copies it whole in mode 0).
template <TargetFormat Format, SourceKind Kind, BlendRule Rule, bool UseBlend, bool White, bool UseAlpha,
          bool Transparent, KernelKind Kernel>
struct TexelLeaf {
    using Reader = TexelReader<Format, Kind>;
    using Pixel = PixelRule<Format, Rule, White>;
    static constexpr int kTargetBytes = Channels<Format>::kPixelBytes;
    static constexpr int kTexelBytes = Reader::kBytes;
    static constexpr bool kBlend = UseBlend;
    static constexpr bool kKeyTest = Transparent && Kind != SourceKind::DirectAlpha;
    static constexpr bool kAlphaTest = Transparent && UseAlpha;
    // The triangle's multiply draws an alpha-0 texel (its weight 0 makes it black).
    static constexpr bool kSkipZeroAlpha = !(Kernel == KernelKind::Triangle && Rule == BlendRule::Multiply);

    // Whether the result ignores the target pixel: the whole-pixel copy.
    static constexpr bool kIgnoresTarget =
        Rule == BlendRule::Copy && White && !UseBlend && !UseAlpha && !Transparent;

    // How many neighbouring pixels of a row DrawAtOnce takes (0: none): the copies and the
    // alpha blends of direct sources without a blend image, 32-bit ones with any bright
    // colour; 32 565 texels (four blocks of sixteen bytes), four 565-and-alpha ones.
    static constexpr int kPixelsAtOnce =
        !SOFTRENDER_FOUR_PIXELS || Kind == SourceKind::Palette || UseBlend ? 0
        : Format == TargetFormat::Xrgb8888  ? (Rule == BlendRule::Copy || Rule == BlendRule::Alpha ? 4 : 0)
        : Rule != BlendRule::Copy || !White ? 0
        : Kind == SourceKind::Direct        ? 32
                                            : 4;

#if SOFTRENDER_FOUR_PIXELS
    static void DrawAtOnce(uint8_t* pixels, const uint8_t* texels, const RuleContext& context) {
        if constexpr (Format == TargetFormat::Xrgb8888) {
            DrawFour(pixels, LoadFour(texels), context);
        } else if constexpr (Kind == SourceKind::Direct) {
            DrawBlocks565(pixels, texels, context);
        } else {
            DrawFour565WithAlpha(pixels, texels);
        }
    }

    // Four 32-bit texels, however they were gathered, onto four neighbouring pixels.
    static void DrawFour(uint8_t* pixels, const __m128i source, const RuleContext& context) {
        __m128i keyed = _mm_setzero_si128();
        int keyedMask = 0;
        if constexpr (kKeyTest) {
            keyed = _mm_cmpeq_epi32(source, _mm_set1_epi32(static_cast<int>(context.transparentColor)));
            keyedMask = _mm_movemask_ps(_mm_castsi128_ps(keyed));
            if (keyedMask == 0xF) return;
        }
        if constexpr (Rule == BlendRule::Copy && !UseAlpha && White) {
            StoreFour(pixels, keyedMask == 0 ? source : SelectFour(keyed, LoadFour(pixels), source));
            return;
        }
        const __m128i toward =
            White ? source
                  : TintFour(source, _mm_set1_epi32(static_cast<int>(context.brightColor & 0xFF00FF)),
                             _mm_set1_epi32(static_cast<int>(context.brightColor >> 8 & 0xFF)));
        __m128i weights = _mm_set1_epi32(context.param);
        __m128i opaque = _mm_setzero_si128();
        int opaqueMask = 0;
        if constexpr (UseAlpha) {
            const __m128i alpha = _mm_srli_epi32(source, 24);
            weights = Rule == BlendRule::Copy ? alpha : _mm_mullo_epi16(alpha, weights);
            if constexpr (kAlphaTest) {
                // whole groups of opaque or clear texels are common in sprites
                opaque = _mm_cmpeq_epi32(alpha, _mm_set1_epi32(255));
                opaqueMask = _mm_movemask_ps(_mm_castsi128_ps(opaque));
                if (Rule == BlendRule::Copy && White && opaqueMask == 0xF) {
                    StoreFour(pixels, source);
                    return;
                }
                if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(alpha, _mm_setzero_si128()))) == 0xF)
                    return;
                // an opaque texel drops its alpha weight (alpha 0 keeps the target by weight 0);
                // the blend then weighs by the parameter alone, in 65536ths
                if constexpr (Rule == BlendRule::Alpha) {
                    weights = SelectFour(opaque, _mm_set1_epi32(context.param << 8), weights);
                }
            }
        }
        const __m128i target = LoadFour(pixels);
        // the unweighted copy: whole pixels, or tinted channels beside the target's fourth bytes
        auto copied = [&] {
            return White ? source
                         : _mm_or_si128(toward,
                                        _mm_and_si128(target, _mm_set1_epi32(static_cast<int>(0xFF000000))));
        };
        __m128i result;
        if constexpr (Rule == BlendRule::Copy && !UseAlpha) {
            result = copied();
        } else if constexpr (Rule == BlendRule::Alpha && UseAlpha) {
            result = StepFourByWideWeights(target, toward, weights);
        } else {
            result = StepFourByWeights(target, toward, weights);
            if constexpr (Rule == BlendRule::Copy && kAlphaTest) {
                if (opaqueMask != 0) result = SelectFour(opaque, copied(), result);
            }
        }
        if constexpr (kKeyTest) {
            if (keyedMask != 0) result = SelectFour(keyed, target, result);
        }
        StoreFour(pixels, result);
    }

    // The 565 copy, keyed or not: groups without a keyed texel need no target. One test
    // for four blocks keeps the keyed copy's work per byte near a plain copy's.
    static void DrawBlocks565(uint8_t* pixels, const uint8_t* texels, const RuleContext& context) {
        const __m128i a = LoadFour(texels), b = LoadFour(texels + 16), c = LoadFour(texels + 32),
                      d = LoadFour(texels + 48);
        if constexpr (kKeyTest) {
            // a key above 16 bits matches no texel
            if (context.transparentColor <= 0xFFFF) {
                const __m128i key = _mm_set1_epi16(static_cast<short>(context.transparentColor));
                const __m128i aKeyed = _mm_cmpeq_epi16(a, key), bKeyed = _mm_cmpeq_epi16(b, key),
                              cKeyed = _mm_cmpeq_epi16(c, key), dKeyed = _mm_cmpeq_epi16(d, key);
                const __m128i any = _mm_or_si128(_mm_or_si128(aKeyed, bKeyed), _mm_or_si128(cKeyed, dKeyed));
                if (_mm_movemask_epi8(any) != 0) {
                    StoreFour(pixels, SelectFour(aKeyed, LoadFour(pixels), a));
                    StoreFour(pixels + 16, SelectFour(bKeyed, LoadFour(pixels + 16), b));
                    StoreFour(pixels + 32, SelectFour(cKeyed, LoadFour(pixels + 32), c));
                    StoreFour(pixels + 48, SelectFour(dKeyed, LoadFour(pixels + 48), d));
                    return;
                }
            }
        }
        StoreFour(pixels, a);
        StoreFour(pixels + 16, b);
        StoreFour(pixels + 32, c);
        StoreFour(pixels + 48, d);
    }

    // 565 in bytes 0-1 of each texel and alpha in byte 2; copied whole when the alpha
    // does not weigh it.
    static void DrawFour565WithAlpha(uint8_t* pixels, const uint8_t* texels) {
        const __m128i source = LoadFour(texels);
        const __m128i color = _mm_and_si128(source, _mm_set1_epi32(0xFFFF));
        __m128i result = color;
        if constexpr (UseAlpha) {
            const __m128i target = _mm_unpacklo_epi16(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixels)), _mm_setzero_si128());
            const __m128i alpha = _mm_and_si128(_mm_srli_epi32(source, 16), _mm_set1_epi32(0xFF));
            result = StepFour565(target, color, alpha);  // alpha 0 keeps the target
            if constexpr (kAlphaTest) {
                result = SelectFour(_mm_cmpeq_epi32(alpha, _mm_set1_epi32(255)), color, result);
            }
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(pixels), NarrowFour(result));
    }
#endif

    static void Draw(uint8_t* pixel, const uint8_t* texel, const uint8_t* blendPixel,
                     const RuleContext& context) {
        if constexpr (kKeyTest) {
            if (Reader::Key(texel) == context.transparentColor) return;
        }
        const Texel value = Reader::Read(texel, context);
        const uint32_t blendWeight = UseBlend ? BlendImageThresholdTable[*blendPixel] : 0;
        if constexpr (kAlphaTest) {
            if (kSkipZeroAlpha && value.alpha == 0) return;
            if (value.alpha == 255) {
                Pixel::template Apply<UseBlend, false>(pixel, value, blendWeight, context);
                return;
            }
        }
        Pixel::template Apply<UseBlend, UseAlpha>(pixel, value, blendWeight, context);
    }
};

// The choices of one textured draw, made once per call.
struct LeafChoice {
    int format;  // store format 0 or 1
    SourceKind kind;
    BlendRule rule;
    bool blend;  // a blend image is given
    bool white;  // the bright colour is white
    bool useAlpha;
    bool transparent;
};

// Turns run-time choices into compile-time ones: each calls back with a constant.
template <class Function>
inline void WithFlag(bool flag, Function&& function) {
    if (flag) {
        function(std::true_type{});
    } else {
        function(std::false_type{});
    }
}

template <class Function>
inline void WithFormat(int format, Function&& function) {
    if (format == 0) {
        function(std::integral_constant<TargetFormat, TargetFormat::Rgb565>{});
    } else {
        function(std::integral_constant<TargetFormat, TargetFormat::Xrgb8888>{});
    }
}

template <class Function>
inline void WithSourceKind(SourceKind kind, Function&& function) {
    switch (kind) {
        case SourceKind::Direct:
            return function(std::integral_constant<SourceKind, SourceKind::Direct>{});
        case SourceKind::DirectAlpha:
            return function(std::integral_constant<SourceKind, SourceKind::DirectAlpha>{});
        case SourceKind::Palette:
            return function(std::integral_constant<SourceKind, SourceKind::Palette>{});
    }
}

// The seven rules of the blend modes (the image kernel's special forms are chosen apart).
template <class Function>
inline void WithModeRule(BlendRule rule, Function&& function) {
    switch (rule) {
        case BlendRule::Copy:
            return function(std::integral_constant<BlendRule, BlendRule::Copy>{});
        case BlendRule::Alpha:
            return function(std::integral_constant<BlendRule, BlendRule::Alpha>{});
        case BlendRule::Add:
            return function(std::integral_constant<BlendRule, BlendRule::Add>{});
        case BlendRule::Subtract:
            return function(std::integral_constant<BlendRule, BlendRule::Subtract>{});
        case BlendRule::Multiply:
            return function(std::integral_constant<BlendRule, BlendRule::Multiply>{});
        case BlendRule::Inverse:
            return function(std::integral_constant<BlendRule, BlendRule::Inverse>{});
        case BlendRule::MultiplyBlend:
            return function(std::integral_constant<BlendRule, BlendRule::MultiplyBlend>{});
        default:
            return;
    }
}

// Runs Loop::Run<Leaf>(area, context) with the leaf of a choice of the seven mode rules.
template <KernelKind Kernel, class Loop, class Area>
void RunTexelLeaf(const LeafChoice& choice, const Area& area, const RuleContext& context) {
    WithFormat(choice.format, [&](auto format) {
        WithSourceKind(choice.kind, [&](auto kind) {
            WithModeRule(choice.rule, [&](auto rule) {
                WithFlag(choice.blend, [&](auto blend) {
                    WithFlag(choice.white, [&](auto white) {
                        WithFlag(choice.useAlpha && choice.kind == SourceKind::DirectAlpha, [&](auto alpha) {
                            WithFlag(choice.transparent, [&](auto transparent) {
                                constexpr bool kUseAlpha = alpha && kind == SourceKind::DirectAlpha;
                                Loop::template Run<TexelLeaf<format, kind, rule, blend, white, kUseAlpha,
                                                             transparent, Kernel>>(area, context);
                            });
                        });
                    });
                });
            });
        });
    });
}

}  // namespace softrender
