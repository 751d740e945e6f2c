// The output tests' measuring tools: songs of one steady sound, rendering through the engine and the
// output stage, and a spectrum (Kaiser-windowed FFT) read in dBFS.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "chip/Chip.h"
#include "output/OutputStage.h"
#include "player/CYmPlayer.h"
#include "player/EngineHandle.h"
#include "player/SongBuilder.h"

namespace measure {

enum class Sound { Tone, Noise, Envelope };

// Voice A alone at level 15 (or on the envelope), for `frames` song frames.
inline std::vector<std::uint8_t> SteadySong(Sound sound, std::uint32_t period, int frames) {
    std::vector<songs::Frame14> song(static_cast<std::size_t>(frames));
    for (songs::Frame14& f : song) {
        f.fill(0);
        f[13] = 0xFF;  // no envelope write
        f[8] = 15;
        if (sound == Sound::Tone) {
            f[0] = static_cast<std::uint8_t>(period & 0xFF);
            f[1] = static_cast<std::uint8_t>(period >> 8 & 0x0F);
            f[7] = 0x3E;
        } else if (sound == Sound::Noise) {
            f[6] = static_cast<std::uint8_t>(period & 0x1F);
            f[7] = 0x37;
        } else {
            f[7] = 0x3F;
            f[8] = 0x10;
            f[11] = static_cast<std::uint8_t>(period & 0xFF);
            f[12] = static_cast<std::uint8_t>(period >> 8);
        }
    }
    if (sound == Sound::Envelope) {
        song[0][13] = 0x08;  // falling saw, over and over
    }
    return songs::Plain("YM3!", song);
}

// The engine's output (left, right interleaved) through a stage: `settings` decide band-limiting and
// DC removal; the engine runs at the tick rate when band-limiting, else at `rate`.
inline std::vector<float> Render(CYmEngine& engine, const output::StageSettings& settings, std::uint32_t rate,
                                 std::size_t maxFrames = SIZE_MAX) {
    engine.SetSampleRate(rate);
    if (settings.BandLimit) {
        engine.SetTickRateOutput();
    }
    output::StageSettings s = settings;
    s.OutputRate = rate;
    output::OutputStage stage(s, engine.SampleRate, engine.Channels);
    std::vector<float> out;
    engine.Rewind();
    for (;;) {
        engine.Chip.BlockBuffer = engine.Buffer1;
        engine.FillBlock(engine);
        const auto* p = reinterpret_cast<const std::int16_t*>(engine.Buffer1);
        stage.Process({p, engine.Chip.BlockFill}, out);
        if (engine.Chip.BlockFill == 0 || out.size() / 2 >= maxFrames) {
            break;
        }
    }
    return out;
}

inline std::vector<float> Channel(const std::vector<float>& frames, int channel, std::size_t from, std::size_t count) {
    std::vector<float> out;
    for (std::size_t i = from; i < from + count && 2 * i + 1 < frames.size(); ++i) {
        out.push_back(frames[2 * i + static_cast<std::size_t>(channel)]);
    }
    return out;
}

inline double BesselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 80; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// The one-sided spectrum of `signal` (a power of two long) through a Kaiser window of beta 20, whose
// side lobes lie some 150 dB down: far leakage cannot pass for an alias.
class Spectrum {
public:
    Spectrum(const std::vector<float>& signal, double rate) : Rate(rate), Size(signal.size()) {
        std::vector<std::complex<double>> x(Size);
        const double i0 = BesselI0(20.0);
        for (std::size_t n = 0; n < Size; ++n) {
            const double r = 2.0 * n / (Size - 1) - 1.0;
            const double w = BesselI0(20.0 * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0;
            WindowSum += w;
            WindowPower += w * w;
            x[n] = signal[n] * w;
        }
        Fft(x);
        Power.resize(Size / 2 + 1);
        for (std::size_t k = 0; k <= Size / 2; ++k) {
            Power[k] = std::norm(x[k]);
        }
    }

    std::size_t Bins() const { return Power.size(); }
    double BinHz() const { return Rate / static_cast<double>(Size); }
    std::size_t BinOf(double hz) const { return static_cast<std::size_t>(std::nearbyint(hz / BinHz())); }
    // A bin's level as the amplitude of a sine there, in dBFS (full scale 32768).
    double BinDbfs(std::size_t k) const {
        const double amplitude = 2.0 * std::sqrt(Power[k]) / WindowSum;
        return 20.0 * std::log10(std::max(amplitude, 1e-30) / 32768.0);
    }
    // The amplitude of a sine near `hz`, from the power of its main lobe (within `half` bins).
    double SineAmplitude(double hz, std::size_t half = 10) const {
        const std::size_t centre = BinOf(hz);
        double sum = 0.0;
        for (std::size_t k = centre > half ? centre - half : 0; k <= std::min(Bins() - 1, centre + half); ++k) {
            sum += Power[k];
        }
        return 2.0 * std::sqrt(sum / (static_cast<double>(Size) * WindowPower));
    }
    double BandPower(double fromHz, double toHz) const {
        double sum = 0.0;
        for (std::size_t k = BinOf(fromHz); k <= std::min(Bins() - 1, BinOf(toHz)); ++k) {
            sum += Power[k];
        }
        return sum;
    }

private:
    static void Fft(std::vector<std::complex<double>>& a) {
        const std::size_t n = a.size();
        for (std::size_t i = 1, j = 0; i < n; ++i) {
            std::size_t bit = n >> 1;
            for (; (j & bit) != 0; bit >>= 1) {
                j ^= bit;
            }
            j ^= bit;
            if (i < j) {
                std::swap(a[i], a[j]);
            }
        }
        for (std::size_t len = 2; len <= n; len <<= 1) {
            const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
            for (std::size_t i = 0; i < n; i += len) {
                for (std::size_t k = 0; k < len / 2; ++k) {
                    const std::complex<double> w = std::polar(1.0, angle * static_cast<double>(k));
                    const std::complex<double> u = a[i + k];
                    const std::complex<double> v = a[i + k + len / 2] * w;
                    a[i + k] = u + v;
                    a[i + k + len / 2] = u - v;
                }
            }
        }
    }

    double Rate;
    std::size_t Size;
    double WindowSum = 0.0;
    double WindowPower = 0.0;
    std::vector<double> Power;
};

}  // namespace measure
