// The built-in song is what its score composes to: a score edited without running
// resources/song/build.sh leaves a stale resources/music.lzh, and this test says so.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player/CYmPlayer.h"
#include "player/EngineHandle.h"
#include "tools/compose/Composer.h"

namespace {

TEST(BuiltinSong, TheEmbeddedSongIsTheScoresComposition) {
    std::ifstream in(std::string(BW_SOURCE_DIR) + "/resources/song/brightwater.score", std::ios::binary);
    ASSERT_TRUE(in.good());
    const std::string score((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    compose::ComposedSong song;
    std::vector<std::uint8_t> file;
    std::string error;
    ASSERT_TRUE(compose::ComposeSong(score, song, file, error)) << error;
    EXPECT_TRUE(song.Warnings.empty()) << song.Warnings.front();

    const EngineHandle engine = MakeEngine();
    ASSERT_TRUE(engine->LoadSong("MUSIC.YM"));
    const std::span<std::uint8_t> unpacked = engine->SongBytes();
    ASSERT_EQ(unpacked.size(), file.size()) << "resources/music.lzh is stale: run resources/song/build.sh";
    // The loader turns the drum samples into chip levels in place, so compare up to the first drum
    // and from the texts on.
    const std::size_t drumsStart = 34;
    std::size_t drumsEnd = drumsStart;
    for (const auto& drum : song.Drums) {
        drumsEnd += 4 + drum.size();
    }
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + drumsStart, unpacked.begin()));
    EXPECT_TRUE(std::equal(file.begin() + static_cast<std::ptrdiff_t>(drumsEnd), file.end(),
                           unpacked.begin() + static_cast<std::ptrdiff_t>(drumsEnd)))
        << "resources/music.lzh is stale: run resources/song/build.sh";
}

}  // namespace
