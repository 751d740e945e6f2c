// Each engine owns its chip: two engines rendering at once in two threads each give the bytes they
// give alone, and a song renders the same bytes every time it starts from the top, noise included.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "SongBuilder.h"

using songs::EngineHolder;

namespace {

constexpr std::size_t kFrames = 50;  // one second

std::vector<std::uint8_t> SoloRender(const std::vector<std::uint8_t>& song, const songs::OutputConfig& config) {
    EngineHolder engine;
    return songs::LoadAndRender(engine.Engine, song, config);
}

TEST(ChipPerEngine, TwoEnginesInTwoThreadsEachRenderTheirSoloBytesInEveryOutputFormat) {
    for (std::size_t i = 0; i < std::size(songs::kOutputConfigs); ++i) {
        const songs::OutputConfig& config = songs::kOutputConfigs[i];
        SCOPED_TRACE(config.Name);
        const std::vector<std::uint8_t> song[2] = {songs::VariedSong(static_cast<int>(i), kFrames),
                                                   songs::VariedSong(static_cast<int>(i + 1) % 8, kFrames)};
        const std::vector<std::uint8_t> solo[2] = {SoloRender(song[0], config), SoloRender(song[1], config)};
        ASSERT_GT(solo[0].size(), 10000U);
        ASSERT_GT(solo[1].size(), 10000U);
        ASSERT_NE(solo[0], solo[1]);

        std::vector<std::uint8_t> beside[2];
        std::thread threads[2];
        for (int t = 0; t < 2; ++t) {
            threads[t] = std::thread([&, t] {
                EngineHolder engine;
                beside[t] = songs::LoadAndRender(engine.Engine, song[t], config);
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_TRUE(beside[0] == solo[0]) << "the first engine's bytes changed beside the second";
        EXPECT_TRUE(beside[1] == solo[1]) << "the second engine's bytes changed beside the first";
    }
}

TEST(ChipPerEngine, TheSameNoisySongRenderedTwiceByOneEngineGivesTheSameBytes) {
    // Load, render, rewind, render, and load again: the noise starts from the same seed every time.
    const std::vector<std::uint8_t> song = songs::VariedSong(0, kFrames);
    for (const songs::OutputConfig& config : songs::kOutputConfigs) {
        SCOPED_TRACE(config.Name);
        EngineHolder engine;
        const std::vector<std::uint8_t> first = songs::LoadAndRender(engine.Engine, song, config);
        ASSERT_GT(first.size(), 10000U);
        ASSERT_NE(engine->Chip.NoiseSeed, 0U) << "the song draws noise";
        const std::vector<std::uint8_t> rewound = songs::RenderBytes(engine.Engine, 100);
        EXPECT_TRUE(rewound == first) << "the rewound render differs";
        const std::vector<std::uint8_t> reloaded = songs::LoadAndRender(engine.Engine, song, config);
        EXPECT_TRUE(reloaded == first) << "the render after a new load differs";
    }
}

}  // namespace
