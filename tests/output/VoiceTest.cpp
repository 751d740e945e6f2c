// Voices and layouts: a masked voice leaves the others' levels alone, so the stems of a song add up
// to its mix and muting A is B and C alone; the layouts' pan weights; and ymtool's --stems, --mute,
// --solo and --profile end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "output/Measure.h"
#include "output/VoiceLayout.h"
#include "player/ToolRun.h"

namespace {

// The first blocks of the built-in song in exact mode with only the voices of `mask` (each load
// starts the noise generator afresh).
std::vector<std::int16_t> RenderVoices(std::uint8_t mask) {
    songs::EngineHolder engine;
    engine->VoiceMask = mask;
    EXPECT_TRUE(engine->LoadSong("MUSIC.YM") && engine->Loaded);
    return songs::Render16(engine.Engine, 30);
}

TEST(Voices, StemsAddUpToTheMixAndMutingIsTheOtherVoices) {
    const std::vector<std::int16_t> mix = RenderVoices(7);
    const std::vector<std::int16_t> a = RenderVoices(1);
    const std::vector<std::int16_t> b = RenderVoices(2);
    const std::vector<std::int16_t> c = RenderVoices(4);
    const std::vector<std::int16_t> mutedA = RenderVoices(6);
    ASSERT_EQ(mix.size(), a.size());
    ASSERT_EQ(mix.size(), mutedA.size());
    int worstStems = 0;
    int worstMuted = 0;
    std::size_t differ = 0;
    for (std::size_t i = 0; i < mix.size(); ++i) {
        // Each part's average over its ticks is truncated on its own: a few units apart at most.
        worstStems = std::max(worstStems, std::abs(mix[i] - (a[i] + b[i] + c[i])));
        worstMuted = std::max(worstMuted, std::abs(mutedA[i] - (b[i] + c[i])));
        differ += mutedA[i] != mix[i] ? 1 : 0;
    }
    EXPECT_LE(worstStems, 2);
    EXPECT_LE(worstMuted, 1);
    EXPECT_GT(differ, mix.size() / 20);  // voice A is really gone
}

// A digidrum is part of the voice it plays on: muting that voice silences it.
TEST(Voices, ADigidrumGoesWithItsVoice) {
    songs::Ym56Options options;
    options.ExtraAttributes = 0x04;  // samples already levels
    options.Drums = {std::vector<std::uint8_t>(400, 0)};
    for (std::size_t i = 0; i < options.Drums[0].size(); ++i) {
        options.Drums[0][i] = static_cast<std::uint8_t>(i % 2 == 0 ? 15 : 3);
    }
    songs::Frame16 start{};
    start[7] = 0x3F;
    start[13] = 0xFF;
    start[3] = 1 << 4 | 1 << 6;  // the second effect: a digidrum on voice A
    start[8] = 1 << 5;           // its timer's predivisor 4, drum 0
    start[15] = 25;
    const std::vector<std::uint8_t> song = songs::Ym56({start, start, start, start}, options);
    const auto render = [&](std::uint8_t mask) {
        songs::EngineHolder engine;
        engine->VoiceMask = mask;
        EXPECT_TRUE(songs::Load(engine.Engine, song));
        return songs::Render16(engine.Engine, 2);
    };
    const std::vector<std::int16_t> all = render(7);
    const auto loud = [](const std::vector<std::int16_t>& v) {
        return std::any_of(v.begin(), v.end(), [](std::int16_t x) { return x != 0; });
    };
    EXPECT_TRUE(loud(all));
    EXPECT_FALSE(loud(render(6))) << "voice A muted, and the drum with it";
    EXPECT_EQ(render(1), all) << "voice A alone is all there is";
}

TEST(Voices, AMaskedVoiceKeepsTheOthersScale) {
    chip::LevelTableSettings all;
    chip::LevelTableSettings masked;
    masked.VoiceMask = 5;  // A and C
    chip::LevelTableSet full{};
    chip::LevelTableSet part{};
    chip::ComputeLevelTables(all, full);
    chip::ComputeLevelTables(masked, part);
    for (int side = 0; side < 2; ++side) {
        for (int i = 0; i < chip::kLevelCount; ++i) {
            EXPECT_EQ(part[chip::VoiceA][side][i], full[chip::VoiceA][side][i]);
            EXPECT_EQ(part[chip::VoiceB][side][i], 0);
            EXPECT_EQ(part[chip::VoiceC][side][i], full[chip::VoiceC][side][i]);
        }
    }
}

TEST(Voices, LayoutsPlaceTheVoices) {
    using output::LayoutOrder;
    using output::PanLaw;
    struct Row {
        output::VoiceLayout Layout;
        output::PanWeights Expected;  // A, B, C left; A, B, C right
    };
    const Row rows[] = {
        {{LayoutOrder::Abc, 100, PanLaw::Linear}, {{255, 128, 0}, {0, 128, 255}}},
        {{LayoutOrder::Acb, 100, PanLaw::Linear}, {{255, 0, 128}, {0, 255, 128}}},
        {{LayoutOrder::Cba, 100, PanLaw::Linear}, {{0, 128, 255}, {255, 128, 0}}},
        {{LayoutOrder::Bca, 50, PanLaw::Linear}, {{64, 191, 128}, {191, 64, 128}}},
        {{LayoutOrder::Abc, 0, PanLaw::Linear}, {{128, 128, 128}, {128, 128, 128}}},
        {{LayoutOrder::Abc, 100, PanLaw::EqualPower}, {{255, 180, 0}, {0, 180, 255}}},
        {{LayoutOrder::Mono, 30, PanLaw::EqualPower}, {{255, 255, 255}, {255, 255, 255}}},
    };
    for (const Row& row : rows) {
        const output::PanWeights w = output::ComputePanWeights(row.Layout);
        EXPECT_EQ(w.Left, row.Expected.Left) << static_cast<int>(row.Layout.Order) << " " << row.Layout.WidthPercent;
        EXPECT_EQ(w.Right, row.Expected.Right) << static_cast<int>(row.Layout.Order) << " " << row.Layout.WidthPercent;
    }
    EXPECT_EQ(output::LayoutOrderByName("cab"), LayoutOrder::Cab);
    EXPECT_FALSE(output::LayoutOrderByName("abd"));
    EXPECT_EQ(output::PanLawByName("equal-power"), PanLaw::EqualPower);
}

#ifdef YMTOOL_PATH
// The 16-bit samples of a WAV file ymtool wrote (its data chunk, after the header and the tags).
std::vector<std::int16_t> WavSamples(const std::string& path) {
    const std::vector<std::uint8_t> bytes = tooltest::ReadFile(path);
    const tooltest::WavChunk data = tooltest::FindWavData(bytes);
    std::vector<std::int16_t> samples;
    for (std::size_t i = data.Offset; data.Offset != 0 && i + 1 < data.Offset + data.Size; i += 2) {
        samples.push_back(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8));
    }
    return samples;
}

TEST(VoicesTool, StemsMuteSoloAndProfiles) {
    const std::string song = tooltest::TempPath("song.ym");
    const std::string mix = tooltest::TempPath("mix.wav");
    tooltest::Cleanup cleanup{
        {song, mix, tooltest::TempPath("mix-a.wav"), tooltest::TempPath("mix-b.wav"), tooltest::TempPath("mix-c.wav"),
         tooltest::TempPath("muted.wav"), tooltest::TempPath("solo.wav"), tooltest::TempPath("p1.wav"),
         tooltest::TempPath("p2.wav"), tooltest::TempPath("plain.wav"), tooltest::TempPath("exact.wav")}};
    // Three voices with tones and noise: voice A tone and noise, B a tone, C the envelope.
    std::vector<songs::Frame14> frames(50);
    for (songs::Frame14& f : frames) {
        f = {0x1C, 0x01, 0x90, 0x00, 0, 0, 0x05, 0x34, 0x0F, 0x0C, 0x10, 0x40, 0x00, 0xFF};
    }
    frames[0][13] = 0x0E;
    tooltest::WriteFile(song, songs::Plain("YM3!", frames));
    ASSERT_EQ(tooltest::Ymtool("render -q '" + song + "' -o '" + mix + "' --stems").Code, 0);
    const std::vector<std::int16_t> all = WavSamples(mix);
    const std::vector<std::int16_t> a = WavSamples(tooltest::TempPath("mix-a.wav"));
    const std::vector<std::int16_t> b = WavSamples(tooltest::TempPath("mix-b.wav"));
    const std::vector<std::int16_t> c = WavSamples(tooltest::TempPath("mix-c.wav"));
    ASSERT_FALSE(all.empty());
    ASSERT_EQ(a.size(), all.size());
    ASSERT_EQ(b.size(), all.size());
    ASSERT_EQ(c.size(), all.size());
    int worst = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        worst = std::max(worst, std::abs(all[i] - (a[i] + b[i] + c[i])));
    }
    EXPECT_LE(worst, 2);

    ASSERT_EQ(tooltest::Ymtool("render -q '" + song + "' -o '" + tooltest::TempPath("muted.wav") + "' --mute a").Code,
              0);
    ASSERT_EQ(tooltest::Ymtool("render -q '" + song + "' -o '" + tooltest::TempPath("solo.wav") + "' --solo bc").Code,
              0);
    EXPECT_EQ(tooltest::ReadFile(tooltest::TempPath("muted.wav")), tooltest::ReadFile(tooltest::TempPath("solo.wav")));
    EXPECT_NE(tooltest::ReadFile(tooltest::TempPath("muted.wav")), tooltest::ReadFile(mix));

    // A profile's parts can be overridden; the rest of it stays.
    ASSERT_EQ(tooltest::Ymtool("render -q '" + song + "' -o '" + tooltest::TempPath("p1.wav") +
                               "' --profile zx128 --curve chip")
                  .Code,
              0);
    ASSERT_EQ(
        tooltest::Ymtool("render -q '" + song + "' -o '" + tooltest::TempPath("p2.wav") + "' --layout acb --dc-free")
            .Code,
        0);
    EXPECT_EQ(tooltest::ReadFile(tooltest::TempPath("p1.wav")), tooltest::ReadFile(tooltest::TempPath("p2.wav")));
    // The exact profile is the plain render.
    ASSERT_EQ(tooltest::Ymtool("render -q '" + song + "' -o '" + tooltest::TempPath("plain.wav") + "'").Code, 0);
    ASSERT_EQ(tooltest::Ymtool("render -q '" + song + "' -o '" + tooltest::TempPath("exact.wav") +
                               "' --profile clean --profile exact")
                  .Code,
              0);
    EXPECT_EQ(tooltest::ReadFile(tooltest::TempPath("plain.wav")), tooltest::ReadFile(tooltest::TempPath("exact.wav")));

    // Band-limited: the file is at the rate asked for and as long as the exact one, give or take the
    // last frame, in 16 and in 8 bits.
    for (const char* bits : {"16", "8"}) {
        const std::string exact = tooltest::TempPath(std::string("rate-exact") + bits + ".wav");
        const std::string limited = tooltest::TempPath(std::string("rate-limited") + bits + ".wav");
        cleanup.Paths.push_back(exact);
        cleanup.Paths.push_back(limited);
        const std::string common = "render -q '" + song + "' --samplerate 8000 --bits " + bits + " -o '";
        ASSERT_EQ(tooltest::Ymtool(common + exact + "'").Code, 0);
        ASSERT_EQ(tooltest::Ymtool(common + limited + "' --profile clean").Code, 0);
        const std::vector<std::uint8_t> e = tooltest::ReadFile(exact);
        const std::vector<std::uint8_t> l = tooltest::ReadFile(limited);
        ASSERT_GT(l.size(), 44U);
        EXPECT_EQ(tooltest::Le(l, 24, 4), 8000U);
        EXPECT_EQ(tooltest::Le(l, 34, 2), std::string(bits) == "8" ? 8U : 16U);
        const std::size_t frameBytes = std::string(bits) == "8" ? 2 : 4;
        EXPECT_NEAR(static_cast<double>(l.size()), static_cast<double>(e.size()), 2.0 * frameBytes) << bits;
    }

    const tooltest::ToolRun bad = tooltest::Ymtool("render -q '" + song + "' -o x.wav --mute d");
    EXPECT_EQ(bad.Code, 2);
    EXPECT_NE(bad.Err.find("--mute takes voices a, b and c"), std::string::npos) << bad.Err;
    EXPECT_EQ(tooltest::Ymtool("render -q '" + song + "' -o x.wav --profile amiga").Code, 2);
    EXPECT_EQ(tooltest::Ymtool("render -q '" + song + "' -o - --stems").Code, 2);
}
#endif

}  // namespace
