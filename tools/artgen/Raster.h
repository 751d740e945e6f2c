// Drawing surfaces of the generator: true-colour canvases, coverage masks, lettering from a TrueType font.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace artgen {

struct Rgb {
    float R = 0, G = 0, B = 0;
};

inline Rgb operator+(Rgb a, Rgb b) {
    return {a.R + b.R, a.G + b.G, a.B + b.B};
}
inline Rgb operator*(Rgb a, float k) {
    return {a.R * k, a.G * k, a.B * k};
}
inline Rgb Mix(Rgb a, Rgb b, float t) {
    return a * (1.0f - t) + b * t;
}

// A colour from 0xRRGGBB.
inline Rgb Hex(std::uint32_t rgb) {
    return {float((rgb >> 16) & 0xFF), float((rgb >> 8) & 0xFF), float(rgb & 0xFF)};
}

// Piecewise-linear colour ramp over positions in ascending order.
struct Stop {
    float At;
    Rgb Colour;
};
Rgb Ramp(const std::vector<Stop>& stops, float at);

// A true-colour picture, components 0..255 (values outside are clamped when the picture is quantised).
struct Canvas {
    int Width = 0, Height = 0;
    std::vector<Rgb> Pixels;

    Canvas(int width, int height) : Width(width), Height(height), Pixels(std::size_t(width) * height) {}
    Rgb& At(int x, int y) { return Pixels[std::size_t(y) * Width + x]; }
    const Rgb& At(int x, int y) const { return Pixels[std::size_t(y) * Width + x]; }
    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < Width && y < Height; }
    // Bilinear read with the edges extended.
    Rgb Sample(float x, float y) const;
    void Blend(int x, int y, Rgb colour, float alpha) {
        if (Inside(x, y) && alpha > 0) {
            At(x, y) = Mix(At(x, y), colour, std::min(alpha, 1.0f));
        }
    }
    void Add(int x, int y, Rgb colour, float amount) {
        if (Inside(x, y) && amount > 0) {
            At(x, y) = At(x, y) + colour * amount;
        }
    }
};

// Coverage 0..1 per pixel.
struct Mask {
    int Width = 0, Height = 0;
    std::vector<float> Values;

    Mask() = default;
    Mask(int width, int height) : Width(width), Height(height), Values(std::size_t(width) * height, 0.0f) {}
    float Get(int x, int y) const {
        if (x < 0 || y < 0 || x >= Width || y >= Height) {
            return 0.0f;
        }
        return Values[std::size_t(y) * Width + x];
    }
    float& At(int x, int y) { return Values[std::size_t(y) * Width + x]; }
};

// Grows the shape by a disc of the radius (in pixels).
Mask Dilate(const Mask& mask, float radius);
// Box blur of the radius, twice (close to a Gaussian).
Mask Blur(const Mask& mask, int radius);
// Averages factor×factor blocks: turns a supersampled mask into antialiased coverage.
Mask Downsample(const Mask& mask, int factor);
// The mask moved by whole pixels.
Mask Shift(const Mask& mask, int dx, int dy);

// Lettering from a TrueType font file, rendered at a pixel size into masks.
class Lettering {
public:
    explicit Lettering(const std::string& fontFile);
    ~Lettering();
    Lettering(const Lettering&) = delete;
    Lettering& operator=(const Lettering&) = delete;

    // One glyph's coverage at the pixel size, cropped to its ink; Top is the ink's top row above the
    // baseline, Left the ink's first column right of the pen position.
    struct Ink {
        Mask Coverage;
        int Left = 0, Top = 0;
        float Advance = 0;
    };
    Ink Glyph(char32_t code, int pixelSize);
    // A line of text on a mask, the baseline at baselineY, starting at x (pixels of that mask), with extra
    // spacing between letters; gives the width used.
    float Text(Mask& target, std::string_view text, int pixelSize, float x, float baselineY, float spacing = 0.0f);
    // Width the line would take.
    float Measure(std::string_view text, int pixelSize, float spacing = 0.0f);
    // Letters drawn from here on are squeezed horizontally by xScale and sheared by slant (x += slant·y).
    void SetShape(float xScale, float slant) { XScale = xScale, Slant = slant; }

private:
    struct Impl;
    Impl* Self;
    float XScale = 1.0f, Slant = 0.0f;
};

}  // namespace artgen
