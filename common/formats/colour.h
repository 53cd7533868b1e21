// What a pixel of a bitmap in colour or grey counts as: the one rule of every format that
// stores more than black and white (a BMP, a PNG).
//
// A pixel is a star when it is dark after compositing over white: its colour blended
// with white by its alpha (0 fully transparent, `max` opaque), c' = (c a + max (max - a))
// / max for each channel, has the luminance 0.299 R' + 0.587 G' + 0.114 B' below 128 on
// a scale of 0 to 255. So black stays a star, white or a light colour is empty space,
// and a fully transparent pixel is empty space whatever colour it stores (an editor's
// eraser leaves (0, 0, 0, 0) behind). Nothing is rounded: both sides of the comparison
// are multiplied out into integers.
//
// A pixel is a midtone when its composited colour is neither pure black nor pure white:
// opaque black, opaque white and anything fully transparent are not; grey, colours and
// partly transparent dark pixels are. Midtones are counted for a warning, since they
// are what a soft brush or anti-aliasing leaves.
#pragma once

#include <cstdint>

// What a colour counts as, as bits.
constexpr uint8_t COLOUR_STAR = 1;    // darker than mid-grey after compositing over white
constexpr uint8_t COLOUR_MIDTONE = 2; // neither pure black nor pure white after compositing
constexpr uint8_t COLOUR_MISSING = 4; // a palette index past the palette's end

// The class of the colour (`red`, `green`, `blue`) with opacity `alpha`, every sample on
// the scale 0 to `max` (255 for 8 bits, 65535 for 16). Exact for any max up to 65535:
// the products stay below 2^53.
inline uint8_t classifyColour(uint64_t red, uint64_t green, uint64_t blue, uint64_t alpha,
                              uint64_t max)
{
    // 1000 * max * (the composited luminance on the scale 0 to max):
    //   alpha (299 R + 587 G + 114 B) + max (max - alpha) 1000.
    uint64_t weighted = alpha * (299 * red + 587 * green + 114 * blue) + max * (max - alpha) * 1000;
    // That luminance / max below 128 / 255, with both sides multiplied by 255 * 1000 * max.
    bool star = 255 * weighted < 128000 * max * max;
    bool black = alpha == max && red == 0 && green == 0 && blue == 0;
    bool white = alpha == 0 || (red == max && green == max && blue == max);
    return uint8_t((star ? COLOUR_STAR : 0) | (black || white ? 0 : COLOUR_MIDTONE));
}

// An opaque colour.
inline uint8_t classifyColour(uint64_t red, uint64_t green, uint64_t blue, uint64_t max)
{
    return classifyColour(red, green, blue, max, max);
}
