// The chip as the process starts: every item zero, nothing installed, the noise seed at 0 - and
// generators that run before any shape was written leave the envelope alone instead of crashing.
#include <gtest/gtest.h>

#include "ChipFixture.h"

namespace {

using namespace chip;

// Taken while the test program is being initialised, before any test has touched the chip.
const chiptest::ChipSnapshot gAtStart = chiptest::ChipSnapshot::Take();
const RenderProc gRendererAtStart = ChipRenderProc;
const void* const gBufferAtStart = BlockBuffer;
const bool gTablesZeroAtStart = [] {
    for (const auto& voice : LevelTables) {
        for (const auto& table : voice) {
            for (std::int32_t entry : table) {
                if (entry != 0) {
                    return false;
                }
            }
        }
    }
    return true;
}();

TEST(ProcessStart, EveryItemOfTheChipIsZero) {
    chiptest::ChipSnapshot zero{};
    zero.EnvelopeStep = nullptr;
    EXPECT_TRUE(gAtStart == zero);
    EXPECT_EQ(gAtStart.NoiseSeed, 0u);
    EXPECT_EQ(gAtStart.EnvelopeStep, nullptr);
    EXPECT_EQ(gRendererAtStart, nullptr);
    EXPECT_EQ(gBufferAtStart, nullptr);
    EXPECT_TRUE(gTablesZeroAtStart);
}

TEST(ProcessStart, GeneratorsBeforeTheFirstShapeWriteLeaveTheEnvelopeAlone) {
    chiptest::ClearChip();
    SampleStep = chiptest::kStep2MHz;
    for (int i = 0; i < 10; ++i) {
        TickGenerators();
        StepGenerators();
    }
    EXPECT_EQ(EnvelopePosition, 0);
    EXPECT_EQ(EnvelopeActive, 0);
}

}  // namespace
