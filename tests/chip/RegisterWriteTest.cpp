// Register writes and the envelope shapes: flags derived from R7..R10, the sixteen shapes' level
// sequences and holds, and the restart on every shape write.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ChipFixture.h"

namespace {

using namespace chip;
using chiptest::ChipTest;

TEST_F(ChipTest, MixerBitsClearEnableEachToneAndNoise) {
    struct Row {
        std::uint8_t Value;
        std::uint8_t Tone[3], Noise[3];
    };
    // A clear bit switches a generator on: bits 0 to 2 are the tones of A, B and C, bits 3 to 5
    // their noise. So 0x38 leaves the three tones on and the three noises off.
    const Row rows[] = {
        {0x00, {1, 1, 1}, {1, 1, 1}}, {0x3F, {0, 0, 0}, {0, 0, 0}},
        {0x01, {0, 1, 1}, {1, 1, 1}}, {0x02, {1, 0, 1}, {1, 1, 1}},
        {0x04, {1, 1, 0}, {1, 1, 1}}, {0x08, {1, 1, 1}, {0, 1, 1}},
        {0x10, {1, 1, 1}, {1, 0, 1}}, {0x20, {1, 1, 1}, {1, 1, 0}},
        {0xC0, {1, 1, 1}, {1, 1, 1}},  // bits 6 and 7 mean nothing to the chip
        {0x38, {1, 1, 1}, {0, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.Value));
        // The rows run on one chip with no reset between them, so a write has to set flags as well
        // as clear them.
        C.WriteMixer(row.Value);
        EXPECT_EQ(C.ChipRegisters[7], row.Value);
        EXPECT_EQ(C.ToneEnableA, row.Tone[0]);
        EXPECT_EQ(C.ToneEnableB, row.Tone[1]);
        EXPECT_EQ(C.ToneEnableC, row.Tone[2]);
        EXPECT_EQ(C.NoiseEnableA, row.Noise[0]);
        EXPECT_EQ(C.NoiseEnableB, row.Noise[1]);
        EXPECT_EQ(C.NoiseEnableC, row.Noise[2]);
    }
}

TEST_F(ChipTest, VolumeWritesStoreTheWholeByteAndBit4SelectsTheEnvelope) {
    struct Voice {
        void (Chip::*Write)(std::uint8_t);
        int Register;
        // Points into the fixture's own chip, so it shows the flag as the write through C leaves
        // it.
        std::uint8_t* Fixed;
    };
    const Voice voices[] = {{&Chip::WriteVolumeA, 8, &C.FixedLevelA},
                            {&Chip::WriteVolumeB, 9, &C.FixedLevelB},
                            {&Chip::WriteVolumeC, 10, &C.FixedLevelC}};
    // Only bit 4 decides: 0x2F has it clear and stays a fixed level, 0xF0 has it set and follows
    // the envelope.
    const std::pair<std::uint8_t, std::uint8_t> rows[] = {{0, 1}, {15, 1}, {16, 0}, {31, 0}, {0x2F, 1}, {0xF0, 0}};
    for (const Voice& voice : voices) {
        for (auto [value, fixed] : rows) {
            SCOPED_TRACE(std::to_string(voice.Register) + " <- " + std::to_string(value));
            (C.*voice.Write)(value);
            EXPECT_EQ(C.ChipRegisters[voice.Register], value);
            EXPECT_EQ(*voice.Fixed, fixed);
        }
    }
}

// Expected level after step k (1-based) of each shape family.
int DecayHoldLow(int k) {
    // The position starts at 32, so step 1 gives 31 and step 32 gives 0, where it stays.
    return k <= 31 ? 32 - k : 0;
}
int AttackHoldLow(int k) {
    // Starts at -1, climbs to 31 at step 32 and drops to 0 one step later.
    return k <= 32 ? k - 1 : 0;
}
int SawDown(int k) {
    // The mask wraps the fall: step 32 gives 0, step 33 gives -1 & 31 = 31.
    return (32 - k) & 31;
}
int SawUp(int k) {
    return (k - 1) & 31;
}
int DecayHoldHigh(int k) {
    return k <= 32 ? 32 - k : 31;
}
int AttackHoldHigh(int k) {
    return k <= 32 ? k - 1 : 31;
}
int TriangleDown(int k) {
    // One round is 64 steps with each end played twice: steps 32 and 33 both give 0, steps 64 and
    // 65 both give 31.
    const int p = (k - 1) % 64;
    return p < 32 ? 31 - p : p - 32;
}
int TriangleUp(int k) {
    const int p = (k - 1) % 64;
    return p < 32 ? p : 63 - p;
}

struct ShapeRow {
    int Shape;
    int (*Level)(int);
    int HoldsFrom;  // first step after which the envelope is no longer active (0: it never holds)
};
// Shapes 0 to 3 play as 9 and 4 to 7 as 15. The falling shapes that end low hold from step 32,
// where they reach 0; the other holding shapes need step 33, after the full run of 32 levels.
const ShapeRow kShapes[] = {
    {0, DecayHoldLow, 32},  {1, DecayHoldLow, 32},    {2, DecayHoldLow, 32},  {3, DecayHoldLow, 32},
    {4, AttackHoldLow, 33}, {5, AttackHoldLow, 33},   {6, AttackHoldLow, 33}, {7, AttackHoldLow, 33},
    {8, SawDown, 0},        {9, DecayHoldLow, 32},    {10, TriangleDown, 0},  {11, DecayHoldHigh, 33},
    {12, SawUp, 0},         {13, AttackHoldHigh, 33}, {14, TriangleUp, 0},    {15, AttackHoldLow, 33},
};

TEST_F(ChipTest, EveryShapePlaysItsLevelSequenceAndHolds) {
    // Covers three full rounds of the 64-step triangles and runs far past the holds, so a held
    // level that moved again would show.
    constexpr int kSteps = 200;
    for (const ShapeRow& row : kShapes) {
        SCOPED_TRACE("shape " + std::to_string(row.Shape));
        C.WriteEnvelopeShape(static_cast<std::uint8_t>(row.Shape));
        EXPECT_EQ(C.ChipRegisters[13], row.Shape);
        // Bit 2 selects a rising start. The position is set one place outside the range, -1 or 32,
        // so that the first step lands on 0 or 31.
        EXPECT_EQ(C.EnvelopePosition, (row.Shape & 4) != 0 ? -1 : 32);
        for (int k = 1; k <= kSteps; ++k) {
            (C.*C.EnvelopeStep)();
            ASSERT_EQ(C.EnvelopePosition, row.Level(k)) << "step " << k;
            if (row.HoldsFrom != 0 && k >= row.HoldsFrom) {
                ASSERT_EQ(C.EnvelopeActive, 0) << "step " << k;
            }
            // Step HoldsFrom - 1 is left unchecked, so the flag may drop there or one step later.
            if (row.HoldsFrom != 0 && k < row.HoldsFrom - 1) {
                ASSERT_EQ(C.EnvelopeActive, 1) << "step " << k;
            }
        }
    }
}

TEST_F(ChipTest, TheGeneratorTickTakesTheFirstEnvelopeStepAtOnce) {
    // Envelope period 1: one step per tick, in both time bases (an output sample of exactly one tick).
    C.ChipRegisters[11] = 1;
    // The value 65536 is 1.0 in 16.16 fixed point, so a sample call advances one whole tick and
    // both forms can share the same expected levels.
    C.SampleStep = 65536;
    for (bool tickForm : {true, false}) {
        for (const ShapeRow& row : kShapes) {
            SCOPED_TRACE(std::string(tickForm ? "tick" : "sample") + " shape " + std::to_string(row.Shape));
            C.WriteEnvelopeShape(static_cast<std::uint8_t>(row.Shape));
            for (int k = 1; k <= 70; ++k) {
                if (tickForm) {
                    C.TickGenerators();
                } else {
                    C.StepGenerators();
                }
                ASSERT_EQ(C.EnvelopePosition, row.Level(k)) << "call " << k;
            }
        }
    }
}

TEST_F(ChipTest, WritingTheSameShapeAgainRestartsTheEnvelope) {
    C.ChipRegisters[11] = 1;
    C.WriteEnvelopeShape(13);
    for (int k = 0; k < 40; ++k) {
        C.TickGenerators();
    }
    ASSERT_EQ(C.EnvelopePosition, 31);
    ASSERT_EQ(C.EnvelopeActive, 0);

    // Puts 5 whole ticks in the upper half and a fraction in the lower, to show which half the
    // shape write clears.
    C.EnvelopeCounter = (5ull << 32) | 0x1234u;
    C.WriteEnvelopeShape(13);
    EXPECT_EQ(C.EnvelopePosition, -1);
    EXPECT_EQ(C.EnvelopeActive, 1);
    EXPECT_EQ(C.EnvelopeCounter, 0x1234u) << "only the whole ticks restart";
    C.TickGenerators();
    EXPECT_EQ(C.EnvelopePosition, 0);
    C.TickGenerators();
    EXPECT_EQ(C.EnvelopePosition, 1);
}

TEST_F(ChipTest, AfterRewindTheEnvelopeStandsStillAtZero) {
    C.ChipRegisters[11] = 1;  // fastest envelope: it would move on every tick if it could
    // This clears R11 as well, but a zero period acts as one, so a step is still due on each tick.
    // The level stays at 0 because the rewind clears EnvelopeActive after its shape write, which
    // would otherwise have set it to 1.
    chiptest::RewindChip(C);
    EXPECT_EQ(C.EnvelopeStep, &Chip::StepDecayHoldLow);
    for (int k = 0; k < 100; ++k) {
        C.TickGenerators();
        ASSERT_EQ(C.EnvelopePosition, 0);
    }
}

TEST_F(ChipTest, AShapeAbove15PlaysAsItsLowFourBits) {
    C.WriteEnvelopeShape(0x1C);  // as 12: saw up
    // The register keeps the full byte; only the choice of the step and the start position use
    // 0x1C & 15 = 12.
    EXPECT_EQ(C.ChipRegisters[13], 0x1C);
    EXPECT_EQ(C.EnvelopeStep, &Chip::StepSawUp);
    EXPECT_EQ(C.EnvelopePosition, -1);
}

}  // namespace
