// The background picture: a dusk sky in copper-bar bands, a striped sun sinking behind the hills, a
// lighthouse sweeping its beam, the chrome "BRIGHTWATER" logo, the whole scene mirrored in rippling water,
// a copper bar above the black scroll band.
#include <cmath>
#include <cstdint>

#include "Art.h"

namespace artgen {
namespace {

constexpr int kWidth = 320, kHeight = 200;
constexpr int kHorizon = 122;  // first row of water
constexpr int kBarTop = 162;   // the copper bar above the band
constexpr int kBandTop = 168;  // the scroller's band: black from here to the bottom
constexpr float kSunX = 160, kSunY = kHorizon - 6, kSunRadius = 46;  // the centre sits just below the hills

// A small fixed-seed generator: the picture is the same on every run.
class Dice {
public:
    explicit Dice(std::uint32_t seed) : State(seed) {}
    float Next() {
        State ^= State << 13;
        State ^= State >> 17;
        State ^= State << 5;
        return float(State & 0xFFFFFF) / float(0x1000000);
    }

private:
    std::uint32_t State;
};

float Smooth(float edge0, float edge1, float x) {
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// The sky colour of a row, stepped in bands of two rows like a copper list.
Rgb SkyColour(float y) {
    static const std::vector<Stop> sky = {
        {0, Hex(0x05031C)},   {30, Hex(0x120A40)},  {60, Hex(0x3A1468)},  {85, Hex(0x7A1E78)},
        {100, Hex(0xC23A78)}, {110, Hex(0xEE6A5A)}, {118, Hex(0xFFA45A)}, {122, Hex(0xFFC878)},
    };
    return Ramp(sky, std::floor(y / 2) * 2 + 1);
}

// Ridge heights (rows) of the two ranges of hills.
float FarRidge(float x) {
    const float valley = 1.0f - 0.75f * std::exp(-std::pow((x - kSunX) / 70.0f, 2.0f));
    return kHorizon - 4 -
           valley *
               (14 + 6 * std::sin(x * 0.045f + 1.0f) + 3 * std::sin(x * 0.13f) + 1.5f * std::sin(x * 0.41f + 2.0f));
}
float NearRidge(float x) {
    // A headland on the left for the lighthouse, low hills on the right, open water in the middle.
    const float headland = 26 * Smooth(120, 40, x) + 6 * std::sin(x * 0.2f) * Smooth(120, 60, x);
    const float hills = 18 * Smooth(225, 300, x) + 4 * std::sin(x * 0.17f + 0.5f) * Smooth(225, 280, x);
    return kHorizon - 1 - headland - hills + 1.2f * std::sin(x * 0.9f) + 0.8f * std::sin(x * 2.3f);
}

constexpr float kLighthouseX = 46, kTowerHeight = 21;

// The tower's foot: below the lowest ground under it, so it stands planted on the slope.
float TowerBase() {
    float ground = 0;
    for (int half = -10; half <= 10; ++half) {
        ground = std::max(ground, NearRidge(kLighthouseX + 0.5f * static_cast<float>(half)));
    }
    return ground + 1;
}

void PaintSkyAndLand(Canvas& c) {
    for (int y = 0; y < kHorizon; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            c.At(x, y) = SkyColour(float(y));
        }
    }

    // The sun's glow, then its disc with the slits that widen towards the horizon.
    for (int y = 0; y < kHorizon; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const float dx = float(x) + 0.5f - kSunX, dy = float(y) + 0.5f - kSunY;
            const float r = std::sqrt(dx * dx + dy * dy);
            c.Add(x, y, Hex(0xFF6A3A),
                  0.55f * std::exp(-std::max(0.0f, r - kSunRadius) / 22.0f) * Smooth(kSunRadius + 60, kSunRadius, r));
            const float t = (float(y) - (kSunY - kSunRadius)) / kSunRadius;  // 0 at the top, ~1.1 at the horizon
            Rgb sun =
                Ramp({{0, Hex(0xFFF08C)}, {0.45f, Hex(0xFFB450)}, {0.8f, Hex(0xFF5A6E)}, {1.2f, Hex(0xE0307C)}}, t);
            float cover = std::clamp(kSunRadius - r + 0.5f, 0.0f, 1.0f);
            if (t > 0.42f) {
                const float gap = 1 + (t - 0.42f) * 5.0f;  // rows of sky per slit
                const float phase = std::fmod(float(y) - (kSunY - kSunRadius), 7.0f);
                if (phase < gap) {
                    cover = 0;
                }
            }
            c.Blend(x, y, sun, cover);
        }
    }

    // Far hills, lit from behind at their rims.
    for (int x = 0; x < kWidth; ++x) {
        const float ridge = FarRidge(float(x) + 0.5f);
        for (int y = int(ridge); y < kHorizon; ++y) {
            const float depth = float(y) - ridge;
            Rgb hill = Mix(Hex(0x5A2A78), Hex(0x2A1448), Smooth(0, 14, depth));
            const float nearSun = std::exp(-std::pow((float(x) - kSunX) / 60.0f, 2.0f));
            hill = hill + Hex(0xFF8050) * (0.6f * nearSun * std::exp(-depth / 1.5f));
            c.Blend(x, y, hill, std::clamp(float(y) + 1 - ridge, 0.0f, 1.0f));
        }
    }
    // Near land, almost a silhouette.
    for (int x = 0; x < kWidth; ++x) {
        const float ridge = NearRidge(float(x) + 0.5f);
        for (int y = int(ridge); y < kHorizon; ++y) {
            const float depth = float(y) - ridge;
            Rgb land = Mix(Hex(0x34183E), Hex(0x140A1C), Smooth(0, 16, depth));
            land = land + Hex(0xFF7048) * (0.35f * std::exp(-depth / 1.2f) * Smooth(0, 160, float(x) - 40));
            // Rocks: slopes that face the sun on the right catch a little of its light, in broken strata.
            const float fx = float(x) + 0.5f;
            const float slope = NearRidge(fx - 1.5f) - NearRidge(fx + 1.5f);  // < 0 where the ground falls to the right
            const float strata = 0.5f + 0.5f * std::sin(float(y) * 1.3f + std::sin(fx * 0.35f) * 2.0f);
            land = land + Hex(0x8A3A50) * (std::clamp(-slope * 0.12f, 0.0f, 0.5f) * strata * std::exp(-depth / 10.0f));
            c.Blend(x, y, land, std::clamp(float(y) + 1 - ridge, 0.0f, 1.0f));
        }
    }

    // The lighthouse on the headland: a tapering tower in red and white bands, a lamp room, a lit window.
    const float base = TowerBase(), top = base - kTowerHeight;
    for (int y = int(top); y < int(base); ++y) {
        const float t = (float(y) - top) / (base - top);
        const float half = 2.4f + 1.8f * t;
        const bool red = int((float(y) - top) / 4) % 2 == 1;
        for (int x = int(kLighthouseX - half - 1); x <= int(kLighthouseX + half + 1); ++x) {
            const float u = (float(x) + 0.5f - kLighthouseX) / half;  // −1 .. 1 across the tower
            const float cover = std::clamp(half + 0.5f - std::fabs(float(x) + 0.5f - kLighthouseX), 0.0f, 1.0f);
            Rgb wall = red ? Hex(0x8A2030) : Hex(0xB8A8B8);
            wall = wall * (0.35f + 0.65f * Smooth(-1.2f, 0.9f, u));  // lit from the sun on the right
            c.Blend(x, y, wall, cover);
        }
    }
    const int lx = int(kLighthouseX), ty = int(top);
    for (int x = lx - 4; x <= lx + 3; ++x) {
        c.Blend(x, ty, Hex(0x201018), 1);  // gallery
    }
    for (int y = ty - 4; y < ty; ++y) {
        for (int x = lx - 2; x <= lx + 1; ++x) {
            c.Blend(x, y, Hex(0xFFE6A0), 1);  // the lit lamp room
        }
    }
    for (int x = lx - 3; x <= lx + 2; ++x) {
        c.Blend(x, ty - 5, Hex(0x3A1820), 1);  // roof
    }
    c.Blend(lx - 1, ty - 6, Hex(0x3A1820), 1);
    c.Blend(lx, ty - 6, Hex(0x3A1820), 1);
    c.Blend(lx, ty + 10, Hex(0xFFD070), 0.9f);  // a window
}

float LampY() {
    return TowerBase() - kTowerHeight - 3;
}

void PaintBeam(Canvas& c) {
    // The lamp's glow and a beam sweeping up towards the right, fading and widening with distance.
    const float lx = kLighthouseX, ly = LampY();
    const float dirX = std::cos(-0.13f), dirY = std::sin(-0.13f);
    for (int y = 0; y < kHorizon; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const float px = float(x) + 0.5f - lx, py = float(y) + 0.5f - ly;
            const float along = px * dirX + py * dirY, across = std::fabs(-px * dirY + py * dirX);
            const float r = std::sqrt(px * px + py * py);
            c.Add(x, y, Hex(0xFFD890), 0.9f * std::exp(-r / 3.0f));
            if (along > 0) {
                const float width = 1.0f + along * 0.1f;
                const float beam =
                    Smooth(width, width * 0.2f, across) * std::exp(-along / 220.0f) * Smooth(0, 10, along);
                c.Add(x, y, Hex(0xFFE0A0), 0.5f * beam);
            }
        }
    }
}

void PaintStars(Canvas& c) {
    Dice dice(20250622);
    for (int i = 0; i < 230; ++i) {
        const int x = int(dice.Next() * kWidth), y = int(dice.Next() * 104);
        const float size = dice.Next();
        // Only in open sky: not on the hills, the lighthouse or the sun.
        const float fx = float(x) + 0.5f;
        if (float(y) > std::min(FarRidge(fx), NearRidge(fx)) - 5 || std::fabs(fx - kLighthouseX) < 8 ||
            std::hypot(fx - kSunX, float(y) - kSunY) < kSunRadius + 6) {
            continue;
        }
        const Rgb sky = c.At(x, y);
        const float darkness = std::pow(std::clamp(1.0f - (sky.R + sky.G + sky.B) / 420.0f, 0.0f, 1.0f), 1.5f);
        const Rgb tint = Mix(Hex(0xA0B4FF), Hex(0xFFE8C8), dice.Next());
        const float brightness = (0.25f + 0.75f * size * size) * darkness;
        c.Blend(x, y, tint, brightness);
        if (size > 0.93f) {
            // A twinkle: a small cross that fades along its arms.
            for (int d = 1; d <= 4; ++d) {
                const float arm = brightness * (1.0f - float(d) / 5.0f) * 0.8f;
                c.Blend(x + d, y, tint, arm);
                c.Blend(x - d, y, tint, arm);
                c.Blend(x, y + d, tint, arm);
                c.Blend(x, y - d, tint, arm);
            }
        } else if (size > 0.8f) {
            for (auto [dx, dy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
                c.Blend(x + dx, y + dy, tint, brightness * 0.35f);
            }
        }
    }
}

void PaintWater(Canvas& c) {
    const Canvas land = c;
    Dice dice(7);
    for (int y = kHorizon; y < kBarTop; ++y) {
        const float d = float(y - kHorizon) + 0.5f;         // rows below the horizon
        const float depth = d / float(kBarTop - kHorizon);  // 0 at the horizon, 1 at the front
        for (int x = 0; x < kWidth; ++x) {
            // Ripples grow towards the viewer; the mirrored row wobbles a little too.
            const float wobble = std::sin(d * 0.9f + std::sin(float(x) * 0.045f + d * 0.3f) * 1.6f);
            const float dx = wobble * (0.6f + d * 0.18f);
            const float sy = float(kHorizon) - d - std::sin(d * 1.7f + float(x) * 0.02f) * d * 0.04f;
            Rgb mirrored = land.Sample(float(x) + dx, std::max(0.0f, sy));
            const Rgb deep = Mix(Hex(0x2A1850), Hex(0x180A44), depth);
            // The reflection keeps its hue but loses a little green, so sunlit water stays warm, not olive.
            mirrored = {mirrored.R * 0.85f, mirrored.G * 0.6f, mirrored.B * 0.9f};
            Rgb water = Mix(mirrored, deep, 0.15f + 0.45f * depth);
            // Wave crests in bands that widen with perspective.
            const float band = std::sin(std::pow(d, 0.75f) * 3.2f + std::sin(float(x) * 0.03f) * 0.8f);
            water = water * (0.86f + 0.14f * band);
            c.At(x, y) = water;
        }
        // Glitter on the sun's path: short bright dashes, more of them near the horizon.
        const float pathHalf = kSunRadius * (0.55f + 0.5f * depth);
        const int dashes = int(2 + 5 * (1 - depth));
        for (int i = 0; i < dashes; ++i) {
            const float centre = kSunX + (dice.Next() * 2 - 1) * pathHalf;
            const int length = 2 + int(dice.Next() * (3 + 6 * depth));
            const float strength = 0.45f + 0.4f * dice.Next();
            for (int k = 0; k < length; ++k) {
                const float edge = 1.0f - std::fabs(float(k) - float(length - 1) / 2) / float(length);
                c.Add(int(centre) + k - length / 2, y, Hex(0xFFC080),
                      strength * edge * (1 - 0.6f * std::fabs(centre - kSunX) / pathHalf));
            }
        }
    }
    // The lighthouse lamp's flicker on the water below the headland.
    for (int y = kHorizon + 1; y < kHorizon + 22; y += 2) {
        const float fall = 1.0f - float(y - kHorizon) / 24.0f;
        for (int k = -2; k <= 2; ++k) {
            c.Add(int(kLighthouseX) + k + (y % 3) - 1, y, Hex(0xFFD890), 0.35f * fall * (1 - std::fabs(float(k)) / 3));
        }
    }
}

void PaintBoat(Canvas& c) {
    // A small sailing boat in silhouette on the sun's path, with its broken reflection.
    const float bx = 206, waterline = kHorizon + 9;
    const Rgb dark = Hex(0x140A1C);
    for (int y = int(waterline) - 22; y < int(waterline); ++y) {
        const float h = waterline - float(y);  // height above the water
        for (int x = int(bx) - 14; x <= int(bx) + 14; ++x) {
            const float u = float(x) + 0.5f - bx;
            float cover = 0;
            if (h <= 3) {
                cover = std::clamp(9.0f + h * 1.4f - std::fabs(u + 1), 0.0f, 1.0f);  // hull
            }
            if (h > 3 && u >= 0 && u < (h - 3) * 0.55f * (1 - (h - 3) / 19)) {
                cover = 1;  // jib
            }
            if (h > 3 && u < -0.5f && -u < (22 - h) * 0.5f) {
                cover = 1;  // mainsail
            }
            if (h > 3 && std::fabs(u) < 0.5f) {
                cover = 1;  // mast
            }
            c.Blend(x, y, dark, cover);
        }
    }
    for (int y = int(waterline); y < int(waterline) + 14; ++y) {
        const float h = float(y) - waterline;
        const float shake = std::sin(h * 1.9f) * (0.5f + h * 0.15f);
        if (int(h) % 3 == 2) {
            continue;
        }
        for (int x = int(bx) - 10; x <= int(bx) + 10; ++x) {
            const float u = float(x) + 0.5f - bx - shake;
            float cover = 0;
            if (h <= 3) {
                cover = std::clamp(8.0f + h * 1.0f - std::fabs(u + 1), 0.0f, 1.0f) * 0.7f;
            }
            if (h > 3 && u < -0.5f && -u < (22 - h) * 0.5f) {
                cover = 0.5f * (1 - h / 14);
            }
            if (h > 3 && std::fabs(u) < 0.6f) {
                cover = 0.45f * (1 - h / 14);
            }
            c.Blend(x, y, dark, cover);
        }
    }
}

void PaintSkyDetails(Canvas& c) {
    // A shooting star over the right hills: a bright head and a tail that fades and thins behind it.
    const float hx = 262, hy = 84, tx = 308, ty = 68;
    const int steps = 90;
    for (int i = 0; i <= steps; ++i) {
        const float t = float(i) / steps;  // 0 at the head
        const float x = hx + (tx - hx) * t, y = hy + (ty - hy) * t;
        const float strength = std::pow(1 - t, 1.6f);
        c.Blend(int(x), int(y), Hex(0xE8F0FF), 0.9f * strength);
        c.Blend(int(x), int(y) - 1, Hex(0x9AB0FF), 0.35f * strength * strength);
    }
    c.Add(int(hx) - 1, int(hy), Hex(0xA0B0FF), 0.5f);
    c.Add(int(hx), int(hy) + 1, Hex(0xA0B0FF), 0.5f);

    // Three gulls gliding home across the sun.
    const struct { int X, Y, Span; } gulls[] = {{126, 90, 3}, {137, 85, 4}, {147, 93, 3}};
    const Rgb dark = Hex(0x281030);
    for (const auto& g : gulls) {
        c.Blend(g.X, g.Y, dark, 1);
        for (int d = 1; d <= g.Span; ++d) {
            const int lift = d < g.Span ? d / 2 + 1 : g.Span / 2;  // wings up, tips turning down
            c.Blend(g.X - d, g.Y - lift, dark, d == g.Span ? 0.6f : 1.0f);
            c.Blend(g.X + d, g.Y - lift, dark, d == g.Span ? 0.6f : 1.0f);
        }
    }
}

constexpr int kSuper = 4;  // lettering is shaped at 4× and then brought down

// Draws a supersampled mask's coverage into the canvas, one colour per pixel from `shade`.
template <typename ShadeFn>
void Fill(Canvas& c, const Mask& coverage, int left, int top, ShadeFn shade) {
    for (int y = 0; y < coverage.Height; ++y) {
        for (int x = 0; x < coverage.Width; ++x) {
            const float a = coverage.Get(x, y);
            if (a > 0.002f) {
                c.Blend(left + x, top + y, shade(left + x, top + y), a);
            }
        }
    }
}

void PaintLogo(Canvas& c, const FontFiles& fonts) {
    Lettering letters(fonts.CondensedBold);
    const char* name = "BRIGHTWATER";
    const int logoTop = 14, logoHeight = 52, margin = 8;
    letters.SetShape(1.0f, 0.18f);
    const int size = 50 * kSuper;
    const float width = letters.Measure(name, size, 1.5f * kSuper);
    const float squeeze = std::min(1.0f, (296.0f * kSuper) / width);
    letters.SetShape(squeeze, 0.18f);
    const float realWidth = letters.Measure(name, size, 1.5f * kSuper);

    Mask big((kWidth + 2 * margin) * kSuper, logoHeight * kSuper);
    const float baseline = 43 * kSuper;
    letters.Text(big, name, size, (float(kWidth + 2 * margin) * kSuper - realWidth) / 2 - 4 * kSuper, baseline,
                 1.5f * kSuper);
    const Mask fill = Downsample(big, kSuper);
    const Mask outline = Downsample(Dilate(big, 2.2f * kSuper), kSuper);
    const Mask glow = Blur(Downsample(Dilate(big, 3.0f * kSuper), kSuper), 2);
    const Mask shadow = Blur(Shift(outline, 3, 3), 1);
    const Mask soft = Blur(fill, 1);
    const int left = -margin, top = logoTop;

    // Cap height rows within the mask, for the chrome's horizon.
    const float capTop = 7.5f, capBottom = 43.0f;
    const std::vector<Stop> chrome = {
        {0.00f, Hex(0x1C3C96)}, {0.22f, Hex(0x4A86DC)}, {0.44f, Hex(0xCCE0F6)}, {0.49f, Hex(0xEEF0EA)},
        {0.50f, Hex(0x3A1C10)}, {0.58f, Hex(0x7A3C18)}, {0.78f, Hex(0xE09440)}, {1.00f, Hex(0xFFE0A0)},
    };
    Fill(c, glow, left, top, [](int, int) { return Hex(0xFF60A0); });
    Fill(c, shadow, left, top, [](int, int) { return Hex(0x0A0418); });
    Fill(c, outline, left, top, [&](int, int y) { return Mix(Hex(0x0C0A2A), Hex(0x2A0C20), float(y - top) / 52.0f); });
    Fill(c, fill, left, top, [&](int x, int y) {
        const int mx = x - left, my = y - top;
        const float t = (float(my) + 0.5f - capTop) / (capBottom - capTop);
        // The chrome's horizon ripples a little along the word, as a reflected horizon would.
        Rgb colour = Ramp(chrome, t + 0.04f * std::sin(float(mx) * 0.07f));
        const float gx = soft.Get(mx + 1, my) - soft.Get(mx - 1, my);
        const float gy = soft.Get(mx, my + 1) - soft.Get(mx, my - 1);
        const float light = 0.7f * (gx + gy);  // edges facing the upper left catch the light
        colour = colour * (1.0f + 0.5f * std::min(light, 0.0f)) + Hex(0xF0F0FF) * (0.55f * std::max(light, 0.0f));
        return colour;
    });

    // Sparkles on the chrome.
    const std::pair<int, int> sparkles[] = {{38, 24}, {131, 22}, {214, 27}, {287, 23}};
    for (auto [sx, sy] : sparkles) {
        for (int d = -7; d <= 7; ++d) {
            const float fall = std::pow(1.0f - std::fabs(float(d)) / 8.0f, 2.0f);
            c.Add(sx + d, sy, Hex(0xF0F0FF), fall);
            c.Add(sx, sy + d, Hex(0xF0F0FF), fall);
            if (std::abs(d) <= 3) {
                c.Add(sx + d, sy + d, Hex(0xC0D0FF), fall * 0.3f);
                c.Add(sx + d, sy - d, Hex(0xC0D0FF), fall * 0.3f);
            }
        }
    }
}

void PaintCaption(Canvas& c, const FontFiles& fonts, const char* text, int size, int baseline, float spacing,
                  const std::vector<Stop>& ramp, Rgb edge) {
    Lettering letters(fonts.Bold);
    const int sizeBig = size * kSuper;
    const float width = letters.Measure(text, sizeBig, spacing * kSuper);
    Mask big(kWidth * kSuper, (size + 6) * kSuper);
    const int top = baseline - size;
    letters.Text(big, text, sizeBig, (float(kWidth * kSuper) - width) / 2, float(size * kSuper), spacing * kSuper);
    const Mask fill = Downsample(big, kSuper);
    const Mask outline = Downsample(Dilate(big, 1.2f * kSuper), kSuper);
    Fill(c, outline, 0, top, [&](int, int) { return edge; });
    Fill(c, fill, 0, top, [&](int, int y) { return Ramp(ramp, float(y - top) / float(size)); });
}

void PaintCopperBar(Canvas& c) {
    // A bar of five rows whose hue runs along it: the frame of the scroller below.
    const float profile[] = {0.35f, 0.75f, 1.0f, 0.7f, 0.3f};
    for (int i = 0; i < 5; ++i) {
        for (int x = 0; x < kWidth; ++x) {
            const float u = float(x) / kWidth;
            const Rgb hue = Ramp({{0, Hex(0x30C0FF)}, {0.5f, Hex(0xC060FF)}, {1, Hex(0xFF5090)}}, u);
            Rgb colour = hue * profile[i];
            if (i == 2) {
                colour = Mix(colour, Hex(0xE8E8F0), 0.45f);
            }
            c.At(x, kBarTop + i) = colour;
        }
    }
}

}  // namespace

Canvas PaintMain(const FontFiles& fonts) {
    Canvas c(kWidth, kHeight);
    PaintSkyAndLand(c);
    PaintWater(c);
    PaintBoat(c);
    PaintStars(c);
    PaintSkyDetails(c);
    PaintBeam(c);
    PaintLogo(c, fonts);
    PaintCaption(c, fonts, "KORVEL PRESENTS", 8, 11, 2.0f, {{0, Hex(0xC8D0FF)}, {1, Hex(0x8090E0)}}, Hex(0x0A0820));
    PaintCaption(c, fonts, "INTRO  #2", 9, 76, 1.5f, {{0, Hex(0xFFF0A0)}, {0.5f, Hex(0xFFB040)}, {1, Hex(0xE06020)}},
                 Hex(0x1A0818));
    PaintCopperBar(c);
    static_assert(kBarTop + 5 < kBandTop, "the bar stays above the scroll band");
    for (int y = kBarTop + 5; y < kHeight; ++y) {  // a black row under the bar, then the band
        for (int x = 0; x < kWidth; ++x) {
            c.At(x, y) = {0, 0, 0};
        }
    }
    return c;
}

}  // namespace artgen
