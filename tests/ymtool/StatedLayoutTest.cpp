// play's engine takes the stereo layout a song states when the options name none, and gives it up
// again for the next song that states none; a layout of the options' own always wins.
#include <gtest/gtest.h>

#include <string>

#include "output/VoiceLayout.h"
#include "player/CYmPlayer.h"
#include "player/EngineHandle.h"
#include "tests/formats/VtxWriter.h"
#include "tools/ymtool/SoundOptions.h"
#include "ymplay/Player.hpp"

namespace {

std::vector<std::uint8_t> VtxIn(formats::StereoLayout layout, formats::ChipType chip = formats::ChipType::Ay) {
    formats::RegisterSong song;
    song.Chip = chip;
    song.Clock = 1773400;
    song.FrameRate = 50;
    song.Stereo = layout;
    song.Frames.resize(4);
    for (formats::RegisterFrame& frame : song.Frames) {
        frame[7] = 0x38;
        frame[8] = 15;
        frame[13] = 0xFF;
    }
    return testwriters::WriteVtx(song);
}

std::array<std::uint8_t, 6> PansOf(const CYmEngine& engine) {
    return {engine.PanLeftA, engine.PanLeftB, engine.PanLeftC, engine.PanRightA, engine.PanRightB, engine.PanRightC};
}

std::array<std::uint8_t, 6> PansOf(const output::PanWeights& w) {
    return {w.Left[0], w.Left[1], w.Left[2], w.Right[0], w.Right[1], w.Right[2]};
}

void Load(CYmEngine& engine, const std::vector<std::uint8_t>& file, const ymtool::SoundSetup& setup) {
    ymtool::ApplySound(engine, setup);
    std::string why;
    ASSERT_TRUE(engine.LoadSongBytes(file, "song", why)) << why;
    ymtool::UseStatedMachine(engine, setup);
}

TEST(StatedLayout, PlayTakesTheSongsLayoutUntilASongStatesNone) {
    EngineHandle handle = MakeEngine();
    CYmEngine& engine = *handle;
    const std::array<std::uint8_t, 6> chip = PansOf(engine);
    const ymtool::SoundSetup plain;

    Load(engine, VtxIn(formats::StereoLayout::Cba), plain);
    EXPECT_EQ(PansOf(engine), PansOf(*output::StatedLayoutWeights("CBA")));
    EXPECT_NE(PansOf(engine), chip);

    Load(engine, VtxIn(formats::StereoLayout::Abc), plain);
    EXPECT_EQ(PansOf(engine), chip) << "ABC is the chip's own weights";
    Load(engine, VtxIn(formats::StereoLayout::Mono), plain);
    EXPECT_EQ(PansOf(engine), PansOf(*output::StatedLayoutWeights("mono")));
    const std::vector<std::uint8_t> ym3 = {'Y', 'M', '3', '!'};
    Load(engine, ym3, plain);
    EXPECT_EQ(PansOf(engine), chip) << "a YM song after a mono VTX";

    ymtool::SoundSetup own;
    output::VoiceLayout bac;
    bac.Order = output::LayoutOrder::Bac;
    own.Pan = output::ComputePanWeights(bac);
    Load(engine, VtxIn(formats::StereoLayout::Cba), own);
    EXPECT_EQ(PansOf(engine), PansOf(*own.Pan)) << "--layout wins over the file's";
}

TEST(StatedLayout, MeasuredLevelsAreThoseOfTheChipTheSongNames) {
    EngineHandle handle = MakeEngine();
    CYmEngine& engine = *handle;
    ymtool::SoundSetup measured;
    measured.Curve = static_cast<std::uint8_t>(ymplay::LevelCurve::Measured);
    Load(engine, VtxIn(formats::StereoLayout::Abc, formats::ChipType::Ay), measured);
    EXPECT_EQ(engine.LevelCurve, static_cast<std::uint8_t>(ymplay::LevelCurve::Ay8910));
    Load(engine, VtxIn(formats::StereoLayout::Abc, formats::ChipType::Ym), measured);
    EXPECT_EQ(engine.LevelCurve, static_cast<std::uint8_t>(ymplay::LevelCurve::Ym2149));
    const std::vector<std::uint8_t> ym3 = {'Y', 'M', '3', '!'};
    Load(engine, ym3, measured);
    EXPECT_EQ(engine.LevelCurve, static_cast<std::uint8_t>(ymplay::LevelCurve::Ym2149)) << "after an AY song";
    ymtool::SoundSetup ay;
    ay.Curve = static_cast<std::uint8_t>(ymplay::LevelCurve::Ay8910);
    Load(engine, VtxIn(formats::StereoLayout::Abc, formats::ChipType::Ym), ay);
    EXPECT_EQ(engine.LevelCurve, static_cast<std::uint8_t>(ymplay::LevelCurve::Ay8910)) << "a curve named stays";
}

}  // namespace
