// Generator stepping in both time bases: tone, noise and envelope periods, the zero periods, the
// fixed-point carry of the output-sample form, and the noise bit source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChipFixture.h"

namespace {

using namespace chip;
using chiptest::ChipTest;

// A chip whose envelope step procedure only counts its calls.
struct CountingChip : Chip {
    int StepCalls = 0;
    // The generators call the installed step even with EnvelopeActive at 0, which is how the
    // rewind leaves it, so the count shows when steps fall due whether or not the envelope could
    // move.
    void CountStep() { ++StepCalls; }
    // Takes over `from`'s state and installs the counter. The pointer to the derived member is only
    // ever called on this object, whose type has that member.
    explicit CountingChip(const Chip& from) : Chip(from) {
        // Has to follow the base copy, which brings over the step that `from` had installed.
        EnvelopeStep = static_cast<StepProc>(&CountingChip::CountStep);
    }
};

TEST_F(ChipTest, NoiseBitsFromAFreshSeedFollowTheGenerator) {
    // With the rule seed x 134775813 + 1 modulo 2^32, seed 0 leads to 1, 134775814 and 3698175007;
    // their top bits 0, 0, 1 match the first three entries.
    const int expected[32] = {0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0,
                              1, 0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    C.NoiseSeed = 0;
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(C.NextNoiseBit(), expected[i]) << "bit " << i;
    }
}

TEST_F(ChipTest, RewindLeavesTheNoiseSeedAloneAndTheResetStartsItAtZero) {
    // A nonzero seed tells the two calls apart: a rewind that cleared it fails the first check, a
    // reset that kept it fails the second.
    C.NoiseSeed = 0xDEADBEEF;
    chiptest::RewindChip(C);
    EXPECT_EQ(C.NoiseSeed, 0xDEADBEEFu) << "the register writes of the rewind draw no noise";
    chiptest::ResetChipState(C, Block.data());
    EXPECT_EQ(C.NoiseSeed, 0u) << "each start from the top draws the same noise";
}

// Ticks at which the tone output toggles within the first `ticks` ticks.
std::vector<int> ToneToggles(Chip& c, int ticks) {
    std::vector<int> at;
    for (int t = 1; t <= ticks; ++t) {
        const std::uint8_t before = c.ToneOutputA;
        c.TickGenerators();
        if (c.ToneOutputA != before) {
            at.push_back(t);
        }
    }
    return at;
}

TEST_F(ChipTest, TickFormTogglesTheToneEveryPeriodTicks) {
    struct Row {
        std::uint8_t Low, High;
        std::vector<int> Toggles;  // within the first 12 ticks
    };
    const Row rows[] = {
        {0, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},  // period 0 acts as 1
        {1, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {3, 0, {3, 6, 9, 12}},
        {5, 0, {5, 10}},
        {0, 1, {}},  // period 256
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.Low + 256 * row.High));
        // The row before may leave ticks counted: period 5 toggles at 10 and ends with 2 on the
        // counter. The output level needs no reset, since ToneToggles records changes only.
        C.ToneCounterA = 0;
        C.ChipRegisters[0] = row.Low;
        C.ChipRegisters[1] = row.High;
        EXPECT_EQ(ToneToggles(C, 12), row.Toggles);
    }
}

TEST_F(ChipTest, TickFormEndsAToneAtOnceWhenThePeriodDropsBelowTheCount) {
    C.ChipRegisters[0] = 100;
    for (int t = 0; t < 50; ++t) {
        C.TickGenerators();
    }
    // The count stands at 50, so the next tick makes 51, which is past 10 and toggles at once. The
    // count then restarts from 0 and the next toggle comes 10 ticks later, at 11. A test for
    // equality would miss the shorter period.
    C.ChipRegisters[0] = 10;
    EXPECT_EQ(ToneToggles(C, 11), (std::vector<int>{1, 11}));
}

TEST_F(ChipTest, TickFormDrawsANoiseBitEveryTwiceR6TicksAndR6ZeroActsAsOne) {
    struct Row {
        std::uint8_t R6;
        std::vector<int> Draws;  // ticks on which a new bit was drawn, within 12 ticks
    };
    const Row rows[] = {
        {0, {2, 4, 6, 8, 10, 12}},
        {1, {2, 4, 6, 8, 10, 12}},
        {3, {6, 12}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.R6));
        C.NoiseCounter = 0;
        C.ChipRegisters[6] = row.R6;
        std::vector<int> draws;
        for (int t = 1; t <= 12; ++t) {
            const std::uint32_t seed = C.NoiseSeed;
            C.TickGenerators();
            // The seed shows a draw even when the new bit equals the old one. No seed maps to
            // itself: that would need seed x 134775812 to be -1 modulo 2^32, and an even product
            // cannot be odd.
            if (C.NoiseSeed != seed) {
                draws.push_back(t);
            }
        }
        EXPECT_EQ(draws, row.Draws);
    }
}

TEST_F(ChipTest, TickFormNoiseEndsOnlyOnAnEvenCount) {
    C.ChipRegisters[6] = 10;
    for (int t = 0; t < 7; ++t) {
        C.TickGenerators();  // count 7, odd
    }
    C.ChipRegisters[6] = 1;
    const std::uint32_t seed = C.NoiseSeed;
    C.TickGenerators();  // count 8: even and >= 2
    EXPECT_NE(C.NoiseSeed, seed);
    // The whole ticks go back to 0, not to 8 - 2 = 6: the tick form drops the overrun, where the
    // sample form carries a remainder.
    EXPECT_EQ(C.NoiseCounter >> 16, 0u);
}

TEST_F(ChipTest, EnvelopeStepsOncePerPeriodInBothForms) {
    struct Row {
        std::uint8_t R11, R12;
        int Ticks, Steps;  // envelope steps within the first Ticks ticks
    };
    // A cleared counter makes the first step due on tick 1, so period 3 steps on ticks 1, 4, 7 and
    // 10, and period 256 on 1, 257 and 513.
    const Row rows[] = {{0, 0, 10, 10}, {1, 0, 10, 10}, {3, 0, 10, 4}, {0, 1, 600, 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.R11 + 256 * row.R12));
        chiptest::ResetChipState(C, Block.data());
        C.ChipRegisters[11] = row.R11;
        C.ChipRegisters[12] = row.R12;
        CountingChip counting(C);
        for (int t = 0; t < row.Ticks; ++t) {
            counting.TickGenerators();
        }
        EXPECT_EQ(counting.StepCalls, row.Steps);
    }
}

TEST_F(ChipTest, SampleFormEnvelopeOfPeriodOneStepsAsManyTimesAsTicksEnd) {
    for (std::uint8_t r11 : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(r11));
        chiptest::ResetChipState(C, Block.data());
        C.ChipRegisters[11] = r11;
        CountingChip counting(C);
        std::vector<int> perCall;
        for (int call = 0; call < 6; ++call) {
            counting.StepCalls = 0;
            counting.StepGenerators();
            perCall.push_back(counting.StepCalls);
        }
        // A call adds 371519/65536 = 5.669 ticks, so the whole ticks gained run 5, 6, 6, 5, 6, 6.
        // The first call takes just the step due at a zero count; later calls take the steps for
        // the ticks gained one call earlier, which shifts the sequence by one.
        EXPECT_EQ(perCall, (std::vector<int>{1, 5, 6, 6, 5, 6}));
    }
}

TEST_F(ChipTest, SampleFormToneOfPeriod3CarriesItsRemainder) {
    C.ChipRegisters[0] = 3;
    struct After {
        std::uint32_t Remainder;
        std::uint8_t Output;
    };
    // Whole ticks counted per call: 5, then 8, 8, 7, 7, 7, 6, 6 - one half-period, then two each.
    const After expected[] = {{2, 1}, {2, 1}, {2, 1}, {1, 1}, {1, 1}, {1, 1}, {0, 1}, {0, 1}};
    for (int call = 0; call < 8; ++call) {
        C.StepGenerators();
        // The upper 16 bits hold whole ticks, the lower 16 the fraction. On the second call 2.669
        // + 5.669 = 8.338: 8 is two half-periods and 2 left over, and two flips leave the output
        // at 1.
        EXPECT_EQ(C.ToneCounterA >> 16, expected[call].Remainder) << "call " << call;
        EXPECT_EQ(C.ToneOutputA, expected[call].Output) << "call " << call;
    }
}

TEST_F(ChipTest, SampleFormTonePeriodZeroActsAsOne) {
    std::vector<int> outputs[2];
    for (int period = 0; period <= 1; ++period) {
        chiptest::ResetChipState(C, Block.data());
        C.ChipRegisters[0] = static_cast<std::uint8_t>(period);
        for (int call = 0; call < 12; ++call) {
            C.StepGenerators();
            outputs[period].push_back(C.ToneOutputA);
            // A period of one tick uses up the whole ticks, so only the fraction is carried to the
            // next call.
            EXPECT_EQ(C.ToneCounterA >> 16, 0u);
        }
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    // 5, 6, 6, 5, 6, 6, ... ticks per call: the wave flips after the odd counts only.
    EXPECT_EQ(outputs[1], (std::vector<int>{1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0}));
}

TEST_F(ChipTest, SampleFormNoiseDrawsOneBitPerCallWhenPeriodsEnd) {
    struct Row {
        std::uint8_t R6;
        std::vector<int> Draws;  // calls (1-based) that drew a bit, of the first 6
    };
    // R6 = 5 means 10 ticks. The running count is 5.67, then 11.34, which draws and leaves 1.34,
    // then 7.01, then 12.68, which draws again. R6 = 20 needs 40 ticks, and six calls give only
    // 34.
    const Row rows[] = {{0, {1, 2, 3, 4, 5, 6}}, {1, {1, 2, 3, 4, 5, 6}}, {5, {2, 4, 6}}, {20, {}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.R6));
        chiptest::ResetChipState(C, Block.data());
        C.ChipRegisters[6] = row.R6;
        std::vector<int> draws;
        for (int call = 1; call <= 6; ++call) {
            const std::uint32_t seed = C.NoiseSeed;
            C.StepGenerators();
            if (C.NoiseSeed != seed) {
                draws.push_back(call);
                EXPECT_EQ(C.NoiseSeed, seed * 134775813u + 1u) << "one draw per call";
            }
        }
        EXPECT_EQ(draws, row.Draws);
    }
}

TEST_F(ChipTest, SampleFormNoisePeriodZeroCountsAsTwoTicks) {
    // Drawing on every call hides the period; the remainder kept in the counter shows it.
    std::vector<std::uint32_t> counters[2];
    for (std::uint8_t r6 : {0, 1}) {
        chiptest::ResetChipState(C, Block.data());
        C.ChipRegisters[6] = r6;
        for (int call = 0; call < 12; ++call) {
            C.StepGenerators();
            counters[r6].push_back(C.NoiseCounter);
        }
    }
    // Equal counters after all 12 calls show the same modulus. Had zero counted as one tick, the
    // whole part would be 0 after the first call instead of 1.
    EXPECT_EQ(counters[0], counters[1]);
    // 371519 = 5 ticks + 43839/65536: 5 mod 2 leaves 1 whole tick.
    EXPECT_EQ(counters[1][0], (1u << 16) | 43839u);
}

TEST_F(ChipTest, TheNoiseOutputFollowsTheBitSequenceInBothTimeBases) {
    const std::vector<int> expected = {0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0,
                                       1, 0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    for (bool tickForm : {true, false}) {
        SCOPED_TRACE(tickForm ? "tick" : "sample");
        chiptest::ResetChipState(C, Block.data());
        C.NoiseSeed = 0;
        C.ChipRegisters[6] = 1;
        std::vector<int> bits;
        // The limit of 200 ends the loop should draws stop coming. With R6 = 1 the tick form needs
        // 64 calls for 32 bits and the sample form 32.
        for (int call = 0; call < 200 && bits.size() < expected.size(); ++call) {
            const std::uint32_t seed = C.NoiseSeed;
            if (tickForm) {
                C.TickGenerators();
            } else {
                C.StepGenerators();
            }
            if (C.NoiseSeed != seed) {
                bits.push_back(C.NoiseOutput);
            }
        }
        EXPECT_EQ(bits, expected);
    }
}

TEST_F(ChipTest, TheFirstGeneratorCallAfterAShapeWriteTakesTheFirstStep) {
    C.ChipRegisters[11] = 0;
    C.ChipRegisters[12] = 10;  // long period: only the first step can happen
    for (bool tickForm : {true, false}) {
        SCOPED_TRACE(tickForm ? "tick" : "sample");
        // The shape write also clears the whole ticks of the envelope counter. Without that, the
        // second pass would find the count left by the first, far short of 2560, and take no step.
        // Shape 8 starts at 32, so one step gives 31.
        C.WriteEnvelopeShape(8);
        if (tickForm) {
            C.TickGenerators();
        } else {
            C.StepGenerators();
        }
        EXPECT_EQ(C.EnvelopePosition, 31);
    }
}

}  // namespace
