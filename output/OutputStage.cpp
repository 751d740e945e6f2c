// OutputStage: band-limiting, high-pass and ramps over interleaved sample blocks.
#include "output/OutputStage.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace output {

namespace {

// A raised-cosine ramp: 0 at t = 0, 1 at t = 1, with no corner at either end.
double Ramp(double t) {
    if (t <= 0.0) {
        return 0.0;
    }
    if (t >= 1.0) {
        return 1.0;
    }
    return 0.5 - 0.5 * std::cos(std::numbers::pi * t);
}

}  // namespace

OutputStage::OutputStage(const StageSettings& settings, std::uint32_t inputRate, int channels)
    : Settings(settings), InputRate(std::max<std::uint32_t>(inputRate, 1)), ChannelCount(channels == 2 ? 2 : 1) {
    if (Settings.BandLimit) {
        Settings.OutputRate = std::max<std::uint32_t>(Settings.OutputRate, 1);
        Limiter = std::make_unique<BandLimiter>(InputRate, Settings.OutputRate, ChannelCount);
    }
    const double rate = OutputRate();
    LowStep = 1.0 - std::exp(-2.0 * std::numbers::pi * std::max(Settings.HighPassHz, 0.0) / rate);
    RampFrames = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::nearbyint(Settings.RampSeconds * rate)));
}

std::uint64_t OutputStage::OutputFrames(std::uint64_t inputFrames) const {
    return Limiter ? Limiter->OutputFrames(inputFrames) : inputFrames;
}

void OutputStage::FadeInAt(std::uint64_t frame) {
    RiseFrom = frame;
}

void OutputStage::FadeOutBy(std::uint64_t frame) {
    FallBy = frame;
}

void OutputStage::Shape(float* frames, std::size_t count) {
    const auto channels = static_cast<std::size_t>(ChannelCount);
    for (std::size_t f = 0; f < count; ++f, ++Frame) {
        if (Frame >= RiseFrom + RampFrames && (FallBy == UINT64_MAX || Frame + RampFrames < FallBy)) {
            // Between the edges: the high-pass alone.
            for (std::size_t c = 0; c < channels; ++c) {
                float& v = frames[f * channels + c];
                Low[c] += LowStep * (v - Low[c]);
                v = static_cast<float>(v - Low[c]);
                LastOut[c] = v;
            }
            continue;
        }
        double gain = 1.0;
        if (Frame < RiseFrom + RampFrames) {
            gain = Frame < RiseFrom ? 0.0 : Ramp(static_cast<double>(Frame - RiseFrom + 1) / RampFrames);
        }
        if (FallBy != UINT64_MAX && Frame + RampFrames >= FallBy) {
            gain *= Frame >= FallBy ? 0.0 : Ramp(static_cast<double>(FallBy - Frame - 1) / RampFrames);
        }
        for (std::size_t c = 0; c < channels; ++c) {
            double v = frames[f * channels + c];
            // High-pass as the signal minus its low-passed self: at DC it gives exactly nothing.
            Low[c] += LowStep * (v - Low[c]);
            v -= Low[c];
            frames[f * channels + c] = static_cast<float>(v * gain);
            LastOut[c] = frames[f * channels + c];
        }
    }
}

void OutputStage::Process(std::span<const std::int16_t> in, std::vector<float>& out) {
    const auto channels = static_cast<std::size_t>(ChannelCount);
    const std::size_t whole = in.size() / channels * channels;
    in = in.first(whole);
    if (in.empty()) {
        return;
    }
    if (!Started && Settings.DcFree) {
        // The stream rises from its first value rather than from 0: the high-pass starts settled at
        // it, and the band-limiter holds it from before the start.
        for (std::size_t c = 0; c < channels; ++c) {
            Low[c] = in[c];
        }
        if (Limiter) {
            Limiter->SetStartValue(in.first(channels));
        }
    }
    Started = true;
    const std::size_t before = out.size();
    if (Limiter) {
        Limiter->Process(in, out);
    } else {
        out.insert(out.end(), in.begin(), in.end());
    }
    if (Settings.DcFree) {
        Shape(out.data() + before, (out.size() - before) / channels);
    } else {
        Frame += (out.size() - before) / channels;
    }
}

std::int16_t OutputStage::ToInt16(float value) {
    if (!(value < 32767.5F && value >= -32768.5F)) {
        ++ClippedValues;
        return value > 0.0F ? std::int16_t{32767} : std::int16_t{-32768};
    }
    // lrint rounds in the current mode (to nearest) and compiles to one instruction.
    return static_cast<std::int16_t>(std::clamp<long>(std::lrint(value), -32768, 32767));
}

void OutputStage::Process(std::span<const std::int16_t> in, std::vector<std::int16_t>& out) {
    if (PassesThrough()) {
        out.insert(out.end(), in.begin(), in.end());
        Frame += in.size() / static_cast<std::size_t>(ChannelCount);
        return;
    }
    Scratch.clear();
    Process(in, Scratch);
    const std::size_t first = out.size();
    out.resize(first + Scratch.size());
    std::int16_t* to = out.data() + first;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Four at a time where all four are in range: the conversion rounds in the current mode, as
    // lrint does, and the packing cannot saturate. Anything else goes through ToInt16.
    const __m128 high = _mm_set1_ps(32767.5F);
    const __m128 low = _mm_set1_ps(-32768.5F);
    for (; i + 4 <= Scratch.size(); i += 4) {
        const __m128 v = _mm_loadu_ps(Scratch.data() + i);
        if (_mm_movemask_ps(_mm_and_ps(_mm_cmplt_ps(v, high), _mm_cmpge_ps(v, low))) != 0xF) {
            for (std::size_t k = i; k < i + 4; ++k) {
                to[k] = ToInt16(Scratch[k]);
            }
            continue;
        }
        const __m128i whole = _mm_cvtps_epi32(v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to + i), _mm_packs_epi32(whole, whole));
    }
#endif
    for (; i < Scratch.size(); ++i) {
        to[i] = ToInt16(Scratch[i]);
    }
}

void OutputStage::Finish(std::vector<std::int16_t>& out) {
    if (!Limiter) {
        return;
    }
    Scratch.clear();
    const std::size_t channels = static_cast<std::size_t>(ChannelCount);
    Limiter->Finish(Scratch);
    if (Settings.DcFree) {
        Shape(Scratch.data(), Scratch.size() / channels);
    } else {
        Frame += Scratch.size() / channels;
    }
    for (const float v : Scratch) {
        out.push_back(ToInt16(v));
    }
}

void OutputStage::Interrupt(std::vector<std::int16_t>& out) {
    if (!Settings.DcFree) {
        return;
    }
    const auto channels = static_cast<std::size_t>(ChannelCount);
    for (std::uint64_t f = 0; f < RampFrames; ++f) {
        const double gain = Ramp(static_cast<double>(RampFrames - f - 1) / RampFrames);
        for (std::size_t c = 0; c < channels; ++c) {
            out.push_back(ToInt16(static_cast<float>(LastOut[c] * gain)));
        }
    }
    LastOut[0] = LastOut[1] = 0.0F;
    RiseFrom = Frame;  // the next output rises from silence
}

}  // namespace output
