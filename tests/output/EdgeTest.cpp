// DC removal and soft edges, measured on the built-in song and on a square wave at level 15: the DC
// left after the first second, and the largest step from one output frame to the next at the start,
// the end, a pause (Interrupt) and the resumption, against the largest step of the music itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "output/Measure.h"

namespace {

constexpr double kFullScale = 32768.0;

struct Steps {
    double Start = 0.0;  // largest step within the first 10 ms, from silence before frame 0
    double Music = 0.0;  // largest step after them
};

double Mean(const std::vector<float>& frames, int channel, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        sum += frames[2 * i + static_cast<std::size_t>(channel)];
    }
    return sum / static_cast<double>(to - from);
}

// Steps between neighbouring frames of [from, to), both channels; the frame before 0 is silence.
double LargestStep(const std::vector<float>& frames, std::size_t from, std::size_t to) {
    double largest = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        for (std::size_t c = 0; c < 2; ++c) {
            const double before = i == 0 ? 0.0 : frames[2 * (i - 1) + c];
            largest = std::max(largest, std::abs(frames[2 * i + c] - before));
        }
    }
    return largest;
}

std::vector<float> RenderBuiltIn(const output::StageSettings& settings) {
    songs::EngineHolder engine;
    EXPECT_TRUE(engine->LoadSong("MUSIC.YM") && engine->Loaded);
    return measure::Render(*engine.Engine, settings, 44100);
}

struct Mode {
    const char* Name;
    bool DcFree;
    bool BandLimit;
};
const Mode kModes[] = {{"exact", false, false}, {"dc-free", true, false}, {"dc-free band-limited", true, true}};

TEST(Edges, BuiltInSongHasNoDcAndNoClickOnlyWhenDcFree) {
    for (const Mode& mode : kModes) {
        output::StageSettings settings;
        settings.DcFree = mode.DcFree;
        settings.BandLimit = mode.BandLimit;
        const std::vector<float> out = RenderBuiltIn(settings);
        const std::size_t frames = out.size() / 2;
        ASSERT_GT(frames, 44100U * 60);
        const double dc = std::max(std::abs(Mean(out, 0, 44100, frames)), std::abs(Mean(out, 1, 44100, frames)));
        const double start = LargestStep(out, 0, 441);
        const double music = LargestStep(out, 441, frames);
        std::printf("%-22s DC after 1 s %.6f of full scale; first frame %.0f, step at the start %.0f, music %.0f\n",
                    mode.Name, dc / kFullScale, out[0], start, music);
        if (mode.DcFree) {
            EXPECT_LT(dc / kFullScale, 0.001) << mode.Name;
            EXPECT_LE(start, music) << mode.Name;
            EXPECT_LT(std::abs(out[0]), 0.01 * kFullScale) << mode.Name;
        } else {
            // What the stage is there for: the chip's output is one-sided, and starts with a click.
            EXPECT_GT(dc / kFullScale, 0.2);
            EXPECT_GT(std::abs(out[0]), 12000.0);
        }
    }
}

TEST(Edges, SquareWaveAtLevel15LosesItsDc) {
    for (const Mode& mode : kModes) {
        songs::EngineHolder engine;
        ASSERT_TRUE(songs::Load(engine.Engine, measure::SteadySong(measure::Sound::Tone, 284, 150)));
        output::StageSettings settings;
        settings.DcFree = mode.DcFree;
        settings.BandLimit = mode.BandLimit;
        const std::vector<float> out = measure::Render(*engine.Engine, settings, 44100);
        ASSERT_GE(out.size() / 2, 2U * 44100);
        const double dc = Mean(out, 0, 44100, 2 * 44100) / kFullScale;
        std::printf("%-22s square wave: DC after 1 s %.6f of full scale, step at the start %.0f\n", mode.Name, dc,
                    LargestStep(out, 0, 441));
        if (mode.DcFree) {
            EXPECT_LT(std::abs(dc), 0.001) << mode.Name;
            // Up to the square's first edge (after 284 ticks, some 50 frames) only the ramp moves, and
            // not far; after it the square's own steps (19076) rise with the ramp.
            EXPECT_LT(LargestStep(out, 0, 40), 0.01 * kFullScale) << mode.Name;
            EXPECT_LE(LargestStep(out, 0, 441), LargestStep(out, 441, 2 * 44100)) << mode.Name;
        } else {
            EXPECT_NEAR(dc, 19076.0 / 2 / kFullScale, 0.001);
        }
    }
}

// A pause, a seek or a stop in the middle of the music: the sound ramps down from where it is, and
// comes back up from silence; neither edge steps further than the music does.
TEST(Edges, InterruptRampsDownAndTheNextBlockRampsUp) {
    songs::EngineHolder engine;
    ASSERT_TRUE(engine->LoadSong("MUSIC.YM") && engine->Loaded);
    output::StageSettings settings;
    settings.DcFree = true;
    output::OutputStage stage(settings, engine->SampleRate, 2);
    engine->Rewind();
    std::vector<std::int16_t> out;
    std::size_t interruptedAt = 0;
    std::size_t resumedAt = 0;
    for (int block = 0; block < 40; ++block) {
        engine->Chip.BlockBuffer = engine->Buffer1;
        engine->FillBlock(*engine.Engine);
        stage.Process({reinterpret_cast<const std::int16_t*>(engine->Buffer1), engine->Chip.BlockFill}, out);
        if (block == 20) {
            interruptedAt = out.size() / 2;
            stage.Interrupt(out);
            resumedAt = out.size() / 2;
        }
    }
    ASSERT_GT(resumedAt, interruptedAt);
    std::vector<float> frames(out.begin(), out.end());
    const double music = LargestStep(frames, 441, interruptedAt);
    const double down = LargestStep(frames, interruptedAt, resumedAt);
    const double up = LargestStep(frames, resumedAt, resumedAt + 441);
    std::printf("interrupt: music %.0f, ramp down %.0f (ends at %.0f), ramp up %.0f\n", music, down,
                frames[2 * resumedAt - 2], up);
    EXPECT_LE(down, music);
    EXPECT_LE(up, music);
    EXPECT_LE(std::abs(frames[2 * resumedAt - 2]), 1.0F);
    EXPECT_LE(std::abs(frames[2 * resumedAt]), 0.01 * kFullScale);
}

// The end of a render of known length: the stage ramps down to silence by the last frame.
TEST(Edges, FadeOutByEndsInSilence) {
    songs::EngineHolder engine;
    ASSERT_TRUE(songs::Load(engine.Engine, measure::SteadySong(measure::Sound::Tone, 284, 50)));
    output::StageSettings settings;
    settings.DcFree = true;
    output::OutputStage stage(settings, engine->SampleRate, 2);
    const std::size_t end = 30000;
    stage.FadeOutBy(end);
    engine->Rewind();
    std::vector<std::int16_t> out;
    while (out.size() / 2 < end) {
        engine->Chip.BlockBuffer = engine->Buffer1;
        engine->FillBlock(*engine.Engine);
        ASSERT_GT(engine->Chip.BlockFill, 0U);
        stage.Process({reinterpret_cast<const std::int16_t*>(engine->Buffer1), engine->Chip.BlockFill}, out);
    }
    EXPECT_EQ(out[2 * (end - 1)], 0);
    EXPECT_NE(out[2 * (end - 400)], 0);  // the ramp is short: 5 ms is 220 frames
    std::vector<float> frames(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(2 * end));
    EXPECT_LE(LargestStep(frames, end - 300, end), LargestStep(frames, 441, end - 300));
    EXPECT_LT(LargestStep(frames, end - 20, end), 0.01 * kFullScale);
}

}  // namespace
