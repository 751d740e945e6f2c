// play opens song after song in one library player: each plays in the stereo layout and with the
// measured levels its own file states, as it would in a player of its own - nothing of the song
// before stays - and a layout or curve of the options' own always wins.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "output/VoiceLayout.h"
#include "tests/formats/VtxWriter.h"
#include "tools/ymtool/SoundOptions.h"
#include "ymplay/Player.hpp"

namespace {

// Voice A alone at level 10 (below full, where the curves differ), tone on: its pan weights decide the left and right
// outputs.
std::vector<std::uint8_t> VtxIn(formats::StereoLayout layout, formats::ChipType chip = formats::ChipType::Ay) {
    formats::RegisterSong song;
    song.Chip = chip;
    song.Clock = 1773400;
    song.FrameRate = 50;
    song.Stereo = layout;
    song.Frames.resize(4);
    for (formats::RegisterFrame& frame : song.Frames) {
        frame[0] = 100;
        frame[7] = 0x38;
        frame[8] = 10;
        frame[13] = 0xFF;
    }
    return testwriters::WriteVtx(song);
}

// The same sound as a YM3! song, which states no layout and no chip.
std::vector<std::uint8_t> Ym3() {
    std::vector<std::uint8_t> file = {'Y', 'M', '3', '!'};
    for (int reg = 0; reg < 14; ++reg) {
        const std::uint8_t value = reg == 0 ? 100 : reg == 7 ? 0x38 : reg == 8 ? 10 : reg == 13 ? 0xFF : 0;
        file.insert(file.end(), 4, value);
    }
    return file;
}

std::vector<std::uint8_t> RenderAll(ymplay::Player& player) {
    std::vector<std::uint8_t> bytes(4 * 44100);
    bytes.resize(4 * player.Render(bytes.data(), bytes.size() / 4));
    return bytes;
}

std::vector<std::uint8_t> Open(ymplay::Player& player, const std::vector<std::uint8_t>& file) {
    EXPECT_TRUE(player.Open(file.data(), file.size(), "song")) << player.LastError();
    return RenderAll(player);
}

// The song alone in a fresh player with the same sound.
std::vector<std::uint8_t> Alone(const std::vector<std::uint8_t>& file, const ymtool::SoundSetup& setup) {
    ymplay::Player player;
    EXPECT_TRUE(player.SetSound(ymtool::SoundFor(setup)));
    return Open(player, file);
}

TEST(StatedLayout, EachSongOfASequencePlaysAsItWouldAlone) {
    ymtool::SoundSetup plain;
    ymtool::SoundSetup measured;
    measured.Curve = static_cast<std::uint8_t>(ymplay::LevelCurve::Measured);
    ymtool::SoundSetup own = plain;
    output::VoiceLayout bac;
    bac.Order = output::LayoutOrder::Bac;
    own.Pan = output::ComputePanWeights(bac);

    const std::vector<std::uint8_t> cba = VtxIn(formats::StereoLayout::Cba);
    const std::vector<std::uint8_t> sequence[] = {cba,
                                                  VtxIn(formats::StereoLayout::Abc),
                                                  VtxIn(formats::StereoLayout::Mono),
                                                  Ym3(),
                                                  VtxIn(formats::StereoLayout::Abc, formats::ChipType::Ym),
                                                  cba};
    for (const ymtool::SoundSetup& setup : {plain, measured, own}) {
        ymplay::Player player;
        ASSERT_TRUE(player.SetSound(ymtool::SoundFor(setup)));
        for (std::size_t i = 0; i < std::size(sequence); ++i) {
            SCOPED_TRACE(i);
            const std::vector<std::uint8_t> bytes = Open(player, sequence[i]);
            ASSERT_FALSE(bytes.empty());
            EXPECT_EQ(bytes, Alone(sequence[i], setup));
        }
    }
    // And the layouts and curves do differ, so that the comparisons above could fail.
    EXPECT_NE(Alone(cba, plain), Alone(VtxIn(formats::StereoLayout::Abc), plain)) << "CBA against ABC";
    EXPECT_NE(Alone(cba, plain), Alone(cba, own)) << "the options' BAC wins over the file's CBA";
    EXPECT_NE(Alone(VtxIn(formats::StereoLayout::Abc, formats::ChipType::Ym), measured),
              Alone(VtxIn(formats::StereoLayout::Abc, formats::ChipType::Ay), measured))
        << "measured levels follow the chip the song names";
}

}  // namespace
