// The RSF reader: the version 3 fixture, masks high byte first and the sniff that refuses the other
// order, the markers, round trips through the test writer, and hostile headers.
#include "LogTestSupport.h"
#include "RsfWriter.h"
#include "base/ByteOrder.h"
#include "formats/RegisterSong.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using formats::ReadResult;
using formats::RegisterFrame;
using formats::RegisterSong;

// Looks for the part anywhere in a note, case included. An empty part matches any note at all,
// which is why RsfRecords handles the empty Note itself.
bool HasNote(const RegisterSong& song, const std::string& part) {
    for (const std::string& note : song.Notes) {
        if (note.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A version 3 header with no texts (data at 23): 50 Hz, 1 773 400 Hz, then `data`.
std::vector<std::uint8_t> Rsf(std::uint32_t frames, std::uint32_t loop, std::initializer_list<std::uint8_t> data) {
    // The fixed fields take 20 bytes: rate at 4, data offset at 6, frame count at 8, loop at 12
    // and clock at 16. Tests that patch a header rely on these offsets.
    std::vector<std::uint8_t> file = {'R', 'S', 'F', 3};
    bytes::AppendLe16(file, 50);
    bytes::AppendLe16(file, 23);
    // The count is the caller's claim and is not checked against `data`, so that tests can make
    // the two disagree.
    bytes::AppendLe32(file, frames);
    bytes::AppendLe32(file, loop);
    bytes::AppendLe32(file, 1773400);
    // Three empty texts, each only its closing NUL, at 20, 21 and 22. They bring the header to the
    // 23 bytes given as data offset.
    file.insert(file.end(), {0, 0, 0});
    file.insert(file.end(), data);
    return file;
}

// The whole expected state of one frame: unnamed registers are 0 and R13 is FF, "not written",
// unless a pair sets it. Registers must be 0 to 13.
RegisterFrame Frame(std::initializer_list<std::pair<int, int>> values) {
    RegisterFrame frame{};
    frame[13] = 0xFF;
    for (auto [reg, value] : values) {
        frame[static_cast<std::size_t>(reg)] = static_cast<std::uint8_t>(value);
    }
    return frame;
}

TEST(RsfReader, TheFixtureGivesTheThreeFrameTableAndItsHeader) {
    RegisterSong song;
    std::string why;
    ASSERT_EQ(formats::ReadRegisterSong(logtests::ReadFixture("fixture.rsf"), song, why), ReadResult::Read) << why;
    EXPECT_EQ(song.Format, "RSF");
    EXPECT_EQ(song.Clock, 1773400U);
    EXPECT_EQ(song.FrameRate, 50U);
    EXPECT_EQ(song.LoopFrame, 1U);
    // Asserted rather than expected, because the lines below index both texts.
    ASSERT_EQ(song.Texts.size(), 2U);  // the empty comment is left out
    EXPECT_EQ(song.Texts[0].Key, "title");
    EXPECT_EQ(song.Texts[0].Value, "T");
    EXPECT_EQ(song.Texts[1].Key, "author");
    EXPECT_EQ(song.Texts[1].Value, "A");
    EXPECT_FALSE(song.Texts[0].Utf8);
    EXPECT_TRUE(song.Notes.empty());
    EXPECT_FRAMES_EQ(song.Frames, logtests::ThreeFrameTable());
}

TEST(RsfReader, TheFixtureWithItsMasksLowByteFirstIsRefused) {
    // 81 01 instead of 01 81: read high byte first, that mask names R15 and R8, a port no writer
    // logs; so the file keeps its masks the other way round, where FE and FF clash with the markers.
    std::vector<std::uint8_t> file = logtests::ReadFixture("fixture.rsf");
    // Guards the fixed offsets below: a fixture of another length would have its masks elsewhere.
    ASSERT_EQ(file.size(), 38U);
    // The texts "T", "A" and an empty one end at 0x18, so the first mask is at 0x19. Its three
    // values put the second mask at 0x1E, and that one's single value puts the third at 0x21.
    std::swap(file[0x19], file[0x1A]);
    std::swap(file[0x1E], file[0x1F]);
    std::swap(file[0x21], file[0x22]);
    RegisterSong song;
    std::string why;
    ASSERT_EQ(formats::ReadRsf(file, song, why), ReadResult::Refused);
    EXPECT_EQ(why, "RSF masks stored low byte first, a layout this player does not read");
}

// A file, the frames it must give and what the reader must say about it. The files are well enough
// formed to be read, even where their data and header disagree.
struct RsfCase {
    const char* Name;
    std::vector<std::uint8_t> File;
    std::vector<RegisterFrame> Expected;
    // The loop frame after the reader's correction, which can differ from the one in the header.
    std::uint32_t Loop;
    const char* Note;  // a part of a note the reader must add, or "" for none at all
};

class RsfRecords : public ::testing::TestWithParam<RsfCase> {};

TEST_P(RsfRecords, GiveTheseFrames) {
    RegisterSong song;
    std::string why;
    // ReadRsf is called directly, so these cases do not depend on the format being recognised
    // first.
    ASSERT_EQ(formats::ReadRsf(GetParam().File, song, why), ReadResult::Read) << why;
    EXPECT_FRAMES_EQ(song.Frames, GetParam().Expected);
    EXPECT_EQ(song.LoopFrame, GetParam().Loop);
    if (std::string(GetParam().Note).empty()) {
        // The message calls front() only if the expectation has failed, so Notes is not empty at
        // that point.
        EXPECT_TRUE(song.Notes.empty()) << song.Notes.front();
    } else {
        EXPECT_TRUE(HasNote(song, GetParam().Note)) << "no note with: " << GetParam().Note;
    }
}

// Values follow a mask in ascending register order: 21 42 is 0x2142, naming R1, R6, R8 and R13. In
// RunPastTheCountIsCut, FF gives one frame and FE 09 offers nine, of which two fit. In
// RecordCutShort, mask 03 00 wants values for R8 and R9 but only one is there, so the whole record
// is dropped and R8 is not set either.
INSTANTIATE_TEST_SUITE_P(
    Records, RsfRecords,
    ::testing::Values(
        RsfCase{"FfIsOneFrameWithoutChanges",
                Rsf(2, 1, {0x01, 0x00, 0x05, 0xFF}),
                {Frame({{8, 5}}), Frame({{8, 5}})},
                1,
                ""},
        RsfCase{"FeRunsFramesWithoutChanges", Rsf(4, 0, {0x01, 0x00, 0x05, 0xFE, 0x03}),
                std::vector<RegisterFrame>(4, Frame({{8, 5}})), 0, ""},
        // R13 is a write (a restart) only in the frame whose mask names it.
        RsfCase{"EnvelopeOnlyInItsFrame",
                Rsf(3, 0, {0x20, 0x00, 0x0E, 0xFF, 0x20, 0x00, 0x0E}),
                {Frame({{13, 0x0E}}), Frame({}), Frame({{13, 0x0E}})},
                0,
                ""},
        RsfCase{"ValuesMaskedToTheRegisterWidths",
                Rsf(1, 0, {0x21, 0x42, 0xFF, 0xFF, 0xFF, 0xFF}),
                {Frame({{1, 0x0F}, {6, 0x1F}, {8, 0x1F}, {13, 0x0F}})},
                0,
                ""},
        RsfCase{"StopsAfterTheFrameCount",
                Rsf(1, 0, {0x01, 0x00, 0x05, 0x01, 0x00, 0x06}),
                {Frame({{8, 5}})},
                0,
                "3 bytes after the last frame ignored"},
        RsfCase{"RunPastTheCountIsCut", Rsf(3, 0, {0xFF, 0xFE, 0x09}), std::vector<RegisterFrame>(3, Frame({})), 0,
                "past the frame count"},
        RsfCase{"LoopAtTheCountGoesToTheStart", Rsf(2, 2, {0xFF, 0xFF}), std::vector<RegisterFrame>(2, Frame({})), 0,
                "loop frame 2 past the end"},
        // A file claiming more frames than it holds keeps what it holds; nothing is taken from the claim.
        RsfCase{"DataEndsBeforeTheCount",
                Rsf(4000000, 5, {0x01, 0x00, 0x05, 0xFF}),
                {Frame({{8, 5}}), Frame({{8, 5}})},
                0,
                "ends after 2 of 4000000 frames"},
        RsfCase{"RecordCutShort", Rsf(3, 0, {0xFF, 0x03, 0x00, 0x05}), {Frame({})}, 0, "ends after 1 of 3 frames"}),
    [](const ::testing::TestParamInfo<RsfCase>& info) { return std::string(info.param.Name); });

TEST(RsfReader, ZeroRateAndClockFallBackWithANote) {
    std::vector<std::uint8_t> file = Rsf(1, 0, {0xFF});
    // Both fields are zeroed in place, the rate at offset 4 and the clock at 16. Each fallback
    // must leave its own note, since the song then plays with values the file did not give.
    bytes::WriteLe16(file.data() + 4, 0);
    bytes::WriteLe32(file.data() + 16, 0);
    RegisterSong song;
    std::string why;
    ASSERT_EQ(formats::ReadRsf(file, song, why), ReadResult::Read) << why;
    EXPECT_EQ(song.FrameRate, 50U);
    EXPECT_EQ(song.Clock, 1773400U);
    EXPECT_TRUE(HasNote(song, "frame rate 0"));
    EXPECT_TRUE(HasNote(song, "chip clock 0"));
}

TEST(RsfReader, RoundTripsThroughTheWriter) {
    // Unlike PSG, RSF stores loop, clock, rate and texts, so all of them are compared. A run's FE
    // count is in single frames here: 40 held frames fit in FE 28.
    const RegisterSong original = logtests::VariedSong();
    const std::vector<std::uint8_t> file = testwriters::WriteRsf(original);
    RegisterSong song;
    std::string why;
    ASSERT_EQ(formats::ReadRegisterSong(file, song, why), ReadResult::Read) << why;
    EXPECT_FRAMES_EQ(song.Frames, original.Frames);
    EXPECT_EQ(song.LoopFrame, original.LoopFrame);
    EXPECT_EQ(song.Clock, original.Clock);
    EXPECT_EQ(song.FrameRate, original.FrameRate);
    // The song has three non-empty texts, so none is left out, and the loop below may index up to
    // 2.
    ASSERT_EQ(song.Texts.size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(song.Texts[i].Key, original.Texts[i].Key);
        EXPECT_EQ(song.Texts[i].Value, original.Texts[i].Value);
    }
    // The writer's frame count matches its records, so neither a short nor an overlong file may be
    // reported.
    EXPECT_TRUE(song.Notes.empty());
}

// The unnamed namespace keeps this type apart from the one of the same name in PsgReaderTest.cpp.
struct RefusedCase {
    const char* Name;
    std::vector<std::uint8_t> File;
    const char* Why;
};

class RsfRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RsfRefused, WithAReason) {
    RegisterSong song;
    // The mark must survive: a refused file leaves the caller's song as it was.
    song.Format = "kept";
    std::string why;
    ASSERT_EQ(formats::ReadRsf(GetParam().File, song, why), ReadResult::Refused);
    EXPECT_EQ(why, GetParam().Why);
    EXPECT_EQ(song.Format, "kept");
}

// Overwrites a 16-bit header field, low byte first. The file is taken by value, so the caller's
// copy stays unchanged; `at` and the byte after it must lie inside the file.
std::vector<std::uint8_t> With16(std::vector<std::uint8_t> file, std::size_t at, std::uint16_t value) {
    bytes::WriteLe16(file.data() + at, value);
    return file;
}

std::vector<std::uint8_t> OlderVersion(std::uint8_t version) {
    // Everything but the version byte remains a valid version 3 file, so the version alone causes
    // the refusal.
    std::vector<std::uint8_t> file = Rsf(1, 0, {0xFF});
    file[3] = version;
    return file;
}

// Rsf(1, 0, {0xFF}) is 24 bytes long, so offset 25 is past its end and 12 falls within the 20
// fixed bytes. NoFrameData has its offset exactly at the end, which gets a different reason.
// FourGigaFrames is refused for its claimed count, although its data describes only 255 frames. In
// PortInTheMask, 40 00 sets bit 14.
INSTANTIATE_TEST_SUITE_P(
    Hostile, RsfRefused,
    ::testing::Values(RefusedCase{"Version1", OlderVersion(1), "RSF version 1 data is not read"},
                      RefusedCase{"Version2", OlderVersion(2), "RSF version 2 data is not read"},
                      RefusedCase{"HeaderCut", {'R', 'S', 'F', 3, 0x32, 0, 0x17, 0, 1, 0, 0, 0}, "header cut short"},
                      RefusedCase{"DataOffsetPastTheEnd", With16(Rsf(1, 0, {0xFF}), 6, 25), "data offset past the end"},
                      RefusedCase{"DataOffsetInTheHeader", With16(Rsf(1, 0, {0xFF}), 6, 12),
                                  "data offset inside the header"},
                      // Data at 21: the comment's NUL (and the author's) lie past it.
                      RefusedCase{"TextsRunIntoTheData", With16(Rsf(1, 0, {0xFF}), 6, 21), "texts run into the data"},
                      RefusedCase{"NoFrames", Rsf(0, 0, {0xFF}), "no frames"},
                      RefusedCase{"FourGigaFrames", Rsf(0xFFFFFFFF, 0, {0xFE, 0xFF}), "more than 4194304 frames"},
                      RefusedCase{"NoFrameData", Rsf(3, 0, {}), "frame data cut short"},
                      // A mask naming R14 (a port) is the other byte order too.
                      RefusedCase{"PortInTheMask", Rsf(1, 0, {0x40, 0x00, 0x01}),
                                  "RSF masks stored low byte first, a layout this player does not read"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.Name); });

}  // namespace
