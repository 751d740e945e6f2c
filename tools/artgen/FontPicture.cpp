// The scroller's font: DejaVu Sans Bold letters, fitted into 32×32 cells and shaded as a metal demo font
// (a gold-to-fire gradient with a horizon line, lit bevel, dark rim and drop shadow) on black.
#include <cmath>
#include <string_view>

#include "Art.h"

namespace artgen {
namespace {

constexpr int kCell = 32, kColumns = 10, kFirstCode = 32, kCodes = 60;
constexpr int kSuper = 4;
constexpr int kBaseline = 28;     // cell row of the baseline
constexpr int kCapTop = 4;        // cell row the capitals reach (before the strokes are thickened)
constexpr int kMaxInkWidth = 26;  // widest letter, leaving room for the thickening, the rim and the shadow
constexpr float kThicken = 0.6f;  // pixels added around every stroke: a heavier face than the font's bold

const std::vector<Stop>& Metal() {
    static const std::vector<Stop> metal = {
        {3.0f, Hex(0xFFF6C0)},  {8.0f, Hex(0xFFD860)},  {14.0f, Hex(0xF08A20)},
        {15.5f, Hex(0xFFE8A8)}, {16.5f, Hex(0x8A2810)}, {20.0f, Hex(0xC04418)},
        {25.0f, Hex(0xF07A2A)}, {29.0f, Hex(0xFFC060)}, {32.0f, Hex(0xFFE090)},
    };
    return metal;
}

float Smooth01(float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

}  // namespace

bool IsBlankCell(char code) {
    return std::string_view(" #$%&*+/<=>[@").find(code) != std::string_view::npos;
}

Canvas PaintFont(const FontFiles& fonts) {
    Canvas c(320, 200);
    Lettering letters(fonts.Bold);
    // The pixel size at which the capitals span kCapTop to kBaseline.
    letters.SetShape(1.0f, 0.0f);
    const Lettering::Ink probe = letters.Glyph(U'H', 64 * kSuper);
    const int size = int(std::lround(64.0f * kSuper * float(kBaseline - kCapTop) * kSuper / float(probe.Top)));

    for (int index = 0; index < kCodes; ++index) {
        const char code = char(kFirstCode + index);
        if (IsBlankCell(code)) {
            continue;
        }
        letters.SetShape(1.0f, 0.0f);
        Lettering::Ink ink = letters.Glyph(char32_t(code), size);
        if (ink.Coverage.Width > kMaxInkWidth * kSuper) {
            letters.SetShape(float(kMaxInkWidth * kSuper) / float(ink.Coverage.Width) * 0.98f, 0.0f);
            ink = letters.Glyph(char32_t(code), size);
        }
        // The glyph on a supersampled cell, centred across and sat on the baseline.
        Mask big(kCell * kSuper, kCell * kSuper);
        const int left = (kCell * kSuper - ink.Coverage.Width) / 2 - kSuper;  // a little left: the shadow falls right
        const int top = kBaseline * kSuper - ink.Top;
        for (int y = 0; y < ink.Coverage.Height; ++y) {
            for (int x = 0; x < ink.Coverage.Width; ++x) {
                const int bx = left + x, by = top + y;
                if (bx >= 0 && by >= 0 && bx < big.Width && by < big.Height) {
                    big.At(bx, by) = ink.Coverage.Get(x, y);
                }
            }
        }
        const Mask heavy = Dilate(big, kThicken * kSuper);
        const Mask fill = Downsample(heavy, kSuper);
        const Mask rim = Downsample(Dilate(heavy, 1.3f * kSuper), kSuper);
        const Mask shadow = Shift(rim, 2, 2);
        const Mask soft = Blur(fill, 1);

        const int cx = (index % kColumns) * kCell, cy = (index / kColumns) * kCell;
        for (int y = 0; y < kCell; ++y) {
            for (int x = 0; x < kCell; ++x) {
                Rgb pixel{0, 0, 0};
                pixel = Mix(pixel, Hex(0x300C48), shadow.Get(x, y) * 0.9f);
                pixel = Mix(pixel, Mix(Hex(0x5A1A08), Hex(0x200810), float(y) / kCell), rim.Get(x, y));
                const float a = fill.Get(x, y);
                if (a > 0) {
                    Rgb metal = Ramp(Metal(), float(y) + 0.5f);
                    const float gx = soft.Get(x + 1, y) - soft.Get(x - 1, y);
                    const float gy = soft.Get(x, y + 1) - soft.Get(x, y - 1);
                    const float light = 1.4f * (gx + gy);
                    // Light from the upper left, and a cool glint off the water on the edges facing down and right.
                    metal = metal * (1.0f + 0.6f * std::min(light, 0.0f)) +
                            Hex(0xFFF8E0) * (0.5f * std::max(light, 0.0f)) +
                            Hex(0x60A0FF) * (0.45f * std::max(-light, 0.0f) * Smooth01((float(y) - 14.0f) / 14.0f));
                    pixel = Mix(pixel, metal, a);
                }
                c.At(cx + x, cy + y) = pixel;
            }
        }
    }
    return c;
}

}  // namespace artgen
