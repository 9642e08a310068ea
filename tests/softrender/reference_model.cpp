/*
 * Computes in plain 64-bit integers, one channel at a time, the value a pixel should hold after a
 * draw. DrawPixel first decides whether mode, parameter or transparency leaves the pixel alone,
 * then collects the weights on the source and applies the mode's rule. Flat colours take the same
 * path: PrepareFlatColor tints the colour, and DrawFlatPixel passes the result to DrawPixel as a
 * texel. DrawPairOf565 covers the 16-bit add and subtract on two neighbours, where a carry or
 * borrow crosses from one pixel to the next. Nothing is kept between calls.
 */
#include "tests/softrender/reference_model.h"

#include <vector>

namespace reference {
namespace {

// Indexed by channel; max is the field's mask, 2^width - 1. The fourth byte of a 32-bit pixel is
// no channel and is handled apart.
struct Layout {
    int count = 3;
    int shift[3];
    int width[3];
    int max[3];
};

// Channel 0 blue, 1 green, 2 red.
Layout LayoutOf(bool wide) {
    if (wide) return {3, {0, 8, 16}, {8, 8, 8}, {255, 255, 255}};
    return {3, {0, 5, 11}, {5, 6, 5}, {31, 63, 31}};
}

// Rounds toward minus infinity, so -255 / 256 gives -1 where plain division gives 0.
int64_t FloorDivide(int64_t numerator, int64_t denominator) {
    int64_t quotient = numerator / denominator;
    if ((numerator % denominator != 0) && ((numerator < 0) != (denominator < 0))) --quotient;
    return quotient;
}

// Used for the 16-bit delta mix, where the rounding shows on the way down: red 31 toward 0 at 128
// moves by -3968 / 255 = -15 and ends at 16, not 15.
int64_t TruncateDivide(int64_t numerator, int64_t denominator) {
    return numerator / denominator;  // C++ truncates toward zero
}

int64_t Power256(int count) {
    int64_t value = 1;
    for (int i = 0; i < count; ++i) value *= 256;
    return value;
}

// floor((D * 256^n + (X - D) * product) / 256^n)
int64_t LinearStep(int64_t d, int64_t x, const std::vector<int64_t>& factors) {
    int64_t product = 1;
    for (int64_t f : factors) product *= f;
    const int64_t scale = Power256(static_cast<int>(factors.size()));
    // One division for all the weights, so rounding happens once. From 0 toward 255 at weight 255
    // this gives 65025 / 256 = 254; from 255 toward 0 it gives 255 / 256 = 0.
    return FloorDivide(d * scale + (x - d) * product, scale);
}

// The level is 8 bits wide for 565 fields too, and level 255 returns the value unchanged.
int64_t Tint(int64_t value, uint32_t bright, int channel) {
    const int64_t level = (bright >> (8 * channel)) & 0xFF;
    return level * value / 255;
}

bool IsWhite(uint32_t bright) {
    return (bright & 0xFFFFFF) == 0xFFFFFF;
}

// The saturating add and clamping subtract as their channel descriptions read.
uint32_t AddByChannels(bool wide, uint32_t target, uint32_t amount, bool lowBitTerm) {
    const Layout layout = LayoutOf(wide);
    uint32_t result = 0;
    bool carry = false;  // the overflow of the channel below
    for (int ch = 0; ch < 3; ++ch) {
        const int64_t d = (target >> layout.shift[ch]) & layout.max[ch];
        const int64_t q = (amount >> layout.shift[ch]) & layout.max[ch];
        int64_t value;
        bool overflow;
        if (ch == 0) {
            overflow = d + q > layout.max[0];
            value = overflow ? layout.max[0] : d + q;
        } else {
            // Green and red add without their low bits, which are settled separately below. With
            // blue 200 + 100 overflowing, a green of 0 + 0 becomes 1 from the carry alone.
            const int64_t halves = (d >> 1) + (q >> 1);
            const int64_t halfLimit = (layout.max[ch] + 1) / 2;
            overflow = halves >= halfLimit;
            // The low bits are joined by OR, not added: 565 green 1 plus 1 gives 1.
            const int64_t lowBit = (carry ? 1 : 0) | (lowBitTerm ? ((d | q) & 1) : 0);
            if (overflow) {
                // 8-bit channels and the 565 red field fill up; the 565 green keeps its low bit
                value = (!wide && ch == 1) ? 62 + lowBit : layout.max[ch];
            } else {
                value = 2 * halves + lowBit;
            }
        }
        result |= static_cast<uint32_t>(value) << layout.shift[ch];
        carry = overflow;
    }
    // The target's own fourth byte is dropped, so it ends as 0 or 1.
    if (wide && carry) result |= 1u << 24;  // the fourth byte takes the carry out of red
    return result;
}

uint32_t SubtractByChannels(bool wide, uint32_t target, uint32_t amount) {
    const Layout layout = LayoutOf(wide);
    uint32_t result = 0;
    bool borrow = false;  // the channel below went under zero
    for (int ch = 0; ch < 3; ++ch) {
        const int64_t d = (target >> layout.shift[ch]) & layout.max[ch];
        const int64_t q = (amount >> layout.shift[ch]) & layout.max[ch];
        int64_t value;
        bool under;
        if (ch == 0) {
            under = q > d;
            value = under ? 0 : d - q;
        } else if (wide) {
            // The target's low bit is forced on as a guard for the borrow and the amount's low bit
            // is dropped, so 10 - 5 gives 11 - 4 = 7, and 255 - 255 gives 1.
            const int64_t g = (d | 1) - (q & 0xFE) - (borrow ? 1 : 0);
            under = g < 0;
            value = under ? 0 : g;
        } else if (ch == 1) {
            // Green in 565 ignores blue's borrow and comes out even: 63 - 2 gives 60. Red below
            // does take green's borrow, through its low bit.
            under = (d >> 1) < (q >> 1);
            value = under ? 0 : 2 * ((d >> 1) - (q >> 1));
        } else {
            under = (d >> 1) < (q >> 1);
            value = under ? 0 : 2 * ((d >> 1) - (q >> 1)) + (borrow ? 0 : 1);
        }
        result |= static_cast<uint32_t>(value) << layout.shift[ch];
        borrow = under;
    }
    return result;  // the fourth byte becomes 0
}

}  // namespace

// Needs range to be at least 0, since steps divides. With range 63, border 128 and value 100 the
// offset is (1024 + 256) * 128 / 256 = 640 and the weight 400 + 256 - 640 = 16. Border 0 gives 255
// throughout.
uint32_t BlendWeight(int border, int range, uint32_t value) {
    const int64_t steps = range + 1;
    const int64_t offset = (65536 / steps + 256) * border / 256;
    const int64_t weight = value * 256 / steps + 256 - offset;
    return static_cast<uint32_t>(weight < 0 ? 0 : weight > 255 ? 255 : weight);
}

// An empty result means the pixel is not written.
std::optional<uint32_t> DrawPixel(const PixelCase& c, const TexelValue& texel, uint32_t transparentColor,
                                  uint32_t blendWeight, uint32_t target) {
    uint32_t mode = c.mode;
    const int64_t p = c.param;
    const bool white = IsWhite(c.bright);
    const bool triangle = c.kernel == Kernel::Triangle;
    switch (mode) {
        case 0:
        case 4:
        case 10:
        case 11:
            break;
        case 1:
        case 2:
            if (p == 0) return std::nullopt;
            break;
        case 3:
            // Subtracting nothing still changes a pixel, because the guard bits show: 0x0A0A0A
            // becomes 0x0B0B0A. For the palettised triangle, parameter 0 therefore goes on to the
            // subtract.
            if (p == 0 && !(triangle && c.sourcePalette)) return std::nullopt;
            break;
        default:
            return std::nullopt;
    }
    // Full strength becomes a copy, which lands exactly instead of stopping at 255/256. This has
    // to precede the mode 0 tests below.
    if (mode == 1 && p == 255) mode = 0;

    // Transparency: the key colour, or the alpha of an alpha source.
    bool alphaWeighs = c.sourceAlpha;
    if (c.transparent) {
        if (c.sourceAlpha) {
            // A triangle multiplies even at alpha 0; the weight of 0 then makes the colour black.
            if (texel.alpha == 0 && !(triangle && mode == 4)) return std::nullopt;
            if (texel.alpha == 255) alphaWeighs = false;
        } else if (texel.key == transparentColor) {
            return std::nullopt;
        }
    }
    // The unscaled kernel copies an alpha source whole in mode 0 when nothing else weighs it.
    if (c.kernel == Kernel::Unscaled && mode == 0 && !c.transparent && white && !c.blend) alphaWeighs = false;

    std::vector<int64_t> factors;  // the weights besides the parameter
    if (c.blend) factors.push_back(blendWeight);
    if (alphaWeighs) factors.push_back(texel.alpha);
    // The conditions for the unscaled kernel's shortcut arithmetic: the halving, the 6-bit mix and
    // the add without a low-bit term.
    const bool special =
        c.kernel == Kernel::Unscaled && c.perPixelPath && !c.blend && !c.sourceAlpha && white;

    const Layout layout = LayoutOf(c.wide);
    auto source = [&](int ch) -> int64_t { return (texel.color >> layout.shift[ch]) & layout.max[ch]; };
    auto dest = [&](int ch) -> int64_t { return (target >> layout.shift[ch]) & layout.max[ch]; };
    auto tinted = [&](int64_t value, int ch) { return white ? value : Tint(value, c.bright, ch); };
    // Rules that go through byChannels keep the target's fourth byte, while a whole copy brings
    // the texel's.
    const uint32_t fourth = c.wide ? target & 0xFF000000 : 0;
    auto byChannels = [&](auto rule) {
        uint32_t result = fourth;
        for (int ch = 0; ch < 3; ++ch) result |= static_cast<uint32_t>(rule(ch)) << layout.shift[ch];
        return result;
    };
    // Moving toward x by P and the other factors: the delta mix on 16-bit targets when P is
    // the only weight, else the linear step.
    auto moveWithParam = [&](int64_t d, int64_t x) -> int64_t {
        if (!c.wide && factors.empty()) return d + TruncateDivide(p * (x - d), 255);
        // Works on a copy, since this runs once per channel; adding p to factors itself would
        // weigh the later channels again.
        std::vector<int64_t> all = factors;
        all.push_back(p);
        return LinearStep(d, x, all);
    };

    switch (mode) {
        case 0:
            if (factors.empty()) {
                if (white) return c.wide ? texel.color : texel.color & 0xFFFF;
                return byChannels([&](int ch) { return tinted(source(ch), ch); });
            }
            return byChannels([&](int ch) { return LinearStep(dest(ch), tinted(source(ch), ch), factors); });
        case 1:
            // Both low bits are lost before the sum, so 1 over 1 gives 0. The fourth byte is
            // cleared as well.
            if (special && p == 128) {
                const uint32_t halves =
                    byChannels([&](int ch) { return (source(ch) >> 1) + (dest(ch) >> 1); });
                return c.wide ? halves & 0xFFFFFF : halves;
            }
            if (special && !c.wide) {
                // The parameter shrinks to 0 to 63, so values 1 to 3 leave the target unchanged.
                const int64_t k = p >> 2;
                return byChannels([&](int ch) { return (k * source(ch) + (63 - k) * dest(ch)) / 63; });
            }
            return byChannels([&](int ch) { return moveWithParam(dest(ch), tinted(source(ch), ch)); });
        case 2:
        case 3: {
            uint32_t amount = 0;
            for (int ch = 0; ch < 3; ++ch) {
                int64_t q;
                if (c.wide) {
                    const int64_t x = tinted(source(ch), ch);
                    // Alone, the parameter divides by 255 and 255 is exact. Beside other weights
                    // it divides by 256 like them: 255 at alpha 255 and parameter 255 gives 253.
                    if (factors.empty()) {
                        q = p * x / 255;
                    } else {
                        std::vector<int64_t> all = factors;
                        all.push_back(p);
                        int64_t product = x;
                        for (int64_t f : all) product *= f;
                        q = product / Power256(static_cast<int>(all.size()));
                    }
                } else {
                    int64_t value;
                    if (c.blend && alphaWeighs) {
                        value = tinted(source(ch), ch) * blendWeight * texel.alpha / 65536;
                    } else if (c.blend) {
                        value = tinted(source(ch), ch) * blendWeight / 256;
                    } else if (alphaWeighs) {
                        // The order shows in the rounding: red 21 at alpha 128 is 10, and bright
                        // 254 makes it 9; tinting first would give 20 and then 10.
                        value =
                            tinted(source(ch) * texel.alpha / 256, ch);  // the bright colour after the alpha
                    } else {
                        value = tinted(source(ch), ch);
                    }
                    q = p * value / 255;
                }
                amount |= static_cast<uint32_t>(q) << layout.shift[ch];
            }
            const uint32_t whole = c.wide ? target : target & 0xFFFF;
            if (mode == 3) return SubtractByChannels(c.wide, whole, amount);
            // The unscaled word add at parameter 255 has no low-bit term (the 16-bit one works on pairs).
            return AddByChannels(c.wide, whole, amount, !(special && p == 255));
        }
        case 4:
            return byChannels([&](int ch) {
                int64_t product = tinted(source(ch), ch) * dest(ch);
                for (int64_t f : factors) product *= f;
                return product >> (layout.width[ch] + 8 * static_cast<int>(factors.size()));
            });
        case 10:
            return byChannels(
                [&](int ch) { return moveWithParam(dest(ch), tinted(layout.max[ch] - source(ch), ch)); });
        case 11:
            return byChannels([&](int ch) {
                const int64_t d = dest(ch);
                // With source green 1, target 63, alpha 128 and parameter 255, half is 31 and the
                // result 32. The ordinary rule below would round the product to 0 first and give
                // 31.
                if (!c.wide && ch == 1 && alphaWeighs && white && !c.blend) {
                    // five more bits of the product: n = 2 factors, A and P
                    const int64_t half = source(ch) * d / 2;
                    return FloorDivide(d * (int64_t{1} << 21) + (half - 32 * d) * texel.alpha * p,
                                       int64_t{1} << 21);
                }
                return moveWithParam(d, (tinted(source(ch), ch) * d) >> layout.width[ch]);
            });
    }
    return std::nullopt;
}

void DrawPairOf565(bool subtract, uint32_t leftSource, uint32_t rightSource, uint32_t* left,
                   uint32_t* right) {
    auto field = [](uint32_t value, int shift, int max) -> int64_t { return (value >> shift) & max; };
    // The left pixel is drawn as if alone; what its red does passes into the right one's
    // blue, whose own lowest bit is masked off.
    const int64_t leftRedHalves = field(*left, 11, 31) >> 1;
    // Both red halves are read before *left is overwritten on the next line.
    const int64_t leftRedSourceHalves = field(leftSource, 11, 31) >> 1;
    *left = DrawAloneOf565(subtract, leftSource, *left);
    const int64_t db = field(*right, 0, 31);
    const int64_t sb = field(rightSource, 0, 31);
    // Drawn alone first, then blue is replaced. The subtract leaves green as it is, since 565
    // green takes no borrow from blue.
    uint32_t rest = DrawAloneOf565(subtract, rightSource, *right);
    int64_t blue;
    if (!subtract) {
        const bool redCarry = leftRedHalves + leftRedSourceHalves > 15;
        const int64_t sum = (db & 0x1E) + (sb & 0x1E) + (redCarry ? 1 : 0);
        blue = sum > 31 ? 31 : sum;
        // green's lowest bit is this blue's carry
        rest = (rest & ~0x20u) | (sum > 31 ? 0x20u : 0);
    } else {
        const bool redBorrow = leftRedHalves < leftRedSourceHalves;
        // The guard bit pays for the left pixel's borrow, so a borrow by itself cannot push blue
        // below 0.
        const int64_t difference = (db | 1) - (sb & 0x1E) - (redBorrow ? 1 : 0);
        blue = difference < 0 ? 0 : difference;
    }
    *right = (rest & 0xFFE0) | static_cast<uint32_t>(blue);
}

uint32_t DrawAloneOf565(bool subtract, uint32_t source, uint32_t target) {
    return subtract ? SubtractByChannels(false, target, source) : AddByChannels(false, target, source, false);
}

uint32_t PrepareFlatColor(bool wide, uint32_t color, uint32_t bright, bool tableForm) {
    // The shift form would turn 255 into 255 * 255 >> 8 = 254 even at white, so white has to skip
    // it.
    if (!tableForm && IsWhite(bright)) return color;
    const Layout layout = LayoutOf(wide);
    uint32_t result = wide ? color & 0xFF000000 : 0;
    for (int ch = 0; ch < 3; ++ch) {
        const int64_t value = (color >> layout.shift[ch]) & layout.max[ch];
        const int64_t level = (bright >> (8 * ch)) & 0xFF;
        const int64_t prepared = tableForm ? level * value / 255 : (value * level) >> 8;
        result |= static_cast<uint32_t>(prepared) << layout.shift[ch];
    }
    return result;
}

std::optional<uint32_t> DrawFlatPixel(bool wide, uint32_t mode, int param, uint32_t preparedColor,
                                      uint32_t target) {
    // Fields not set here rely on PixelCase's defaults. Expects a colour that is already tinted.
    PixelCase c;
    c.kernel = Kernel::Stretched;  // no special forms, no alpha: the plain rules
    c.wide = wide;
    c.mode = mode;
    c.param = param;
    return DrawPixel(c, {preparedColor, 0, 0}, 0, 0, target);
}

}  // namespace reference
