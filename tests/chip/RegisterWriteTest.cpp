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
        WriteMixer(row.Value);
        EXPECT_EQ(ChipRegisters[7], row.Value);
        EXPECT_EQ(ToneEnableA, row.Tone[0]);
        EXPECT_EQ(ToneEnableB, row.Tone[1]);
        EXPECT_EQ(ToneEnableC, row.Tone[2]);
        EXPECT_EQ(NoiseEnableA, row.Noise[0]);
        EXPECT_EQ(NoiseEnableB, row.Noise[1]);
        EXPECT_EQ(NoiseEnableC, row.Noise[2]);
    }
}

TEST_F(ChipTest, VolumeWritesStoreTheWholeByteAndBit4SelectsTheEnvelope) {
    struct Voice {
        void (*Write)(std::uint8_t);
        int Register;
        std::uint8_t* Fixed;
    };
    const Voice voices[] = {
        {WriteVolumeA, 8, &FixedLevelA}, {WriteVolumeB, 9, &FixedLevelB}, {WriteVolumeC, 10, &FixedLevelC}};
    const std::pair<std::uint8_t, std::uint8_t> rows[] = {{0, 1}, {15, 1}, {16, 0}, {31, 0}, {0x2F, 1}, {0xF0, 0}};
    for (const Voice& voice : voices) {
        for (auto [value, fixed] : rows) {
            SCOPED_TRACE(std::to_string(voice.Register) + " <- " + std::to_string(value));
            voice.Write(value);
            EXPECT_EQ(ChipRegisters[voice.Register], value);
            EXPECT_EQ(*voice.Fixed, fixed);
        }
    }
}

// Expected level after step k (1-based) of each shape family.
int DecayHoldLow(int k) {
    return k <= 31 ? 32 - k : 0;
}
int AttackHoldLow(int k) {
    return k <= 32 ? k - 1 : 0;
}
int SawDown(int k) {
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
const ShapeRow kShapes[] = {
    {0, DecayHoldLow, 32},  {1, DecayHoldLow, 32},    {2, DecayHoldLow, 32},  {3, DecayHoldLow, 32},
    {4, AttackHoldLow, 33}, {5, AttackHoldLow, 33},   {6, AttackHoldLow, 33}, {7, AttackHoldLow, 33},
    {8, SawDown, 0},        {9, DecayHoldLow, 32},    {10, TriangleDown, 0},  {11, DecayHoldHigh, 33},
    {12, SawUp, 0},         {13, AttackHoldHigh, 33}, {14, TriangleUp, 0},    {15, AttackHoldLow, 33},
};

TEST_F(ChipTest, EveryShapePlaysItsLevelSequenceAndHolds) {
    constexpr int kSteps = 200;
    for (const ShapeRow& row : kShapes) {
        SCOPED_TRACE("shape " + std::to_string(row.Shape));
        WriteEnvelopeShape(static_cast<std::uint8_t>(row.Shape));
        EXPECT_EQ(ChipRegisters[13], row.Shape);
        EXPECT_EQ(EnvelopePosition, (row.Shape & 4) != 0 ? -1 : 32);
        for (int k = 1; k <= kSteps; ++k) {
            EnvelopeStep();
            ASSERT_EQ(EnvelopePosition, row.Level(k)) << "step " << k;
            if (row.HoldsFrom != 0 && k >= row.HoldsFrom) {
                ASSERT_EQ(EnvelopeActive, 0) << "step " << k;
            }
            if (row.HoldsFrom != 0 && k < row.HoldsFrom - 1) {
                ASSERT_EQ(EnvelopeActive, 1) << "step " << k;
            }
        }
    }
}

TEST_F(ChipTest, TheGeneratorTickTakesTheFirstEnvelopeStepAtOnce) {
    // Envelope period 1: one step per tick, in both time bases (an output sample of exactly one tick).
    ChipRegisters[11] = 1;
    SampleStep = 65536;
    for (bool tickForm : {true, false}) {
        for (const ShapeRow& row : kShapes) {
            SCOPED_TRACE(std::string(tickForm ? "tick" : "sample") + " shape " + std::to_string(row.Shape));
            WriteEnvelopeShape(static_cast<std::uint8_t>(row.Shape));
            for (int k = 1; k <= 70; ++k) {
                if (tickForm) {
                    TickGenerators();
                } else {
                    StepGenerators();
                }
                ASSERT_EQ(EnvelopePosition, row.Level(k)) << "call " << k;
            }
        }
    }
}

TEST_F(ChipTest, WritingTheSameShapeAgainRestartsTheEnvelope) {
    ChipRegisters[11] = 1;
    WriteEnvelopeShape(13);
    for (int k = 0; k < 40; ++k) {
        TickGenerators();
    }
    ASSERT_EQ(EnvelopePosition, 31);
    ASSERT_EQ(EnvelopeActive, 0);

    EnvelopeCounter = (5ull << 32) | 0x1234u;
    WriteEnvelopeShape(13);
    EXPECT_EQ(EnvelopePosition, -1);
    EXPECT_EQ(EnvelopeActive, 1);
    EXPECT_EQ(EnvelopeCounter, 0x1234u) << "only the whole ticks restart";
    TickGenerators();
    EXPECT_EQ(EnvelopePosition, 0);
    TickGenerators();
    EXPECT_EQ(EnvelopePosition, 1);
}

TEST_F(ChipTest, AfterRewindTheEnvelopeStandsStillAtZero) {
    ChipRegisters[11] = 1;  // fastest envelope: it would move on every tick if it could
    chiptest::RewindChip();
    EXPECT_EQ(EnvelopeStep, &StepDecayHoldLow);
    for (int k = 0; k < 100; ++k) {
        TickGenerators();
        ASSERT_EQ(EnvelopePosition, 0);
    }
}

TEST_F(ChipTest, AShapeAbove15PlaysAsItsLowFourBits) {
    WriteEnvelopeShape(0x1C);  // as 12: saw up
    EXPECT_EQ(ChipRegisters[13], 0x1C);
    EXPECT_EQ(EnvelopeStep, &StepSawUp);
    EXPECT_EQ(EnvelopePosition, -1);
}

}  // namespace
