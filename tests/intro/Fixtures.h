// Pictures, texts and songs made in code for the intro's tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Display.h"

namespace fixtures {

struct PaletteColor {
    std::uint8_t Red, Green, Blue;
};

// A 320×200-style 8-bit device-independent bitmap without file header; index(x, y) gives each pixel's
// palette index (row 0 at the top), color(i) each palette entry.
std::vector<std::uint8_t> MakeDib(std::int32_t width, std::int32_t height,
                                  const std::function<std::uint8_t(std::int32_t, std::int32_t)>& index,
                                  const std::function<PaletteColor(int)>& color);
// The palette used by the standard test pictures: entry 0 black, no entry white.
PaletteColor TestPalette(int index);
// Expected 5-6-5 pixel of a palette entry.
std::uint16_t Rgb565(PaletteColor color);

// Background: a distinct pattern in rows 0 to 167, black (index 0) below unless bandIndex says otherwise.
std::uint8_t BackgroundIndex(std::int32_t x, std::int32_t y);
// Font: every pixel of cell i differs from its neighbours and from other cells; rows 192..199 black.
std::uint8_t FontIndex(std::int32_t x, std::int32_t y);

// A one-member -lh5- archive holding a short looping YM3! song with audible tones.
std::vector<std::uint8_t> MakePackedSong(int frames);

}  // namespace fixtures
