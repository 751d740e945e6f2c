// The band-limited output measured by an FFT: for steady tones, noise and an envelope at four output
// rates, nothing but the sound's own components rises above -90 dBFS, and the components below 0.4 of
// the rate keep their true level within 0.1 dB. The exact output fails the same measurement.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "output/Measure.h"

namespace {

constexpr double kTickRate = 250000.0;  // a song's 2 MHz clock / 8
constexpr std::size_t kFft = 65536;
constexpr double kAliasLimit = -90.0;
constexpr double kLevel15 = 19076.0;  // voice A at level 15 in the left channel (default tables)

struct Case {
    measure::Sound Sound;
    std::uint32_t Period;
    const char* Name;
};

const Case kCases[] = {
    {measure::Sound::Tone, 0, "tone 0"},         {measure::Sound::Tone, 1, "tone 1"},
    {measure::Sound::Tone, 2, "tone 2"},         {measure::Sound::Tone, 4, "tone 4 (31.25 kHz)"},
    {measure::Sound::Tone, 8, "tone 8"},         {measure::Sound::Tone, 20, "tone 20 (6250 Hz)"},
    {measure::Sound::Tone, 284, "tone 284"},     {measure::Sound::Tone, 4095, "tone 4095"},
    {measure::Sound::Noise, 0, "noise 0"},       {measure::Sound::Noise, 3, "noise 3"},
    {measure::Sound::Envelope, 2, "envelope 2"},
};
const std::uint32_t kRates[] = {8000, 44100, 48000, 96000};

// The frequencies a periodic sound holds (DC aside) below half the rate.
std::vector<double> Components(const Case& c, double rate, double& fundamental) {
    std::vector<double> hz;
    if (c.Sound == measure::Sound::Tone) {
        fundamental = kTickRate / (2.0 * std::max<std::uint32_t>(c.Period, 1));
        for (int n = 1; n * fundamental < rate / 2.0; n += 2) {
            hz.push_back(n * fundamental);  // a square wave: odd harmonics
        }
    } else {
        fundamental = kTickRate / (32.0 * c.Period);  // 32 steps of `period` ticks
        for (int n = 1; n * fundamental < rate / 2.0; ++n) {
            hz.push_back(n * fundamental);
        }
    }
    return hz;
}

struct Figures {
    double WorstAliasDbfs = -400.0;
    double WorstAliasHz = 0.0;
    double WorstPassBandDb = 0.0;  // largest deviation of a component below 0.4 of the rate
};

Figures MeasurePeriodic(const Case& c, double rate, const std::vector<float>& left) {
    Figures figures;
    const measure::Spectrum spectrum(left, rate);
    double fundamental = 0.0;
    const std::vector<double> hz = Components(c, rate, fundamental);
    std::vector<bool> own(spectrum.Bins(), false);
    const auto protect = [&](double f) {
        const std::size_t centre = spectrum.BinOf(f);
        for (std::size_t k = centre > 12 ? centre - 12 : 0; k <= std::min(spectrum.Bins() - 1, centre + 12); ++k) {
            own[k] = true;
        }
    };
    protect(0.0);
    for (const double f : hz) {
        protect(f);
    }
    for (std::size_t k = 0; k < spectrum.Bins(); ++k) {
        if (!own[k] && spectrum.BinDbfs(k) > figures.WorstAliasDbfs) {
            figures.WorstAliasDbfs = spectrum.BinDbfs(k);
            figures.WorstAliasHz = static_cast<double>(k) * spectrum.BinHz();
        }
    }
    if (c.Sound == measure::Sound::Tone) {
        for (std::size_t n = 0; n < hz.size(); ++n) {
            if (hz[n] > 0.4 * rate) {
                break;
            }
            const double expected = 2.0 * kLevel15 / (std::numbers::pi * (2.0 * n + 1.0));
            const double db = 20.0 * std::log10(spectrum.SineAmplitude(hz[n]) / expected);
            if (std::abs(db) > std::abs(figures.WorstPassBandDb)) {
                figures.WorstPassBandDb = db;
            }
        }
    }
    return figures;
}

std::vector<float> RenderCase(const Case& c, std::uint32_t rate, bool bandLimit) {
    songs::EngineHolder engine;
    const std::size_t skip = 4096;  // past the start, whose step is a sound of its own
    const int frames = static_cast<int>((kFft + skip) * 50 / rate + 3);
    EXPECT_TRUE(songs::Load(engine.Engine, measure::SteadySong(c.Sound, c.Period, frames)));
    output::StageSettings settings;
    settings.BandLimit = bandLimit;
    const std::vector<float> out = measure::Render(*engine.Engine, settings, rate, kFft + skip);
    EXPECT_GE(out.size() / 2, kFft + skip);
    return measure::Channel(out, 0, skip, kFft);
}

TEST(BandLimit, PeriodicSoundsHaveNoAliasAndAFlatPassBand) {
    for (const Case& c : kCases) {
        if (c.Sound == measure::Sound::Noise) {
            continue;
        }
        for (const std::uint32_t rate : kRates) {
            const std::vector<float> left = RenderCase(c, rate, true);
            ASSERT_EQ(left.size(), kFft);
            const Figures f = MeasurePeriodic(c, rate, left);
            std::printf("%-20s %6u Hz: worst alias %7.1f dBFS at %8.1f Hz, pass band %+.4f dB\n", c.Name, rate,
                        f.WorstAliasDbfs, f.WorstAliasHz, f.WorstPassBandDb);
            EXPECT_LT(f.WorstAliasDbfs, kAliasLimit) << c.Name << " at " << rate << " Hz, alias at " << f.WorstAliasHz;
            EXPECT_LT(std::abs(f.WorstPassBandDb), 0.1) << c.Name << " at " << rate << " Hz";
        }
    }
}

// The measurement itself sees the aliasing of the averaged output: the 31.25 kHz tone at 44100 Hz
// and the 6250 Hz tone at 8000 Hz fold into the band far above the limit.
TEST(BandLimit, TheExactOutputFailsTheSameMeasurement) {
    for (const auto& [c, rate] : {std::pair{kCases[3], 44100U}, std::pair{kCases[5], 8000U}}) {
        const Figures f = MeasurePeriodic(c, rate, RenderCase(c, rate, false));
        std::printf("exact %-14s %6u Hz: worst alias %7.1f dBFS at %8.1f Hz\n", c.Name, rate, f.WorstAliasDbfs,
                    f.WorstAliasHz);
        EXPECT_GT(f.WorstAliasDbfs, -40.0) << c.Name;
    }
}

// Noise has no lines to tell aliases from: the chip's noise holds each random value for whole ticks,
// so below 0.4 of the rate its spectrum is the hold's sinc² shape; folded noise would lift the upper
// bands above it.
TEST(BandLimit, NoiseKeepsTheShapeOfItsHeldValues) {
    for (const Case& c : kCases) {
        if (c.Sound != measure::Sound::Noise) {
            continue;
        }
        // The noise changes at most every 2 × max(R6, 1) ticks, on average every twice that.
        const double hold = 2.0 * std::max<std::uint32_t>(c.Period, 1) / kTickRate;
        for (const std::uint32_t rate : kRates) {
            for (const bool bandLimit : {true, false}) {
                const measure::Spectrum spectrum(RenderCase(c, rate, bandLimit), rate);
                const auto shape = [&](double f) {
                    const double x = std::numbers::pi * f * hold;
                    return x == 0.0 ? 1.0 : std::pow(std::sin(x) / x, 2.0);
                };
                // Bands up to 0.35 of the rate, and short of the shape's first null.
                const double top = std::min(0.35 * rate, 0.5 / hold);
                const double band = top / 7.0;
                const double reference = spectrum.BandPower(band * 0.5, band * 1.5) / shape(band);
                double worst = 0.0;
                for (int n = 2; n <= 7; ++n) {
                    const double centre = n * band;
                    const double db = 10.0 * std::log10(spectrum.BandPower(centre - band / 2, centre + band / 2) /
                                                        shape(centre) / reference);
                    worst = std::abs(db) > std::abs(worst) ? db : worst;
                }
                std::printf("%-8s %-12s %6u Hz: bands off the held shape by at most %+.2f dB\n",
                            bandLimit ? "limited" : "exact", c.Name, rate, worst);
                if (bandLimit) {
                    EXPECT_LT(std::abs(worst), 1.0) << c.Name << " at " << rate << " Hz";
                }
            }
        }
    }
}

}  // namespace

// Noise against a reference made another way from the same ticks: every change of level placed as
// the step of a much longer filter (256 taps, beta 14), evaluated directly at each output frame.
// Both pass the band below 0.4 of the rate unchanged, so there the two may differ only by what the
// band-limiter gets wrong: a misplaced or lost step, or an alias.
TEST(BandLimit, NoiseMatchesADirectlyComputedReferenceInTheBand) {
    constexpr int kHalf = 128;
    constexpr int kGrid = 512;
    // The reference step: the running integral of its windowed sinc, normalised to 1.
    std::vector<double> step(2 * kHalf * kGrid + 1, 0.0);
    const auto impulse = [](double t) {
        const double x = 2.0 * 0.45 * t;
        const double sinc = std::abs(x) < 1e-12 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
        const double r = t / kHalf;
        return std::abs(r) >= 1.0 ? 0.0 : sinc * measure::BesselI0(14.0 * std::sqrt(1.0 - r * r));
    };
    for (std::size_t i = 1; i < step.size(); ++i) {
        const double t = -kHalf + static_cast<double>(i) / kGrid;
        step[i] = step[i - 1] + (impulse(t - 1.0 / kGrid) + impulse(t)) / (2.0 * kGrid);
    }
    const double total = step.back();
    const auto stepAt = [&](double t) {
        const double at = (t + kHalf) * kGrid;
        if (at <= 0.0) {
            return 0.0;
        }
        if (at >= static_cast<double>(step.size() - 1)) {
            return 1.0;
        }
        const auto i = static_cast<std::size_t>(at);
        return (step[i] + (step[i + 1] - step[i]) * (at - static_cast<double>(i))) / total;
    };

    for (const std::uint32_t rate : {8000U, 44100U}) {
        songs::EngineHolder engine;
        ASSERT_TRUE(songs::Load(engine.Engine, measure::SteadySong(measure::Sound::Noise, 0, 60)));
        engine->SetTickRateOutput();
        std::vector<std::int16_t> ticks = songs::Render16(engine.Engine, 1000);
        ASSERT_GT(ticks.size() / 2, 250000U);
        output::BandLimiter limiter(250000, rate, 2);
        std::vector<float> limited;
        limiter.Process(ticks, limited);
        limiter.Finish(limited);

        // The steps of the left channel, at their times in output frames.
        std::vector<std::pair<double, double>> steps;
        std::int32_t last = 0;
        for (std::size_t n = 0; n < ticks.size() / 2; ++n) {
            if (ticks[2 * n] != last) {
                steps.emplace_back(static_cast<double>(n) * rate / 250000.0, ticks[2 * n] - last);
                last = ticks[2 * n];
            }
        }
        constexpr std::size_t kSize = 8192;
        const std::size_t from = rate / 4;  // a quarter of a second in
        std::vector<float> difference(kSize);
        std::size_t first = 0;  // the first step that still reaches frame m
        double settled = 0.0;   // the steps wholly before it
        for (std::size_t m = from; m < from + kSize; ++m) {
            const double at = static_cast<double>(m);
            while (first < steps.size() && steps[first].first <= at - kHalf) {
                settled += steps[first].second;
                ++first;
            }
            double value = settled;
            for (std::size_t s = first; s < steps.size() && steps[s].first < at + kHalf; ++s) {
                value += steps[s].second * stepAt(at - steps[s].first);
            }
            difference[m - from] = static_cast<float>(limited[2 * m] - value);
        }
        const measure::Spectrum spectrum(difference, rate);
        double worst = -400.0;
        for (std::size_t k = 1; k < spectrum.BinOf(0.38 * rate); ++k) {
            worst = std::max(worst, spectrum.BinDbfs(k));
        }
        std::printf("noise 0 %6u Hz: band-limited minus reference below 0.38 of the rate: %.1f dBFS at most\n", rate,
                    worst);
        EXPECT_LT(worst, kAliasLimit) << rate;
    }
}
