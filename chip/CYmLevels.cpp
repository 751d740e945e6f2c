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

void FillTable(std::int32_t (&table)[kLevelCount], unsigned weight, int amplitude) {
    for (int i = 0; i < kLevelCount; ++i) {
        const double a = RoundHalfEven(static_cast<double>(weight) / 255.0 * VolumeCurve[i]);
        table[i] = SaturateToInt32(RoundHalfEven(a / 65535.0 * amplitude));
    }
}

}  // namespace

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

    for (int v = 0; v < 3; ++v) {
        // Mono tables carry both weights of the voice; the right tables stay as in stereo.
        FillTable(tables[v][SideLeft], stereo ? left[v] : left[v] + right[v], amplitude);
        FillTable(tables[v][SideRight], right[v], amplitude);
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
