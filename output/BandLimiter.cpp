// BandLimiter: band-limited steps at exact rational times, summed in fixed point.
#include "output/BandLimiter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// The AVX2 form of the step's inner loop, chosen at run time where the processor has it.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define BW_STEP_AVX2 1
#include <immintrin.h>
#else
#define BW_STEP_AVX2 0
#endif

namespace output {

namespace {

// Zeroth-order modified Bessel function of the first kind, by its series (for the Kaiser window).
double BesselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 60; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-17) {
            break;
        }
    }
    return sum;
}

constexpr double kCutoff = 0.45;  // of the output rate
constexpr double kBeta = 10.06;   // Kaiser window for about 100 dB

// The band-limited step: the running integral of the windowed sinc over [-H, H], on a fine grid of
// kGrid points per output period. The output is the running sum of what the steps put into the
// ring, so each tap is the step's rise over one output period (a sampled impulse instead would come
// out lifted towards the top of the band by the summing). The same for every rate, and costly
// (a Bessel series per point), so it is made once per process, on first use.
constexpr int kGrid = 2048;

const std::vector<double>& StepTable() {
    static const std::vector<double> table = [] {
        constexpr int kHalfTaps = BandLimiter::kHalfTaps;
        const int points = 2 * kHalfTaps * kGrid + 1;
        std::vector<double> step(static_cast<std::size_t>(points), 0.0);
        const double i0Beta = BesselI0(kBeta);
        const auto impulse = [&](double t) {
            const double x = 2.0 * kCutoff * t;
            const double sinc = std::abs(x) < 1e-12 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
            const double r = t / kHalfTaps;
            return std::abs(r) >= 1.0 ? 0.0 : sinc * BesselI0(kBeta * std::sqrt(1.0 - r * r)) / i0Beta;
        };
        double previous = impulse(-kHalfTaps);
        for (int i = 1; i < points; ++i) {
            const double value = impulse(-kHalfTaps + static_cast<double>(i) / kGrid);
            step[static_cast<std::size_t>(i)] =
                step[static_cast<std::size_t>(i) - 1] + (previous + value) / (2.0 * kGrid);
            previous = value;
        }
        return step;
    }();
    return table;
}

// The first stereo frame from `f` on (below `count`) whose two values, as one 32-bit word, differ
// from `last`; `count` if none does. Most ticks change nothing, so the search goes four frames at a
// time where it can.
std::size_t NextChangeStereo(const std::int16_t* frames, std::size_t f, std::size_t count, std::uint32_t last) {
#if defined(__SSE2__)
    const __m128i want = _mm_set1_epi32(static_cast<int>(last));
    for (; f + 4 <= count; f += 4) {
        const __m128i got = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + 2 * f));
        const int same = _mm_movemask_epi8(_mm_cmpeq_epi32(got, want));
        if (same != 0xFFFF) {
            return f + static_cast<std::size_t>(std::countr_one(static_cast<unsigned>(same))) / 4;
        }
    }
#endif
    for (; f < count; ++f) {
        std::uint32_t word = 0;
        std::memcpy(&word, frames + 2 * f, sizeof word);
        if (word != last) {
            return f;
        }
    }
    return count;
}

// The same for mono frames: the first value from `f` on that is not `last`.
std::size_t NextChangeMono(const std::int16_t* frames, std::size_t f, std::size_t count, std::int32_t last) {
#if defined(__SSE2__)
    const __m128i want = _mm_set1_epi16(static_cast<std::int16_t>(last));
    for (; f + 8 <= count; f += 8) {
        const __m128i got = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + f));
        const int same = _mm_movemask_epi8(_mm_cmpeq_epi16(got, want));
        if (same != 0xFFFF) {
            return f + static_cast<std::size_t>(std::countr_one(static_cast<unsigned>(same))) / 2;
        }
    }
#endif
    for (; f < count; ++f) {
        if (frames[f] != last) {
            return f;
        }
    }
    return count;
}

// A stereo step's taps into consecutive ring frames: frame k gets d0 x tap k on the left and
// d1 x tap k on the right, each a product and a sum of its own (no fused multiply-add, whose
// single rounding would change the output), so every way of running it gives the same bits.
void AddStereoPlain(double* ring, const double* taps, std::size_t count, double d0, double d1) {
    for (std::size_t k = 0; k < count; ++k) {
        ring[2 * k] += d0 * taps[k];
        ring[2 * k + 1] += d1 * taps[k];
    }
}

#if BW_STEP_AVX2
// Two frames per instruction: taps k and k + 1 spread to (k, k, k + 1, k + 1) beside (d0, d1, d0, d1).
__attribute__((target("avx2"))) void AddStereoAvx2(double* ring, const double* taps, std::size_t count, double d0,
                                                   double d1) {
    const __m256d d = _mm256_setr_pd(d0, d1, d0, d1);
    std::size_t k = 0;
    for (; k + 2 <= count; k += 2) {
        const __m256d pair = _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(taps + k));
        const __m256d spread = _mm256_permute_pd(pair, 0b1100);
        double* frame = ring + 2 * k;
        _mm256_storeu_pd(frame, _mm256_add_pd(_mm256_loadu_pd(frame), _mm256_mul_pd(d, spread)));
    }
    AddStereoPlain(ring + 2 * k, taps + k, count - k, d0, d1);
}

// Four frames per instruction: taps k..k + 3 spread to (k, k, k + 1, k + 1, ...).
__attribute__((target("avx512f"))) void AddStereoAvx512(double* ring, const double* taps, std::size_t count, double d0,
                                                        double d1) {
    const __m512d d = _mm512_setr_pd(d0, d1, d0, d1, d0, d1, d0, d1);
    const __m512i spreadIndex = _mm512_setr_epi64(0, 0, 1, 1, 2, 2, 3, 3);
    const __m512d zero = _mm512_setzero_pd();
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        // The masked forms with every lane set: the plain ones start from an undefined register,
        // which g++ 12 takes for a read of an uninitialised value.
        const __m512d four = _mm512_mask_broadcast_f64x4(zero, 0xFF, _mm256_loadu_pd(taps + k));
        const __m512d spread = _mm512_mask_permutexvar_pd(zero, 0xFF, spreadIndex, four);
        double* frame = ring + 2 * k;
        _mm512_storeu_pd(frame, _mm512_add_pd(_mm512_loadu_pd(frame), _mm512_mul_pd(d, spread)));
    }
    AddStereoPlain(ring + 2 * k, taps + k, count - k, d0, d1);
}
#endif

}  // namespace

// The best first.
std::vector<BandLimiter::StereoProc> BandLimiter::StereoProcs() {
    std::vector<StereoProc> procs;
#if BW_STEP_AVX2
    if (__builtin_cpu_supports("avx512f")) {
        procs.push_back(AddStereoAvx512);
    }
    if (__builtin_cpu_supports("avx2")) {
        procs.push_back(AddStereoAvx2);
    }
#endif
    procs.push_back(AddStereoPlain);
    return procs;
}

namespace {

BandLimiter::StereoProc ChooseAddStereo() {
    static const BandLimiter::StereoProc best = BandLimiter::StereoProcs().front();
    return best;
}

}  // namespace

BandLimiter::BandLimiter(std::uint32_t inputRate, std::uint32_t outputRate, int channels)
    : ChannelCount(channels == 2 ? 2 : 1) {
    inputRate = std::max<std::uint32_t>(inputRate, 1);
    outputRate = std::max<std::uint32_t>(outputRate, 1);
    const std::uint64_t g = std::gcd<std::uint64_t>(inputRate, outputRate);
    Up = outputRate / g;
    Down = inputRate / g;
    Phases = static_cast<std::uint32_t>(std::min<std::uint64_t>(Down, kMaxPhases));
    Ring.assign(kRing * static_cast<std::size_t>(ChannelCount), 0.0);
    AddStereo = ChooseAddStereo();
    // A step time within a chunk is below (2048 + 1) x Down (Process); below 2^31 it divides by
    // Down as a multiplication: with l = ceil(log2 Down) and M = ceil(2^(32+l) / Down),
    // floor(u / Down) = (u x M) >> (32 + l) for every u below 2^32 (M x Down - 2^(32+l) < 2^l), and
    // u x M < 2^31 x 2^33 fits 64 bits.
    if (Down <= (std::uint64_t{1} << 31) / 2049) {
        const int l = static_cast<int>(std::bit_width(Down - 1));
        DownShift = 32 + l;
        DownMultiplier = ((std::uint64_t{1} << DownShift) + Down - 1) / Down;
    }

    // The band-limited step does not depend on the rates: it is computed once.
    const std::vector<double>& step = StepTable();
    const int points = static_cast<int>(step.size());
    const auto stepAt = [&](double t) {
        const double at = (t + kHalfTaps) * kGrid;
        if (at <= 0.0) {
            return 0.0;
        }
        if (at >= points - 1) {
            return step.back();
        }
        const auto i = static_cast<std::size_t>(at);
        const double f = at - static_cast<double>(i);
        return step[i] + (step[i + 1] - step[i]) * f;
    };

    Kernels.assign(static_cast<std::size_t>(Phases) * kTaps, 0.0);
    for (std::uint32_t p = 0; p < Phases; ++p) {
        const double phase = static_cast<double>(p) / Phases;
        // Tap k is output frame floor(step time) - H + 1 + k, at time t = k - H + 1 - phase from the
        // step: it gets the step's rise from t - 1 to t.
        double* taps = &Kernels[static_cast<std::size_t>(p) * kTaps];
        double sum = 0.0;
        for (int k = 0; k < kTaps; ++k) {
            const double t = k - kHalfTaps + 1 - phase;
            taps[k] = stepAt(t) - stepAt(t - 1.0);
            sum += taps[k];
        }
        for (int k = 0; k < kTaps; ++k) {
            taps[k] /= sum;  // a step reaches exactly its height
        }
    }
}

void BandLimiter::SetStartValue(std::span<const std::int16_t> frame) {
    for (int c = 0; c < ChannelCount && static_cast<std::size_t>(c) < frame.size(); ++c) {
        Last[c] = frame[static_cast<std::size_t>(c)];
        Sum[c] = Last[c];
    }
}

std::uint64_t BandLimiter::OutputFrames(std::uint64_t inputFrames) const {
    // In two parts, so that no product overflows.
    return inputFrames / Down * Up + inputFrames % Down * Up / Down;
}

// The step between input frames n - 1 and n lies at output time n × Up / Down; the kernel's first
// tap falls on output frame floor(that) - H + 1.
void BandLimiter::AddStep(std::uint64_t whole, std::uint64_t rest, const std::int32_t* delta) {
    std::uint64_t phase = rest;
    std::uint64_t first = whole;
    if (Phases != Down) {
        phase = (rest * Phases + Down / 2) / Down;
        if (phase == Phases) {
            phase = 0;
            ++first;
        }
    }
    const double* kernel = &Kernels[phase * kTaps];
    // Taps before output frame 0 (steps at the very start) belong to frames never given out: they go
    // straight into the running sum, so that the step still reaches its full height.
    int skip = 0;
    if (first + 1 < static_cast<std::uint64_t>(kHalfTaps)) {
        skip = kHalfTaps - 1 - static_cast<int>(first);
    }
    const std::uint64_t start = first + 1 + static_cast<std::uint64_t>(skip) - kHalfTaps;
    const double* taps = kernel + skip;
    const auto count = static_cast<std::size_t>(kTaps - skip);
    const std::size_t at = static_cast<std::size_t>(start) & (kRing - 1);
    for (int c = 0; c < ChannelCount; ++c) {
        for (int k = 0; k < skip; ++k) {
            Sum[c] += delta[c] * kernel[k];
        }
    }
    if (ChannelCount == 2) {
        const double d0 = delta[0];
        const double d1 = delta[1];
        if (at + count <= kRing) {
            AddStereo(&Ring[2 * at], taps, count, d0, d1);
        } else {
            for (std::size_t k = 0; k < count; ++k) {
                const std::size_t slot = (at + k) & (kRing - 1);
                Ring[2 * slot] += d0 * taps[k];
                Ring[2 * slot + 1] += d1 * taps[k];
            }
        }
        return;
    }
    const double d = delta[0];
    if (at + count <= kRing) {
        double* ring = &Ring[at];
        for (std::size_t k = 0; k < count; ++k) {
            ring[k] += d * taps[k];
        }
        return;
    }
    for (std::size_t k = 0; k < count; ++k) {
        Ring[(at + k) & (kRing - 1)] += d * taps[k];
    }
}

void BandLimiter::Emit(std::uint64_t until, std::vector<float>& out) {
    if (until <= Emitted) {
        return;
    }
    const auto channels = static_cast<std::size_t>(ChannelCount);
    const std::size_t first = out.size();
    out.resize(first + static_cast<std::size_t>(until - Emitted) * channels);
    float* to = out.data() + first;
    // The sums in locals: the ring's stores could otherwise reach them, and each frame would wait
    // for them to be read back.
    double* const ring = Ring.data();
    if (channels == 2) {
        double left = Sum[0];
        double right = Sum[1];
        for (; Emitted < until; ++Emitted) {
            double* slot = ring + 2 * (static_cast<std::size_t>(Emitted) & (kRing - 1));
            left += slot[0];
            right += slot[1];
            slot[0] = 0.0;
            slot[1] = 0.0;
            to[0] = static_cast<float>(left);
            to[1] = static_cast<float>(right);
            to += 2;
        }
        Sum[0] = left;
        Sum[1] = right;
        return;
    }
    double sum = Sum[0];
    for (; Emitted < until; ++Emitted) {
        double& slot = ring[static_cast<std::size_t>(Emitted) & (kRing - 1)];
        sum += slot;
        slot = 0.0;
        *to++ = static_cast<float>(sum);
    }
    Sum[0] = sum;
}

void BandLimiter::Process(std::span<const std::int16_t> in, std::vector<float>& out) {
    const std::size_t frames = in.size() / static_cast<std::size_t>(ChannelCount);
    // In chunks whose steps reach no further into the ring than it holds.
    const auto chunk = static_cast<std::size_t>(std::max<std::uint64_t>(1, 2048 * Down / Up));
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t count = std::min(chunk, frames - done);
        const std::int16_t* p = in.data() + done * static_cast<std::size_t>(ChannelCount);
        // Step times from the chunk's start: one division per step, none per frame.
        const std::uint64_t baseWhole = OutputFrames(InputDone);
        const std::uint64_t baseRest = InputDone % Down * Up % Down;
        const auto place = [&](std::size_t f, const std::int32_t* delta) {
            const std::uint64_t at = baseRest + f * Up;
            if (DownMultiplier != 0) {
                const std::uint64_t whole = (at * DownMultiplier) >> DownShift;
                AddStep(baseWhole + whole, at - whole * Down, delta);
            } else {
                AddStep(baseWhole + at / Down, at % Down, delta);
            }
        };
        if (ChannelCount == 2) {
            // Most ticks change nothing: frames are compared as 32-bit words.
            std::uint32_t last = static_cast<std::uint16_t>(Last[0]) |
                                 static_cast<std::uint32_t>(static_cast<std::uint16_t>(Last[1])) << 16;
            for (std::size_t f = 0; f < count; ++f) {
                f = NextChangeStereo(p, f, count, last);
                if (f == count) {
                    break;
                }
                std::uint32_t word = 0;
                std::memcpy(&word, p + 2 * f, sizeof word);
                last = word;
                const std::int32_t left = p[2 * f];
                const std::int32_t right = p[2 * f + 1];
                const std::int32_t delta[2] = {left - Last[0], right - Last[1]};
                Last[0] = left;
                Last[1] = right;
                place(f, delta);
            }
        } else {
            for (std::size_t f = 0; f < count; ++f) {
                f = NextChangeMono(p, f, count, Last[0]);
                if (f == count) {
                    break;
                }
                const std::int32_t delta[2] = {p[f] - Last[0], 0};
                Last[0] = p[f];
                place(f, delta);
            }
        }
        done += count;
        InputDone += count;
        // Steps still to come lie at or after OutputFrames(InputDone); their first taps reach back
        // H frames before it.
        const std::uint64_t safe = OutputFrames(InputDone);
        if (safe > static_cast<std::uint64_t>(kHalfTaps) + 1) {
            Emit(std::max(Emitted, safe - kHalfTaps - 1), out);
        }
    }
}

void BandLimiter::Finish(std::vector<float>& out) {
    Emit(std::max(Emitted, OutputFrames(InputDone)), out);
}

}  // namespace output
