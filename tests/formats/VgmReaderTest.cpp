// The VGM/VGZ reader: the reference fixture, gzip members, round trips through the test writer, the
// header's version rules, every length class of the commands that are skipped, GD3 texts, and
// hostile files refused or mended with a note.
#include "VgmWriter.h"
#include "base/ByteOrder.h"
#include "formats/RegisterSong.h"
#include "formats/WriteFrames.h"
#include "tests/common/ZlibPack.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Found by argument lookup from std::vector's comparison.
namespace formats {
// Compares time, register and value, so a test that compares two write lists with == also checks
// the order and the number of the writes.
bool operator==(const RegisterWrite& a, const RegisterWrite& b) {
    return a.Time == b.Time && a.Register == b.Register && a.Value == b.Value;
}
}  // namespace formats

namespace {

using Bytes = std::vector<std::uint8_t>;
using formats::ReadResult;
using formats::RegisterFrame;
using formats::RegisterSong;
using formats::RegisterWrite;

// Reads in binary mode so no byte is changed on the way in. A file that can't be opened gives an
// empty vector rather than an error, so a missing fixture shows up as a failed size or result
// check in the test.
Bytes Fixture(const char* name) {
    std::ifstream in(std::string(FORMATS_FIXTURES) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// In zlib a window of 15 is the largest, and adding 16 asks for a gzip header and trailer around
// the deflate data instead of the zlib ones.
Bytes Gzip(const Bytes& plain, int level = 9) {
    return testzlib::Deflate(plain, level, Z_DEFAULT_STRATEGY, 15 + 16, 9);
}

// A VGM 1.51 file (or the version given) with data at 0x80, an AY at 1 773 400 Hz and `commands`.
Bytes Vgm(const Bytes& commands, std::uint32_t version = 0x151) {
    // Sized first, then filled: inserting after the header trips a false -Warray-bounds in g++ 12 -O3.
    Bytes file(0x80 + commands.size(), 0);
    // The fields not set below stay zero, among them the GD3 offset at 0x14, the sample total at
    // 0x18 and the loop offset at 0x1C. Tests that need them patch them in with Set32.
    file[0] = 'V';
    file[1] = 'g';
    file[2] = 'm';
    file[3] = ' ';
    bytes::WriteLe32(&file[0x08], version);
    bytes::WriteLe32(&file[0x24], 50);
    // Offsets in this header count from their own field, so data at 0x80 is stored as 0x80 - 0x34
    // = 0x4C. The end, GD3 and loop offsets work the same way.
    bytes::WriteLe32(&file[0x34], 0x80 - 0x34);
    bytes::WriteLe32(&file[0x74], 1773400);
    // The flags byte. Bit 4 (0x10), which halves a YM clock, is left clear here; VgmChip sets it.
    file[0x79] = 0x01;
    std::copy(commands.begin(), commands.end(), file.begin() + 0x80);
    // Counted from 0x04, so a file of 130 bytes stores 126. A test that changes the size
    // afterwards has to store this again, or the reader adds a note about the mismatch.
    bytes::WriteLe32(&file[0x04], static_cast<std::uint32_t>(file.size() - 4));
    return file;
}

// Overwrites four bytes in place without a bounds check: at + 4 must not exceed the file's size.
void Set32(Bytes& file, std::size_t at, std::uint32_t value) {
    bytes::WriteLe32(&file[at], value);
}

// What one call of the reader gives back, kept together so that a failing assertion can print Why
// beside the result.
struct Read {
    ReadResult Result;
    RegisterSong Song;
    std::string Why;
};

// Goes through ReadRegisterSong, the entry point that takes plain and gzipped files alike, so the
// tests also cover how the format is recognised. NotOurs is just a starting value, replaced by the
// call.
Read ReadOf(const Bytes& file) {
    Read read{ReadResult::NotOurs, {}, {}};
    read.Result = formats::ReadRegisterSong(file, read.Song, read.Why);
    return read;
}

// Matches a part of a note, so tests pin the telling words and not the full sentence. A song
// without notes gives false.
bool HasNote(const RegisterSong& song, const std::string& part) {
    for (const std::string& note : song.Notes) {
        if (note.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Joins the notes for failure messages, so a failed check on notes shows which ones the reader did
// add.
std::string NotesOf(const RegisterSong& song) {
    std::string all;
    for (const std::string& note : song.Notes) {
        all += note + "; ";
    }
    return all;
}

// Time, register and value in file order. Times are samples at 44100 Hz: one frame at 50 Hz is
// 882, so the writes sit exactly on the starts of frames 0, 1 and 2.
const std::vector<RegisterWrite> FixtureWrites = {
    {0, 0, 0xFE},   {0, 1, 0x00},    {0, 7, 0x3E},     {0, 8, 0x0F},
    {882, 8, 0x0A}, {1764, 8, 0x10}, {1764, 12, 0x10}, {1764, 13, 0x08},
};

// Has to return void, because a failed ASSERT leaves by a plain return. That ends this helper but
// not the test calling it. The ASSERTs stand where later lines would otherwise dereference an
// empty loop or index a short text list.
void ExpectFixtureSong(const Read& read, const char* format) {
    ASSERT_EQ(read.Result, ReadResult::Read) << read.Why;
    const RegisterSong& song = read.Song;
    EXPECT_EQ(song.Format, format);
    EXPECT_EQ(song.Clock, 1773400U);
    EXPECT_EQ(song.Chip, formats::ChipType::Ay);
    EXPECT_EQ(song.FrameRate, 50U);
    EXPECT_EQ(song.WriteRate, 44100U);
    EXPECT_TRUE(song.Timed());
    // Three frames of 882 samples: the song runs on for one frame after its last writes at 1764.
    EXPECT_EQ(song.TotalSamples, 2646U);
    ASSERT_TRUE(song.LoopSample.has_value());
    EXPECT_EQ(*song.LoopSample, 882U);
    EXPECT_TRUE(song.Writes == FixtureWrites);
    ASSERT_EQ(song.Texts.size(), 2U);
    EXPECT_EQ(song.Texts[0].Key, "title");
    EXPECT_EQ(song.Texts[0].Value, "T");
    EXPECT_TRUE(song.Texts[0].Utf8);
    EXPECT_EQ(song.Texts[1].Key, "author");
    EXPECT_EQ(song.Texts[1].Value, "A");
    EXPECT_TRUE(song.Notes.empty()) << NotesOf(song);
}

TEST(VgmFixture, ReadsTheDocumentedWritesTimesLoopAndTexts) {
    const Bytes file = Fixture("fixture.vgm");
    // Stops here when the fixture is missing or has changed, before the reader could be blamed for
    // it.
    ASSERT_EQ(file.size(), 194U);
    ExpectFixtureSong(ReadOf(file), "VGM");
}

TEST(VgmFixture, GivesTheThreeFrameTableAtFiftyHertz) {
    const Read read = ReadOf(Fixture("fixture.vgm"));
    ASSERT_EQ(read.Result, ReadResult::Read) << read.Why;
    // Starts at a value the result can't have, to prove that FramesFromWrites sets it even when no
    // write had to move.
    std::uint64_t shift = 99;
    const std::vector<RegisterFrame> frames = formats::FramesFromWrites(read.Song, 882, shift);
    // One row per frame, R0 to R13. Registers keep their value until written again, so R7 stays
    // 0x3E throughout. R13 differs: 0xFF marks a frame in which it was not written, as in the
    // first two rows, and the third row holds the 0x08 written at 1764.
    const std::vector<RegisterFrame> expected = {
        {0xFE, 0, 0, 0, 0, 0, 0, 0x3E, 0x0F, 0, 0, 0, 0x00, 0xFF},
        {0xFE, 0, 0, 0, 0, 0, 0, 0x3E, 0x0A, 0, 0, 0, 0x00, 0xFF},
        {0xFE, 0, 0, 0, 0, 0, 0, 0x3E, 0x10, 0, 0, 0, 0x10, 0x08},
    };
    EXPECT_EQ(frames, expected);
    EXPECT_EQ(shift, 0U);
    EXPECT_EQ(formats::LoopFrameFromSample(read.Song, 882), std::optional<std::uint32_t>(1));
}

TEST(VgmFixture, GzippedReadsAsTheSameSongInOneMemberOrSeveral) {
    const Bytes plain = Fixture("fixture.vgm");
    ExpectFixtureSong(ReadOf(Fixture("fixture.vgz")), "VGZ");
    // Two members, the file split in the middle of a command, and zero padding after the last.
    Bytes two = Gzip(Bytes(plain.begin(), plain.begin() + 0x85));
    // Compressed on its own, so this member has its own header and checksum. The reader has to go
    // on after the first member's end and join both outputs before it reads commands.
    const Bytes second = Gzip(Bytes(plain.begin() + 0x85, plain.end()));
    two.insert(two.end(), second.begin(), second.end());
    ExpectFixtureSong(ReadOf(two), "VGZ");
    // Zeros after the last member are padding: they must not be taken for a damaged third member,
    // nor add a note.
    two.insert(two.end(), 8, 0);
    ExpectFixtureSong(ReadOf(two), "VGZ");
}

// Frames of songs whose writes fall between frame starts: moved to the start, R13 last value wins.
TEST(FramesFromWrites, AppliesWritesAtTheirFrameStartAndKeepsTheLastR13) {
    RegisterSong song;
    song.WriteRate = 44100;
    song.TotalSamples = 2000;  // two whole frames and a part of a third
    // With 882 samples a frame, the writes at 10, 500 and 700 belong to frame 0, the one at 1000
    // to frame 1 and the one at 1900 to frame 2, which starts at 1764. Frame 0 thus gets R13
    // twice, 0x0E and then 0x04.
    song.Writes = {{10, 13, 0x0E}, {500, 13, 0x04}, {700, 8, 0x0C}, {1000, 0, 0x11}, {1900, 13, 0x00}};
    song.LoopSample = 1000;
    std::uint64_t shift = 0;
    const std::vector<RegisterFrame> frames = formats::FramesFromWrites(song, 882, shift);
    ASSERT_EQ(frames.size(), 3U);
    EXPECT_EQ(frames[0][13], 0x04);
    EXPECT_EQ(frames[0][8], 0x0C);
    // No R13 write falls in frame 1, so it gets the 0xFF mark and not the 0x04 of frame 0, while
    // R8 is carried over.
    EXPECT_EQ(frames[1][13], 0xFF);
    EXPECT_EQ(frames[1][8], 0x0C);
    EXPECT_EQ(frames[1][0], 0x11);
    EXPECT_EQ(frames[2][13], 0x00);  // a written 0 is a restart, not "not written"
    // The largest distance a write was moved back to its frame start. The five moved by 10, 500,
    // 700, 118 and 136 samples.
    EXPECT_EQ(shift, 700U);
    // Sample 1000 lies in frame 1, which covers 882 to 1763.
    EXPECT_EQ(formats::LoopFrameFromSample(song, 882), std::optional<std::uint32_t>(1));
    // 100 Hz frames of the same song: 700 is 259 past the start of frame 1 at 441.
    const std::vector<RegisterFrame> fine = formats::FramesFromWrites(song, 441, shift);
    // 2000 / 441 is 4.5, and the started fifth frame counts. The two R13 writes that shared a
    // frame at 882 now fall in frames 0 and 1, so both survive.
    ASSERT_EQ(fine.size(), 5U);
    EXPECT_EQ(shift, 259U);
    EXPECT_EQ(fine[0][13], 0x0E);
    EXPECT_EQ(fine[1][13], 0x04);
    EXPECT_EQ(fine[4][13], 0x00);
    // The same sample 1000 is in frame 2 at this step, which covers 882 to 1322.
    EXPECT_EQ(formats::LoopFrameFromSample(song, 441), std::optional<std::uint32_t>(2));
    // A step of zero or less can't divide the song into frames. It gives an empty table and no
    // loop frame, not a division by zero or an endless loop.
    EXPECT_TRUE(formats::FramesFromWrites(song, 0.0, shift).empty());
    EXPECT_FALSE(formats::LoopFrameFromSample(song, -1.0).has_value());
}

TEST(FramesFromWrites, StaysWithinMaxFramesForAnyStep) {
    RegisterSong song;
    song.WriteRate = 44100;
    // At one sample a frame this would ask for 2^40 frames. The table has to be capped before
    // memory is taken for it.
    song.TotalSamples = std::uint64_t{1} << 40;
    song.Writes = {{0, 8, 0x0F}};
    std::uint64_t shift = 0;
    EXPECT_EQ(formats::FramesFromWrites(song, 1.0, shift).size(), formats::MaxFrames);
}

// Songs the test writer builds come back as they went in.
struct RoundTripCase {
    // Becomes the last part of the test's name, where GoogleTest allows letters, digits and
    // underscores and wants no duplicates within the suite.
    const char* Name;
    RegisterSong Song;
};

// Builds a song from timed writes, with total and loop in samples at 44100 Hz; nullopt means no
// loop. FrameRate stays at RegisterSong's default, which the round trip must then give back. The
// writes should be in time order, as a log can't step back.
RegisterSong Timed(std::vector<RegisterWrite> writes, std::uint64_t total, std::optional<std::uint64_t> loop) {
    RegisterSong song;
    song.Format = "VGM";
    song.Clock = 1773400;
    song.Chip = formats::ChipType::Ay;
    song.WriteRate = 44100;
    song.Writes = std::move(writes);
    song.TotalSamples = total;
    song.LoopSample = loop;
    return song;
}

RegisterSong WithTexts(RegisterSong song) {
    // The round trip compares texts by index, so these are in the order in which the reader
    // returns them. They include characters of two and three UTF-8 bytes, one that needs a
    // surrogate pair in UTF-16, and a line break.
    song.Texts = {{"title", "Über die Brücke 🎵", true}, {"game", "ゲーム", true}, {"author", "A. Uthor", true},
                  {"date", "1987/05/01", true},         {"maker", "me", true},    {"notes", "line 1\nline 2", true}};
    // Has to agree with the date above, since the reader takes the year from the date text.
    song.Year = 1987;
    return song;
}

// At 60 Hz a frame is 44100 / 60 = 735 samples, which is why the case using this places its writes
// and its loop at 735.
RegisterSong Ym60(RegisterSong song) {
    song.Chip = formats::ChipType::Ym;
    song.Clock = 2000000;
    song.FrameRate = 60;
    return song;
}

// Needs no set-up of its own; the class exists to tie the tests to their parameter type.
class VgmRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Writes the song with the test writer, reads it back and compares what was stored field by field.
// Writer and reader could share a mistake and still agree here, so the fixture tests check the
// reader against fixed bytes as well.
TEST_P(VgmRoundTrip, ReadOfWriteGivesTheSongBack) {
    const RegisterSong& in = GetParam().Song;
    const Read read = ReadOf(testwriters::WriteVgm(in));
    ASSERT_EQ(read.Result, ReadResult::Read) << read.Why;
    const RegisterSong& out = read.Song;
    EXPECT_TRUE(out.Writes == in.Writes);
    EXPECT_EQ(out.TotalSamples, in.TotalSamples);
    EXPECT_EQ(out.LoopSample, in.LoopSample);
    EXPECT_EQ(out.Clock, in.Clock);
    EXPECT_EQ(out.FrameRate, in.FrameRate);
    EXPECT_EQ(out.Chip, in.Chip);
    EXPECT_EQ(out.Year, in.Year);
    ASSERT_EQ(out.Texts.size(), in.Texts.size());
    for (std::size_t i = 0; i < in.Texts.size(); ++i) {
        EXPECT_EQ(out.Texts[i].Key, in.Texts[i].Key);
        EXPECT_EQ(out.Texts[i].Value, in.Texts[i].Value);
    }
    // A consistent file must read without remarks, so a note here means that the header and the
    // commands disagree.
    EXPECT_TRUE(out.Notes.empty()) << NotesOf(out);
    // The same bytes gzipped read as the same song.
    const Read packed = ReadOf(Gzip(testwriters::WriteVgm(in)));
    ASSERT_EQ(packed.Result, ReadResult::Read) << packed.Why;
    EXPECT_EQ(packed.Song.Format, "VGZ");
    EXPECT_TRUE(packed.Song.Writes == in.Writes);
}

// Values stay within their registers' widths, because the reader masks writes and a wider value
// would not come back. A loop at sample 0 is a real loop and must be told apart from none. The
// SameTimeInFileOrder case has two R13 writes at one sample: both must be kept, in order, as their
// frame is worked out later.
INSTANTIATE_TEST_SUITE_P(
    Songs, VgmRoundTrip,
    ::testing::Values(
        RoundTripCase{"LoopAtTheStart", Timed({{0, 7, 0x38}, {0, 8, 0x0F}, {882, 8, 0x00}}, 1764, 0)},
        RoundTripCase{"NoLoop", Timed({{0, 8, 0x0F}, {5, 8, 0x0E}, {740, 13, 0x0F}}, 1000, std::nullopt)},
        // Waits longer than one 0x61 can hold, and more than 2^31 samples in all.
        RoundTripCase{"LongWaits",
                      Timed({{0, 8, 0x0F}, {200000, 8, 0x00}, {2200000000ULL, 13, 0x0A}}, 2200100000ULL, 200000)},
        RoundTripCase{"SameTimeInFileOrder", Timed({{17, 13, 0x08}, {17, 13, 0x0C}, {17, 1, 0x0F}}, 18, 17)},
        RoundTripCase{"YmAtSixtyHertzWithTexts",
                      WithTexts(Ym60(Timed({{0, 8, 0x1F}, {735, 11, 0xFF}, {735, 12, 0x01}}, 1470, 735)))}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.Name); });

// A frame table written as a log gives the same frames, R13 flags and loop frame back.
TEST(VgmFramesRoundTrip, FramesWrittenAsALogComeBackAsTheSameFrames) {
    // Both rates divide 44100 evenly, into 882 and 735 samples, so each frame starts on a whole
    // sample and no write has to move.
    for (const std::uint32_t rate : {50U, 60U}) {
        RegisterSong song;
        song.Clock = 2000000;
        song.FrameRate = rate;
        song.LoopFrame = 2;
        // Here the song holds Frames and no Writes, so the writer has to make the log from the
        // table. The last column decides what it logs for R13: 0xFF gives no write, while 0x0E in
        // the third row must be written although the value is unchanged, and 0x00 in the fourth is
        // a real write.
        song.Frames = {
            {0xFE, 0x01, 0, 0, 0, 0, 0x1F, 0x3E, 0x0F, 0, 0, 0x20, 0x00, 0x0E},
            {0xFE, 0x01, 0, 0, 0, 0, 0x1F, 0x3E, 0x0F, 0, 0, 0x20, 0x00, 0xFF},
            {0x10, 0x01, 0, 0, 0, 0, 0x00, 0x3E, 0x10, 0, 0, 0x20, 0x00, 0x0E},  // the same R13 again
            {0x10, 0x01, 0, 0, 0, 0, 0x00, 0x38, 0x10, 0, 0, 0x20, 0x00, 0x00},
        };
        const Read read = ReadOf(testwriters::WriteVgm(song));
        ASSERT_EQ(read.Result, ReadResult::Read) << read.Why;
        EXPECT_EQ(read.Song.FrameRate, rate);
        // Not zero beforehand, so the check below proves that it was set.
        std::uint64_t shift = 1;
        // The reader returns timed writes, not frames. Cutting them at the same step must restore
        // the table exactly, including the R13 marks.
        EXPECT_EQ(formats::FramesFromWrites(read.Song, 44100.0 / rate, shift), song.Frames) << rate;
        EXPECT_EQ(shift, 0U);
        EXPECT_EQ(formats::LoopFrameFromSample(read.Song, 44100.0 / rate), std::optional<std::uint32_t>(2));
    }
}

// Every wait command, by the samples it waits.
struct WaitCase {
    // One or more whole commands, so a case can also add up several waits.
    Bytes Command;
    std::uint64_t Samples;
};

class VgmWaits : public ::testing::TestWithParam<WaitCase> {};

TEST_P(VgmWaits, AddTheirSamples) {
    Bytes commands = GetParam().Command;
    // A write to R8 directly after the waits, then the end command. The write's time shows the
    // samples counted up to that point, and the total shows that nothing was added or lost at the
    // end.
    commands.insert(commands.end(), {0xA0, 0x08, 0x0F, 0x66});
    const Read read = ReadOf(Vgm(commands));
    ASSERT_EQ(read.Result, ReadResult::Read) << read.Why;
    ASSERT_EQ(read.Song.Writes.size(), 1U);
    EXPECT_EQ(read.Song.Writes[0].Time, GetParam().Samples);
    EXPECT_EQ(read.Song.TotalSamples, GetParam().Samples);
}

// The operand of 0x61 is little-endian, so 0x34, 0x12 waits 0x1234 = 4660 samples. The one-byte
// ranges differ by one: 0x70 to 0x7F wait their low digit plus one, so 1 to 16, while 0x80 to 0x8F
// wait the low digit itself, so 0 to 15. In the last case 0x75 adds 6 and 0x83 adds 3.
INSTANTIATE_TEST_SUITE_P(Commands, VgmWaits,
                         ::testing::Values(WaitCase{{0x61, 0x34, 0x12}, 0x1234}, WaitCase{{0x61, 0x00, 0x00}, 0},
                                           WaitCase{{0x62}, 735}, WaitCase{{0x63}, 882}, WaitCase{{0x70}, 1},
                                           WaitCase{{0x7F}, 16}, WaitCase{{0x80}, 0}, WaitCase{{0x8F}, 15},
                                           WaitCase{{0x62, 0x63, 0x75, 0x83}, 735 + 882 + 6 + 3}));

// Commands of other chips, one of each length class, between a write and a wait. Their operands are
// end commands, so a length too short ends the song early and one too long eats the wait.
struct SkipCase {
    // Starts with the command's whole length, counting the command byte itself, except for the
    // data blocks.
    const char* Name;
    Bytes Command;
    // The version stored in the header, since the length of some commands depends on it.
    std::uint32_t Version;
};

class VgmSkipped : public ::testing::TestWithParam<SkipCase> {};

TEST_P(VgmSkipped, AreSteppedOverByTheirLength) {
    Bytes commands = {0xA0, 0x08, 0x0F};
    commands.insert(commands.end(), GetParam().Command.begin(), GetParam().Command.end());
    // The wait puts the second write at 882. Take 0x5F, three bytes long: read as two, its last
    // 0x66 would end the song at 0 samples; read as four, it would swallow the 0x63 and leave the
    // second write at 0.
    commands.insert(commands.end(), {0x63, 0xA0, 0x08, 0x00, 0x66});
    const Read read = ReadOf(Vgm(commands, GetParam().Version));
    ASSERT_EQ(read.Result, ReadResult::Read) << read.Why;
    EXPECT_EQ(read.Song.TotalSamples, 882U);
    EXPECT_TRUE(read.Song.Writes == (std::vector<RegisterWrite>{{0, 8, 0x0F}, {882, 8, 0x00}}));
}

// The cases take the ends of the ranges, where a wrong bound would show. 0x40 is tested on both
// sides of version 1.61, as it grows from two bytes to three there. A data block is 0x67, 0x66, a
// type byte, a 32-bit size and that many bytes, so the block of size 3 takes ten bytes and the
// empty one seven. The 0x55 case looks like a register write, but for another chip, and must not
// enter the song.
INSTANTIATE_TEST_SUITE_P(
    Lengths, VgmSkipped,
    ::testing::Values(
        SkipCase{"Two30", {0x30, 0x66}, 0x151}, SkipCase{"TwoStereoMask31", {0x31, 0x66}, 0x171},
        SkipCase{"Two4F", {0x4F, 0x66}, 0x151}, SkipCase{"Two50", {0x50, 0x66}, 0x151},
        SkipCase{"Two40Before161", {0x40, 0x66}, 0x160}, SkipCase{"Three40From161", {0x40, 0x66, 0x66}, 0x161},
        SkipCase{"Three4EFrom161", {0x4E, 0x66, 0x66}, 0x170}, SkipCase{"ThreeSsgWrite55", {0x55, 0x07, 0x66}, 0x151},
        SkipCase{"Three5F", {0x5F, 0x66, 0x66}, 0x151}, SkipCase{"ThreeA1", {0xA1, 0x66, 0x66}, 0x151},
        SkipCase{"ThreeBF", {0xBF, 0x66, 0x66}, 0x151}, SkipCase{"Four64", {0x64, 0x66, 0x66, 0x66}, 0x151},
        SkipCase{"FourC0", {0xC0, 0x66, 0x66, 0x66}, 0x151}, SkipCase{"FourDF", {0xDF, 0x66, 0x66, 0x66}, 0x151},
        SkipCase{"FiveE0", {0xE0, 0x66, 0x66, 0x66, 0x66}, 0x151},
        SkipCase{"FiveFF", {0xFF, 0x66, 0x66, 0x66, 0x66}, 0x151},
        SkipCase{"Five90", {0x90, 0x66, 0x66, 0x66, 0x66}, 0x151},
        SkipCase{"Five91", {0x91, 0x66, 0x66, 0x66, 0x66}, 0x151},
        SkipCase{"Five95", {0x95, 0x66, 0x66, 0x66, 0x66}, 0x151},
        SkipCase{"Six92", {0x92, 0x66, 0x66, 0x66, 0x66, 0x66}, 0x151},
        SkipCase{"Eleven93", {0x93, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66}, 0x151},
        SkipCase{"Two94", {0x94, 0x66}, 0x151},
        SkipCase{"Twelve68", {0x68, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66}, 0x151},
        SkipCase{"DataBlock67", {0x67, 0x66, 0x00, 0x03, 0x00, 0x00, 0x00, 0x66, 0x66, 0x66}, 0x151},
        SkipCase{"EmptyDataBlock67", {0x67, 0x66, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x151}),
    [](const ::testing::TestParamInfo<SkipCase>& info) { return std::string(info.param.Name); });

TEST(VgmWrites, AreMaskedToTheRegisterWidthsAndPortsAndOtherChipsDropped) {
    // Writes 0xFF to see which bits remain: four for R1 and R13, five for R6 and R8, eight for R7
    // and R11. The rest must vanish: 0x0E and 0x0F are the ports, 0x10 is past the last register,
    // and 0x88 has bit 7 set, which addresses a second chip.
    const Read read =
        ReadOf(Vgm({0xA0, 0x01, 0xFF, 0xA0, 0x06, 0xFF, 0xA0, 0x07, 0xFF, 0xA0, 0x08, 0xFF, 0xA0, 0x0B, 0xFF, 0xA0,
                    0x0D, 0xFF, 0xA0, 0x0E, 0x12, 0xA0, 0x0F, 0x34, 0xA0, 0x10, 0x56, 0xA0, 0x88, 0x0F, 0x66}));
    ASSERT_EQ(read.Result, ReadResult::Read) << read.Why;
    // R13's logged 0xFF is stored as 0x0F, so it stays a write.
    EXPECT_TRUE(read.Song.Writes ==
                (std::vector<RegisterWrite>{
                    {0, 1, 0x0F}, {0, 6, 0x1F}, {0, 7, 0xFF}, {0, 8, 0x1F}, {0, 11, 0xFF}, {0, 13, 0x0F}}));
}

TEST(VgmWrites, OfASecondChipAreDroppedWithANote) {
    Bytes file = Vgm({0xA0, 0x08, 0x0F, 0xA0, 0x88, 0x0A, 0x63, 0x66});
    // Bit 30 of the clock field says that there are two chips. It is a flag and must not end up in
    // the clock, hence the check for 1773400. The write to 0x88 is the second chip's R8; if it
    // were merged, the first chip's R8 would change to 0x0A.
    Set32(file, 0x74, 1773400 | 0x40000000U);
    const Read read = ReadOf(file);
    ASSERT_EQ(read.Result, ReadResult::Read) << read.Why;
    EXPECT_EQ(read.Song.Clock, 1773400U);
    EXPECT_TRUE(read.Song.Writes == (std::vector<RegisterWrite>{{0, 8, 0x0F}}));
    EXPECT_TRUE(HasNote(read.Song, "second AY chip")) << NotesOf(read.Song);
}

// The chip type byte and the pin-26 flag, which halves the clock of YM types only.
struct ChipCase {
    // The header's bytes at 0x78 and 0x79, followed by what the reader should make of them.
    std::uint8_t Type;
    std::uint8_t Flags;
    formats::ChipType Chip;
    std::uint32_t Clock;
};

class VgmChip : public ::testing::TestWithParam<ChipCase> {};

TEST_P(VgmChip, TypeAndFlagsGiveChipAndClock) {
    // The end command alone is a valid song without samples, which is enough to test the header.
    Bytes file = Vgm({0x66});
    file[0x78] = GetParam().Type;
    file[0x79] = GetParam().Flags;
    Set32(file, 0x74, 2000000 | 0x80000000U);  // bit 31 is not the clock's
    const Read read = ReadOf(file);
    ASSERT_EQ(read.Result, ReadResult::Read) << read.Why;
    EXPECT_EQ(read.Song.Chip, GetParam().Chip);
    EXPECT_EQ(read.Song.Clock, GetParam().Clock);
}

// Types 0x00 to 0x0F count as AY and 0x10 to 0x1F as YM, so the cases sit at the ends of both
// ranges, with 0x20 just past them. Flag 0x10 halves 2000000 to 1000000 for the two YM cases that
// have it. AY and unstated types keep the full clock with the same flag set.
INSTANTIATE_TEST_SUITE_P(Types, VgmChip,
                         ::testing::Values(ChipCase{0x00, 0x01, formats::ChipType::Ay, 2000000},
                                           ChipCase{0x03, 0x11, formats::ChipType::Ay, 2000000},
                                           ChipCase{0x0F, 0x10, formats::ChipType::Ay, 2000000},
                                           ChipCase{0x10, 0x01, formats::ChipType::Ym, 2000000},
                                           ChipCase{0x10, 0x11, formats::ChipType::Ym, 1000000},
                                           ChipCase{0x1F, 0x10, formats::ChipType::Ym, 1000000},
                                           ChipCase{0x20, 0x10, formats::ChipType::Unstated, 2000000}));

TEST(VgmHeader, FrameRateIsTheStatedFiftyOrSixtyElseFifty) {
    // Zero, which states nothing, and a rate such as 25 both fall back to 50 without the file
    // being refused.
    for (const auto& [stated, used] :
         std::vector<std::pair<std::uint32_t, std::uint32_t>>{{50, 50}, {60, 60}, {0, 50}, {25, 50}}) {
        Bytes file = Vgm({0x66});
        Set32(file, 0x24, stated);
        const Read read = ReadOf(file);
        ASSERT_EQ(read.Result, ReadResult::Read) << read.Why;
        EXPECT_EQ(read.Song.FrameRate, used) << stated;
    }
}

TEST(VgmHeader, BytesAtOrPastTheDataStartReadAsZero) {
    // Data from 0x78: the type byte is a skipped command 0x30, an unknown chip type if it were read.
    Bytes file = Vgm({});
    // Cuts the header right after the clock at 0x74, so the commands begin where the type and
    // flags would be. 0x30 takes 0x10 as its operand and both are skipped; the wait and the end
    // command follow.
    file.resize(0x78);
    file.insert(file.end(), {0x30, 0x10, 0x63, 0x66});
    Set32(file, 0x34, 0x78 - 0x34);
    // The file is now 124 bytes instead of 128, so the end offset has to follow.
    Set32(file, 0x04, static_cast<std::uint32_t>(file.size() - 4));
    const Read read = ReadOf(file);
    ASSERT_EQ(read.Result, ReadResult::Read) << read.Why;
    // A type byte that isn't in the header reads as zero, which means AY. Had the 0x30 been used,
    // the chip would be Unstated.
    EXPECT_EQ(read.Song.Chip, formats::ChipType::Ay);
    EXPECT_EQ(read.Song.Clock, 1773400U);
    EXPECT_EQ(read.Song.TotalSamples, 882U);
    EXPECT_FALSE(HasNote(read.Song, "type")) << NotesOf(read.Song);
}

TEST(VgmHeader, TheCommandsLengthWinsOverTheHeadersWithANote) {
    Bytes file = Vgm({0x63, 0x66});
    // The header's sample total, far from the 882 that the single wait gives. The note must quote
    // the number that was overruled.
    Set32(file, 0x18, 5000);
    const Read read = ReadOf(file);
    ASSERT_EQ(read.Result, ReadResult::Read) << read.Why;
    EXPECT_EQ(read.Song.TotalSamples, 882U);
    EXPECT_TRUE(HasNote(read.Song, "5000")) << NotesOf(read.Song);
}

TEST(VgmHeader, AnEndOffsetThatDisagreesWithTheFileIsANote) {
    Bytes file = Vgm({0x63, 0x66});
    // Counted from 0x04, so it claims 0x1000 + 4 = 4100 bytes, while the file has the 128 of the
    // header plus two commands. The data is still read to its real end.
    Set32(file, 0x04, 0x1000);
    const Read read = ReadOf(file);
    ASSERT_EQ(read.Result, ReadResult::Read) << read.Why;
    EXPECT_EQ(read.Song.TotalSamples, 882U);
    EXPECT_TRUE(HasNote(read.Song, "end-of-file offset says 4100 bytes, the file has 130")) << NotesOf(read.Song);
}

TEST(VgmCommands, WithoutAnEndCommandEndAtTheEndOfTheFileWithANote) {
    // Ends on a whole command, so nothing is cut off and what was read stands. A file that stops
    // inside a command is refused instead, as the WriteCut and WaitCut cases show.
    const Read read = ReadOf(Vgm({0xA0, 0x08, 0x0F, 0x63, 0x62}));
    ASSERT_EQ(read.Result, ReadResult::Read) << read.Why;
    EXPECT_EQ(read.Song.TotalSamples, 882U + 735U);
    EXPECT_TRUE(HasNote(read.Song, "no end command")) << NotesOf(read.Song);
}

TEST(VgmCommands, LongSongsUpToMaxFramesReadAndLongerAreRefused) {
    // 56 000 waits of 65535 samples: 4 161 088 frames at 50 Hz, and more than 2^31 samples.
    Bytes waits;
    for (int i = 0; i < 56000; ++i) {
        // The longest wait 0x61 can express, in three bytes, which keeps the file small for the
        // length of the song.
        waits.insert(waits.end(), {0x61, 0xFF, 0xFF});
    }
    Bytes commands = waits;
    commands.push_back(0x66);
    const Read read = ReadOf(Vgm(commands));
    ASSERT_EQ(read.Result, ReadResult::Read) << read.Why;
    EXPECT_EQ(read.Song.TotalSamples, 56000ULL * 65535ULL);
    // 3000 bytes are 1000 whole waits, so the commands stay aligned. They add 65 535 000 samples,
    // about 74 000 frames, which takes the song past MaxFrames. The source is the separate waits
    // vector, because a vector can't insert a range of its own elements.
    commands.insert(commands.begin(), waits.begin(), waits.begin() + 3000);  // 1000 more
    const Read longer = ReadOf(Vgm(commands));
    ASSERT_EQ(longer.Result, ReadResult::Refused);
    EXPECT_NE(longer.Why.find("frames"), std::string::npos) << longer.Why;
}

// Loop offsets that cannot be played: the song reads, without a loop, and says why.
struct LoopCase {
    const char* Name;
    std::uint32_t LoopAt;  // absolute offset
    const char* Note;
};

class VgmLoopDropped : public ::testing::TestWithParam<LoopCase> {};

TEST_P(VgmLoopDropped, ReadsWithoutALoop) {
    // 0x80: A0 08 0F, 0x83: 63, 0x84: A0 08 00, 0x87: 63, 0x88: 66, 0x89..: padding.
    Bytes file = Vgm({0xA0, 0x08, 0x0F, 0x63, 0xA0, 0x08, 0x00, 0x63, 0x66, 0x00, 0x00, 0x00});
    // Stored relative to 0x1C, so 0x85 becomes 0x69. The largest case, 0xFFFFFFFF, is stored as
    // 0xFFFFFFE3, and the reader has to add the 0x1C back without wrapping round to a small
    // offset.
    Set32(file, 0x1C, GetParam().LoopAt - 0x1C);
    const Read read = ReadOf(file);
    ASSERT_EQ(read.Result, ReadResult::Read) << read.Why;
    EXPECT_FALSE(read.Song.LoopSample.has_value());
    EXPECT_TRUE(HasNote(read.Song, GetParam().Note)) << NotesOf(read.Song);
    // Dropping the loop must not shorten the song: both waits still count, 2 * 882.
    EXPECT_EQ(read.Song.TotalSamples, 1764U);
}

// 0x85 is the register byte of the write that starts at 0x84. 0x88 is a proper command start, but
// no samples follow it, so the loop would repeat nothing. 0x8A lies in the padding after the end
// command, still inside the file of 0x8C bytes, and 0x40 lies before the data.
INSTANTIATE_TEST_SUITE_P(Offsets, VgmLoopDropped,
                         ::testing::Values(LoopCase{"MidCommand", 0x85, "inside a command"},
                                           LoopCase{"AtTheEndCommand", 0x88, "no length"},
                                           LoopCase{"AfterTheEndCommand", 0x8A, "outside"},
                                           LoopCase{"PastTheFile", 0x10000, "outside"},
                                           LoopCase{"InTheHeader", 0x40, "outside"},
                                           LoopCase{"FarPastThe32BitRange", 0xFFFFFFFFU, "outside"}),
                         [](const ::testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.Name); });

TEST(VgmCommands, ALoopBeforeTheLastWaitStartsThere) {
    Bytes file = Vgm({0xA0, 0x08, 0x0F, 0x63, 0xA0, 0x08, 0x00, 0x63, 0x66});
    // The second write, one wait into the song, so the loop starts at sample 882.
    Set32(file, 0x1C, 0x84 - 0x1C);
    Set32(file, 0x18, 1764);
    // The loop's length in samples, 1764 - 882. With the total above it matches the commands, so
    // no note is expected.
    Set32(file, 0x20, 882);
    const Read read = ReadOf(file);
    ASSERT_EQ(read.Result, ReadResult::Read) << read.Why;
    EXPECT_EQ(read.Song.LoopSample, std::optional<std::uint64_t>(882));
    EXPECT_TRUE(read.Song.Notes.empty()) << NotesOf(read.Song);
}

// GD3 texts: UTF-16LE with pairs and lone surrogates, English or original, the length obeyed.
Bytes WithGd3(const std::vector<std::vector<std::uint16_t>>& strings, std::int64_t lengthChange = 0) {
    Bytes file = Vgm({0x63, 0x66});
    Bytes body;
    for (const auto& string : strings) {
        for (const std::uint16_t unit : string) {
            bytes::AppendLe16(body, unit);
        }
        // Strings are ended by a zero unit, so an empty one still takes two bytes and holds its
        // place in the order.
        bytes::AppendLe16(body, 0);
    }
    // Has to be taken before the tag is appended, while the file's size is still the tag's
    // position: 0x82, stored as 0x82 - 0x14 = 0x6E.
    Set32(file, 0x14, static_cast<std::uint32_t>(file.size() - 0x14));
    file.insert(file.end(), {'G', 'd', '3', ' ', 0x00, 0x01, 0x00, 0x00});
    // The length of the strings in bytes. lengthChange makes it disagree with the body on purpose;
    // the sum is signed so that a negative change works.
    bytes::AppendLe32(file, static_cast<std::uint32_t>(static_cast<std::int64_t>(body.size()) + lengthChange));
    file.insert(file.end(), body.begin(), body.end());
    // The tag has made the file longer, so the end offset written by Vgm no longer fits.
    Set32(file, 0x04, static_cast<std::uint32_t>(file.size() - 4));
    return file;
}

// Gives a visible marker for a missing text, so a test can tell it from an empty one and a failure
// doesn't dereference a null pointer.
std::string TextOf(const RegisterSong& song, const char* key) {
    const formats::SongText* text = song.FindText(key);
    return text != nullptr ? text->Value : "<none>";
}

TEST(VgmGd3, ConvertsUtf16ToUtf8WithLoneSurrogatesReplaced) {
    // Title, game, system and author come in pairs, English first and then the original, followed
    // by date, maker and notes: eleven strings. 0xE000 follows the lone 0xD800 because it is the
    // first value past the low surrogates, so it must be kept as a character of its own and not
    // used up as the missing half.
    const Read read = ReadOf(WithGd3({{'H', 0x00E9, 0x20AC, 0xD83C, 0xDFB5},  // Hé€🎵
                                      {},
                                      {0xD800, 0xE000, 'x'},  // a high surrogate without its low half
                                      {},
                                      {0xDC00},  // a low surrogate alone
                                      {},
                                      {},
                                      {'o', 'r', 'i', 'g'},  // author only in the original
                                      {'1', '9', '9', '1', '/', '0', '2'},
                                      {'m'},
                                      {'a', 0x0A, 'b', 0xD83C}}));  // a pair cut by the string's end
    ASSERT_EQ(read.Result, ReadResult::Read) << read.Why;
    // One character for each UTF-8 length from one byte to four. The pair D83C, DFB5 is 0x10000 +
    // (0x3C << 10) + 0x3B5 = U+1F3B5.
    EXPECT_EQ(TextOf(read.Song, "title"), "H\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5");
    // The replacement character U+FFFD, then U+E000, then x: a broken half costs one character and
    // nothing after it.
    EXPECT_EQ(TextOf(read.Song, "game"), "\xEF\xBF\xBD\xEE\x80\x80x");
    EXPECT_EQ(TextOf(read.Song, "system"), "\xEF\xBF\xBD");
    // The English author is empty, so the original is used in its place.
    EXPECT_EQ(TextOf(read.Song, "author"), "orig");
    EXPECT_EQ(TextOf(read.Song, "date"), "1991/02");
    // Taken from the front of the date text, which here has no day.
    EXPECT_EQ(read.Song.Year, 1991);
    EXPECT_EQ(TextOf(read.Song, "maker"), "m");
    EXPECT_EQ(TextOf(read.Song, "notes"), "a\nb\xEF\xBF\xBD");
    for (const formats::SongText& text : read.Song.Texts) {
        EXPECT_TRUE(text.Utf8) << text.Key;
    }
}

TEST(VgmGd3, StopsAtItsLength) {
    // The length ends inside the original title: what was read of it, and nothing after.
    const Read read = ReadOf(WithGd3({{}, {'o', 'r', 'i', 'g'}, {'G'}}, -8));
    ASSERT_EQ(read.Result, ReadResult::Read) << read.Why;
    EXPECT_EQ(TextOf(read.Song, "title"), "ori");
    EXPECT_EQ(TextOf(read.Song, "game"), "<none>");
    EXPECT_EQ(read.Song.Texts.size(), 1U);
}

TEST(VgmGd3, DamageLeavesTheSongAndANote) {
    const std::vector<std::vector<std::uint16_t>> strings = {{'T'}};
    // Apply changes a good file in one place, and Note is a part of the remark expected for it.
    struct Damage {
        const char* Name;
        std::function<void(Bytes&)> Apply;
        const char* Note;
    };
    // The tag starts at 0x82, directly after the two commands, so its magic is there and its
    // length at 0x8A, eight bytes on. 0x14 is the header's offset to the tag.
    const std::vector<Damage> damages = {
        {"OffsetPastTheEnd", [](Bytes& f) { Set32(f, 0x14, 0x7FFFFFF0); }, "past the end"},
        {"NoMagic", [](Bytes& f) { f[0x82] = 'g'; }, "no GD3"},
        {"LengthPastTheEnd", [](Bytes& f) { Set32(f, 0x8A, 0xFFFFFFFF); }, "cut short"},
    };
    for (const Damage& damage : damages) {
        // Built afresh for each damage, so one change can't hide behind another.
        Bytes file = WithGd3(strings);
        damage.Apply(file);
        const Read read = ReadOf(file);
        ASSERT_EQ(read.Result, ReadResult::Read) << damage.Name << ": " << read.Why;
        // Texts are extras: whatever is wrong with them, the music must be read in full.
        EXPECT_EQ(read.Song.TotalSamples, 882U) << damage.Name;
        EXPECT_TRUE(HasNote(read.Song, damage.Note)) << damage.Name << ": " << NotesOf(read.Song);
    }
}

// Hostile and broken files, each refused with its reason, the song given in left as it was.
struct HostileCase {
    const char* Name;
    // A function and not the bytes themselves, so a file is built when its test runs and not while
    // the cases are being registered.
    std::function<Bytes()> Make;
    const char* Reason;
};

class VgmHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(VgmHostile, IsRefusedWithAReason) {
    RegisterSong song;
    song.Format = "kept";
    std::string why;
    ASSERT_EQ(formats::ReadRegisterSong(GetParam().Make(), song, why), ReadResult::Refused);
    EXPECT_NE(why.find(GetParam().Reason), std::string::npos) << why;
    // Calls the VGM reader directly as well, which must refuse the same files, gzipped ones
    // included. Format holds a marker that would be lost if the reader stored a half-read song
    // before refusing.
    formats::RegisterSong direct;
    direct.Format = "kept";
    ASSERT_EQ(formats::ReadVgm(GetParam().Make(), direct, why), ReadResult::Refused);
    EXPECT_EQ(direct.Format, "kept");
}

// Takes its own copy, so it can be wrapped round Vgm or Gzip in one expression. The cases use it
// to shorten a file.
Bytes Cut(Bytes file, std::size_t size) {
    file.resize(size);
    return file;
}

// Set32 on a copy, returned so that a case can be written as a single expression.
Bytes Patched32(Bytes file, std::size_t at, std::uint32_t value) {
    Set32(file, at, value);
    return file;
}

// Each reason is a part of the expected message, with the offset where the reader should name one.
// The header cases sit at the limits: a cut at 0x37 loses the last byte of the data offset field,
// and an offset of 2 puts the data at 0x36, inside that same field.
INSTANTIATE_TEST_SUITE_P(
    Files, VgmHostile,
    ::testing::Values(
        HostileCase{"MagicOnly",
                    [] {
                        return Bytes{'V', 'g', 'm', ' '};
                    },
                    "header cut short"},
        HostileCase{"HeaderCutBeforeTheDataOffset", [] { return Cut(Vgm({0x66}), 0x37); }, "header cut short"},
        HostileCase{"DataOffsetPastTheEnd", [] { return Patched32(Vgm({0x66}), 0x34, 0x1000); },
                    "data start past the end"},
        HostileCase{"DataOffsetHuge", [] { return Patched32(Vgm({0x66}), 0x34, 0xFFFFFFFF); },
                    "data start past the end"},
        HostileCase{"DataOffsetInsideItsOwnField", [] { return Patched32(Vgm({0x66}), 0x34, 2); }, "inside the header"},
        // Data at 0x40: the AY clock at 0x74 is commands, so there is no AY.
        HostileCase{"DataOffsetZero", [] { return Patched32(Vgm({0x66}), 0x34, 0); }, "no AY-3-8910/YM2149"},
        HostileCase{"NoAyClock", [] { return Patched32(Vgm({0x66}), 0x74, 0); }, "no AY-3-8910/YM2149"},
        HostileCase{"OnlyTheSecondChipBit", [] { return Patched32(Vgm({0x66}), 0x74, 0x40000000); }, "no AY-3-8910"},
        HostileCase{"Version150HasNoAy", [] { return Vgm({0x66}, 0x150); }, "no AY-3-8910/YM2149"},
        HostileCase{"DataBlockLargerThanTheFile",
                    [] {
                        // The block claims 0xFFFFFFFF bytes. Position plus size must not wrap in
                        // 32 bits, or the block would seem to end inside the file.
                        return Vgm({0x67, 0x66, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x66});
                    },
                    "runs past the end"},
        HostileCase{"DataBlockHeaderCut",
                    [] {
                        // The wait at 0x80 puts the block at 0x81. Four of the seven bytes before
                        // its data are there, so its size can't be read.
                        return Vgm({0x63, 0x67, 0x66, 0x00, 0x01});
                    },
                    "cut short at offset 0x81"},
        HostileCase{"DataBlockWithoutItsMarker",
                    [] {
                        // The byte after 0x67 has to be 0x66. Without it, the size that follows
                        // can't be relied on.
                        return Vgm({0x67, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x66});
                    },
                    "corrupt data block"},
        HostileCase{"WriteCut",
                    [] {
                        // Lacks its value byte. The offset reported is that of the command, 0x81,
                        // not that of the missing byte.
                        return Vgm({0x63, 0xA0, 0x08});
                    },
                    "command 0xA0 cut short at offset 0x81"},
        HostileCase{"WaitCut",
                    [] {
                        return Vgm({0x61, 0xFF});
                    },
                    "command 0x61 cut short"},
        HostileCase{"SkippedCommandCut",
                    [] {
                        // Three bytes of a command that takes eleven: commands of other chips are
                        // checked against the file's end too, although their contents are not
                        // used.
                        return Vgm({0x93, 0x00, 0x00});
                    },
                    "command 0x93 cut short"},
        HostileCase{"Undefined00",
                    [] {
                        return Vgm({0x63, 0x00, 0x66});
                    },
                    "corrupt command 0x00 at offset 0x81"},
        HostileCase{"Undefined2F",
                    [] {
                        // The last value before 0x30, where the skipped commands begin. An
                        // undefined command has no known length, so there is no way to step over
                        // it and go on.
                        return Vgm({0x2F, 0x66});
                    },
                    "corrupt command 0x2F at offset 0x80"},
        HostileCase{"Undefined60",
                    [] {
                        return Vgm({0x60, 0x66});
                    },
                    "corrupt command 0x60"},
        HostileCase{"Undefined65",
                    [] {
                        return Vgm({0x65, 0x66});
                    },
                    "corrupt command 0x65"},
        HostileCase{"Undefined69",
                    [] {
                        // This case and the 0x6F one below are the two ends of the undefined gap
                        // between 0x68 and the short waits at 0x70.
                        return Vgm({0x69, 0x66});
                    },
                    "corrupt command 0x69"},
        HostileCase{"Undefined6F",
                    [] {
                        return Vgm({0x6F, 0x66});
                    },
                    "corrupt command 0x6F"},
        HostileCase{"Undefined96",
                    [] {
                        // This case and the 0x9F one below are the two ends of the undefined gap
                        // between 0x95 and the AY write at 0xA0.
                        return Vgm({0x96, 0x66});
                    },
                    "corrupt command 0x96"},
        HostileCase{"Undefined9F",
                    [] {
                        return Vgm({0x9F, 0x66});
                    },
                    "corrupt command 0x9F"},
        HostileCase{"GzipCut",
                    [] {
                        // Twenty bytes keep the ten-byte gzip header and the start of the
                        // compressed data, so the file is still recognised as gzip and fails while
                        // it is being inflated.
                        return Cut(Gzip(Vgm({0x63, 0x66})), 20);
                    },
                    "cut short"},
        HostileCase{"GzipBroken",
                    [] {
                        Bytes file = Gzip(Vgm({0x63, 0x66}));
                        // Past the ten-byte header, so the damage is in the compressed data. The
                        // case depends on the exact bytes Gzip gives here: the stream has to stay
                        // decodable for the checksum to be what fails.
                        file[12] ^= 0xFF;
                        file[13] ^= 0xFF;
                        return file;
                    },
                    "checksum mismatch"},  // the damaged block still inflates, to other bytes
        HostileCase{"GzipOfSomethingElse", [] { return Gzip(Bytes(300, 'x')); }, "without a VGM"},
        // 80 MiB of commands from a file of about 80 KB.
        HostileCase{"GzipBomb",
                    [] {
                        // Static because Make runs twice in the test and compressing 80 MiB is
                        // slow; later calls copy the packed bytes. Level 1 keeps the first call
                        // quick. The bytes are 0x62 waits, valid commands, so it is the size limit
                        // that refuses the file and not a corrupt command.
                        static const Bytes bomb = Gzip(Vgm(Bytes(std::size_t{80} << 20, 0x62)), 1);
                        return bomb;
                    },
                    "more than 64 MiB"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.Name); });

}  // namespace
