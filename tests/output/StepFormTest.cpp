// The band-limiter's forms of a stereo step (plain, and the vector forms this processor has) give
// the same output bits, on tick streams of tones, noise, envelope steps and full-range jumps at
// several rates; whichever form a processor picks, the sound is the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "output/BandLimiter.h"

namespace {

struct Stream {
    const char* Name;
    std::uint32_t Period;  // ticks a value holds
    std::int32_t Low, High;
    bool Random;  // values drawn from Low..High, else a square wave between them
};

const Stream kStreams[] = {
    {"square, period 1", 1, 0, 19076, false},
    {"square, period 4", 4, 0, 19076, false},
    {"square, period 284, left and right apart", 284, -3000, 26524, false},
    {"noise, period 2", 2, 0, 12000, true},
    {"noise, period 31", 31, 0, 30000, true},
    {"envelope-like steps, period 3", 3, 0, 32767, true},
    {"full-range jumps, period 7", 7, -32768, 32767, true},
};

// Interleaved stereo ticks: the left channel follows the stream, the right one its own draw.
std::vector<std::int16_t> MakeTicks(const Stream& s, std::size_t frames) {
    std::vector<std::int16_t> ticks(2 * frames);
    std::uint32_t seed = 12345;
    auto draw = [&] {
        seed = seed * 1664525u + 1013904223u;
        const auto span = static_cast<std::uint64_t>(static_cast<std::int64_t>(s.High) - s.Low) + 1;
        return static_cast<std::int16_t>(s.Low + static_cast<std::int64_t>((seed >> 8) % span));
    };
    std::int16_t left = static_cast<std::int16_t>(s.High), right = static_cast<std::int16_t>(s.Low);
    for (std::size_t f = 0; f < frames; ++f) {
        if (f % s.Period == 0) {
            if (s.Random) {
                left = draw();
                right = draw();
            } else {
                const bool high = (f / s.Period) % 2 == 0;
                left = static_cast<std::int16_t>(high ? s.High : s.Low);
                right = static_cast<std::int16_t>(high ? s.Low : s.High);
            }
        }
        ticks[2 * f] = left;
        ticks[2 * f + 1] = right;
    }
    return ticks;
}

std::vector<float> Render(output::BandLimiter::StereoProc proc, std::uint32_t rate,
                          const std::vector<std::int16_t>& ticks) {
    output::BandLimiter limiter(250000, rate, 2);
    limiter.UseStereoProc(proc);
    std::vector<float> out;
    // Uneven blocks, so that steps land across the blocks' and the ring's ends.
    const std::size_t blocks[] = {1, 7, 4093, 16320, 333};
    std::size_t done = 0;
    for (std::size_t i = 0; done < ticks.size() / 2; ++i) {
        const std::size_t n = std::min(blocks[i % std::size(blocks)], ticks.size() / 2 - done);
        limiter.Process({ticks.data() + 2 * done, 2 * n}, out);
        done += n;
    }
    limiter.Finish(out);
    return out;
}

}  // namespace

using output::BandLimiter;

TEST(StepForms, EveryFormGivesThePlainFormsBits) {
    const std::vector<BandLimiter::StereoProc> procs = BandLimiter::StereoProcs();
    ASSERT_FALSE(procs.empty());
    // 44101 Hz: more phases than the limiter keeps, so the step times are rounded.
    const std::uint32_t rates[] = {8000, 44100, 48000, 96000, 44101};
    for (const Stream& s : kStreams) {
        const std::vector<std::int16_t> ticks = MakeTicks(s, 100000);
        for (const std::uint32_t rate : rates) {
            SCOPED_TRACE(std::string(s.Name) + " at " + std::to_string(rate) + " Hz");
            const std::vector<float> plain = Render(procs.back(), rate, ticks);
            ASSERT_EQ(plain.size(), 2 * output::BandLimiter(250000, rate, 2).OutputFrames(100000));
            bool sounds = false;
            for (const float v : plain) {
                sounds = sounds || v != 0.0F;
            }
            ASSERT_TRUE(sounds);
            for (std::size_t p = 0; p + 1 < procs.size(); ++p) {
                SCOPED_TRACE("form " + std::to_string(p) + " of " + std::to_string(procs.size()));
                const std::vector<float> other = Render(procs[p], rate, ticks);
                ASSERT_EQ(other.size(), plain.size());
                ASSERT_EQ(std::memcmp(other.data(), plain.data(), plain.size() * sizeof(float)), 0);
            }
        }
    }
}
