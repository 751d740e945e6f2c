// Output level tables: the entries of the four output formats with the default weights, the silent
// levels, the all-zero weights, the channel sums and the master gain.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "chip/Chip.h"

namespace {

using namespace chip;

// Shared by the tests below and indexed by voice, side and level. Nothing resets it between tests,
// so a test has to call ComputeLevelTables before it reads an entry.
LevelTableSet gTables;

// Leaves the weights and the gain at their defaults, so a test changes only the fields it is
// about.
LevelTableSettings Format(std::uint8_t bits, std::int32_t channels) {
    LevelTableSettings s;
    s.SampleBits = bits;
    s.Channels = channels;
    return s;
}

TEST(LevelTables, DefaultWeightsGiveTheKnownEntriesInEveryFormat) {
    struct Row {
        std::uint8_t Bits;
        std::int32_t Channels;
        int Voice, Side;
        int At2, At3, At4, At31;
    };
    const Row rows[] = {
        {16, 2, VoiceA, SideLeft, 306, 658, 1316, 19076},
        {16, 2, VoiceC, SideRight, 306, 658, 1316, 19076},
        {16, 2, VoiceA, SideRight, 16, 33, 67, 973},
        {16, 2, VoiceC, SideLeft, 16, 33, 67, 973},
        {16, 2, VoiceB, SideLeft, 204, 439, 877, 12717},
        {16, 2, VoiceB, SideRight, 204, 439, 877, 12717},
        {16, 1, VoiceA, SideLeft, 161, 346, 691, 10024},
        {16, 1, VoiceC, SideLeft, 161, 346, 691, 10024},
        {16, 1, VoiceB, SideLeft, 204, 439, 877, 12717},
        {8, 2, VoiceA, SideLeft, 1, 3, 5, 73},
        {8, 2, VoiceC, SideRight, 1, 3, 5, 73},
        {8, 2, VoiceA, SideRight, 0, 0, 0, 4},
        {8, 2, VoiceC, SideLeft, 0, 0, 0, 4},
        {8, 2, VoiceB, SideLeft, 1, 2, 3, 49},
        {8, 2, VoiceB, SideRight, 1, 2, 3, 49},
        {8, 1, VoiceA, SideLeft, 1, 1, 3, 38},
        {8, 1, VoiceC, SideLeft, 1, 1, 3, 38},
        {8, 1, VoiceB, SideLeft, 1, 2, 3, 48},
        // Mono right tables keep the right weight alone, scaled by the mono amplitude.
        {16, 1, VoiceA, SideRight, 8, 17, 33, 486},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.Bits) + "-bit " + std::to_string(row.Channels) + "ch voice " +
                     std::to_string(row.Voice) + " side " + std::to_string(row.Side));
        ComputeLevelTables(Format(row.Bits, row.Channels), gTables);
        const auto& t = gTables[row.Voice][row.Side];
        EXPECT_EQ(t[0], 0);
        // A fixed volume of 0 plays index 2 x 0 + 1 = 1, so entry 1 has to be silent as well as
        // entry 0.
        EXPECT_EQ(t[1], 0);
        // Entries follow VolumeCurve in proportion to the top one: 19076 x 1050 / 65535 = 305.6,
        // stored as 306, and 19076 x 2260 / 65535 = 657.8, stored as 658.
        EXPECT_EQ(t[2], row.At2);
        EXPECT_EQ(t[3], row.At3);
        EXPECT_EQ(t[4], row.At4);
        EXPECT_EQ(t[31], row.At31);
    }
}

TEST(LevelTables, TheLouderChannelsThreeVoicesJustFitTheRange) {
    struct Row {
        std::uint8_t Bits;
        std::int32_t Channels;
        int LeftSum, RightSum;  // all three voices at index 31
    };
    const Row rows[] = {{16, 2, 32766, 32766}, {16, 1, 32765, 1}, {8, 2, 126, 126}, {8, 1, 124, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.Bits) + "-bit " + std::to_string(row.Channels) + "ch");
        ComputeLevelTables(Format(row.Bits, row.Channels), gTables);
        const int left = gTables[0][SideLeft][31] + gTables[1][SideLeft][31] + gTables[2][SideLeft][31];
        // In 16-bit stereo 19076 + 12717 + 973 = 32766, one below the signed limit. In 8-bit
        // stereo 73 + 49 + 4 = 126, which still fits a byte once the midpoint of 128 is added.
        // Changed weights or rounding must not push these sums past the range.
        EXPECT_EQ(left, row.LeftSum);
        // The right sum of 1 in the mono rows is only a filler and is not compared.
        if (row.Channels == 2) {
            const int right = gTables[0][SideRight][31] + gTables[1][SideRight][31] + gTables[2][SideRight][31];
            EXPECT_EQ(right, row.RightSum);
        }
    }
}

TEST(LevelTables, TheVolumeCurveHasAShortFootThenNearlyEqualSteps) {
    EXPECT_EQ(VolumeCurve[0], 0);
    EXPECT_EQ(VolumeCurve[1], 0);
    EXPECT_EQ(VolumeCurve[2], 1050);
    EXPECT_EQ(VolumeCurve[3], 2260);
    EXPECT_EQ(VolumeCurve[31], 65535);
    // Starts at 4 because the steps into 2 and 3 are smaller, 1050 and 1210. From 2260 at index 3
    // to 65535 at index 31 there are 28 steps sharing 63275, about 2259.8 each, hence the band of
    // 2259 to 2261.
    for (int i = 4; i < kLevelCount; ++i) {
        const int step = VolumeCurve[i] - VolumeCurve[i - 1];
        EXPECT_TRUE(step >= 2259 && step <= 2261) << "index " << i << ": step " << step;
    }
}

TEST(LevelTables, EntriesRiseWithTheLevelIndex) {
    ComputeLevelTables(Format(16, 2), gTables);
    // Entries 0 and 1 are both 0, so a strict rise can only be asked for from index 2 on.
    for (int i = 2; i < kLevelCount; ++i) {
        EXPECT_GT(gTables[VoiceA][SideLeft][i], gTables[VoiceA][SideLeft][i - 1]) << i;
    }
}

TEST(LevelTables, AllWeightsZeroGiveSilenceWithoutDividingByZero) {
    for (std::int32_t channels : {1, 2}) {
        LevelTableSettings s = Format(16, channels);
        // The entries are scaled so that the louder side fills the range; with no weight on either
        // side there is nothing to scale by, and the result has to be zeros in mono and stereo
        // alike.
        s.PanLeftA = s.PanLeftB = s.PanLeftC = s.PanRightA = s.PanRightB = s.PanRightC = 0;
        ComputeLevelTables(s, gTables);
        for (const auto& voice : gTables) {
            for (const auto& table : voice) {
                for (std::int32_t entry : table) {
                    ASSERT_EQ(entry, 0);
                }
            }
        }
    }
}

TEST(LevelTables, OneFullVoiceAloneFillsTheWholeRange) {
    LevelTableSettings s = Format(16, 2);
    s.PanLeftA = 255;
    s.PanLeftB = s.PanLeftC = s.PanRightA = s.PanRightB = s.PanRightC = 0;
    ComputeLevelTables(s, gTables);
    // With no other weight to share the range, voice A gets all of it, against 19076 with the
    // default weights. The scale thus follows the weights in use and keeps no fixed room for three
    // voices.
    EXPECT_EQ(gTables[VoiceA][SideLeft][31], 32767);
    EXPECT_EQ(gTables[VoiceA][SideRight][31], 0);
    EXPECT_EQ(gTables[VoiceB][SideLeft][31], 0);
}

TEST(LevelTables, GainScalesEveryEntry) {
    struct Row {
        std::uint8_t Numerator, Denominator;
        int At31;  // voice A left, 16-bit stereo
    };
    const Row rows[] = {
        {255, 255, 19076},
        {0, 255, 0},      // 2^0 - 1 = 0
        {1, 2, 7902},     // (sqrt 2 - 1) x 19076 = 7901.57
        {2, 1, 57228},    // 3 x 19076: no clipping here, the renderers cut to 16 bits
        {255, 0, 19076},  // a zero denominator plays as the neutral gain
        {255, 1, std::numeric_limits<std::int32_t>::max()},  // far beyond 32 bits: held at the top
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.Numerator) + "/" + std::to_string(row.Denominator));
        LevelTableSettings s = Format(16, 2);
        // The factor is 2^(numerator / denominator) - 1, so equal values give 2^1 - 1 = 1 and
        // leave the tables as they are.
        s.GainNumerator = row.Numerator;
        s.GainDenominator = row.Denominator;
        ComputeLevelTables(s, gTables);
        EXPECT_EQ(gTables[VoiceA][SideLeft][31], row.At31);
        // Silence has to survive the 255/1 row too, where the top entry is held at the 32-bit
        // limit.
        EXPECT_EQ(gTables[VoiceA][SideLeft][0], 0);
    }
}

TEST(LevelTables, FillLevelTablesWritesTheChipsTables) {
    Chip c;
    c.FillLevelTables(Format(8, 2));
    EXPECT_EQ(c.LevelTables[VoiceA][SideLeft][31], 73);
    // The second call must replace the 8-bit entries, not add to them or keep them.
    c.FillLevelTables(Format(16, 2));
    EXPECT_EQ(c.LevelTables[VoiceA][SideLeft][31], 19076);
}

}  // namespace
