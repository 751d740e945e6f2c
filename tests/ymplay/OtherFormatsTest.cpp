// Songs of the other register-dump formats play as the YM5! song of the same frames: a table of files
// made by the test writers, each rendered in every output configuration and with loops, against the
// YM5! song; the layout a file states is the default one; `convert`'s YM6! song renders as the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Songs.h"
#include "formats/RegisterSong.h"
#include "formats/WriteFrames.h"
#include "formats/YmImage.h"
#include "output/VoiceLayout.h"
#include "tests/formats/FymWriter.h"
#include "tests/formats/PsgWriter.h"
#include "tests/formats/RsfWriter.h"
#include "tests/formats/VgmWriter.h"
#include "tests/formats/VtxWriter.h"
#include "ymplay/Player.hpp"

namespace {

using songs::Bytes;

// The busy tune's frames as a register song at `clock` and `rate`, looping at `loop`.
formats::RegisterSong RegisterSongOf(std::size_t frames, std::uint32_t clock, std::uint32_t rate, std::uint32_t loop) {
    formats::RegisterSong song;
    song.Clock = clock;
    song.FrameRate = rate;
    song.LoopFrame = loop;
    song.Chip = formats::ChipType::Ay;
    song.Texts = {{"title", "Busy", false}, {"author", "Tests", false}};
    for (const songs::Regs& regs : songs::BusyFrames(frames)) {
        formats::RegisterFrame frame{};
        std::copy_n(regs.begin(), frame.size(), frame.begin());
        song.Frames.push_back(frame);
    }
    return song;
}

Bytes Ym5Of(const formats::RegisterSong& song) {
    songs::Ym56Options options;
    options.Magic = "YM5!";
    options.Clock = song.Clock;
    options.Rate = static_cast<std::uint16_t>(song.FrameRate);
    options.Loop = song.LoopFrame;
    std::vector<songs::Regs> frames;
    for (const formats::RegisterFrame& frame : song.Frames) {
        songs::Regs regs{};
        std::copy(frame.begin(), frame.end(), regs.begin());
        frames.push_back(regs);
    }
    return songs::Ym56(frames, options);
}

struct Writer {
    const char* Name;
    const char* Format;  // what Info().Format says
    Bytes (*Write)(const formats::RegisterSong&);
    bool HoldsClock;  // else the file plays at 1773400 Hz
    bool HoldsLoop;   // else it loops at frame 0
};

const Writer kWriters[] = {
    {"vtx", "VTX", testwriters::WriteVtx, true, true},
    {"psg", "PSG", [](const formats::RegisterSong& song) { return testwriters::WritePsg(song); }, false, false},
    {"rsf", "RSF", testwriters::WriteRsf, true, true},
    {"fym", "FYM", testwriters::WriteFym, true, true},
    {"vgm", "VGM", testwriters::WriteVgm, true, true},
    {"ym6-made-of-it", "YM6!", [](const formats::RegisterSong& song) { return formats::MakeYm6(song).Bytes; }, true,
     true},
};

Bytes Render(const Bytes& file, const ymplay::OutputFormat& format, std::int32_t loops,
             const ymplay::SoundSettings& sound = {}) {
    ymplay::Player player;
    EXPECT_TRUE(player.Open(file.data(), file.size(), "song")) << player.LastError();
    EXPECT_TRUE(player.SetOutputFormat(format)) << player.LastError();
    EXPECT_TRUE(player.SetSound(sound)) << player.LastError();
    EXPECT_TRUE(player.SetLoops(loops)) << player.LastError();
    return songs::RenderRest(player);
}

class OtherFormats : public ::testing::TestWithParam<Writer> {};

TEST_P(OtherFormats, PlayBitForBitAsTheYm5SongOfTheSameFrames) {
    // The ZX Spectrum's clock and the AY's 50 Hz, and a second timing to show the header's numbers
    // reach the engine.
    for (auto [clock, rate] : {std::pair<std::uint32_t, std::uint32_t>{1773400, 50}, {1000000, 60}}) {
        clock = GetParam().HoldsClock ? clock : 1773400;
        const std::uint32_t loop = GetParam().HoldsLoop ? 17 : 0;
        const formats::RegisterSong song = RegisterSongOf(61, clock, rate, loop);
        const Bytes file = GetParam().Write(song);
        const Bytes ym5 = Ym5Of(song);
        ymplay::Player player;
        ASSERT_TRUE(player.Open(file.data(), file.size(), "song")) << player.LastError();
        EXPECT_EQ(player.Info().Format, GetParam().Format);
        EXPECT_EQ(player.Info().Frames, 61U);
        EXPECT_EQ(player.Info().LoopFrame, static_cast<std::int32_t>(loop));
        EXPECT_EQ(player.Info().Clock, clock);
        EXPECT_EQ(player.Info().FrameRate, rate * 1000);
        if (GetParam().HoldsLoop) {  // the formats without a loop hold no texts either
            EXPECT_EQ(player.Info().Name, "Busy");
        }
        for (const ymplay::OutputFormat& format : songs::EightFormats()) {
            for (const std::int32_t loops : {0, 2}) {
                const Bytes expected = Render(ym5, format, loops);
                ASSERT_FALSE(expected.empty());
                EXPECT_TRUE(Render(file, format, loops) == expected)
                    << GetParam().Name << " at " << clock << " Hz, " << rate << " Hz frames, " << format.Channels
                    << " channels, type " << static_cast<int>(format.Type) << ", base " << static_cast<int>(format.Base)
                    << ", loops " << loops;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, OtherFormats, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<Writer>& info) {
                             std::string name = info.param.Name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(OtherFormats, TheStatedLayoutIsTheDefaultAndSetWeightsWin) {
    formats::RegisterSong song = RegisterSongOf(40, 1773400, 50, 0);
    song.Stereo = formats::StereoLayout::Acb;
    const Bytes vtx = testwriters::WriteVtx(song);
    const Bytes ym5 = Ym5Of(song);
    ymplay::OutputFormat format;

    output::VoiceLayout acb;
    acb.Order = output::LayoutOrder::Acb;
    const output::PanWeights weights = output::ComputePanWeights(acb);
    ymplay::SoundSettings acbSound;
    std::copy(weights.Left.begin(), weights.Left.end(), acbSound.PanLeft);
    std::copy(weights.Right.begin(), weights.Right.end(), acbSound.PanRight);

    ymplay::Player player;
    ASSERT_TRUE(player.Open(vtx.data(), vtx.size(), "acb.vtx"));
    EXPECT_EQ(player.Info().Stereo, "ACB");
    EXPECT_EQ(player.Info().Chip, "AY-3-8910");
    const Bytes stated = Render(vtx, format, 0);
    EXPECT_TRUE(stated == Render(ym5, format, 0, acbSound)) << "the file's ACB is the default layout";
    EXPECT_FALSE(stated == Render(ym5, format, 0)) << "ACB differs from the chip's own weights";

    // Weights of the caller's own are used as set, whatever the file states.
    ymplay::SoundSettings mine;
    mine.PanLeft[0] = 200;
    mine.PanRight[0] = 60;
    EXPECT_TRUE(Render(vtx, format, 0, mine) == Render(ym5, format, 0, mine));
}

// A VGM log of writes every 441 samples (some in the middle of its stated 50 Hz frames), ending and
// looping on that grid.
formats::RegisterSong HalfFrameLog() {
    formats::RegisterSong song;
    song.Clock = 2000000;
    song.FrameRate = 50;
    song.WriteRate = 44100;
    song.TotalSamples = 441 * 90;
    song.LoopSample = 441 * 30;  // on a frame's start at 50 Hz
    for (std::uint64_t step = 0; step < 90; ++step) {
        const songs::Regs regs = songs::BusyFrame(step);
        for (std::uint8_t r = 0; r < 14; ++r) {
            if (r != 13 || regs[13] != 0xFF) {
                song.Writes.push_back({step * 441, r, regs[r]});
            }
        }
    }
    return song;
}

TEST(OtherFormats, AVgmsWritesInsideItsFramesTakeEffectAtTheirTimes) {
    const formats::RegisterSong log = HalfFrameLog();
    const Bytes vgm = testwriters::WriteVgm(log);
    ymplay::Player player;
    ASSERT_TRUE(player.Open(vgm.data(), vgm.size(), "half.vgm")) << player.LastError();
    EXPECT_EQ(player.Info().Format, "VGM");
    EXPECT_EQ(player.Info().FrameRate, 50000U) << "its stated frames";
    EXPECT_EQ(player.Info().Frames, 45U);
    EXPECT_EQ(player.Info().LoopFrame, 15);

    // The same song as frames of 441 samples, one per write time: it renders the same.
    formats::RegisterSong frames = RegisterSongOf(0, 2000000, 100, 30);
    std::uint64_t shift = 0;
    frames.Frames = formats::FramesFromWrites(log, 441.0, shift);
    ASSERT_EQ(frames.Frames.size(), 90U);
    const Bytes ym5 = Ym5Of(frames);
    for (const ymplay::OutputFormat& format : songs::EightFormats()) {
        for (const std::int32_t loops : {0, 1}) {
            EXPECT_TRUE(Render(vgm, format, loops) == Render(ym5, format, loops))
                << format.Channels << " channels, type " << static_cast<int>(format.Type) << ", base "
                << static_cast<int>(format.Base) << ", loops " << loops;
        }
    }
}

// The first sample frame where two renders differ (their size when they do not).
std::size_t FirstDifference(const Bytes& a, const Bytes& b, std::size_t frameBytes) {
    const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return static_cast<std::size_t>(at.first - a.begin()) / frameBytes;
}

TEST(OtherFormats, AVgmWriteTakesEffectAtItsSampleWhereverItFalls) {
    // A steady level on A (tone and noise off: the voice's output is its volume), then one volume
    // write 5 samples into frame 3 of 50 Hz (882 samples each).
    formats::RegisterSong steady;
    steady.Clock = 2000000;
    steady.FrameRate = 50;
    steady.WriteRate = 44100;
    steady.TotalSamples = 882 * 6;
    steady.Writes = {{0, 7, 0x3F}, {0, 8, 15}};
    formats::RegisterSong changed = steady;
    changed.Writes.push_back({882 * 3 + 5, 8, 6});
    const Bytes a = testwriters::WriteVgm(steady);
    const Bytes b = testwriters::WriteVgm(changed);
    ymplay::OutputFormat format;
    format.Base = ymplay::TimeBase::Sample;  // one output sample per log sample at 44100 Hz
    EXPECT_EQ(FirstDifference(Render(a, format, 0), Render(b, format, 0), 4), 882U * 3 + 5);
    format.Base = ymplay::TimeBase::Cycle;  // the write lands inside sample 2651's ticks, or at its start
    const std::size_t first = FirstDifference(Render(a, format, 0), Render(b, format, 0), 4);
    EXPECT_GE(first, 882U * 3 + 4);
    EXPECT_LE(first, 882U * 3 + 5);

    ymplay::Player player;
    ASSERT_TRUE(player.Open(b.data(), b.size(), "odd.vgm")) << player.LastError();
    EXPECT_EQ(player.Info().FrameRate, 50000U);

    // As frames (convert's YM6! song) the write moves to its frame's start, and says so.
    formats::RegisterSong read;
    std::string why;
    ASSERT_EQ(formats::ReadRegisterSong(b, read, why), formats::ReadResult::Read) << why;
    EXPECT_EQ(formats::MakeYm6(read).LargestShift, 5U);
}

TEST(OtherFormats, MeasuredLevelsFollowTheChipTheFileNames) {
    formats::RegisterSong song = RegisterSongOf(30, 1773400, 50, 0);
    const Bytes ym5 = Ym5Of(song);
    ymplay::OutputFormat format;
    const auto sound = [](ymplay::LevelCurve curve) {
        ymplay::SoundSettings settings;
        settings.Curve = curve;
        return settings;
    };
    const Bytes ay = Render(ym5, format, 0, sound(ymplay::LevelCurve::Ay8910));
    const Bytes ym = Render(ym5, format, 0, sound(ymplay::LevelCurve::Ym2149));
    ASSERT_FALSE(ay == ym);
    const ymplay::SoundSettings measured = sound(ymplay::LevelCurve::Measured);

    song.Chip = formats::ChipType::Ay;
    EXPECT_TRUE(Render(testwriters::WriteVtx(song), format, 0, measured) == ay) << "an \"ay\" VTX";
    song.Chip = formats::ChipType::Ym;
    EXPECT_TRUE(Render(testwriters::WriteVtx(song), format, 0, measured) == ym) << "a \"ym\" VTX";
    song.Chip = formats::ChipType::Unstated;
    EXPECT_TRUE(Render(testwriters::WriteRsf(song), format, 0, measured) == ym) << "RSF names no chip";
    EXPECT_TRUE(Render(ym5, format, 0, measured) == ym) << "a YM song";
}

TEST(OtherFormats, AVgmNamesItsChipsModel) {
    const formats::RegisterSong log = HalfFrameLog();
    for (const auto& [type, model] : {std::pair<std::uint8_t, const char*>{0x00, "AY-3-8910"},
                                      {0x01, "AY-3-8912"},
                                      {0x03, "AY8930"},
                                      {0x10, "YM2149"},
                                      {0x13, "YMZ294"},
                                      {0x0C, "AY-3-8910"}}) {  // an AY of no known model: the family
        Bytes vgm = testwriters::WriteVgm(log);
        vgm[0x78] = type;
        ymplay::Player player;
        ASSERT_TRUE(player.Open(vgm.data(), vgm.size(), "chip.vgm")) << player.LastError();
        EXPECT_EQ(player.Info().Chip, model) << "type " << static_cast<int>(type);
    }
}

TEST(OtherFormats, RefusalsSayWhatTheFileIs) {
    ymplay::Player player;
    const std::string ym4 = "YM4!LeOnArD!";
    EXPECT_FALSE(player.Open(ym4.data(), ym4.size(), "old.ym"));
    EXPECT_NE(player.LastError().find("YM4!"), std::string::npos) << player.LastError();
    const std::string junk = "no song at all";
    EXPECT_FALSE(player.Open(junk.data(), junk.size(), "junk"));
    EXPECT_EQ(player.LastError(), "not a song of a format this player reads");
}

}  // namespace
