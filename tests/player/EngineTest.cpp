// CYmEngine's construction, defaults, clock and time-base changes, output format and rewind.
#include <gtest/gtest.h>

#include <cmath>

#include "SongBuilder.h"

using songs::EngineHolder;

// Checks a player engine's state directly through its public fields, without filling an audio
// block. Tests work on an engine from EngineHolder, except the one that destroys the engine by
// hand, and CurrentEngine is expected to point at the live one. The clock, sample rate and frame
// rate feed a chain of derived values: ticks and samples per frame, the fixed-point sample step
// and the timer clock. Changes of clock, time base or output format must keep that chain, the
// stored effect times, the renderer and the level tables in step. Rewind then has to return chip
// and song position to a known start.
TEST(EngineDefaults, AfterCreate) {
    EngineHolder engine;
    EXPECT_EQ(CurrentEngine.load(), engine.Engine);
    EXPECT_EQ(engine->CyclesPerFrame, 4434);  // 4433.5 rounds to even
    EXPECT_DOUBLE_EQ(engine->CyclesPerFrameExact, 4433.5);
    EXPECT_EQ(engine->SamplesPerFrame, 882);
    EXPECT_DOUBLE_EQ(engine->SamplesPerFrameExact, 882.0);
    EXPECT_EQ(engine->Chip.SampleStep, 329426U);
    EXPECT_EQ(engine->TimerClock, 2216750U);
    EXPECT_EQ(engine->MasterClock, 1773400U);
    EXPECT_EQ(engine->Chip.BlockCapacity, 32640U);
    EXPECT_EQ(engine->Chip.ChipRenderProc, &chip::Chip::RenderCycleStereo16);
    EXPECT_EQ(engine->SampleRate, 44100);
    EXPECT_EQ(engine->FrameRate, 50000U);
    EXPECT_EQ(engine->SampleBits, 16);
    EXPECT_EQ(engine->Channels, 2);
    EXPECT_TRUE(engine->CycleMode);
    EXPECT_FALSE(engine->Loaded);
    EXPECT_FALSE(engine->Playing.load());
    EXPECT_FALSE(engine->Loop.load());
    EXPECT_EQ(engine->FillBlock, nullptr);
    const std::uint8_t pans[6] = {engine->PanLeftA,  engine->PanRightA, engine->PanLeftB,
                                  engine->PanRightB, engine->PanLeftC,  engine->PanRightC};
    const std::uint8_t expected[6] = {255, 13, 170, 170, 13, 255};
    EXPECT_TRUE(std::equal(pans, pans + 6, expected));
    EXPECT_EQ(engine->Song->LoopFrame, -1);
    EXPECT_EQ(engine->Song->Clock, -2);
    EXPECT_EQ(engine->Song->FrameRate, -2);
    EXPECT_EQ(songs::LeftOfLevelA(engine.Engine, 15), 19076);  // the level tables are built
    ASSERT_NE(engine->Buffer1, nullptr);
    ASSERT_NE(engine->Buffer2, nullptr);
}

// Create and Destroy are called by hand so that the global pointer can be checked after the engine
// is gone; from then on the local pointer must not be followed.
TEST(EngineDefaults, DestroyClearsCurrentEngine) {
    CYmEngine* engine = CYmEngine::Create();
    ASSERT_EQ(CurrentEngine.load(), engine);
    engine->Destroy();
    EXPECT_EQ(CurrentEngine.load(), nullptr);
}

TEST(EngineDefaults, SinusTableStaysWithinEachLevel) {
    EngineHolder engine;
    for (int level = 0; level < 16; ++level) {
        int highest = 0;
        for (int step = 0; step < 8; ++step) {
            EXPECT_LE(engine->SinusTable[level][step], level);
            highest = std::max<int>(highest, engine->SinusTable[level][step]);
        }
        // The upper bound alone would also pass for a flat row of zeros. Requiring the peak to
        // equal the level shows that each row uses its full height, so row 9 must contain a 9.
        EXPECT_EQ(highest, level) << "level " << level;
    }
    // The wave starts in its middle, rises first, then falls.
    EXPECT_EQ(engine->SinusTable[15][2], 15);
    // The trough lies four steps after the peak, half of the eight-step wave.
    EXPECT_EQ(engine->SinusTable[15][6], 0);
}

// One clock to try and the state expected afterwards. Refused clocks list the default values, so
// the same comparisons prove that nothing was changed.
struct ClockCase {
    std::int32_t Clock;
    bool Accepted;
    std::uint16_t CyclesPerFrame;
    std::uint32_t SampleStep;
    std::uint32_t TimerClock;
};

class MasterClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(MasterClock, SetsTheDerivedTimesOrNothing) {
    const ClockCase& c = GetParam();
    EngineHolder engine;
    engine->SetMasterClock(c.Clock);
    if (c.Accepted) {
        EXPECT_EQ(engine->MasterClock, static_cast<std::uint32_t>(c.Clock));
        // The running window restarts at one full step, so no fraction from the old clock leaks
        // into the next output sample.
        EXPECT_EQ(engine->Chip.SampleWindow, c.SampleStep);
    } else {
        EXPECT_EQ(engine->MasterClock, 1773400U);
    }
    EXPECT_EQ(engine->CyclesPerFrame, c.CyclesPerFrame);
    EXPECT_EQ(engine->Chip.SampleStep, c.SampleStep);
    EXPECT_EQ(engine->TimerClock, c.TimerClock);
    // Samples per frame depend on the sample rate and frame rate, 44100 / 50 = 882, so no clock
    // may alter them.
    EXPECT_EQ(engine->SamplesPerFrame, 882);
}

// Both ends of the range, 1000000 and 3000000, are accepted, and the values one outside are
// refused. Chip ticks run at an eighth of the clock: 2000000 gives 250000 per second, hence 5000
// per 50 Hz frame. The step is ticks per sample in 16.16 fixed point, rounded to nearest: 125000 /
// 44100 × 65536 = 185759.6 becomes 185760. The timer clock is 5/4 of the master clock.
INSTANTIATE_TEST_SUITE_P(
    Limits, MasterClock,
    ::testing::Values(ClockCase{2000000, true, 5000, 371519, 2500000}, ClockCase{1000000, true, 2500, 185760, 1250000},
                      ClockCase{3000000, true, 7500, 557279, 3750000}, ClockCase{999999, false, 4434, 329426, 2216750},
                      ClockCase{3000001, false, 4434, 329426, 2216750}, ClockCase{-5, false, 4434, 329426, 2216750},
                      ClockCase{0, false, 4434, 329426, 2216750},
                      ClockCase{-1, false, 4434, 329426, 2216750},  // 2^32 - 1
                      ClockCase{2147483647, false, 4434, 329426, 2216750}));

TEST(SwapBytes, ReversesTheLowCountBytes) {
    struct Case {
        std::uint32_t Value;
        std::int32_t Count;
        std::uint32_t Expected;
    };
    // The lowest byte moves to the top of a field of Count bytes and the others follow below it.
    // With a count of 3, 0x44 lands at bit 16, 0x33 at bit 8 and 0x22 at bit 0, while 0x11 is left
    // out. Zero and negative counts move nothing and give 0.
    const Case cases[] = {
        {0x11223344, 4, 0x44332211},
        {0x11223344, 2, 0x4433},
        {0x11223344, 1, 0x44},
        {0x11223344, 3, 0x443322},
        {0x11223344, 0, 0},
        {0x000007D0, 4, 0xD0070000},
        // Bytes that would land above the result's four are dropped.
        {0x11223344, 5, 0x33221100},
        {0x11223344, 8, 0x00000000},
        {0x11223344, 7, 0x11000000},
        {0x11223344, -1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CYmEngine::SwapBytes(c.Value, c.Count), c.Expected) << std::hex << c.Value << " count " << c.Count;
    }
}

TEST(CycleMode, SameModeChangesNothingNotEvenTheRenderer) {
    EngineHolder engine;
    // Cycle mode is already on, so this planted renderer would be replaced if the call chose one
    // again; its survival shows that the call returned early.
    engine->Chip.ChipRenderProc = &chip::Chip::RenderSampleMono8;
    engine->EffectElapsed[0] = 123.0;
    engine->SetCycleMode(true);
    EXPECT_EQ(engine->Chip.ChipRenderProc, &chip::Chip::RenderSampleMono8);
    EXPECT_DOUBLE_EQ(engine->EffectElapsed[0], 123.0);
}

TEST(CycleMode, SwitchingConvertsStoredTimesAndBack) {
    EngineHolder engine;
    engine->SetMasterClock(2000000);  // 250000 ticks per second
    engine->EffectElapsed[0] = 1000.0;
    engine->EffectElapsed[1] = 250.0;
    engine->EffectPeriod[0] = 500.0;
    engine->EffectPeriod[1] = 2500.0;
    engine->FrameElapsed = 4000.0;
    engine->Chip.FrameTicksDone = 1001;
    // The frame budget is 32.32 fixed point: 5000 whole ticks above and a half below, to show that
    // the fraction is converted too.
    engine->Chip.FrameTicks = (std::uint64_t{5000} << 32) | 0x80000000U;

    engine->SetCycleMode(false);
    // One tick is 0.1764 samples at this clock, so 1000 ticks become 176.4 samples.
    const double toSamples = 44100.0 / 250000.0;
    EXPECT_DOUBLE_EQ(engine->EffectElapsed[0], 1000.0 * toSamples);
    EXPECT_DOUBLE_EQ(engine->EffectElapsed[1], 250.0 * toSamples);
    EXPECT_DOUBLE_EQ(engine->EffectPeriod[0], 500.0 * toSamples);
    EXPECT_DOUBLE_EQ(engine->EffectPeriod[1], 2500.0 * toSamples);
    EXPECT_DOUBLE_EQ(engine->FrameElapsed, 4000.0 * toSamples);
    EXPECT_EQ(engine->Chip.FrameTicksDone, 177U);  // 176.5764 rounded
    // The raw 64-bit value is scaled as a whole: 5000.5 ticks become 882.0882 samples, still times
    // 2^32.
    const double budget = (5000.0 * 4294967296.0 + 2147483648.0) / 250000.0 * 44100.0;
    EXPECT_EQ(engine->Chip.FrameTicks, static_cast<std::uint64_t>(std::nearbyint(budget)));
    EXPECT_EQ(engine->Chip.ChipRenderProc, &chip::Chip::RenderSampleStereo16);

    engine->SetCycleMode(true);
    // The double fields return to their old values apart from floating-point error, hence the
    // tolerance. The whole-number counter below loses its fraction on the way and does not come
    // back to 1001.
    EXPECT_NEAR(engine->EffectElapsed[0], 1000.0, 1e-9);
    EXPECT_NEAR(engine->FrameElapsed, 4000.0, 1e-9);
    EXPECT_EQ(engine->Chip.FrameTicksDone, 1003U);  // 177 / 44100 × 250000 = 1003.4, rounded again
    EXPECT_EQ(engine->Chip.ChipRenderProc, &chip::Chip::RenderCycleStereo16);
}

TEST(OutputFormat, ChoosesRendererCapacityAndTables) {
    struct Case {
        std::int32_t Channels;
        std::uint8_t Bits;
        bool Cycle;
        chip::Chip::RenderProc Renderer;
        std::uint32_t Capacity;
        std::int32_t LeftA15;
    };
    // Capacity counts values, not bytes: a block holds 32640 values of 16 bits or 65280 of 8 bits,
    // whatever the channel count. The level depends on channels and bits but not on the time base,
    // so the last four rows repeat the levels of the first four.
    const Case cases[] = {
        {2, 16, true, &chip::Chip::RenderCycleStereo16, 32640, 19076},
        {2, 8, true, &chip::Chip::RenderCycleStereo8, 65280, 73},
        {1, 16, true, &chip::Chip::RenderCycleMono16, 32640, 10024},
        {1, 8, true, &chip::Chip::RenderCycleMono8, 65280, 38},
        {2, 16, false, &chip::Chip::RenderSampleStereo16, 32640, 19076},
        {2, 8, false, &chip::Chip::RenderSampleStereo8, 65280, 73},
        {1, 16, false, &chip::Chip::RenderSampleMono16, 32640, 10024},
        {1, 8, false, &chip::Chip::RenderSampleMono8, 65280, 38},
    };
    for (const Case& c : cases) {
        // A new engine per row starts from 16-bit stereo in cycle mode, so no choice can be left
        // over from the row before.
        EngineHolder engine;
        engine->SetOutputFormat(c.Channels, c.Bits, c.Cycle);
        EXPECT_EQ(engine->Chip.ChipRenderProc, c.Renderer) << c.Channels << " ch " << int{c.Bits} << " bit";
        EXPECT_EQ(engine->Chip.BlockCapacity, c.Capacity);
        EXPECT_EQ(engine->Chip.BlockCapacity * (engine->SampleBits / 8U), CYmEngine::BlockBytes);
        // Entry 31 is the top of the table and corresponds to fixed level 15: the defaults test
        // reads the same 19076 through that level.
        EXPECT_EQ(engine->Chip.LevelTables[chip::VoiceA][chip::SideLeft][31], c.LeftA15);
        EXPECT_EQ(engine->CycleMode, c.Cycle);
    }
}

TEST(Rewind, UnknownFormatKeepsPositionButResetsTheChip) {
    EngineHolder engine;
    engine->Format = FormatUnknown;
    engine->FramePosition = 7;
    for (int r = 0; r < 14; ++r) {
        // Nonzero values are planted in the registers, counter and pending flag so that the zeros
        // expected below can come only from the rewind.
        engine->Chip.ChipRegisters[r] = 0x0F;
    }
    engine->Chip.ToneCounterA = 1234;
    engine->Chip.FramePending = 1;
    engine->Rewind();
    EXPECT_EQ(engine->FramePosition, 7U);
    for (int r = 0; r < 14; ++r) {
        EXPECT_EQ(engine->Chip.ChipRegisters[r], 0) << "R" << r;
    }
    EXPECT_EQ(engine->Chip.ToneCounterA, 0U);
    EXPECT_EQ(engine->Chip.FramePending, 0);
    EXPECT_EQ(engine->Chip.EnvelopePosition, 0);
    EXPECT_EQ(engine->Chip.EnvelopeActive, 0);
    // Cleared registers do not mean cleared flags. A volume register of 0 has its envelope bit
    // clear, which selects the fixed level, and mixer bits are active low, so a mixer of 0
    // switches the tones on.
    EXPECT_EQ(engine->Chip.FixedLevelA, 1);
    EXPECT_EQ(engine->Chip.ToneEnableA, 1);
    EXPECT_EQ(engine->Chip.BlockBuffer, engine->Buffer1);
}

TEST(Rewind, EffectSongRestartsSlotsAndFrameTime) {
    EngineHolder engine;
    ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56({songs::LevelFrame16(3)})));
    // Leftovers are spread over both effect slots, since a rewind that reset just one of them
    // would let an old effect run on into the restarted song.
    engine->EffectVoice[0] = 2;
    engine->EffectVoice[1] = 1;
    engine->EffectElapsed[0] = 5.0;
    engine->SidOutput[1] = 9;
    engine->SinusStep[0] = 4;
    engine->FramePosition = 1;
    engine->FramesPlayed = 1;
    engine->Rewind();
    EXPECT_EQ(engine->EffectVoice[0], 0);
    EXPECT_EQ(engine->EffectVoice[1], 0);
    EXPECT_EQ(engine->EffectElapsed[0], 0.0);
    EXPECT_EQ(engine->SidOutput[1], 0);
    EXPECT_EQ(engine->SinusStep[0], 0);
    EXPECT_EQ(engine->FramePosition, 0U);
    EXPECT_EQ(engine->FramesPlayed, 0U);
    // The elapsed time starts at a full frame of 5000 ticks rather than 0, so the first advance
    // finds the frame used up and fetches frame 0 before any sound is made.
    EXPECT_DOUBLE_EQ(engine->FrameElapsed, 5000.0);  // one frame: the first is applied at once
    // One frame is 882 samples of 4 bytes, which makes 3528.
    EXPECT_EQ(engine->TotalBytes, 3528U);            // 20 ms of 44100 Hz 16-bit stereo
}
