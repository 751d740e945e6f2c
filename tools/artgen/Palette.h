// Turning a true-colour canvas into a 256-colour picture and writing it as a .bmp file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Raster.h"

namespace artgen {

struct Colour8 {
    std::uint8_t R = 0, G = 0, B = 0;
    bool operator==(const Colour8&) const = default;
};

struct IndexedPicture {
    int Width = 0, Height = 0;
    std::array<Colour8, 256> Palette{};
    std::vector<std::uint8_t> Indices;  // row 0 first
};

// Quantises to a palette whose entry 0 is black; pure black pixels get index 0, so black stays black.
// No entry is near white (some component is kept at most 235). `dither` is the strength of a 4×4
// ordered dither in component units (0 for none).
IndexedPicture Quantise(const Canvas& canvas, float dither);

// Writes a Windows .bmp: file header, 40-byte info header, the full 256-entry palette, rows bottom-up.
void WriteBmp(const IndexedPicture& picture, const std::string& path);

}  // namespace artgen
