// Eight engines in eight threads, each rendering eight different songs in turn in its own output
// format: every render must be the one the engine gives alone. Labelled streaming, so that the
// thread sanitizer build runs it; kept short for that build.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "SongBuilder.h"

namespace {

constexpr int kThreads = 8;
constexpr int kSongs = 8;
constexpr std::size_t kFrames = 20;  // 0.4 s each

TEST(ManyEngines, EightThreadsRenderEightSongsEachAsTheyDoAlone) {
    std::vector<std::vector<std::uint8_t>> songList;
    for (int s = 0; s < kSongs; ++s) {
        songList.push_back(songs::VariedSong(s, kFrames));
    }
    // solo[t][s]: song s in thread t's output format, rendered by a lone engine.
    std::vector<std::vector<std::vector<std::uint8_t>>> solo(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        songs::EngineHolder engine;
        for (int s = 0; s < kSongs; ++s) {
            solo[t].push_back(songs::LoadAndRender(engine.Engine, songList[s], songs::kOutputConfigs[t]));
            ASSERT_GT(solo[t].back().size(), 4000U) << "thread " << t << " song " << s;
        }
    }

    std::vector<std::vector<std::vector<std::uint8_t>>> beside(kThreads,
                                                               std::vector<std::vector<std::uint8_t>>(kSongs));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            songs::EngineHolder engine;
            // Each thread starts at another song, so that at any moment the threads render different ones.
            for (int k = 0; k < kSongs; ++k) {
                const int s = (t + k) % kSongs;
                beside[t][s] = songs::LoadAndRender(engine.Engine, songList[s], songs::kOutputConfigs[t]);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        for (int s = 0; s < kSongs; ++s) {
            EXPECT_TRUE(beside[t][s] == solo[t][s]) << songs::kOutputConfigs[t].Name << ", song " << s;
        }
    }
}

}  // namespace
