// The engine's sample rate, frame rate and chip clock beyond the defaults: the derived values, the
// ranges, what a load sets back, and pitch and tempo measured in the rendered output.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "SongBuilder.h"

using songs::EngineHolder;
using songs::Frame16;
using songs::MeasuredFrequency;
using songs::ToneSong;

namespace {

// Drives an engine directly through its setters and checks both the fields each setter derives and
// the pitch, length and frame starts of what it then renders. A new engine stands at 1773400 Hz,
// 44100 Hz and 50 Hz, and a load moves the clock to 2 MHz, so the expected numbers depend on
// whether a song was loaded. A load also discards a clock or frame rate set before it, so the
// measuring tests load first and set the timing afterwards. A value that a setter refuses must
// leave the earlier state standing.
constexpr std::uint32_t kHuge = std::numeric_limits<std::uint32_t>::max();

}  // namespace

// A chip tick is 8 clock cycles, so 2 MHz gives 250000 ticks a second. SampleStep is the ticks per
// output sample scaled by 65536: at 8000 Hz that is 31.25 × 65536 = 2048000.
TEST(SampleRate, DerivesTicksPerSampleAndFrameLengths) {
    struct Case {
        std::uint32_t Rate;
        std::uint32_t SampleStep;  // round(8192 / rate × 2000000)
        std::uint16_t SamplesPerFrame;
        double SamplesPerFrameExact;
    };
    const Case cases[] = {
        {8000, 2048000, 160, 160.0}, {22050, 743039, 441, 441.0},   {44100, 371519, 882, 882.0},
        {48000, 341333, 960, 960.0}, {96000, 170667, 1920, 1920.0}, {192000, 85333, 3840, 3840.0},
    };
    for (const Case& c : cases) {
        EngineHolder engine;
        // A new engine runs at 1773400 Hz, so the clock must be set for the table's numbers to
        // hold.
        engine->SetMasterClock(2000000);
        ASSERT_TRUE(engine->SetSampleRate(c.Rate)) << c.Rate;
        EXPECT_EQ(engine->SampleRate, c.Rate);
        EXPECT_EQ(engine->Chip.SampleStep, c.SampleStep) << c.Rate;
        EXPECT_EQ(engine->Chip.SampleWindow, c.SampleStep) << c.Rate;
        EXPECT_EQ(engine->SamplesPerFrame, c.SamplesPerFrame) << c.Rate;
        EXPECT_DOUBLE_EQ(engine->SamplesPerFrameExact, c.SamplesPerFrameExact) << c.Rate;
        EXPECT_EQ(engine->CyclesPerFrame, 5000) << c.Rate;        // ticks do not depend on the output rate
        EXPECT_EQ(engine->Chip.BlockCapacity, 32640U) << c.Rate;  // a block stays 65280 bytes
    }
}

TEST(SampleRate, OutOfRangeChangesNothing) {
    // 7999 and 192001 lie one step outside the accepted range. Each rate gets a new engine, so a
    // value changed by one refusal cannot carry over into the next check.
    for (const std::uint32_t rate : {0U, 7999U, 192001U, 265536U, kHuge}) {
        EngineHolder engine;
        EXPECT_FALSE(engine->SetSampleRate(rate)) << rate;
        EXPECT_EQ(engine->SampleRate, 44100U) << rate;
        // The step for the clock a new engine starts with: 8192 / 44100 × 1773400 = 329426.1.
        EXPECT_EQ(engine->Chip.SampleStep, 329426U) << rate;
        EXPECT_EQ(engine->SamplesPerFrame, 882) << rate;
    }
    EngineHolder engine;
    EXPECT_TRUE(engine->SetSampleRate(8000));
    // Both limits belong to the range. The starting clock gives 1773400 / 8 = 221675 ticks a
    // second, still more than the one per sample that the cycle time base needs.
    EXPECT_TRUE(engine->SetSampleRate(192000));
}

TEST(SampleRate, SongBytesFollowTheRate) {
    EngineHolder engine;
    ASSERT_TRUE(songs::Load(engine.Engine, ToneSong(100, 284)));  // 2 s
    ASSERT_TRUE(engine->SetSampleRate(48000));
    // The rate changes after the load, so the setter has to work the total out again: 2 s × 48000
    // samples × 2 channels × 2 bytes = 384000.
    EXPECT_EQ(engine->TotalBytes, 2U * 48000U * 2U * 2U);
}

TEST(FrameRate, DerivesFrameLengthsAndDuration) {
    EngineHolder engine;
    ASSERT_TRUE(songs::Load(engine.Engine, ToneSong(120, 284)));
    // Frame rates are held in thousandths of a hertz: 60000 is 60 Hz.
    ASSERT_TRUE(engine->SetFrameRate(60000));
    EXPECT_EQ(engine->FrameRate, 60000U);
    // 480 is 8 cycles a tick times 60 frames a second. The exact length is 4166.67 ticks; the
    // whole-number field below rounds it to 4167.
    EXPECT_DOUBLE_EQ(engine->CyclesPerFrameExact, 2000000.0 / 480.0);
    EXPECT_EQ(engine->CyclesPerFrame, 4167);
    EXPECT_DOUBLE_EQ(engine->SamplesPerFrameExact, 735.0);
    EXPECT_EQ(engine->SamplesPerFrame, 735);
    EXPECT_EQ(engine->DurationMs, 2000);  // 120 frames at 60 Hz
    EXPECT_EQ(engine->TotalBytes, 2U * 44100U * 4U);
    // The song keeps its 120 frames and its loop point; a new frame rate changes how long they
    // last, not how many there are.
    EXPECT_EQ(engine->FramesToPlay, 120U);
    EXPECT_EQ(engine->LoopFrame, 0);
}

TEST(FrameRate, OutOfRangeChangesNothing) {
    for (const std::uint32_t rate : {0U, 9999U, 1000001U, kHuge}) {
        EngineHolder engine;
        EXPECT_FALSE(engine->SetFrameRate(rate)) << rate;
        EXPECT_EQ(engine->FrameRate, 50000U) << rate;
        EXPECT_EQ(engine->SamplesPerFrame, 882) << rate;
        // No song is loaded, so the clock is still 1773400 Hz: 221675 ticks / 50 = 4433.5, rounded
        // up.
        EXPECT_EQ(engine->CyclesPerFrame, 4434) << rate;
    }
}

TEST(Timing, EveryLoadPlaysAt2MHzAnd50HzAndKeepsTheSampleRate) {
    EngineHolder engine;
    // The header states 1773400 Hz and 60 Hz. Loading the same song again after the setters shows
    // that neither the header nor the earlier settings decide the clock and frame rate after a
    // load.
    ASSERT_TRUE(songs::Load(engine.Engine, ToneSong(10, 284, 1773400, 60)));
    ASSERT_TRUE(engine->SetSampleRate(48000));
    engine->SetMasterClock(1773400);
    ASSERT_TRUE(engine->SetFrameRate(60000));
    ASSERT_TRUE(songs::Load(engine.Engine, ToneSong(10, 284, 1773400, 60)));
    EXPECT_EQ(engine->MasterClock, 2000000U);
    EXPECT_EQ(engine->FrameRate, 50000U);
    EXPECT_EQ(engine->CyclesPerFrame, 5000);
    // 10 frames at 50 Hz; at the stated 60 Hz it would be 167 ms.
    EXPECT_EQ(engine->DurationMs, 200);
    EXPECT_EQ(engine->SampleRate, 48000U);
    // 48000 / 50: the sample rate that was kept, combined with the frame rate that was set back.
    EXPECT_EQ(engine->SamplesPerFrame, 960);
    EXPECT_EQ(engine->Song->Clock, 1773400);  // what the file states is kept apart
    EXPECT_EQ(engine->Song->FrameRate, 60000);
}

TEST(Timing, PitchFollowsTheChipClock) {
    // Tone period 252: clock / (16 × 252) Hz, 496.0 Hz at 2 MHz and 439.8 Hz at 1773400 Hz.
    for (const bool cycle : {true, false}) {
        for (const std::int32_t clock : {2000000, 1773400, 1000000}) {
            EngineHolder engine;
            ASSERT_TRUE(songs::Load(engine.Engine, ToneSong(100, 252)));
            // Must follow the load, which would set the clock back to 2 MHz.
            engine->SetMasterClock(clock);
            engine->SetCycleMode(cycle);
            const double expected = clock / (16.0 * 252.0);
            const double measured = MeasuredFrequency(songs::Render16(engine.Engine, 20), 44100.0);
            // The tolerance of 0.2 % is about 1 Hz or less here, while the two closest clocks
            // differ by 11 %, so a clock that is ignored cannot pass.
            EXPECT_NEAR(measured, expected, expected * 0.002) << clock << " Hz, cycle " << cycle;
        }
    }
}

TEST(Timing, A440StaysAt440AtEverySampleRate) {
    // Period 284 at 2 MHz: 440.1 Hz.
    const double expected = 2000000.0 / (16.0 * 284.0);
    // At 2 MHz there are 250000 ticks a second, more than the highest rate listed, so both time
    // bases can play the whole list.
    for (const bool cycle : {true, false}) {
        for (const std::uint32_t rate : {8000U, 11025U, 22050U, 44100U, 48000U, 96000U, 192000U}) {
            EngineHolder engine;
            ASSERT_TRUE(songs::Load(engine.Engine, ToneSong(100, 284)));
            ASSERT_TRUE(engine->SetSampleRate(rate));
            engine->SetCycleMode(cycle);
            const std::vector<std::int16_t> values = songs::Render16(engine.Engine, 100);
            // Tempo: 100 frames of 20 ms are 2 s at any rate (the cycle time base ends within a
            // sample of it, its ticks per sample being rounded).
            EXPECT_NEAR(static_cast<double>(values.size() / 2), 2.0 * rate, 2.0) << rate << " cycle " << cycle;
            EXPECT_NEAR(MeasuredFrequency(values, rate), expected, expected * 0.002) << rate << " cycle " << cycle;
        }
    }
}

TEST(Timing, FramesFollowTheFrameRate) {
    // Each frame a different level, so the output's steps show where frames begin: at 60 Hz every
    // 735 samples, and 60 frames last one second.
    std::vector<Frame16> frames;
    for (std::size_t i = 0; i < 60; ++i) {
        frames.push_back(songs::LevelFrame16(static_cast<std::uint8_t>(i % 2 == 0 ? 6 : 12)));
    }
    for (const bool cycle : {true, false}) {
        EngineHolder engine;
        ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(frames)));
        ASSERT_TRUE(engine->SetFrameRate(60000));
        engine->SetCycleMode(cycle);
        // The 10 is not a count of frames: the length check below expects all 60 of them.
        const std::vector<std::int16_t> values = songs::Render16(engine.Engine, 10);
        EXPECT_NEAR(static_cast<double>(values.size() / 2), 44100.0, 1.0) << "cycle " << cycle;
        // A sample that straddles a frame start averages both levels: count arrivals at the other
        // pure level.
        const std::int16_t pure[2] = {songs::LeftOfLevelA(engine.Engine, 6), songs::LeftOfLevelA(engine.Engine, 12)};
        std::vector<std::size_t> steps;
        // Frame 0 already has level 6, so its start is not counted and 60 frames give 59 steps.
        std::int16_t current = pure[0];
        for (std::size_t i = 0; i < values.size(); i += 2) {
            if ((values[i] == pure[0] || values[i] == pure[1]) && values[i] != current) {
                current = values[i];
                // Left and right values alternate, so half the index is the sample's position in
                // time.
                steps.push_back(i / 2);
            }
        }
        // Stops on a wrong count, because one missed step would shift every later comparison by a
        // whole frame.
        ASSERT_EQ(steps.size(), 59U) << "cycle " << cycle;
        for (std::size_t k = 0; k < steps.size(); ++k) {
            EXPECT_NEAR(static_cast<double>(steps[k]), 735.0 * static_cast<double>(k + 1), 1.0)
                << "frame " << k + 1 << " cycle " << cycle;
        }
    }
}

// In the cycle time base each sample needs at least one tick. The test approaches that bound from
// the clock, the time base and the sample rate in turn; a setting that would break it has no
// effect.
TEST(Timing, CycleTimeBaseKeepsATickPerSample) {
    EngineHolder engine;
    engine->SetMasterClock(2000000);
    ASSERT_TRUE(engine->SetSampleRate(192000));
    engine->SetMasterClock(1000000);  // 125000 ticks a second: fewer than samples
    EXPECT_EQ(engine->MasterClock, 2000000U);
    engine->SetCycleMode(false);
    engine->SetMasterClock(1000000);  // the output-sample time base has no such bound
    EXPECT_EQ(engine->MasterClock, 1000000U);
    // Refused by the same bound, 125000 ticks against 192000 samples, so both the mode and the
    // render procedure must still be those of the sample time base.
    engine->SetCycleMode(true);
    EXPECT_FALSE(engine->CycleMode);
    EXPECT_EQ(engine->Chip.ChipRenderProc, &chip::Chip::RenderSampleStereo16);
    // 1000000 / 8 = 125000 is exactly one tick per sample, the highest rate this clock allows; one
    // more is refused below.
    ASSERT_TRUE(engine->SetSampleRate(125000));
    engine->SetCycleMode(true);
    EXPECT_TRUE(engine->CycleMode);
    EXPECT_FALSE(engine->SetSampleRate(125001));
    EXPECT_EQ(engine->SampleRate, 125000U);
}

TEST(Timing, SampleTimeBaseKeepsPitchWithFewerTicksThanSamples) {
    // 1 MHz and 192000 Hz: 0.65 ticks per sample. Period 142: 440.1 Hz.
    EngineHolder engine;
    // Half the period at half the clock gives the same pitch as period 284 at 2 MHz.
    ASSERT_TRUE(songs::Load(engine.Engine, ToneSong(100, 142)));
    // Must come before the other two: in the cycle time base, 192000 Hz would be refused at 1 MHz.
    engine->SetCycleMode(false);
    engine->SetMasterClock(1000000);
    ASSERT_TRUE(engine->SetSampleRate(192000));
    const std::vector<std::int16_t> values = songs::Render16(engine.Engine, 100);
    // Exact, without a tolerance: 192000 / 50 = 3840 samples a frame, times 100 frames.
    EXPECT_EQ(values.size() / 2, 2U * 192000U);
    const double expected = 1000000.0 / (16.0 * 142.0);
    EXPECT_NEAR(MeasuredFrequency(values, 192000.0), expected, expected * 0.002);
}
