// Output formats the player refuses (and that a refusal changes nothing), the ones it takes, songs
// it refuses to open with a reason, and a player with nothing open.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Songs.h"
#include "ymplay/Player.hpp"

namespace {

using songs::Bytes;
using ymplay::OutputFormat;
using ymplay::Player;
using ymplay::SampleType;
using ymplay::TimeBase;

// One output format to ask for, with a separate verdict for each time base, since some rates are
// taken in one and refused in the other.
struct FormatCase {
    const char* What;
    std::uint32_t Rate;
    std::uint32_t Channels;
    // 0 leaves the choice to the player, which then reports 2000000 once the format is taken.
    std::uint32_t Clock;
    bool CycleOk;   // taken in the chip-cycle time base
    bool SampleOk;  // taken in the output-sample time base
};

// Most rows sit in pairs on either side of a limit: rates 8000 to 192000 Hz, clocks 1000000 to
// 3000000 Hz. The last three rows test the ratio of clock to rate, which matters in the cycle time
// base alone: 1200000 / 150000 is exactly 8 and is taken, while at 150001 Hz it falls just below 8
// and is refused. The sample time base takes both.
const FormatCase kFormatCases[] = {
    {"rate 7999", 7999, 2, 0, false, false},
    {"rate 8000", 8000, 2, 0, true, true},
    {"rate 192000", 192000, 2, 0, true, true},
    {"rate 192001", 192001, 2, 0, false, false},
    {"3 channels", 44100, 3, 0, false, false},
    {"0 channels", 44100, 0, 0, false, false},
    {"clock 999999", 44100, 2, 999999, false, false},
    {"clock 1000000", 44100, 2, 1000000, true, true},
    {"clock 3000000", 44100, 1, 3000000, true, true},
    {"clock 3000001", 44100, 2, 3000001, false, false},
    {"1 MHz at 192000 Hz", 192000, 2, 1000000, false, true},
    {"1.2 MHz at 150001 Hz", 150001, 1, 1200000, false, true},
    {"1.2 MHz at 150000 Hz", 150000, 1, 1200000, true, true},
};

class Formats : public ::testing::TestWithParam<FormatCase> {};

// Two players start alike. The reference renders the song straight through in the old format; the
// other stops part way and is asked for the new one. After a refusal its remaining output must
// complete the reference's bytes; after a success it must start over in the new format.
TEST_P(Formats, ARefusalChangesNothingAndATakenFormatPlays) {
    const FormatCase& c = GetParam();
    const songs::Song& song = songs::Named("ym6");
    for (const TimeBase base : {TimeBase::Cycle, TimeBase::Sample}) {
        SCOPED_TRACE(base == TimeBase::Cycle ? "cycle time base" : "sample time base");
        // No row of the table asks for 22050 Hz, so a refused format that was applied even in part
        // would show up in the rate.
        OutputFormat before;
        before.Channels = 1;
        before.Type = SampleType::U8;
        before.Base = TimeBase::Sample;
        before.SampleRate = 22050;
        Player reference;
        ASSERT_TRUE(songs::OpenIn(reference, song, before));
        const Bytes whole = songs::RenderRest(reference);

        Player player;
        ASSERT_TRUE(songs::OpenIn(player, song, before));
        // Stopping at 3000 frames, well inside a song of about one second at 22050 Hz, leaves a
        // position and a running chip state that a refusal could disturb.
        Bytes played = songs::RenderRest(player, 1000, 3000);
        OutputFormat asked;
        asked.SampleRate = c.Rate;
        asked.Channels = c.Channels;
        asked.Clock = c.Clock;
        asked.Base = base;
        const bool ok = base == TimeBase::Cycle ? c.CycleOk : c.SampleOk;
        // This has to be an ASSERT: the checks below split on the expected verdict and would mean
        // nothing if the player had decided otherwise.
        ASSERT_EQ(player.SetOutputFormat(asked), ok) << c.What << ": " << player.LastError();
        if (!ok) {
            EXPECT_FALSE(player.LastError().empty());
            EXPECT_EQ(player.Format().SampleRate, before.SampleRate);
            EXPECT_EQ(player.Format().Channels, before.Channels);
            EXPECT_EQ(player.Position(), 3000U) << "a refused format moved the position";
            const Bytes rest = songs::RenderRest(player);
            // Joins the parts before and after the refusal, so a lost, repeated or altered sample
            // at the seam breaks the comparison.
            played.insert(played.end(), rest.begin(), rest.end());
            EXPECT_EQ(played, whole) << "the render after a refusal is not the old format's";
            continue;
        }
        EXPECT_EQ(player.Format().SampleRate, c.Rate);
        EXPECT_EQ(player.Format().Channels, c.Channels);
        EXPECT_EQ(player.Format().Clock, c.Clock != 0 ? c.Clock : 2000000U);
        // A taken format rewinds the song, so the render below covers all of it and can be
        // compared with the full length.
        EXPECT_EQ(player.Position(), 0U);
        // Read before rendering, so it is a prediction that the rendered byte count then has to
        // confirm.
        const std::optional<std::uint64_t> length = player.Length();
        const Bytes rendered = songs::RenderRest(player, 8192);
        ASSERT_TRUE(length.has_value());
        EXPECT_EQ(rendered.size(), *length * songs::FrameBytes(asked));
        // 50 frames at 50 Hz: about a second whatever the rate (the last frame may end early).
        EXPECT_NEAR(static_cast<double>(*length), c.Rate, c.Rate / 50.0 + 1);
    }
}

// Tests are named by row index because the What texts hold spaces and dots, which GoogleTest does
// not allow in test names.
INSTANTIATE_TEST_SUITE_P(Cases, Formats, ::testing::ValuesIn(kFormatCases),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return std::to_string(info.index); });

// The second, refused request must leave the first one waiting: the song opens at 11025 Hz mono,
// not at 200000 Hz and not at the defaults.
TEST(Formats, AFormatSetBeforeOpenAppliesToTheSong) {
    Player player;
    OutputFormat f;
    f.SampleRate = 11025;
    f.Channels = 1;
    EXPECT_TRUE(player.SetOutputFormat(f));
    f.SampleRate = 200000;
    EXPECT_FALSE(player.SetOutputFormat(f));
    EXPECT_FALSE(player.LastError().empty());
    const songs::Song& song = songs::Named("ym6");
    ASSERT_TRUE(player.Open(song.Data.data(), song.Data.size()));
    EXPECT_EQ(player.Format().SampleRate, 11025U);
    EXPECT_EQ(player.Format().Channels, 1U);
}

struct OpenCase {
    const char* What;
    Bytes Data;
};

// Besides plain junk, the inputs are real songs cut short in the header, in the frames or inside
// the LHA data, so they get past a check of the first bytes alone. The cuts assume that the source
// songs are longer than the bytes kept or removed.
std::vector<OpenCase> RefusedSongs() {
    const Bytes& ym6 = songs::Named("ym6").Data;
    const Bytes& lzh = songs::Named("builtin").Data;
    const Bytes& ym5 = songs::Named("ym5-linear-1MHz-60Hz").Data;
    return {
        {"garbage", Bytes(300, 0x5A)},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
        {"a magic alone", Bytes{'Y', 'M', '6', '!'}},
        {"YM6! header cut", Bytes(ym6.begin(), ym6.begin() + 20)},
        {"YM6! frames cut", Bytes(ym6.begin(), ym6.end() - 100)},
        {"YM5! frames cut", Bytes(ym5.begin(), ym5.begin() + static_cast<std::ptrdiff_t>(ym5.size() / 2))},
        {"LHA archive cut", Bytes(lzh.begin(), lzh.begin() + static_cast<std::ptrdiff_t>(lzh.size() / 2))},
        {"LHA header alone", Bytes(lzh.begin(), lzh.begin() + 30)},
    };
}

TEST(Open, RefusesWhatIsNoWholeSongWithAReason) {
    const songs::Song& good = songs::Named("ym6");
    for (const OpenCase& c : RefusedSongs()) {
        SCOPED_TRACE(c.What);
        Player player;
        EXPECT_FALSE(player.Open(c.Data.data(), c.Data.size(), "bad.ym"));
        EXPECT_FALSE(player.LastError().empty());
        EXPECT_FALSE(player.IsOpen());
        // Room for 1000 frames of up to 4 bytes each.
        std::vector<std::uint8_t> buffer(4096);
        EXPECT_EQ(player.Render(buffer.data(), 1000), 0U);
        // A refused open after a good one leaves the good song open where it stood, and a good one
        // after it plays from the start.
        ASSERT_TRUE(player.Open(good.Data.data(), good.Data.size()));
        const std::uint32_t frames = player.Info().Frames;
        const Bytes first = songs::RenderRest(player);
        // The good song has just been played to its end, so a refused open that rewound or
        // replaced it would make the next Render return frames.
        EXPECT_FALSE(player.Open(c.Data.data(), c.Data.size(), "bad.ym"));
        EXPECT_FALSE(player.LastError().empty());
        EXPECT_TRUE(player.IsOpen());
        EXPECT_EQ(player.Info().Frames, frames);
        EXPECT_EQ(player.Render(buffer.data(), 1000), 0U) << "still at the end of the good song";
        // Seeking back and rendering again proves that the good song's data outlived the refusal,
        // not just its Info.
        ASSERT_TRUE(player.Seek(0));
        EXPECT_EQ(songs::RenderRest(player), first);
        ASSERT_TRUE(player.Open(good.Data.data(), good.Data.size())) << player.LastError();
        // A successful open clears the reason left by the refusal before it.
        EXPECT_TRUE(player.LastError().empty());
        EXPECT_EQ(songs::RenderRest(player), first);
    }
}

TEST(Open, RefusesAnEmptyBufferAndAMissingFile) {
    Player player;
    const std::uint8_t byte = 0;
    // A valid pointer with size 0 and a null pointer are separate cases, and both must be refused
    // with a reason.
    EXPECT_FALSE(player.Open(&byte, 0));
    EXPECT_FALSE(player.LastError().empty());
    EXPECT_FALSE(player.Open(nullptr, 0));
    EXPECT_FALSE(player.LastError().empty());
    EXPECT_FALSE(player.OpenFile("/nonexistent/dir/song.ym"));
    EXPECT_NE(player.LastError().find("/nonexistent/dir/song.ym"), std::string::npos) << player.LastError();
    // The same player opens a real file after three refusals, so a failure leaves nothing behind
    // that blocks later use.
    EXPECT_TRUE(player.OpenFile(BW_MUSIC_LZH)) << player.LastError();
    EXPECT_EQ(player.Info().Format, "YM6!");
}

// Render reports an empty player by returning 0 frames, whereas Seek fails and gives a reason.
TEST(Open, NothingOpenRendersNothingAndSeeksNowhere) {
    Player player;
    std::vector<std::uint8_t> buffer(4096);
    EXPECT_FALSE(player.IsOpen());
    EXPECT_EQ(player.Render(buffer.data(), 100), 0U);
    EXPECT_FALSE(player.Seek(10));
    EXPECT_FALSE(player.LastError().empty());
    EXPECT_EQ(player.Position(), 0U);
    EXPECT_TRUE(player.Info().Format.empty());
}

TEST(Open, TheSongsDescription) {
    // The packed "builtin" song must report the format of the song inside the archive.
    const std::vector<std::pair<std::string, std::string>> formats = {
        {"ym2", "YM2!"}, {"ym3", "YM3!"},    {"ym3b", "YM3b"}, {"ym5-linear-1MHz-60Hz", "YM5!"},
        {"ym6", "YM6!"}, {"builtin", "YM6!"}};
    for (const auto& [name, format] : formats) {
        SCOPED_TRACE(name);
        Player player;
        const songs::Song& song = songs::Named(name);
        ASSERT_TRUE(player.Open(song.Data.data(), song.Data.size()));
        EXPECT_EQ(player.Info().Format, format);
    }
    Player player;
    const songs::Song& ym5 = songs::Named("ym5-linear-1MHz-60Hz");
    ASSERT_TRUE(player.Open(ym5.Data.data(), ym5.Data.size()));
    EXPECT_EQ(player.Info().Frames, 41U);
    EXPECT_EQ(player.Info().LoopFrame, 9);
    EXPECT_EQ(player.Info().Clock, 1000000U);
    // Info gives the frame rate in thousandths of a hertz, so 60 Hz reads 60000.
    EXPECT_EQ(player.Info().FrameRate, 60000U);
    EXPECT_EQ(player.Info().DurationMs, 683U);  // 41 / 60 s
    EXPECT_EQ(player.Info().Name, "Name");
    const songs::Song& ym3b = songs::Named("ym3b");
    // Opened in the player that still holds the YM5! song: the frame count and loop frame must
    // change from 41 and 9 to this song's own.
    ASSERT_TRUE(player.Open(ym3b.Data.data(), ym3b.Data.size()));
    EXPECT_EQ(player.Info().Frames, 45U);
    EXPECT_EQ(player.Info().LoopFrame, 12);
}

}  // namespace
