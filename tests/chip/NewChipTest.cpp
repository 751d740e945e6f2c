// A new chip: every item zero, nothing installed, the noise seed at 0, whatever the memory held
// before - and generators that run before any shape was written leave the envelope alone instead of
// crashing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>

#include "ChipFixture.h"

namespace {

using namespace chip;

bool TablesAreZero(const Chip& c) {
    for (const auto& voice : c.LevelTables) {
        for (const auto& table : voice) {
            for (std::int32_t entry : table) {
                if (entry != 0) {
                    return false;
                }
            }
        }
    }
    return true;
}

void ExpectEveryItemZero(const Chip& c) {
    chiptest::ChipSnapshot zero{};
    zero.EnvelopeStep = nullptr;
    EXPECT_TRUE(chiptest::ChipSnapshot::Take(c) == zero);
    EXPECT_EQ(c.NoiseSeed, 0u);
    EXPECT_EQ(c.EnvelopeStep, nullptr);
    EXPECT_EQ(c.ChipRenderProc, nullptr);
    EXPECT_EQ(c.BlockBuffer, nullptr);
    EXPECT_TRUE(TablesAreZero(c));
}

TEST(NewChip, EveryItemIsZeroWhateverTheMemoryHeldBefore) {
    // Made in memory full of other bytes, so an item the chip forgets to set shows up.
    for (unsigned char fill : {0x00, 0xA5, 0xFF}) {
        SCOPED_TRACE(static_cast<int>(fill));
        alignas(Chip) unsigned char storage[sizeof(Chip)];
        std::memset(storage, fill, sizeof storage);
        Chip* c = new (storage) Chip;
        ExpectEveryItemZero(*c);
        c->~Chip();
    }
}

TEST(NewChip, OnTheHeapAndInStaticStorageToo) {
    static const Chip kStatic;
    ExpectEveryItemZero(kStatic);
    const auto heap = std::make_unique<Chip>();
    ExpectEveryItemZero(*heap);
}

TEST(NewChip, GeneratorsBeforeTheFirstShapeWriteLeaveTheEnvelopeAlone) {
    Chip c;
    c.SampleStep = chiptest::kStep2MHz;
    for (int i = 0; i < 10; ++i) {
        c.TickGenerators();
        c.StepGenerators();
    }
    EXPECT_EQ(c.EnvelopePosition, 0);
    EXPECT_EQ(c.EnvelopeActive, 0);
}

}  // namespace
