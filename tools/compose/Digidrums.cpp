// Digidrum synthesis: a pitch-dropping sine kick, a tone-plus-noise snare and a noise hat, each under
// an exponential decay, softly saturated, and faded to exactly 0 at the end so that the voice falls
// silent cleanly.
#include "tools/compose/Digidrums.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace compose {

namespace {

// A small fixed noise source, so the same score always gives the same song.
class Noise {
public:
    double Next() {
        State = State * 1664525u + 1013904223u;
        return static_cast<double>(State >> 8) / 16777216.0;  // 0..1
    }

private:
    std::uint32_t State = 0x5EED1234u;
};

struct Shape {
    double Seconds;
    double Drive;  // soft saturation: louder and fatter at the chip's 16 levels
    double (*Sample)(double t, double& phase, double dt, Noise& noise);
};

double Kick(double t, double& phase, double dt, Noise&) {
    // The pitch falls from 150 Hz to 45 Hz within the first 50 ms: the "thump" of an ST kick.
    const double frequency = 45.0 + 105.0 * std::exp(-t / 0.018);
    phase += 2.0 * std::numbers::pi * frequency * dt;
    const double body = 0.5 - 0.5 * std::cos(phase);
    return body * std::exp(-t / 0.075);
}

double Snare(double t, double& phase, double dt, Noise& noise) {
    phase += 2.0 * std::numbers::pi * (180.0 + 60.0 * std::exp(-t / 0.01)) * dt;
    const double body = (0.5 - 0.5 * std::cos(phase)) * std::exp(-t / 0.035);
    const double hiss = noise.Next() * std::exp(-t / 0.07);
    return 0.45 * body + 0.55 * hiss;
}

double Hat(double t, double&, double, Noise& noise) {
    return (noise.Next() < 0.5 ? 0.0 : 1.0) * 0.85 * std::exp(-t / 0.018);
}

}  // namespace

std::vector<std::uint8_t> SynthesizeDrum(DrumSound sound, double rate) {
    static constexpr Shape kShapes[] = {{0.15, 2.0, Kick}, {0.14, 1.6, Snare}, {0.05, 1.0, Hat}};
    const Shape& shape = kShapes[static_cast<int>(sound)];
    const std::size_t count = static_cast<std::size_t>(std::lround(shape.Seconds * rate));
    const std::size_t fade = std::max<std::size_t>(1, count / 8);
    std::vector<std::uint8_t> samples(count);
    Noise noise;
    double phase = 0.0;
    const double dt = 1.0 / rate;
    for (std::size_t i = 0; i < count; ++i) {
        double value = shape.Sample(static_cast<double>(i) * dt, phase, dt, noise);
        value = std::tanh(shape.Drive * value) / std::tanh(shape.Drive);
        // The last eighth fades to 0, so the drum ends on silence whatever the decay left.
        const std::size_t left = count - 1 - i;
        if (left < fade) {
            value *= static_cast<double>(left) / static_cast<double>(fade);
        }
        samples[i] = static_cast<std::uint8_t>(std::clamp(std::lround(value * 255.0), 0L, 255L));
    }
    return samples;
}

}  // namespace compose
