// The PSG and EPSG readers: the fixture in both header layouts, commands and frame boundaries,
// round trips through the test writer, and hostile logs refused before they cost memory.
#include "LogTestSupport.h"
#include "PsgWriter.h"
#include "formats/RegisterSong.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using formats::ReadResult;
using formats::RegisterFrame;
using formats::RegisterSong;

// Sized first, then filled: inserting into the 16-byte header trips a false -Warray-bounds in g++ 12 -O3.
std::vector<std::uint8_t> Psg(std::initializer_list<std::uint8_t> commands) {
    // The zero fill leaves version and rate, bytes 4 and 5, at 0, so a file built here plays at 50
    // Hz unless a test sets both. The commands start at offset 16.
    std::vector<std::uint8_t> file(16 + commands.size(), 0);
    file[0] = 'P';
    file[1] = 'S';
    file[2] = 'G';
    file[3] = 0x1A;
    std::copy(commands.begin(), commands.end(), file.begin() + 16);
    return file;
}

// True when some note contains the part, with case counting. An empty part would match the first
// note whatever it says, so the callers test for "no notes" separately.
bool HasNote(const RegisterSong& song, const std::string& part) {
    for (const std::string& note : song.Notes) {
        if (note.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Builds an expected frame from register and value pairs; registers not named stay 0. The register
// numbers must lie within 0 to 13, since they index the frame directly.
RegisterFrame Frame(std::initializer_list<std::pair<int, int>> values) {
    RegisterFrame frame{};
    // FF in R13 stands for "no envelope write in this frame". It is set before the pairs, so that
    // a pair for register 13 can replace it.
    frame[13] = 0xFF;
    for (auto [reg, value] : values) {
        frame[static_cast<std::size_t>(reg)] = static_cast<std::uint8_t>(value);
    }
    return frame;
}

TEST(PsgReader, BothHeaderLayoutsOfTheFixtureGiveTheThreeFrameTable) {
    for (const char* name : {"fixture.psg", "fixture4.psg"}) {
        SCOPED_TRACE(name);
        RegisterSong song;
        std::string why;
        // Reading through ReadRegisterSong also checks that both layouts are recognised as PSG.
        // The assertion ends the test on a failure, as the checks below would then look at an
        // unfilled song.
        ASSERT_EQ(formats::ReadRegisterSong(logtests::ReadFixture(name), song, why), ReadResult::Read) << why;
        EXPECT_EQ(song.Format, "PSG");
        EXPECT_EQ(song.Clock, 1773400U);
        EXPECT_EQ(song.FrameRate, 50U);
        EXPECT_EQ(song.LoopFrame, 0U);
        EXPECT_TRUE(song.Texts.empty());
        EXPECT_TRUE(song.Notes.empty());
        EXPECT_FALSE(song.Timed());
        EXPECT_FRAMES_EQ(song.Frames, logtests::ThreeFrameTable());
    }
}

// One log and what it must decode to. Expected holds complete frames, not changes: a register
// keeps its value from frame to frame, while R13 falls back to FF.
struct PsgCase {
    // Becomes part of the test's name, so GoogleTest needs it unique within the suite and made of
    // letters, digits and underscores only.
    const char* Name;
    std::vector<std::uint8_t> File;
    std::vector<RegisterFrame> Expected;
    const char* Note;  // a part of a note the reader must add, or "" for none at all
};

class PsgCommands : public ::testing::TestWithParam<PsgCase> {};

TEST_P(PsgCommands, GiveTheseFrames) {
    RegisterSong song;
    std::string why;
    ASSERT_EQ(formats::ReadPsg(GetParam().File, song, why), ReadResult::Read) << why;
    EXPECT_FRAMES_EQ(song.Frames, GetParam().Expected);
    // An empty Note is a strict demand that the reader stays silent, while a filled one asks for
    // at least one match and lets other notes pass.
    if (std::string(GetParam().Note).empty()) {
        // The streamed message is evaluated only when the expectation fails, that is when Notes
        // has an element, so front() is not called on an empty vector.
        EXPECT_TRUE(song.Notes.empty()) << song.Notes.front();
    } else {
        EXPECT_TRUE(HasNote(song, GetParam().Note)) << "no note with: " << GetParam().Note;
    }
}

// The first boundary opens frame 0 and each later one the next frame. In
// FeCountsFourBoundariesEach, FF opens frame 0, R0 becomes 1, and FE 01 adds four boundaries, so
// the write of 2 lands in frame 4 and five frames come out. A log without any boundary still gives
// one frame.
INSTANTIATE_TEST_SUITE_P(
    Log, PsgCommands,
    ::testing::Values(PsgCase{"NoCommandsIsOneSilentFrame", Psg({}), {Frame({})}, ""},
                      // Writes before the first boundary belong to frame 0, as do those right after it.
                      PsgCase{"WritesBeforeTheFirstBoundary",
                              Psg({0x08, 0x05, 0xFF, 0x09, 0x06, 0xFF}),
                              {Frame({{8, 5}, {9, 6}}), Frame({{8, 5}, {9, 6}})},
                              ""},
                      PsgCase{"FeCountsFourBoundariesEach",
                              Psg({0xFF, 0x00, 0x01, 0xFE, 0x01, 0x00, 0x02}),
                              {Frame({{0, 1}}), Frame({{0, 1}}), Frame({{0, 1}}), Frame({{0, 1}}), Frame({{0, 2}})},
                              ""},
                      PsgCase{"FeZeroIsNoBoundary", Psg({0xFF, 0xFE, 0x00, 0x00, 0x03}), {Frame({{0, 3}})}, ""},
                      // R13 is written only in its own frame; a logged FF is a write of shape 0F, not "none".
                      PsgCase{"EnvelopeWritesStayInTheirFrame",
                              Psg({0xFF, 0x0D, 0xFF, 0xFF, 0xFF, 0x0D, 0x0E}),
                              {Frame({{13, 0x0F}}), Frame({}), Frame({{13, 0x0E}})},
                              ""},
                      PsgCase{"ValuesMaskedToTheRegisterWidths",
                              Psg({0xFF, 0x01, 0xFF, 0x06, 0xFF, 0x08, 0xFF, 0x0B, 0xFF, 0x0D, 0x1A}),
                              {Frame({{1, 0x0F}, {6, 0x1F}, {8, 0x1F}, {11, 0xFF}, {13, 0x0A}})},
                              ""},
                      PsgCase{"PortWritesIgnored", Psg({0xFF, 0x0E, 0x12, 0x0F, 0x34}), {Frame({})}, ""},
                      // A write to another MSX device is one pair: its value FF is no boundary.
                      PsgCase{"OtherDevicesSkippedAsPairs",
                              Psg({0xFF, 0x20, 0xFF, 0xFC, 0xFD, 0x08, 0x05}),
                              {Frame({{8, 5}})},
                              "other devices"},
                      PsgCase{"EndMarkStopsTheLog",
                              Psg({0xFF, 0x08, 0x05, 0xFD, 0xFF, 0x08, 0x06}),
                              {Frame({{8, 5}})},
                              "after the end mark"},
                      PsgCase{"WriteCutShortAtTheEnd",
                              Psg({0xFF, 0x08, 0x05, 0xFF, 0x08}),
                              {Frame({{8, 5}}), Frame({{8, 5}})},
                              "cut short"},
                      PsgCase{"FeCutShortAtTheEnd", Psg({0xFF, 0xFE}), {Frame({})}, "cut short"}),
    [](const ::testing::TestParamInfo<PsgCase>& info) { return std::string(info.param.Name); });

TEST(PsgReader, RateFromByteFiveOnlyFromVersionTen) {
    struct {
        std::uint8_t Version, Rate;
        std::uint32_t Expected;
    } const cases[] = {{0, 60, 50}, {9, 60, 50}, {10, 60, 60}, {0x10, 100, 100}, {10, 0, 50}};
    // Versions 9 and 10 sit on either side of the threshold, and 0x10 shows that later versions
    // keep the rate byte. Version 10 with rate 0 falls back to 50.
    for (const auto& c : cases) {
        std::vector<std::uint8_t> file = Psg({0xFF});
        file[4] = c.Version;
        file[5] = c.Rate;
        RegisterSong song;
        std::string why;
        ASSERT_EQ(formats::ReadPsg(file, song, why), ReadResult::Read) << why;
        // The int conversions make the bytes print as numbers; a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(song.FrameRate, c.Expected) << "version " << int{c.Version} << ", rate " << int{c.Rate};
    }
}

TEST(PsgReader, RoundTripsThroughTheWriterInBothLayouts) {
    // Clock, loop and texts of this song are not compared below, because the writer has nowhere to
    // store them in a PSG file.
    const RegisterSong original = logtests::VariedSong();
    for (auto header : {testwriters::PsgHeader::Full, testwriters::PsgHeader::Bare}) {
        const std::vector<std::uint8_t> file = testwriters::WritePsg(original, header);
        RegisterSong song;
        std::string why;
        ASSERT_EQ(formats::ReadRegisterSong(file, song, why), ReadResult::Read) << why;
        // The song's held stretches exercise FE in both directions: 40 unchanged frames and the
        // boundary of the writing frame behind them make 41, which the writer stores as FE 0A and
        // one FF.
        EXPECT_FRAMES_EQ(song.Frames, original.Frames);
        // The bare layout has no rate byte, so the song's 60 Hz is lost and the default of 50
        // comes back.
        EXPECT_EQ(song.FrameRate, header == testwriters::PsgHeader::Full ? 60U : 50U);
        // The writer closes every log with FD. An end mark with nothing behind it must not bring
        // the note about data after it.
        EXPECT_TRUE(song.Notes.empty());
    }
}

TEST(PsgReader, AsManyFramesAsTheLimitAreReadAndOneMoreIsRefused) {
    // FE FF: 1020 frames for two bytes. 4112 of them and 64 boundaries make exactly the limit.
    std::vector<std::uint8_t> file = {'P', 'S', 'G', 0x1A};
    // The commands follow the magic directly, so this is the bare layout. As the first boundary
    // opens frame 0, the number of boundaries equals the number of frames.
    for (std::size_t i = 0; i < formats::MaxFrames / 1020; ++i) {
        file.push_back(0xFE);
        file.push_back(0xFF);
    }
    file.insert(file.end(), formats::MaxFrames % 1020, 0xFF);
    RegisterSong song;
    std::string why;
    ASSERT_EQ(formats::ReadPsg(file, song, why), ReadResult::Read) << why;
    EXPECT_EQ(song.Frames.size(), formats::MaxFrames);

    file.push_back(0xFF);
    // A marked song shows whether a refused read touches its output: Format must still be "kept"
    // afterwards. The readers are held to this in PsgRefused as well.
    RegisterSong kept;
    kept.Format = "kept";
    ASSERT_EQ(formats::ReadPsg(file, kept, why), ReadResult::Refused);
    // This text follows MaxFrames, but the FeStorm case below spells out 4194304 and has to be
    // edited along with the constant.
    EXPECT_EQ(why, "more than " + std::to_string(formats::MaxFrames) + " frames");
    EXPECT_EQ(kept.Format, "kept");
}

// A file that must be refused and the exact reason. Unlike a PsgCase note, Why is compared as a
// whole, so rewording a reader's message breaks its case.
struct RefusedCase {
    const char* Name;
    std::vector<std::uint8_t> File;
    const char* Why;
};

class PsgRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(PsgRefused, WithAReason) {
    RegisterSong song;
    song.Format = "kept";
    std::string why;
    const std::vector<std::uint8_t>& file = GetParam().File;
    // The first byte picks the reader, so one suite serves both formats. The size is tested first
    // to keep an empty file from being indexed.
    const bool epsg = file.size() > 0 && file[0] == 'E';
    ASSERT_EQ(epsg ? formats::ReadEpsg(file, song, why) : formats::ReadPsg(file, song, why), ReadResult::Refused);
    EXPECT_EQ(why, GetParam().Why);
    EXPECT_EQ(song.Format, "kept");
}

// A storm of FE FF far past the limit, 8 KiB claiming 4.7 million frames.
std::vector<std::uint8_t> FeStorm() {
    std::vector<std::uint8_t> file = {'P', 'S', 'G', 0x1A};
    // Each pair stands for 255 * 4 = 1020 frames. 4112 pairs give 4194240, still under the limit,
    // and the 4113th crosses it.
    for (int i = 0; i < 4600; ++i) {
        file.push_back(0xFE);
        file.push_back(0xFF);
    }
    return file;
}

// MagicOnly shows that the bare layout needs at least one byte after the magic. EpsgNoMagic is a
// full 16 bytes long, so that its wrong fifth byte, not its length, is what gets it refused.
INSTANTIATE_TEST_SUITE_P(
    Hostile, PsgRefused,
    ::testing::Values(
        RefusedCase{"MagicOnly", {'P', 'S', 'G', 0x1A}, "header cut short"},
        RefusedCase{"HeaderCut", {'P', 'S', 'G', 0x1A, 0x0A, 0x32, 0, 0}, "header cut short"},
        RefusedCase{"NoMagic", {'P', 'S', 'G', 0x1B, 0xFF}, "no PSG header"},
        RefusedCase{"FeStorm", FeStorm(), "more than 4194304 frames"},
        RefusedCase{"EpsgHeaderCut", {'E', 'P', 'S', 'G', 0x1A, 0, 0, 0}, "header cut short"},
        RefusedCase{"EpsgNoMagic", {'E', 'P', 'S', 'G', 0x1B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "no EPSG header"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.Name); });

// EPSG: the fixture's writes as five-byte records with cycle times, on a Pentagon.
std::vector<std::uint8_t> EpsgFixture() {
    // Byte 5, here 01, is what makes the reader report a Pentagon; the header is padded to 16
    // bytes.
    std::vector<std::uint8_t> file = {'E', 'P', 'S', 'G', 0x1A, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Each record is a register, a value and three bytes of time; five FFs form a boundary. Three
    // boundaries give three frames, with R12 and R13 written only in the last. Writing 00 to R1
    // changes nothing in the table.
    const std::vector<std::vector<std::uint8_t>> records = {
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0xFE, 0x10, 0x00, 0x00}, {0x01, 0x00, 0x20, 0x00, 0x00},
        {0x07, 0x3E, 0x30, 0x01, 0x00}, {0x08, 0x0F, 0x40, 0x02, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {0x08, 0x0A, 0x00, 0x00, 0x01}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0x08, 0x10, 0x00, 0x00, 0x00},
        {0x0C, 0x10, 0x05, 0x00, 0x00}, {0x0D, 0x08, 0x06, 0x00, 0x00}};
    for (const auto& record : records) {
        file.insert(file.end(), record.begin(), record.end());
    }
    return file;
}

TEST(EpsgReader, RecordsGiveTheThreeFrameTableAndTheirTimesAreDropped) {
    RegisterSong song;
    std::string why;
    ASSERT_EQ(formats::ReadRegisterSong(EpsgFixture(), song, why), ReadResult::Read) << why;
    EXPECT_EQ(song.Format, "EPSG");
    EXPECT_EQ(song.Clock, 1773400U);
    EXPECT_EQ(song.FrameRate, 50U);
    EXPECT_FRAMES_EQ(song.Frames, logtests::ThreeFrameTable());
    EXPECT_TRUE(HasNote(song, "Pentagon"));
    // Dropping the times loses information, so the reader has to say so, even though the frames
    // themselves come out complete.
    EXPECT_TRUE(HasNote(song, "times within each frame dropped"));
}

TEST(EpsgReader, ARecordOfFFsThatIsNotFiveLongIsNoBoundary) {
    // FF FF FF FF 00: a write to register FF (no register of the chip), skipped; then a record
    // cut short at the end, ignored.
    std::vector<std::uint8_t> file = {'E', 'P', 'S', 'G', 0x1A, 0xFF, 0x80, 0x11, 0x01, 0x00, 0, 0, 0, 0, 0, 0};
    // Three whole records and two stray bytes. The write to R14 is a port write and leaves no
    // trace in the frame, and the stray 08 09 must not turn R8 from 7 into 9.
    for (std::uint8_t byte :
         {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x08, 0x07, 0x00, 0x00, 0x00, 0x0E, 0x01, 0x00, 0x00, 0x00, 0x08, 0x09}) {
        file.push_back(byte);
    }
    RegisterSong song;
    std::string why;
    ASSERT_EQ(formats::ReadEpsg(file, song, why), ReadResult::Read) << why;
    // No boundary occurs at all, yet one frame results, as with PSG writes ahead of the first
    // boundary.
    EXPECT_FRAMES_EQ(song.Frames, std::vector<RegisterFrame>{Frame({{8, 7}})});
    EXPECT_TRUE(HasNote(song, "other devices"));
    EXPECT_TRUE(HasNote(song, "cut short"));
    // The header's 80 11 01 00, read low byte first, is 0x11180 = 70016.
    EXPECT_TRUE(HasNote(song, "70016 CPU cycles a frame"));
    EXPECT_TRUE(HasNote(song, "times within each frame dropped"));  // the skipped record's time, FF FF 00
}

}  // namespace
