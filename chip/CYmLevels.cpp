// Chip: the output level tables - per voice and channel, the value a voice adds at each level.
#include <cmath>
#include <cstdint>
#include <limits>

#include "chip/Chip.h"

namespace chip {

namespace {

// Round to the nearest integer, halves to even, whatever the floating-point rounding mode is.
double RoundHalfEven(double x) {
    const double low = std::floor(x);
    const double diff = x - low;
    if (diff > 0.5) {
        return low + 1.0;
    }
    if (diff < 0.5) {
        return low;
    }
    return std::fmod(low, 2.0) == 0.0 ? low : low + 1.0;
}

// A huge gain could push an entry past the 32-bit range; such entries hold at the range's ends.
std::int32_t SaturateToInt32(double x) {
    if (std::isnan(x)) {
        return 0;
    }
    if (x >= 2147483647.0) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (x <= -2147483648.0) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(x);
}

// A YM2149 measured on an Atari Mega ST: the odd indexes are its fixed levels 0..15, each even index
// the geometric mean of its neighbours (index 2, below the first audible level, one half-step down).
constexpr std::uint16_t kYm2149Curve[kLevelCount] = {
    0,    0,    259,  328,  414,  524,  642,   786,   963,   1180,  1362,  1573,  1926,  2359,  2724,  3146,
    3772, 4522, 5306, 6226, 7531, 9109, 10678, 12517, 15344, 18809, 22398, 26673, 33656, 42467, 52755, 65535};

// An AY-3-8910: 16 logarithmic levels 2.375 dB apart, level 0 silent. Its envelope has 16 steps, so
// both level indexes 2L and 2L + 1 play level L.
constexpr std::uint16_t kAy8910Curve[kLevelCount] = {
    0,    0,    1426,  1426,  1874,  1874,  2463,  2463,  3238,  3238,  4256,  4256,  5594,  5594,  7353,  7353,
    9665, 9665, 12705, 12705, 16700, 16700, 21952, 21952, 28855, 28855, 37929, 37929, 49857, 49857, 65535, 65535};

void FillTable(std::int32_t (&table)[kLevelCount], const std::uint16_t* curve, unsigned weight, int amplitude) {
    for (int i = 0; i < kLevelCount; ++i) {
        const double a = RoundHalfEven(static_cast<double>(weight) / 255.0 * curve[i]);
        table[i] = SaturateToInt32(RoundHalfEven(a / 65535.0 * amplitude));
    }
}

}  // namespace

const std::uint16_t* LevelCurveValues(LevelCurve curve) {
    switch (curve) {
        case LevelCurve::Ym2149: return kYm2149Curve;
        case LevelCurve::Ay8910: return kAy8910Curve;
        case LevelCurve::Chip: break;
    }
    return VolumeCurve;
}

void ComputeLevelTables(const LevelTableSettings& s, LevelTableSet& tables) {
    const unsigned left[3] = {s.PanLeftA, s.PanLeftB, s.PanLeftC};
    const unsigned right[3] = {s.PanRightA, s.PanRightB, s.PanRightC};
    const unsigned sumLeft = left[0] + left[1] + left[2];
    const unsigned sumRight = right[0] + right[1] + right[2];
    const bool stereo = s.Channels == 2;

    unsigned w = stereo ? (sumLeft > sumRight ? sumLeft : sumRight) : sumLeft + sumRight;
    if (w == 0) {
        w = 1;
    }
    const int full = s.SampleBits == 8 ? 127 : 32767;
    const int amplitude = static_cast<int>(static_cast<unsigned>(full * 255) / w);

    const std::uint16_t* curve = LevelCurveValues(s.Curve);
    for (int v = 0; v < 3; ++v) {
        // Mono tables carry both weights of the voice; the right tables stay as in stereo.
        FillTable(tables[v][SideLeft], curve, stereo ? left[v] : left[v] + right[v], amplitude);
        FillTable(tables[v][SideRight], curve, right[v], amplitude);
        if ((s.VoiceMask & (1U << v)) == 0) {
            for (auto& side : tables[v]) {
                for (std::int32_t& entry : side) {
                    entry = 0;
                }
            }
        }
    }

    // A zero denominator has no meaning as an exponent; such a gain plays as the neutral gain 1.
    if (s.GainDenominator == 0) {
        return;
    }
    const double gain =
        std::pow(2.0, static_cast<double>(s.GainNumerator) / static_cast<double>(s.GainDenominator)) - 1.0;
    for (auto& voice : tables) {
        for (auto& table : voice) {
            for (std::int32_t& entry : table) {
                entry = SaturateToInt32(RoundHalfEven(entry * gain));
            }
        }
    }
}

void Chip::FillLevelTables(const LevelTableSettings& settings) {
    ComputeLevelTables(settings, LevelTables);
}

}  // namespace chip
