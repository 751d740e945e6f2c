// Canvases, masks and FreeType lettering for the generator.
#include "Raster.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <stdexcept>

namespace artgen {

// Samples colours, filters coverage masks and draws font glyphs, all in memory. The mask filters
// build a new mask and leave their input alone; they read it through Mask::Get, so pixels beyond
// the border count as 0 coverage. Lettering keeps one FreeType library and one face open for its
// lifetime. Text and Measure both go through Glyph, which sets size and shape on that face anew
// per character, so a SetShape call takes effect from the next glyph.
Rgb Ramp(const std::vector<Stop>& stops, float at) {
    // The list must hold at least one stop, because front() and back() are read without a check.
    if (at <= stops.front().At) {
        return stops.front().Colour;
    }
    for (std::size_t i = 1; i < stops.size(); ++i) {
        if (at <= stops[i].At) {
            const float span = stops[i].At - stops[i - 1].At;
            // Earlier turns have returned for lower positions, so `at` lies between the two stops:
            // with stops at 0 and 10, 2.5 mixes in a quarter of the later colour.
            return Mix(stops[i - 1].Colour, stops[i].Colour, span > 0 ? (at - stops[i - 1].At) / span : 1.0f);
        }
    }
    return stops.back().Colour;
}

Rgb Canvas::Sample(float x, float y) const {
    x = std::clamp(x, 0.0f, float(Width - 1));
    y = std::clamp(y, 0.0f, float(Height - 1));
    // The clamp has made both coordinates non-negative, so the cast rounds down.
    const int x0 = int(x), y0 = int(y);
    // In the last column or row the neighbour is the pixel itself: at width 10, x = 9 gives x0 =
    // x1 = 9.
    const int x1 = std::min(x0 + 1, Width - 1), y1 = std::min(y0 + 1, Height - 1);
    const float fx = x - x0, fy = y - y0;
    return Mix(Mix(At(x0, y0), At(x1, y0), fx), Mix(At(x0, y1), At(x1, y1), fx), fy);
}

Mask Dilate(const Mask& mask, float radius) {
    Mask out(mask.Width, mask.Height);
    const int r = int(std::ceil(radius));
    std::vector<std::pair<int, int>> disc;
    for (int dy = -r; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
            // The extra 0.25 rounds the disc out a little: radius 1 gives a plus of 5 pixels,
            // radius 1.5 a full 3×3 block.
            if (dx * dx + dy * dy <= radius * radius + 0.25f) {
                disc.emplace_back(dx, dy);
            }
        }
    }
    for (int y = 0; y < mask.Height; ++y) {
        for (int x = 0; x < mask.Width; ++x) {
            float best = 0;
            for (auto [dx, dy] : disc) {
                best = std::max(best, mask.Get(x + dx, y + dy));
            }
            out.At(x, y) = best;
        }
    }
    return out;
}

namespace {

Mask BoxBlur(const Mask& mask, int radius, bool horizontal) {
    Mask out(mask.Width, mask.Height);
    // The divisor stays the full window even at the border, so coverage fades towards the mask's
    // edge.
    const float scale = 1.0f / float(2 * radius + 1);
    for (int y = 0; y < mask.Height; ++y) {
        for (int x = 0; x < mask.Width; ++x) {
            float sum = 0;
            for (int d = -radius; d <= radius; ++d) {
                sum += horizontal ? mask.Get(x + d, y) : mask.Get(x, y + d);
            }
            out.At(x, y) = sum * scale;
        }
    }
    return out;
}

}  // namespace

Mask Blur(const Mask& mask, int radius) {
    Mask out = mask;
    for (int pass = 0; pass < 2; ++pass) {
        // A row pass followed by a column pass equals a square box, with 2·(2r+1) reads per pixel
        // instead of (2r+1)².
        out = BoxBlur(BoxBlur(out, radius, true), radius, false);
    }
    return out;
}

Mask Downsample(const Mask& mask, int factor) {
    // Rounds up so that a partial last block is kept: width 10 at factor 4 gives 3 columns.
    Mask out((mask.Width + factor - 1) / factor, (mask.Height + factor - 1) / factor);
    const float scale = 1.0f / float(factor * factor);
    for (int y = 0; y < out.Height; ++y) {
        for (int x = 0; x < out.Width; ++x) {
            float sum = 0;
            for (int sy = 0; sy < factor; ++sy) {
                for (int sx = 0; sx < factor; ++sx) {
                    sum += mask.Get(x * factor + sx, y * factor + sy);
                }
            }
            out.At(x, y) = sum * scale;
        }
    }
    return out;
}

Mask Shift(const Mask& mask, int dx, int dy) {
    Mask out(mask.Width, mask.Height);
    for (int y = 0; y < mask.Height; ++y) {
        for (int x = 0; x < mask.Width; ++x) {
            // Looks back to the source pixel, so a positive dx moves the shape right and a
            // positive dy moves it down.
            out.At(x, y) = mask.Get(x - dx, y - dy);
        }
    }
    return out;
}

struct Lettering::Impl {
    FT_Library Library = nullptr;
    FT_Face Face = nullptr;

    void Prepare(int pixelSize, float xScale, float slant) {
        FT_Set_Pixel_Sizes(Face, 0, FT_UInt(pixelSize));
        // FreeType takes 16.16 fixed point, where 0x10000 is 1.0; a slant of 0.25 becomes 0x4000.
        // The bottom row leaves y unchanged.
        FT_Matrix shape{FT_Fixed(xScale * 0x10000), FT_Fixed(slant * 0x10000), 0, 0x10000};
        FT_Set_Transform(Face, &shape, nullptr);
    }
};

Lettering::Lettering(const std::string& fontFile) : Self(new Impl) {
    if (FT_Init_FreeType(&Self->Library) != 0) {
        // A throwing constructor never runs the destructor, so each failure path frees what exists
        // so far.
        delete Self;
        throw std::runtime_error("FreeType cannot start");
    }
    if (FT_New_Face(Self->Library, fontFile.c_str(), 0, &Self->Face) != 0) {
        FT_Done_FreeType(Self->Library);
        delete Self;
        throw std::runtime_error("cannot open font " + fontFile);
    }
}

Lettering::~Lettering() {
    // The face goes first, since closing the library also destroys the faces that belong to it.
    FT_Done_Face(Self->Face);
    FT_Done_FreeType(Self->Library);
    delete Self;
}

Lettering::Ink Lettering::Glyph(char32_t code, int pixelSize) {
    Self->Prepare(pixelSize, XScale, Slant);
    if (FT_Load_Char(Self->Face, code, FT_LOAD_RENDER | FT_LOAD_NO_HINTING) != 0) {
        throw std::runtime_error("font has no glyph for code " + std::to_string(unsigned(code)));
    }
    const FT_GlyphSlot slot = Self->Face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    Ink ink;
    ink.Coverage = Mask(int(bitmap.width), int(bitmap.rows));
    for (int y = 0; y < int(bitmap.rows); ++y) {
        for (int x = 0; x < int(bitmap.width); ++x) {
            // Rows are pitch bytes apart, which can be more than the width.
            ink.Coverage.At(x, y) = float(bitmap.buffer[y * bitmap.pitch + x]) / 255.0f;
        }
    }
    ink.Left = slot->bitmap_left;
    ink.Top = slot->bitmap_top;
    // The advance comes in 64ths of a pixel: 1248 means 19.5.
    ink.Advance = float(slot->advance.x) / 64.0f;
    return ink;
}

float Lettering::Text(Mask& target, std::string_view text, int pixelSize, float x, float baselineY, float spacing) {
    const float start = x;
    for (char c : text) {
        // Through unsigned char, a byte above 127 becomes a code of 128..255 even where char is
        // signed.
        Ink ink = Glyph(char32_t(static_cast<unsigned char>(c)), pixelSize);
        // The pen stays fractional and is rounded per glyph, so rounding errors do not add up
        // along the line.
        const int left = int(std::lround(x)) + ink.Left;
        const int top = int(std::lround(baselineY)) - ink.Top;
        for (int y = 0; y < ink.Coverage.Height; ++y) {
            for (int gx = 0; gx < ink.Coverage.Width; ++gx) {
                const int tx = left + gx, ty = top + y;
                if (tx >= 0 && ty >= 0 && tx < target.Width && ty < target.Height) {
                    // Taking the maximum keeps coverage within 0..1 where neighbouring letters
                    // overlap.
                    target.At(tx, ty) = std::max(target.At(tx, ty), ink.Coverage.Get(gx, y));
                }
            }
        }
        x += ink.Advance + spacing;
    }
    return x - start - spacing;
}

float Lettering::Measure(std::string_view text, int pixelSize, float spacing) {
    float width = 0;
    for (char c : text) {
        width += Glyph(char32_t(static_cast<unsigned char>(c)), pixelSize).Advance + spacing;
    }
    return text.empty() ? 0.0f : width - spacing;
}

}  // namespace artgen
