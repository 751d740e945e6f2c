// The gain and the fade-out that render and play put on the engine's 8- or 16-bit values: a gain
// in dB, and a straight line from the full level at the fade's first sample frame to silence at its
// last; rounded to the nearest and held at full scale, with the values held there counted.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace ymtool {

class Shaper {
public:
    Shaper() = default;
    Shaper(double gainDb, std::uint64_t fadeStart, std::uint64_t fadeFrames, std::uint32_t bits)
        : Gain(std::pow(10.0, gainDb / 20.0)), FadeStart(fadeStart), FadeFrames(fadeFrames), Bits(bits) {}

    bool Active() const { return Gain != 1.0 || FadeFrames > 0; }
    std::uint64_t Clipped() const { return ClippedValues; }

    // `size` bytes of whole values; `firstValue` counts the values (not frames) before the first of
    // them, so a piece may start inside a sample frame.
    void Apply(std::uint8_t* bytes, std::size_t size, std::uint64_t firstValue, std::uint32_t channels) {
        const std::size_t bytesPerValue = Bits / 8;
        const std::size_t values = size / bytesPerValue;
        for (std::size_t v = 0; v < values; ++v) {
            const std::uint64_t at = (firstValue + v) / channels;
            double factor = Gain;
            if (FadeFrames > 0 && at >= FadeStart) {
                const std::uint64_t last = FadeStart + FadeFrames - 1;
                factor *= FadeFrames > 1
                              ? static_cast<double>(last - std::min(at, last)) / static_cast<double>(FadeFrames - 1)
                              : 0.0;
            }
            if (Bits == 8) {
                const double shaped = std::nearbyint((bytes[v] - 128.0) * factor) + 128.0;
                bytes[v] = static_cast<std::uint8_t>(Clamp(shaped, 0.0, 255.0));
            } else {
                const auto value = static_cast<std::int16_t>(bytes[2 * v] | bytes[2 * v + 1] << 8);
                const auto shaped = static_cast<std::int16_t>(Clamp(std::nearbyint(value * factor), -32768.0, 32767.0));
                bytes[2 * v] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(shaped) & 0xFF);
                bytes[2 * v + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(shaped) >> 8);
            }
        }
    }

private:
    double Clamp(double value, double low, double high) {
        if (value < low || value > high) {
            ++ClippedValues;
        }
        return std::clamp(value, low, high);
    }

    double Gain = 1.0;
    std::uint64_t FadeStart = 0;
    std::uint64_t FadeFrames = 0;
    std::uint32_t Bits = 16;
    std::uint64_t ClippedValues = 0;
};

}  // namespace ymtool
