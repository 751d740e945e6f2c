// The level curves through the level tables and the engine: the figures of docs/output-stage.md
// (fixed levels, 15 against 7), an envelope's steps as the chip renders them (32 on the YM2149, 16
// on the AY-3-8910), and digidrum samples converted to the chosen curve's nearest levels.
#include <gtest/gtest.h>

#include <cmath>

#include "output/Measure.h"

namespace {

// docs/output-stage.md, fixed levels 0..15 normalised to level 15.
constexpr double kYm2149Fixed[16] = {.000, .005, .008, .012, .018, .024, .036, .048,
                                     .069, .095, .139, .191, .287, .407, .648, 1.00};
constexpr double kAy8910Fixed[16] = {.0000, .0218, .0286, .0376, .0494, .0649, .0854, .1122,
                                     .1475, .1939, .2548, .3350, .4403, .5788, .7608, 1.0000};
// docs/output-stage.md, the YM2149's 32 envelope steps (level index 0..31).
constexpr double kYm2149Steps[32] = {.0000, .0000, .0040, .0050, .0063, .0080, .0098, .0120, .0147, .0180, .0208,
                                     .0240, .0294, .0360, .0416, .0480, .0575, .0690, .0810, .0950, .1149, .1390,
                                     .1629, .1910, .2341, .2870, .3418, .4070, .5136, .6480, .8050, 1.0000};

struct TableSet {
    chip::LevelTableSet Set{};
};

TableSet Tables(chip::LevelCurve curve) {
    chip::LevelTableSettings settings;
    settings.Curve = curve;
    TableSet tables;
    chip::ComputeLevelTables(settings, tables.Set);
    return tables;
}

TEST(LevelCurves, FixedLevelsFollowTheDocumentedFigures) {
    struct Row {
        chip::LevelCurve Curve;
        const double* Figures;
        double Level7Db;  // fixed level 7 against 15
    };
    for (const Row& row :
         {Row{chip::LevelCurve::Ym2149, kYm2149Fixed, -26.38}, Row{chip::LevelCurve::Ay8910, kAy8910Fixed, -19.00}}) {
        const TableSet tables = Tables(row.Curve);
        const auto& t = tables.Set;
        const double top = t[chip::VoiceA][chip::SideLeft][31];
        for (int level = 0; level < 16; ++level) {
            EXPECT_NEAR(t[chip::VoiceA][chip::SideLeft][2 * level + 1] / top, row.Figures[level], 0.0006)
                << "curve " << static_cast<int>(row.Curve) << ", level " << level;
        }
        EXPECT_NEAR(20.0 * std::log10(t[chip::VoiceA][chip::SideLeft][15] / top), row.Level7Db, 0.05);
    }
    // The chip's own curve, for comparison: nearly linear.
    const TableSet chipTables = Tables(chip::LevelCurve::Chip);
    EXPECT_NEAR(20.0 * std::log10(static_cast<double>(chipTables.Set[0][0][15]) / chipTables.Set[0][0][31]), -6.97,
                0.01);
}

// A rising saw envelope, each step some 350 output frames long: the plateaus of one cycle.
std::vector<std::int16_t> EnvelopePlateaus(chip::LevelCurve curve) {
    songs::EngineHolder engine;
    engine->LevelCurve = static_cast<std::uint8_t>(curve);
    std::vector<songs::Frame14> frames(40);
    for (songs::Frame14& f : frames) {
        f.fill(0);
        f[7] = 0x3F;
        f[8] = 0x10;
        f[11] = 2000 & 0xFF;  // 2000 ticks, 8 ms per step
        f[12] = 2000 >> 8;
        f[13] = 0xFF;
    }
    frames[0][13] = 0x0C;  // rising saw, over and over
    EXPECT_TRUE(songs::Load(engine.Engine, songs::Plain("YM3!", frames)));
    const std::vector<std::int16_t> values = songs::Render16(engine.Engine, 4);
    std::vector<std::int16_t> plateaus;
    std::size_t run = 0;
    for (std::size_t i = 2; i < values.size(); i += 2) {
        run = values[i] == values[i - 2] ? run + 1 : 0;
        if (run == 100 && (plateaus.empty() || plateaus.back() != values[i])) {
            plateaus.push_back(values[i]);
        }
    }
    // From the first silent plateau of a cycle to the top.
    std::vector<std::int16_t> cycle;
    for (std::size_t i = 1; i < plateaus.size(); ++i) {
        if (plateaus[i] < plateaus[i - 1]) {
            for (std::size_t j = i; j < plateaus.size() && (j == i || plateaus[j] > plateaus[j - 1]); ++j) {
                cycle.push_back(plateaus[j]);
            }
            break;
        }
    }
    return cycle;
}

TEST(LevelCurves, EnvelopeStepsAsEachChipHasThem) {
    const std::vector<std::int16_t> ym = EnvelopePlateaus(chip::LevelCurve::Ym2149);
    // Index 0 and 1 are both silent, so 31 plateaus: 0, then the 30 audible steps 2..31.
    ASSERT_EQ(ym.size(), 31U);
    for (std::size_t i = 1; i < ym.size(); ++i) {
        EXPECT_NEAR(ym[i] / 19076.0, kYm2149Steps[i + 1], 0.0003) << "step " << i + 1;
    }
    const std::vector<std::int16_t> ay = EnvelopePlateaus(chip::LevelCurve::Ay8910);
    ASSERT_EQ(ay.size(), 16U);  // each of the 16 levels lasts two steps
    for (std::size_t level = 0; level < ay.size(); ++level) {
        EXPECT_NEAR(ay[level] / 19076.0, kAy8910Fixed[level], 0.0003) << "level " << level;
    }
    EXPECT_EQ(EnvelopePlateaus(chip::LevelCurve::Chip).size(), 31U);
}

TEST(LevelCurves, DigidrumsTakeTheNearestLevelOfTheChosenCurve) {
    struct Row {
        chip::LevelCurve Curve;
        std::vector<std::uint8_t> Levels;  // of the samples 0, 128, 255, 5
    };
    for (const Row& row : {Row{chip::LevelCurve::Chip, {0, 8, 15, 1}}, Row{chip::LevelCurve::Ym2149, {0, 13, 15, 4}},
                           Row{chip::LevelCurve::Ay8910, {0, 12, 15, 1}}}) {
        songs::EngineHolder engine;
        engine->LevelCurve = static_cast<std::uint8_t>(row.Curve);
        songs::Ym56Options options;
        options.Drums = {{0, 128, 255, 5}};
        ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56({songs::LevelFrame16(0)}, options)));
        ASSERT_EQ(engine->Digidrums.size(), 1U);
        const CYmDigidrum& drum = engine->Digidrums[0];
        EXPECT_EQ(std::vector<std::uint8_t>(drum.Samples, drum.Samples + drum.Size), row.Levels)
            << "curve " << static_cast<int>(row.Curve);
    }
}

}  // namespace
