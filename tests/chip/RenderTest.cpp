// The eight renderers: levels of constant and silent voices, sample lengths in ticks, frame and block
// budgets, and bit-identity with the plain one-tick-at-a-time loop over long song-like runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "ChipFixture.h"
#include "ReferenceRender.h"

namespace {

using namespace chip;
using chiptest::ChipSnapshot;
using chiptest::ChipTest;
using chiptest::GiveBudget;

// One output format with its reference loop. Reference is a plain function pointer, so the lambdas
// in the table below may capture nothing; each fixes the two flags of the shared loops, first
// stereo or mono, then 8-bit or 16-bit.
struct Format {
    const char* Name;
    bool Cycle;
    std::int32_t Channels;
    std::uint8_t Bits;
    void (*Reference)(Chip&);  // the plain loop for this format
};
// The order of the rows matters: LongRendersKeepTheirRecordedChecksums looks up its expected sums
// by the same index, and the two-chip test pairs row i with row i + 3. A row inserted in the
// middle would shift both.
const Format kFormats[] = {
    {"CycleStereo16", true, 2, 16, [](Chip& c) { chiptest::ReferenceCycle(c, true, false); }},
    {"CycleStereo8", true, 2, 8, [](Chip& c) { chiptest::ReferenceCycle(c, true, true); }},
    {"CycleMono16", true, 1, 16, [](Chip& c) { chiptest::ReferenceCycle(c, false, false); }},
    {"CycleMono8", true, 1, 8, [](Chip& c) { chiptest::ReferenceCycle(c, false, true); }},
    {"SampleStereo16", false, 2, 16, [](Chip& c) { chiptest::ReferenceSample(c, true, false); }},
    {"SampleStereo8", false, 2, 8, [](Chip& c) { chiptest::ReferenceSample(c, true, true); }},
    {"SampleMono16", false, 1, 16, [](Chip& c) { chiptest::ReferenceSample(c, false, false); }},
    {"SampleMono8", false, 1, 8, [](Chip& c) { chiptest::ReferenceSample(c, false, true); }},
};

// The checks compare member function pointers, so no chip is built or rendered here. What each
// renderer puts out is left to the tests below.
TEST(ChooseRenderer, PicksOneRendererPerTimeBaseChannelsAndWidth) {
    EXPECT_EQ(Chip::ChooseRenderer(true, 2, 16), &Chip::RenderCycleStereo16);
    EXPECT_EQ(Chip::ChooseRenderer(true, 2, 8), &Chip::RenderCycleStereo8);
    EXPECT_EQ(Chip::ChooseRenderer(true, 1, 16), &Chip::RenderCycleMono16);
    EXPECT_EQ(Chip::ChooseRenderer(true, 1, 8), &Chip::RenderCycleMono8);
    EXPECT_EQ(Chip::ChooseRenderer(false, 2, 16), &Chip::RenderSampleStereo16);
    EXPECT_EQ(Chip::ChooseRenderer(false, 2, 8), &Chip::RenderSampleStereo8);
    EXPECT_EQ(Chip::ChooseRenderer(false, 1, 16), &Chip::RenderSampleMono16);
    EXPECT_EQ(Chip::ChooseRenderer(false, 1, 8), &Chip::RenderSampleMono8);
    // Anything but 2 channels is mono, anything but 8 bits is 16-bit.
    EXPECT_EQ(Chip::ChooseRenderer(true, 6, 12), &Chip::RenderCycleMono16);
    EXPECT_EQ(Chip::ChooseRenderer(false, 0, 0), &Chip::RenderSampleMono16);
}

// Drives the mixers by hand, one tick per call, with the generator outputs set directly. The rule
// in the rows is (tone high or tone disabled) and (noise high or noise disabled).
TEST_F(ChipTest, AVoiceSoundsOnlyWhereItsEnabledToneAndNoiseAreBothHigh) {
    struct Row {
        // An enable of 1 lets the generator gate the voice. This is the opposite sense to the
        // mixer register, where a set bit switches a generator off, so that WriteMixer(63) leaves
        // constant levels.
        std::uint8_t ToneEnable, NoiseEnable, ToneOut, NoiseOut;
        bool Sounds;
    };
    const Row rows[] = {
        {0, 0, 0, 0, true},  {0, 0, 1, 1, true},                                            // gate held open
        {1, 0, 0, 1, false}, {1, 0, 1, 0, true},                                            // tone only
        {0, 1, 1, 0, false}, {0, 1, 0, 1, true},                                            // noise only
        {1, 1, 1, 0, false}, {1, 1, 0, 1, false}, {1, 1, 0, 0, false}, {1, 1, 1, 1, true},  // both
    };
    C.WriteVolumeB(15);
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "tone " << int{row.ToneEnable} << "/" << int{row.ToneOut} << " noise "
                                          << int{row.NoiseEnable} << "/" << int{row.NoiseOut});
        C.ToneEnableB = row.ToneEnable;
        C.NoiseEnableB = row.NoiseEnable;
        C.ToneOutputB = row.ToneOut;
        C.NoiseOutput = row.NoiseOut;
        // The mixers add to the sums, so they have to be cleared before each row or the levels of
        // earlier rows would pile up.
        C.MixSumLeft = C.MixSumRight = 0;
        C.MixStereo();
        // 12717 is voice B at volume 15, the same on both sides. The 0 of the silent rows also
        // shows that voices A and C add nothing here.
        EXPECT_EQ(C.MixSumLeft, row.Sounds ? 12717 : 0);
        EXPECT_EQ(C.MixSumRight, row.Sounds ? 12717 : 0);
        // Starting from 5 instead of 0 tells adding from overwriting: a sounding voice has to give
        // 12722, a silent one has to leave the 5 alone.
        C.MixSumLeft = 5;
        C.MixMono();
        EXPECT_EQ(C.MixSumLeft, row.Sounds ? 5 + 12717 : 5) << "the mono mix adds the left table";
    }
}

// With tone and noise switched off the gate stays open, so what is mixed depends on the envelope
// position alone. The position goes into the level table unscaled, from 0 up to 31.
TEST_F(ChipTest, AnEnvelopeVoicePlaysTheEnvelopePositionAsItsIndex) {
    C.WriteMixer(63);
    C.WriteVolumeA(16);
    for (std::int16_t position : {0, 1, 2, 3, 4, 31}) {
        C.EnvelopePosition = position;
        C.MixSumLeft = C.MixSumRight = 0;
        C.MixStereo();
        EXPECT_EQ(C.MixSumLeft, C.LevelTables[VoiceA][SideLeft][position]);
        EXPECT_EQ(C.MixSumRight, C.LevelTables[VoiceA][SideRight][position]);
    }
}

// With all generators off, each tick of a sample has the same level, so averaging must give that
// level back unchanged in both time bases. This pins the scale and the rounding of the tables for
// all eight formats.
TEST_F(ChipTest, ConstantLevelsComeOutAsTheTableEntries) {
    struct Row {
        std::uint8_t VolumeA, VolumeB, VolumeC;
        // Stereo pairs are left, then right. The 8-bit values include an offset of 128, so silence
        // is 128 there and 0 in 16 bits.
        int Stereo16[2], Stereo8[2], Mono16, Mono8;
    };
    // The rows add up. In the row with three voices at 15 the left side is 19076 + 12717 + 973 =
    // 32766, where C mirrors A; 16-bit mono is 10024 + 12717 + 10024 = 32765. In 8 bits the left
    // side is 73 + 49 + 4 + 128 = 254.
    const Row rows[] = {
        {15, 0, 0, {19076, 973}, {201, 132}, 10024, 166},
        {0, 15, 0, {12717, 12717}, {177, 177}, 12717, 176},
        {15, 15, 15, {32766, 32766}, {254, 254}, 32765, 252},
        {0, 0, 0, {0, 0}, {128, 128}, 0, 128},
        {1, 0, 0, {658, 33}, {131, 128}, 346, 129},
        {0x25, 0, 0, {5920, 302}, {151, 129}, 3111, 140},  // unmasked register: low 5 bits of the index
    };
    for (const Format& format : kFormats) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(format.Name) + " volumes " + std::to_string(row.VolumeA) + "," +
                         std::to_string(row.VolumeB) + "," + std::to_string(row.VolumeC));
            Configure(format.Cycle, format.Channels, format.Bits);
            C.WriteMixer(63);
            C.WriteVolumeA(row.VolumeA);
            C.WriteVolumeB(row.VolumeB);
            C.WriteVolumeC(row.VolumeC);
            GiveBudget(C, 500);
            C.Render();
            // 500 ticks make 88 samples in the cycle time base and 500 in the sample time base, so
            // even mono passes 50 values. Without this check an empty block would pass the loop
            // below.
            ASSERT_GT(C.BlockFill, 50);
            const bool stereo = format.Channels == 2;
            for (std::size_t i = 0; i < C.BlockFill; ++i) {
                const int* pair = format.Bits == 8 ? row.Stereo8 : row.Stereo16;
                // Stereo values are interleaved, so even indexes are left and odd ones right.
                const int expected = stereo ? pair[i % 2] : format.Bits == 8 ? row.Mono8 : row.Mono16;
                ASSERT_EQ(Value(i), expected) << "value " << i;
            }
        }
    }
}

TEST_F(ChipTest, EightBitValuesOfLevelsNearThe32BitLimitWrapToTheirLowByte) {
    // A huge gain holds every sounding entry at the int32 maximum; with one-tick samples the average
    // is that maximum itself, and adding the 8-bit offset must wrap, not overflow.
    for (const Format& format : kFormats) {
        if (format.Bits != 8) {
            continue;
        }
        SCOPED_TRACE(format.Name);
        Configure(format.Cycle, format.Channels, format.Bits);
        LevelTableSettings settings;
        settings.Channels = format.Channels;
        settings.SampleBits = 8;
        settings.GainDenominator = 1;
        C.FillLevelTables(settings);
        // Checks the premise of the test: if the gain no longer drove the entry to the int32
        // maximum, the sums below would not come near the limit and the wrap would go untested.
        ASSERT_EQ(C.LevelTables[VoiceA][SideLeft][31], 2147483647);
        // The window is set along with the step, so that the first sample lasts one tick too. That
        // is why 20 ticks give exactly 20 samples in both time bases.
        C.SampleStep = C.SampleWindow = 65536;  // one tick per output sample
        C.WriteMixer(63);
        C.WriteVolumeA(15);
        GiveBudget(C, 20);
        C.Render();
        ASSERT_EQ(C.BlockFill, 20 * (format.Channels == 2 ? 2 : 1));
        // 0x7FFFFFFF + 128 = 0x8000007F: the low byte is 127.
        for (std::size_t i = 0; i < C.BlockFill; ++i) {
            ASSERT_EQ(Value(i), 127) << "value " << i;
        }
    }
}

// Runs each format twice. The first pass shows that the envelope can be heard, so that the second
// pass, with the same kind of busy generators but silent volumes, does not get its flat output
// from a chip that makes no sound at all.
TEST_F(ChipTest, SilentVoicesGiveZeroOr128WhateverTheGenerators) {
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.Name);
        Configure(format.Cycle, format.Channels, format.Bits);
        C.ChipRegisters[0] = 3;
        C.ChipRegisters[2] = 7;
        C.ChipRegisters[4] = 200;
        C.ChipRegisters[6] = 1;
        C.ChipRegisters[11] = 2;
        C.WriteEnvelopeShape(14);
        C.WriteVolumeB(16);  // the envelope plays on B: its levels 0 and 1 are silent too ...
        GiveBudget(C, 400);
        C.Render();
        ASSERT_GT(C.BlockFill, 50);
        int quiet = format.Bits == 8 ? 128 : 0;
        int sounding = 0;
        for (std::size_t i = 0; i < C.BlockFill; ++i) {
            // Counts the values that differ from silence; the comparison adds 1 or 0. One such
            // value is enough, because the envelope also passes through its silent levels.
            sounding += Value(i) != quiet;
        }
        EXPECT_GT(sounding, 0) << "... but the higher envelope levels sound";

        // Configuring again has to bring the volumes back to silence, or voice B would go on
        // playing the envelope. Tone A and the noise are then set to short periods, so the
        // generators do run while nothing may be heard.
        Configure(format.Cycle, format.Channels, format.Bits);
        C.ChipRegisters[0] = 3;
        C.ChipRegisters[6] = 1;
        GiveBudget(C, 400);
        C.Render();
        for (std::size_t i = 0; i < C.BlockFill; ++i) {
            ASSERT_EQ(Value(i), quiet) << "value " << i;
        }
    }
}

// A sample ends at the last whole tick inside its window. At 371519/65536 = 5.669 ticks per sample
// the windows end at 5.67, 11.34, 17.01 and 22.68, so samples end after ticks 5, 11, 17 and 22,
// which makes the lengths 5, 6, 6, 5.
TEST_F(ChipTest, OutputSamplesLastTheWholeTicksOfTheirWindow) {
    // One tick per call: the calls after which a sample appears show each sample's length.
    C.WriteMixer(63);
    std::vector<int> lengths;
    int ticks = 0;
    while (lengths.size() < 9) {
        GiveBudget(C, 1);
        const std::uint16_t before = C.BlockFill;
        C.Render();
        ++ticks;
        // The upper 32 bits of FrameTicks are whole ticks still to render, the lower 32 a
        // fraction. A finished call must leave no whole tick behind, or the next budget of one
        // tick would render two and the lengths would be wrong.
        EXPECT_EQ(C.FrameTicks >> 32, 0u);
        if (C.BlockFill != before) {
            lengths.push_back(ticks);
            ticks = 0;
        }
    }
    EXPECT_EQ(lengths, (std::vector<int>{5, 6, 6, 5, 6, 6, 5, 6, 6}));
}

TEST_F(ChipTest, FramesOf5000TicksMake882SamplesAndNowAndThen883) {
    C.WriteMixer(63);
    C.WriteVolumeA(15);
    constexpr int kFrames = 4000;
    long total = 0;
    int longer = 0;
    for (int f = 0; f < kFrames; ++f) {
        // The block is emptied by hand for each frame, so BlockFill afterwards counts this frame
        // alone. Stereo has two values per sample, hence the division by two below.
        C.BlockFill = 0;
        GiveBudget(C, 5000);
        C.Render();
        // FramePending would be set if the block had filled before the budget ran out. The sample
        // count of the frame would then be too low.
        ASSERT_EQ(C.FramePending, 0);
        const int samples = C.BlockFill / 2;
        ASSERT_TRUE(samples == 882 || samples == 883) << "frame " << f << ": " << samples;
        longer += samples == 883;
        total += samples;
    }
    // 5000 ticks at 371519/65536 ticks per sample is 882.00065 samples: one more every 1535 frames.
    EXPECT_EQ(total, 5000L * kFrames * 65536 / 371519);
    // 882 samples take 882 * 371519 / 65536 ticks, which falls short of 5000 by 242/65536 of a
    // tick. The rest adds up to a whole sample after 371519 / 242 = 1535 frames, so 4000 frames
    // hold two longer ones, near 1536 and 3071.
    EXPECT_EQ(longer, 2);
}

// In the sample time base the budget counts output samples instead of chip ticks, so no fraction
// is carried and the count never varies from frame to frame.
TEST_F(ChipTest, SampleTimeBaseFramesMakeExactlyTheirBudget) {
    for (const Format& format : kFormats) {
        if (format.Cycle) {
            continue;
        }
        SCOPED_TRACE(format.Name);
        Configure(format.Cycle, format.Channels, format.Bits);
        for (int f = 0; f < 20; ++f) {
            C.BlockFill = 0;
            GiveBudget(C, 882);
            C.Render();
            ASSERT_EQ(C.BlockFill, 882 * (format.Channels == 2 ? 2 : 1));
        }
    }
}

// The cycle time base averages all ticks of a sample, so a tone that flips on every tick gives
// levels between silence and full, such as 3 * 19076 / 5 = 11445. The sample time base takes one
// level per output sample, so it can only give 0 or 19076.
TEST_F(ChipTest, AFastSquareWaveIsAveragedOnlyInTheCycleTimeBase) {
    for (bool cycle : {true, false}) {
        SCOPED_TRACE(cycle ? "cycle" : "sample");
        Configure(cycle, 2, 16);
        C.WriteMixer(0x38);  // tones on, noise off
        C.WriteVolumeA(15);
        C.ChipRegisters[0] = 1;  // toggles on every tick
        GiveBudget(C, cycle ? 3000 : 500);
        C.Render();
        bool between = false;
        // Steps over pairs and so looks at the left side only, where voice A at volume 15 gives
        // 19076.
        for (std::size_t i = 0; i < C.BlockFill; i += 2) {
            const int v = Value(i);
            if (!cycle) {
                ASSERT_TRUE(v == 0 || v == 19076) << v;
            }
            between |= v != 0 && v != 19076;
        }
        EXPECT_EQ(between, cycle);
    }
}

// Renders one frame whole, then again cut by a small block, and demands the same values and the
// same end state. A renderer that loses or repeats a tick at the cut, or forgets a half-summed
// sample, fails here.
TEST_F(ChipTest, AFullBlockInterruptsTheFrameAndTheNextCallFinishesIt) {
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.Name);
        const std::uint32_t budget = format.Cycle ? 5000 : 882;

        // The frame rendered in one go.
        Configure(format.Cycle, format.Channels, format.Bits);
        // Mixer 0x30 has all three tones on and noise on voice A only. With the envelope on B,
        // tone, noise and envelope are all heard and in mid-period when the block ends.
        C.WriteMixer(0x30);
        C.WriteVolumeA(15);
        C.WriteVolumeB(16);
        C.ChipRegisters[0] = 40;
        C.ChipRegisters[2] = 9;
        C.ChipRegisters[6] = 5;
        C.ChipRegisters[11] = 3;
        C.WriteEnvelopeShape(10);
        // The snapshot comes before the budget is given, so the budget has to be given again after
        // Restore.
        const ChipSnapshot start = ChipSnapshot::Take(C);
        GiveBudget(C, budget);
        C.Render();
        const std::vector<int> whole = Values();
        const ChipSnapshot afterWhole = ChipSnapshot::Take(C);

        // The same frame into a block of 100 values, then continued without a new budget.
        start.Restore(C);
        C.BlockCapacity = 100;
        GiveBudget(C, budget);
        C.Render();
        EXPECT_EQ(C.BlockFill, 100);
        EXPECT_EQ(C.FramePending, 1);
        // An interrupted frame keeps its whole budget in FrameTicks, and FrameTicksDone tells how
        // much of it is rendered. Both are cleared only when the frame is finished, as the checks
        // after the second call show.
        EXPECT_EQ(C.FrameTicks >> 32, budget);
        EXPECT_LT(C.FrameTicksDone, budget);
        EXPECT_GT(C.FrameTicksDone, 0u);
        std::vector<int> pieces = Values();

        // Back to the size of a full block, so that the rest of the frame fits. In cycle stereo
        // that is 2 * 882 - 100 = 1664 values.
        C.BlockCapacity = chiptest::kBlockBytes / (format.Bits == 8 ? 1 : 2);
        C.BlockFill = 0;
        // The caller clears the flag and gives no new budget: the remaining ticks follow from
        // FrameTicks and FrameTicksDone. A further GiveBudget here would lengthen the frame.
        C.FramePending = 0;
        C.Render();
        for (int v : Values()) {
            pieces.push_back(v);
        }
        EXPECT_EQ(pieces, whole);
        EXPECT_EQ(C.FramePending, 0);
        EXPECT_EQ(C.FrameTicksDone, 0u);
        EXPECT_EQ(C.FrameTicks, 0u);
        ChipSnapshot afterPieces = ChipSnapshot::Take(C);
        // Fill and capacity of the block differ by design between the two ways, so they are made
        // equal before the comparison. All other fields in the snapshot have to agree.
        afterPieces.BlockFill = afterWhole.BlockFill;
        afterPieces.BlockCapacity = afterWhole.BlockCapacity;
        EXPECT_TRUE(afterPieces == afterWhole) << "the interruption changed the chip's state";
    }
}

// When the block fills on the very tick that uses up the budget, the frame counts as finished, not
// as interrupted. Were it left pending, the caller would continue a frame that has nothing left.
TEST_F(ChipTest, TheTickThatEndsBothBudgetAndBlockFinishesTheFrame) {
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.Name);
        Configure(format.Cycle, format.Channels, format.Bits);
        C.WriteMixer(63);
        C.WriteVolumeC(15);
        const std::uint32_t perSample = format.Channels == 2 ? 2 : 1;
        // Four samples: 5 + 6 + 6 + 5 ticks in the cycle time base.
        C.BlockCapacity = 4 * perSample;
        C.FrameTicks = 0xABCDull;  // a fraction carried from earlier slices
        GiveBudget(C, format.Cycle ? 22 : 4);
        C.Render();
        EXPECT_EQ(C.BlockFill, C.BlockCapacity);
        EXPECT_EQ(C.FramePending, 0);
        EXPECT_EQ(C.FrameTicksDone, 0u);
        EXPECT_EQ(C.FrameTicks, 0xABCDull) << "the fraction stays, the whole part is used up";

        // The next frame gets its full budget in a new block: 6 + 6 + 5 ticks and 5 towards the next.
        C.BlockFill = 0;
        C.BlockCapacity = 400;
        GiveBudget(C, format.Cycle ? 22 : 4);
        C.Render();
        EXPECT_EQ(C.BlockFill, (format.Cycle ? 3 : 4) * perSample);
        // The 22 ticks of the second frame go 6 + 6 + 5 = 17 into finished samples. The other 5
        // stay counted in a sample that needs 6.
        EXPECT_EQ(C.TicksInSample, format.Cycle ? 5 : 0);
        EXPECT_EQ(C.FrameTicksDone, 0u);
    }
}

// The sum of a sample lives on between calls, so a volume change at a frame border takes effect in
// the middle of a sample.
TEST_F(ChipTest, AFrameEndingInsideASampleCarriesItsTicksIntoTheNext) {
    C.WriteMixer(63);
    C.WriteVolumeA(15);
    GiveBudget(C, 3);
    C.Render();
    EXPECT_EQ(C.BlockFill, 0);
    EXPECT_EQ(C.TicksInSample, 3);
    EXPECT_EQ(C.MixSumLeft, 3 * 19076);
    C.WriteVolumeA(0);
    GiveBudget(C, 2);
    C.Render();
    ASSERT_EQ(C.BlockFill, 2);
    // Three ticks at 19076 and two at 0 give 57228 / 5 = 11445, rounded down. On the right side it
    // is 3 * 973 / 5 = 583.
    EXPECT_EQ(Value(0), 3 * 19076 / 5);
    EXPECT_EQ(Value(1), 3 * 973 / 5);
}

// --- Long song-like runs against the plain loop -----------------------------------------------------

struct Random {
    std::uint32_t State;
    std::uint32_t Next() {
        State ^= State << 13;
        State ^= State >> 17;
        State ^= State << 5;
        return State;
    }
    // Gives 0 to n - 1. n must not be 0, since that would be a division by zero; the slight bias
    // of the remainder does not matter here.
    std::uint32_t Below(std::uint32_t n) { return Next() % n; }
};

// The number and order of the draws are part of the test data. The recorded checksums depend on
// them, so an added, removed or moved draw changes those sums even if the renderers stay the same.
void RandomFrame(Chip& c, Random& rng) {
    // Registers in the ranges the frame code delivers, with the short periods made common.
    for (std::size_t voice = 0; voice < 3; ++voice) {
        const std::uint32_t kind = rng.Below(4);
        // A quarter of the periods are 0 to 3, a quarter 0 to 39, and half cover the 12 bits up to
        // 4095. One draw is made in each case, as only the chosen branch runs.
        const std::uint32_t period = kind == 0 ? rng.Below(4) : kind == 1 ? rng.Below(40) : rng.Below(4096);
        c.ChipRegisters[2 * voice] = static_cast<std::uint8_t>(period);
        c.ChipRegisters[2 * voice + 1] = static_cast<std::uint8_t>(period >> 8);
    }
    c.ChipRegisters[6] = static_cast<std::uint8_t>(rng.Below(32));
    c.WriteMixer(static_cast<std::uint8_t>(rng.Below(64)));
    c.WriteVolumeA(static_cast<std::uint8_t>(rng.Below(32)));
    c.WriteVolumeB(static_cast<std::uint8_t>(rng.Below(32)));
    c.WriteVolumeC(static_cast<std::uint8_t>(rng.Below(32)));
    // Half of the envelope periods are 0 to 7. The others go past 16 bits on purpose or not, and
    // the two casts below cut them: 66000 is written as 66000 - 65536 = 464.
    const std::uint32_t envelope = rng.Below(2) == 0 ? rng.Below(8) : rng.Below(70000);
    c.ChipRegisters[11] = static_cast<std::uint8_t>(envelope);
    c.ChipRegisters[12] = static_cast<std::uint8_t>(envelope >> 8);
    // The shape is written in about one frame out of six, so an envelope can run on through
    // several frames between two writes.
    if (rng.Below(6) == 0) {
        c.WriteEnvelopeShape(static_cast<std::uint8_t>(rng.Below(16)));
    }
}

struct RunResult {
    std::vector<std::uint8_t> Bytes;
    std::vector<ChipSnapshot> States;  // after every renderer call
};

// Two runs wrote the same bytes and left the chip in the same state after each step (`step` names it).
void AssertSameRuns(const RunResult& a, const RunResult& b, const char* step) {
    ASSERT_EQ(a.Bytes.size(), b.Bytes.size());
    for (std::size_t i = 0; i < a.Bytes.size(); ++i) {
        ASSERT_EQ(a.Bytes[i], b.Bytes[i]) << "first difference at byte " << i;
    }
    ASSERT_EQ(a.States.size(), b.States.size());
    for (std::size_t i = 0; i < a.States.size(); ++i) {
        ASSERT_TRUE(a.States[i] == b.States[i]) << "state differs after " << step << ' ' << i;
    }
}

// Drives a renderer the way the frame code does: new registers and a budget per frame (whole frames
// or 32.32 slices), blocks flushed when full and interrupted frames continued. Each Step is one frame
// or one continuation, so that several chips can be driven in turn, call by call.
class Driver {
public:
    // Sets the capacity over whatever the chip was configured with. It counts values, not bytes.
    // The chip, the format and the block are held by reference, so they have to outlive the
    // driver, and the block must be the one the chip writes to.
    Driver(Chip& c, void (*render)(Chip&), const Format& format, std::uint32_t seed, bool slices,
           std::uint32_t capacity, std::vector<std::uint8_t>& block)
        : c_(c), render_(render), format_(format), rng_{seed}, slices_(slices), block_(block) {
        c_.BlockCapacity = capacity;
    }

    void Step() {
        // A frame cut off by a full block is continued with its old registers and budget. No
        // random numbers are drawn then, so two chips stay on the same song as long as their
        // renderers interrupt at the same places.
        if (c_.FramePending != 0) {
            c_.FramePending = 0;
        } else {
            RandomFrame(c_, rng_);
            if (slices_) {
                const std::uint64_t whole = format_.Cycle ? rng_.Below(1200) : rng_.Below(200);
                // Adds to what is there, so the fraction left by earlier slices counts. With 0.75
                // left over, a slice of 0.5 makes 1.25: one tick is rendered and 0.25 stays.
                c_.FrameTicks += (whole << 32) | rng_.Next();
                if ((c_.FrameTicks >> 32) == 0) {
                    // Less than one whole tick so far: nothing is rendered and no state is
                    // recorded. The new registers and the fraction stay in the chip for the next
                    // step.
                    return;
                }
            } else {
                chiptest::GiveBudget(c_, format_.Cycle ? 5000 : 882);
            }
        }
        render_(c_);
        // The state is taken before the block is flushed, so the fill level after the call is
        // compared as well.
        out_.States.push_back(ChipSnapshot::Take(c_));
        if (c_.BlockFill >= c_.BlockCapacity) {
            Flush();
        }
    }

    // Collects the last, partly filled block, then moves the result out. The driver is not meant
    // to be stepped after this.
    RunResult Finish() {
        Flush();
        return std::move(out_);
    }

private:
    void Flush() {
        const std::size_t bytesPerValue = format_.Bits == 8 ? 1 : 2;
        // BlockFill counts values, so it is scaled to bytes: 100 values are 100 bytes in 8 bits
        // and 200 in 16.
        out_.Bytes.insert(out_.Bytes.end(), block_.begin(),
                          block_.begin() + static_cast<std::ptrdiff_t>(c_.BlockFill * bytesPerValue));
        c_.BlockFill = 0;
    }

    Chip& c_;
    void (*render_)(Chip&);
    const Format& format_;
    Random rng_;
    bool slices_;
    std::vector<std::uint8_t>& block_;
    RunResult out_;
};

// The frames argument counts steps, and continuing an interrupted frame is a step too. With small
// blocks a run therefore covers far fewer frames than the number says.
RunResult Drive(Chip& c, void (*render)(Chip&), const Format& format, std::uint32_t seed, int frames, bool slices,
                std::uint32_t capacity, std::vector<std::uint8_t>& block) {
    Driver driver(c, render, format, seed, slices, capacity, block);
    for (int f = 0; f < frames; ++f) {
        driver.Step();
    }
    return driver.Finish();
}

// The chip's own installed renderer, in the form Drive takes.
void Fast(Chip& c) {
    c.Render();
}

// The 64-bit FNV-1a hash: exclusive-or with the byte first, then multiply, with the product
// wrapping at 2^64. The result depends on the order of the bytes, so swapped samples are noticed
// too.
std::uint64_t Fnv1a(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (std::uint8_t b : bytes) {
        h = (h ^ b) * 0x100000001B3ull;
    }
    return h;
}

// Runs the installed renderer and the reference loop from the same snapshot with the same random
// seed. Bytes and states after each call must agree, so a renderer may not even stop at another
// tick than the plain loop.
TEST_F(ChipTest, RenderersMatchThePlainLoopBitForBit) {
    struct Setting {
        // Ticks per output sample in 16.16 form: 371519 is 5.67 ticks, 185540 is 2.83, 65536
        // exactly one, and 16711680 is 255.
        std::uint32_t Step;
        bool Slices;
        std::uint32_t CapacityValues;  // 0: a full block
        std::size_t MinBytes = 500;    // guards against comparing two empty runs
    };
    const Setting settings[] = {
        {371519, false, 0},
        {371519, true, 0},
        {329426, true, 250},
        {185540, false, 0},
        {557278, true, 0},
        {65536, true, 0},
        // One tick per sample, whose runs are filled in one go, ending at small blocks' ends.
        {65536, false, 250},
        {65536, true, 2},
        {16711680, true, 98},
        {371519, false, 2},
        // A window grows to 256 ticks, which an 8-bit tick count never reaches: the output stops.
        {16777215, true, 0, 1},
    };
    for (const Format& format : kFormats) {
        for (const Setting& setting : settings) {
            SCOPED_TRACE(std::string(format.Name) + " step " + std::to_string(setting.Step) +
                         (setting.Slices ? " slices" : " frames"));
            Configure(format.Cycle, format.Channels, format.Bits);
            C.SampleStep = setting.Step;
            C.SampleWindow = setting.Step;
            C.NoiseSeed = 0x1234567u;
            const std::uint32_t capacity =
                setting.CapacityValues != 0 ? setting.CapacityValues : chiptest::kBlockBytes / (format.Bits / 8);
            // With blocks of two values each step renders at most two values, so 300 steps give at
            // most 600 bytes in 8 bits, just above the minimum of 500.
            const int frames = setting.CapacityValues == 2 ? 300 : 600;
            const ChipSnapshot start = ChipSnapshot::Take(C);
            const RunResult fast = Drive(C, Fast, format, 99, frames, setting.Slices, capacity, Block);

            // Brings back the generators, the counters and the noise seed of the first run.
            // Without it the second run would start where the first one ended.
            start.Restore(C);
            const RunResult slow = Drive(C, format.Reference, format, 99, frames, setting.Slices, capacity, Block);

            ASSERT_GE(fast.Bytes.size(), setting.MinBytes);
            ASSERT_NO_FATAL_FAILURE(AssertSameRuns(fast, slow, "call"));
        }
    }
}

TEST_F(ChipTest, RenderersMatchThePlainLoopWhateverTheTableEntries) {
    // The cycle renderers divide sums that cannot turn negative without the sign fold; tables with
    // negative entries, or with entries large enough for a sum to pass 2^31, take the signed division.
    // Each table set below is rendered against the plain loop, on both sides of the limit between them,
    // with short sample windows and with 254-tick ones (whose sums of large entries pass 2^31).
    struct Tables {
        const char* Name;
        std::int32_t Low, High;  // entries drawn from Low..High
    };
    const Tables tables[] = {
        {"just below 2^20", (1 << 20) - 64, (1 << 20) - 1},
        {"just above 2^20", 1 << 20, (1 << 20) + 63},
        {"negative", -70000, -1},
        {"either sign", -(1 << 24), 1 << 24},
        {"large and positive", 1 << 22, 1 << 23},
        {"near the int32 limits", -2147483647 - 1, 2147483647},
    };
    // The long window makes the sums large: three voices at 2^22 over 254 ticks reach 762 *
    // 4194304 = 3196059648, which is past 2^31 = 2147483648. With entries below 2^20 the same
    // window stays under 800 million.
    const std::uint32_t steps[] = {371519, 254u << 16};
    for (const Format& format : kFormats) {
        for (const Tables& t : tables) {
            for (const std::uint32_t step : steps) {
                SCOPED_TRACE(std::string(format.Name) + ", entries " + t.Name + ", step " + std::to_string(step));
                Configure(format.Cycle, format.Channels, format.Bits);
                C.SampleStep = step;
                C.SampleWindow = step;
                Random rng{77};
                // The subtraction is done in 64 bits, because from the lowest to the highest int32
                // the distance is 4294967295, which a signed 32-bit number cannot hold.
                const auto span = static_cast<std::uint32_t>(static_cast<std::int64_t>(t.High) - t.Low);
                for (auto& voice : C.LevelTables) {
                    for (auto& side : voice) {
                        for (std::int32_t& entry : side) {
                            // The addition is unsigned, so it wraps where a signed one would
                            // overflow: for Low = -70000 a draw of 5 gives -69995. For the full
                            // range span + 1 would wrap to 0 and Below would divide by it, so the
                            // raw draw is used instead.
                            entry = static_cast<std::int32_t>(static_cast<std::uint32_t>(t.Low) +
                                                              (span == 0xFFFFFFFFu ? rng.Next() : rng.Below(span + 1)));
                        }
                    }
                }
                C.NoiseSeed = 0x2468ACEu;
                const std::uint32_t capacity = chiptest::kBlockBytes / (format.Bits / 8);
                const ChipSnapshot start = ChipSnapshot::Take(C);
                const RunResult fast = Drive(C, Fast, format, 5, 120, true, capacity, Block);
                start.Restore(C);
                const RunResult slow = Drive(C, format.Reference, format, 5, 120, true, capacity, Block);

                // A slice has 600 ticks on average, so 120 slices are about 72000 ticks. At 254
                // ticks per sample this leaves some 280 samples, or 280 bytes in 8-bit mono, which
                // is why the limit is lower than in the test above.
                ASSERT_GE(fast.Bytes.size(), 200u);
                ASSERT_NO_FATAL_FAILURE(AssertSameRuns(fast, slow, "call"));
            }
        }
    }
}

TEST_F(ChipTest, RenderersMatchThePlainLoopFromUnusualStartStates) {
    // States that song-like runs never build: left by a clock change between two calls, by lowered
    // periods, or by a frame without budget. Each is rendered for two frames by both loops.
    struct Case {
        const char* Name;
        void (*Set)(Chip&);
    };
    const Case cases[] = {
        {"window shrunk below the ticks already counted",
         [](Chip& c) {
             // Four ticks are already counted, but the window now ends after two. A renderer that
             // works out the ticks to go by subtraction would get a negative number here.
             c.TicksInSample = 4;
             c.MixSumLeft = c.MixSumRight = 40000;
             c.SampleWindow = 2u << 16;
         }},
        {"samples shorter than a tick", [](Chip& c) { c.SampleStep = c.SampleWindow = 0x8000; }},
        {"a window beyond the 8-bit tick count, near its wrap",
         [](Chip& c) {
             c.SampleWindow = 300u << 16;
             c.TicksInSample = 250;
         }},
        {"a window of exactly 255 ticks", [](Chip& c) { c.SampleStep = c.SampleWindow = 255u << 16; }},
        {"a frame entered without budget", [](Chip& c) { c.FrameTicksDone = 700; }},
        {"counters above lowered periods",
         [](Chip& c) {
             c.ToneCounterA = (500u << 16) | 0x1234u;
             c.ToneCounterB = 3u << 16;   // equal to its period
             c.NoiseCounter = 41u << 16;  // odd, above the threshold
             c.EnvelopeCounter = (900ull << 32) | 0x5678u;
         }},
        {"an envelope at the end of its period", [](Chip& c) { c.EnvelopeCounter = 4ull << 32; }},
        {"tone counters whole steps below their ends",
         [](Chip& c) {
             c.SampleStep = c.SampleWindow = 3u << 16;
             // In the sample time base a counter moves by the sample step, here 3: voice A goes 1,
             // 4, 7 and meets its period of 7 exactly on the second step. Exact hits are where a
             // wrong comparison, less instead of less or equal, shows.
             c.ToneCounterA = 1u << 16;  // period 7: two steps to go
             c.ToneCounterB = 0;         // period 3: one step
             c.ToneCounterC = 0x8000u;   // period 1
         }},
        {"the longest tone periods, whose counters wrap on a long step",
         [](Chip& c) {
             c.SampleStep = c.SampleWindow = 200u << 16;
             c.ChipRegisters[0] = c.ChipRegisters[1] = 0xFF;
             c.ChipRegisters[2] = 0x40;
             c.ChipRegisters[3] = 0xFF;
             // A step of 200 takes this counter from 65520 to 65720, past the 16-bit range of its
             // whole part, so it wraps. Counter B, at 65280, needs a second step for that.
             c.ToneCounterA = 0xFFF0u << 16;
             c.ToneCounterB = 0xFF00u << 16;
         }},
        {"one free sample in the block",
         [](Chip& c) { c.BlockFill = static_cast<std::uint16_t>(c.BlockCapacity - 2); }},
    };
    for (const Format& format : kFormats) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(format.Name) + ": " + c.Name);
            Configure(format.Cycle, format.Channels, format.Bits);
            C.WriteMixer(0x20);
            C.WriteVolumeA(15);
            C.WriteVolumeB(16);
            C.WriteVolumeC(9);
            C.ChipRegisters[0] = 7;
            C.ChipRegisters[2] = 3;
            C.ChipRegisters[4] = 1;
            C.ChipRegisters[6] = 2;
            C.ChipRegisters[11] = 5;
            C.WriteEnvelopeShape(10);
            GiveBudget(C, 700);
            // The case is applied last, so that it can override the registers and the budget set
            // above. The snapshot then includes its changes, and both loops start from them.
            c.Set(C);
            const ChipSnapshot start = ChipSnapshot::Take(C);

            std::vector<std::uint8_t> outputs[2];
            std::vector<ChipSnapshot> states[2];
            for (int run = 0; run < 2; ++run) {
                start.Restore(C);
                // The whole block is compared at the end, not just the filled part. With the same
                // filling in both runs, a value written beyond the place where the plain loop
                // stops shows as a difference.
                std::fill(Block.begin(), Block.end(), 0xEE);
                for (int frame = 0; frame < 2; ++frame) {
                    if (run == 0) {
                        C.Render();
                    } else {
                        format.Reference(C);
                    }
                    states[run].push_back(ChipSnapshot::Take(C));
                    if (C.BlockFill >= C.BlockCapacity) {
                        C.BlockFill = 0;
                    }
                    C.FramePending = 0;
                    // A frame that still has whole ticks was interrupted and is simply continued.
                    // New budget is given only when the old one is used up.
                    if ((C.FrameTicks >> 32) == 0) {
                        GiveBudget(C, 700);
                    }
                }
                outputs[run] = Block;
            }
            EXPECT_EQ(outputs[0], outputs[1]);
            ASSERT_EQ(states[0].size(), states[1].size());
            for (std::size_t i = 0; i < states[0].size(); ++i) {
                EXPECT_TRUE(states[0][i] == states[1][i]) << "state differs after call " << i;
            }
        }
    }
}

TEST_F(ChipTest, RenderersMatchThePlainLoopWhereUnheardGeneratorsCatchUp) {
    // Tones the mixer switches off, noise no voice uses, an envelope no voice plays and everything on
    // a voice held at a silent fixed level: such generators are left alone while nobody hears them and
    // brought up to date when a call ends. Each start state runs through programs of slices that mute
    // and unmute them for a tick, a few ticks, mid-sample and for whole frames; the bits and the state
    // after every call must be the plain loop's.
    struct Mix {
        std::uint8_t Mixer, VolumeA, VolumeB, VolumeC;
    };
    // The first number is the mixer, whose set bits switch off tone A, B, C and noise A, B, C from
    // the lowest bit up. 0x3E, for example, leaves tone A on; the three volumes follow, where 16
    // stands for the envelope.
    constexpr Mix kNothing = {0x3F, 15, 9, 4};       // constant levels: no generator heard
    constexpr Mix kSilentVoices = {0x00, 0, 0, 0};   // everything enabled on voices at level 0
    constexpr Mix kEverything = {0x00, 16, 15, 16};  // all generators heard
    constexpr Mix kToneA = {0x3E, 15, 0, 16};        // tone A, and the envelope on an open voice C
    constexpr Mix kNoiseB = {0x2F, 0, 15, 0};        // noise on B alone
    constexpr Mix kEnvelope = {0x3F, 0, 16, 0};      // the envelope alone
    constexpr Mix kToneCNoiseA = {0x33, 12, 0, 13};  // tone C, noise A
    struct Slice {
        Mix Registers;
        std::uint32_t Ticks;
    };
    // The first program changes the registers after a few ticks, mostly inside a sample. The
    // second has long stretches: 70000 and 131071 ticks are more than the 65536 steps in which a
    // 16-bit count comes round, so a generator that catches up has to allow for the wrap.
    const std::vector<Slice> programs[] = {
        {{kNothing, 1},
         {kEverything, 1},
         {kSilentVoices, 2},
         {kToneA, 2},
         {kNothing, 3},
         {kNoiseB, 5},
         {kEnvelope, 6},
         {kToneCNoiseA, 11},
         {kNothing, 4},
         {kEverything, 4},
         {kSilentVoices, 4},
         {kEverything, 20},
         {kNoiseB, 3},
         {kNothing, 7},
         {kToneA, 9},
         {kSilentVoices, 13},
         {kToneCNoiseA, 1},
         {kEverything, 1}},
        {{kNothing, 5000},
         {kSilentVoices, 5000},
         {kEverything, 37},
         {kNothing, 4963},
         {kToneA, 5000},
         {kNoiseB, 3000},
         {kNothing, 70000},
         {kEnvelope, 5000},
         {kSilentVoices, 131071},
         {kToneCNoiseA, 5000},
         {kEverything, 5000}},
    };
    struct Start {
        const char* Name;
        void (*Set)(Chip&);
    };
    const Start starts[] = {
        {"fast generators",
         [](Chip& c) {
             c.ChipRegisters[0] = 1;
             c.ChipRegisters[2] = 3;
             c.ChipRegisters[4] = 0;
             c.ChipRegisters[6] = 1;
             c.ChipRegisters[11] = 3;
             c.WriteEnvelopeShape(10);
         }},
        {"musical periods",
         [](Chip& c) {
             // Period 284 is split over two registers: 28 in the low one and 1 in the high one,
             // 256 + 28. Voice C gets 15 in its high register alone, a period of 3840.
             c.ChipRegisters[0] = 284 & 255;
             c.ChipRegisters[1] = 284 >> 8;
             c.ChipRegisters[2] = 123;
             c.ChipRegisters[5] = 15;
             c.ChipRegisters[6] = 17;
             c.ChipRegisters[11] = 71;
             c.WriteEnvelopeShape(14);
         }},
        {"tone counters at the 16-bit wrap",
         [](Chip& c) {
             c.ChipRegisters[0] = c.ChipRegisters[2] = c.ChipRegisters[4] = 100;
             // The upper 16 bits hold the count, the lower 16 a fraction, so this counter stands
             // at its highest count and the next tick carries it over the edge.
             c.ToneCounterA = 0xFFFFu << 16 | 0x1234u;
             c.ToneCounterB = c.ToneCounterC = 0xFFFFu << 16;
         }},
        {"counters above lowered periods",
         [](Chip& c) {
             c.ChipRegisters[0] = 7;
             c.ChipRegisters[2] = 3;
             c.ChipRegisters[6] = 2;
             c.ChipRegisters[11] = 5;
             c.WriteEnvelopeShape(8);
             c.ToneCounterA = 500u << 16 | 0x8000u;
             c.ToneCounterB = 3u << 16;
             c.NoiseCounter = 41u << 16;
             c.EnvelopeCounter = 900ull << 32 | 0x5678u;
         }},
        {"noise at the 16-bit wrap, R6 = 0", [](Chip& c) { c.NoiseCounter = 0xFFFFu << 16; }},
        {"noise at the 16-bit wrap, R6 = 5",
         [](Chip& c) {
             c.NoiseCounter = 0xFFFFu << 16;
             c.ChipRegisters[6] = 5;
         }},
        {"envelope counter at the 32-bit limit",
         [](Chip& c) {
             c.ChipRegisters[11] = 7;
             c.WriteEnvelopeShape(12);
             c.EnvelopeCounter = 0xFFFFFFFFull << 32;
         }},
        {"envelope period 0, counter at the 32-bit limit",
         [](Chip& c) {
             c.WriteEnvelopeShape(14);
             c.EnvelopeCounter = 0xFFFFFFFFull << 32;
         }},
        {"no envelope shape written yet", [](Chip& c) { c.EnvelopeStep = nullptr; }},
        {"an envelope position beyond the levels",
         [](Chip& c) {
             c.WriteEnvelopeShape(13);
             // The level tables are indexed from 0 to 31, so a position of 40 lies outside the
             // range a running envelope uses. Both loops have to treat it in the same way.
             c.EnvelopePosition = 40;
         }},
        {"the longest periods",
         [](Chip& c) {
             for (int r = 0; r < 6; ++r) {
                 c.ChipRegisters[r] = r % 2 == 0 ? 255 : 15;
             }
             c.ChipRegisters[6] = 31;
             c.ChipRegisters[11] = c.ChipRegisters[12] = 255;
             c.WriteEnvelopeShape(10);
         }},
    };
    for (const Format& format : kFormats) {
        for (const Start& start : starts) {
            // From an envelope count near 2^32 the plain output-sample loop takes billions of steps.
            if (!format.Cycle && std::string(start.Name).find("32-bit") != std::string::npos) {
                continue;
            }
            // Every envelope shape, stepped on every tick or every other one, after the start's own.
            for (int shape = -1; shape < 16; ++shape) {
                if (shape >= 0 && start.Set != starts[0].Set) {
                    continue;
                }
                for (std::size_t p = 0; p < std::size(programs); ++p) {
                    SCOPED_TRACE(std::string(format.Name) + ": " + start.Name + ", shape " + std::to_string(shape) +
                                 ", program " + std::to_string(p));
                    Configure(format.Cycle, format.Channels, format.Bits);
                    C.NoiseSeed = 0x9E3779B9u;
                    // Short blocks for the short program, so that blocks end inside its slices too.
                    if (p == 0) {
                        C.BlockCapacity = 250;
                    }
                    start.Set(C);
                    if (shape >= 0) {
                        // Period 1 for even shapes and 2 for odd ones, so the envelope moves on
                        // every tick or on every other one.
                        C.ChipRegisters[11] = static_cast<std::uint8_t>(1 + shape % 2);
                        C.WriteEnvelopeShape(static_cast<std::uint8_t>(shape));
                    }
                    const ChipSnapshot first = ChipSnapshot::Take(C);

                    std::vector<std::uint8_t> bytes[2];
                    std::vector<ChipSnapshot> states[2];
                    const std::size_t bytesPerValue = format.Bits == 8 ? 1 : 2;
                    for (int run = 0; run < 2; ++run) {
                        first.Restore(C);
                        // One call of the loop under test. The state is recorded before the block
                        // is emptied, so the two runs must also agree on how many values each call
                        // wrote.
                        auto render = [&] {
                            if (run == 0) {
                                C.Render();
                            } else {
                                format.Reference(C);
                            }
                            states[run].push_back(ChipSnapshot::Take(C));
                            if (C.BlockFill >= C.BlockCapacity) {
                                bytes[run].insert(
                                    bytes[run].end(), Block.begin(),
                                    Block.begin() + static_cast<std::ptrdiff_t>(C.BlockFill * bytesPerValue));
                                C.BlockFill = 0;
                            }
                        };
                        for (const Slice& slice : programs[p]) {
                            C.WriteMixer(slice.Registers.Mixer);
                            C.WriteVolumeA(slice.Registers.VolumeA);
                            C.WriteVolumeB(slice.Registers.VolumeB);
                            C.WriteVolumeC(slice.Registers.VolumeC);
                            // Slices are given in ticks. For the sample time base they are divided
                            // by about the ticks per sample and rounded up, so even a slice of one
                            // tick renders a sample: 1 gives 1, 11 gives 2 and 5000 gives 834.
                            GiveBudget(C, format.Cycle ? slice.Ticks : (slice.Ticks + 5) / 6);
                            render();
                            // A long slice can fill several blocks. The registers stay as they are
                            // until the slice is finished, since the next slice may begin only
                            // after the last tick of this one.
                            while (C.FramePending != 0) {
                                C.FramePending = 0;
                                render();
                            }
                        }
                        bytes[run].insert(bytes[run].end(), Block.begin(),
                                          Block.begin() + static_cast<std::ptrdiff_t>(C.BlockFill * bytesPerValue));
                    }
                    // The short program has 97 ticks, which make 17 samples in the cycle time
                    // base, so 17 bytes in 8-bit mono. The limit of 8 tells this from a run that
                    // stopped early.
                    ASSERT_GT(bytes[0].size(), 8u);
                    ASSERT_EQ(bytes[0].size(), bytes[1].size());
                    for (std::size_t i = 0; i < bytes[0].size(); ++i) {
                        ASSERT_EQ(bytes[0][i], bytes[1][i]) << "first difference at byte " << i;
                    }
                    ASSERT_EQ(states[0].size(), states[1].size());
                    for (std::size_t i = 0; i < states[0].size(); ++i) {
                        ASSERT_TRUE(states[0][i] == states[1][i]) << "state differs after call " << i;
                    }
                }
            }
        }
    }
}

// A frame cut into slices by volume writes (as the effects cut it) renders alike as one call per slice
// with the registers written between, or as one call with the writes as volume events: the same bytes,
// and the same state after each frame. Random frames, levels that silence a voice and raise it again,
// slices shorter than a tick, and blocks of seven samples that end calls with events still to come.
TEST_F(ChipTest, VolumeEventsRenderAsOneCallPerSlice) {
    // One volume write and the length of the slice that follows it, in 32.32 ticks.
    struct Write {
        std::uint64_t Budget;
        std::uint8_t Voice, Value;
    };
    for (const Format& format : kFormats) {
        if (!format.Cycle) {
            continue;  // the volume events are the chip-cycle renderers' alone
        }
        for (const std::uint32_t capacityValues : {0u, 14u}) {
            SCOPED_TRACE(std::string(format.Name) + " capacity " + std::to_string(capacityValues));
            Configure(format.Cycle, format.Channels, format.Bits);
            C.NoiseSeed = 0x1234567u;
            C.BlockCapacity = capacityValues != 0 ? capacityValues : chiptest::kBlockBytes / (format.Bits / 8);
            const std::size_t bytesPerValue = format.Bits / 8;
            const ChipSnapshot start = ChipSnapshot::Take(C);
            // Renders the same 300 random frames either with events or with one call per slice.
            // The random generator is created anew in each run, so both see the same registers,
            // writes and budgets.
            auto run = [&](bool events) {
                RunResult out;
                Random rng{7};
                auto flush = [&] {
                    out.Bytes.insert(out.Bytes.end(), Block.begin(),
                                     Block.begin() + static_cast<std::ptrdiff_t>(C.BlockFill * bytesPerValue));
                    C.BlockFill = 0;
                };
                // Renders the budget to its end, however many blocks it takes, and leaves the
                // block with room for at least one more value. Events not yet reached stay queued
                // while the block is emptied.
                auto render = [&] {
                    C.Render();
                    while (C.FramePending != 0) {
                        flush();
                        C.FramePending = 0;
                        C.Render();
                    }
                    if (C.BlockFill >= C.BlockCapacity) {
                        flush();
                    }
                };
                for (int frame = 0; frame < 300; ++frame) {
                    RandomFrame(C, rng);
                    std::vector<Write> writes(1 + rng.Below(40));
                    for (Write& w : writes) {
                        // About a quarter of the slices have no whole tick, just a fraction, so
                        // several writes can fall on one tick. The last write to a voice on that
                        // tick is then the one that counts.
                        w.Budget = (std::uint64_t{rng.Below(4) == 0 ? 0u : rng.Below(80)} << 32) | rng.Next();
                        w.Voice = static_cast<std::uint8_t>(rng.Below(3));
                        w.Value = static_cast<std::uint8_t>(rng.Below(3) == 0 ? 0u : rng.Below(16));
                    }
                    if (events) {
                        // Starts from the fraction left by the last frame, because the slices of
                        // the other run build on that fraction too. Starting from 0 would put some
                        // events one tick early.
                        std::uint64_t budget = C.FrameTicks;
                        C.VolumeEventCount = 0;
                        C.VolumeEventNext = 0;
                        for (const Write& w : writes) {
                            // An event carries the whole tick at which its slice begins, taken
                            // before the length of the slice is added. With 0.5 left over and
                            // slices of 0.75 and 10, the events are at ticks 0 and 1, and the
                            // frame ends at 11.25.
                            C.VolumeEvents[C.VolumeEventCount++] = {static_cast<std::uint32_t>(budget >> 32), w.Voice,
                                                                    w.Value};
                            budget += w.Budget;
                        }
                        C.FrameTicks = budget;
                        if ((C.FrameTicks >> 32) != 0) {
                            render();
                        }
                        // Takes the events that rendering did not reach: those at the very end of
                        // the frame, or all of them if the frame had no whole tick. The largest
                        // tick number is past any event, so the registers end up as in the other
                        // run.
                        C.ApplyVolumeEvents(~std::uint32_t{0});
                        C.VolumeEventCount = 0;
                        C.VolumeEventNext = 0;
                    } else {
                        for (const Write& w : writes) {
                            // Written straight to the volume registers, 8 to 10. If the slice has
                            // no whole tick, nothing is rendered and a later write to the same
                            // voice replaces this one unheard.
                            C.ChipRegisters[8 + w.Voice] = w.Value;
                            C.FrameTicks += w.Budget;
                            if ((C.FrameTicks >> 32) != 0) {
                                render();
                            }
                        }
                    }
                    // The state is taken once per frame and not per call, since the two ways make
                    // different numbers of calls. This is why the comparison below names its steps
                    // frames.
                    out.States.push_back(ChipSnapshot::Take(C));
                }
                flush();
                return out;
            };
            const RunResult joined = run(true);
            start.Restore(C);
            const RunResult separate = run(false);
            // On average a frame has 20 writes of 30 ticks each, so 300 frames come to about
            // 185000 ticks or 32700 samples. Even 8-bit mono, at one byte per sample, clears the
            // limit.
            ASSERT_GE(joined.Bytes.size(), 30000u);  // not two empty runs
            ASSERT_NO_FATAL_FAILURE(AssertSameRuns(joined, separate, "frame"));
        }
    }
}

// The tests above compare with the plain loop as it is now, so a change to both loops would pass
// them. The fixed sums notice that as well, along with changes to the level tables and to the
// random songs.
TEST_F(ChipTest, LongRendersKeepTheirRecordedChecksums) {
    // Recorded with the plain loop; a change here means the output bits changed.
    const std::uint64_t expected[8] = {
        0x73C9F4899B49BF81ull,  // CycleStereo16
        0x658A15FACD6C56DFull,  // CycleStereo8
        0x3828E63F10E59759ull,  // CycleMono16
        0x7E8C1F3234CDD8DDull,  // CycleMono8
        0x48FFBB5449B84CD1ull,  // SampleStereo16
        0x867624CC0AC3FBADull,  // SampleStereo8
        0x7F212CB5B3F77C8Bull,  // SampleMono16
        0xF0D5858844D134E8ull,  // SampleMono8
    };
    for (int i = 0; i < 8; ++i) {
        const Format& format = kFormats[i];
        SCOPED_TRACE(format.Name);
        Configure(format.Cycle, format.Channels, format.Bits);
        C.NoiseSeed = 0;
        const RunResult run =
            Drive(C, Fast, format, 2024, 1500, i % 2 == 1, chiptest::kBlockBytes / (format.Bits / 8), Block);
        const std::uint64_t sum = Fnv1a(run.Bytes);
        if (sum != expected[i]) {
            // Prints the new sum in the form of the table above, so that it can be copied there
            // after an intended change of the output.
            std::printf("        0x%016llXull,  // %s\n", static_cast<unsigned long long>(sum), format.Name);
        }
        EXPECT_EQ(sum, expected[i]);
    }
}

// --- Several chips at once -------------------------------------------------------------------------

TEST_F(ChipTest, TwoChipsRenderedCallByCallInTurnEachGiveTheirSoloRender) {
    // Each pair: two different renderers, songs, noise seeds and block sizes, one in whole frames and
    // one in slices. Any state shared between chips would show in the bytes or the state after a call.
    constexpr int kFrames = 400;
    for (std::size_t i = 0; i < std::size(kFormats); ++i) {
        const Format& first = kFormats[i];
        // Three rows further on, wrapping round at the end: row 0 goes with 3, and row 5 with 0.
        // Over the loop each format is the first chip once and the second chip once, and a pair
        // always differs in sample width.
        const Format& second = kFormats[(i + 3) % std::size(kFormats)];
        SCOPED_TRACE(std::string(first.Name) + " beside " + second.Name);
        const std::uint32_t firstCapacity = 2000;
        const std::uint32_t secondCapacity = chiptest::kBlockBytes / (second.Bits / 8);
        auto setUp = [](Chip& c, std::vector<std::uint8_t>& block, const Format& format, std::uint32_t seed) {
            chiptest::ConfigureChip(c, block, format.Cycle, format.Channels, format.Bits);
            c.NoiseSeed = seed;
        };

        setUp(C, Block, first, 0x1234567u);
        const RunResult firstSolo = Drive(C, Fast, first, 7, kFrames, false, firstCapacity, Block);
        // The solo run of the second song uses the fixture's chip, while the paired run uses
        // another object. The snapshots can agree only if they hold nothing that depends on which
        // chip they were taken from.
        setUp(C, Block, second, 0x9E3779B9u);
        const RunResult secondSolo = Drive(C, Fast, second, 8, kFrames, true, secondCapacity, Block);

        Chip other;
        std::vector<std::uint8_t> otherBlock;
        setUp(C, Block, first, 0x1234567u);
        setUp(other, otherBlock, second, 0x9E3779B9u);
        Driver firstDriver(C, Fast, first, 7, false, firstCapacity, Block);
        Driver secondDriver(other, Fast, second, 8, true, secondCapacity, otherBlock);
        // The calls alternate, so a value kept in a static or global between two calls would be
        // overwritten by the other chip before it is used again.
        for (int f = 0; f < kFrames; ++f) {
            firstDriver.Step();
            secondDriver.Step();
        }
        const RunResult firstBeside = firstDriver.Finish();
        const RunResult secondBeside = secondDriver.Finish();

        ASSERT_GT(firstSolo.Bytes.size(), 1000u);
        ASSERT_GT(secondSolo.Bytes.size(), 1000u);
        // Guards against a pair that renders the same bytes: a mix-up between the two chips could
        // not be seen then.
        ASSERT_NE(firstSolo.Bytes, secondSolo.Bytes);
        EXPECT_TRUE(firstBeside.Bytes == firstSolo.Bytes) << "the first chip's bytes changed beside the second";
        EXPECT_TRUE(secondBeside.Bytes == secondSolo.Bytes) << "the second chip's bytes changed beside the first";
        EXPECT_TRUE(firstBeside.States == firstSolo.States) << "the first chip's state changed beside the second";
        EXPECT_TRUE(secondBeside.States == secondSolo.States) << "the second chip's state changed beside the first";
    }
}

}  // namespace
