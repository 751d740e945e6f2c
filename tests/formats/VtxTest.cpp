// The VTX reader: the fixture's table and header, round trips through the test writer, the header's
// fallbacks (stereo, clock, rate, loop), the left-in archive header, and hostile files refused.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "formats/RegisterSong.h"
#include "tests/formats/VtxWriter.h"
#include "unpack/LhaPacker.h"

namespace {

using formats::ChipType;
using formats::ReadResult;
using formats::RegisterFrame;
using formats::RegisterSong;
using formats::StereoLayout;

// Feeds VTX bytes to the reader and checks the song it gives back, or the reason it gives for
// refusing them. The input is the fixture from disk, a copy of it patched at a fixed header
// offset, or a file built from a RegisterSong by the test writer. Most tests go through Read,
// which calls the general ReadRegisterSong; the refusal tests call ReadVtx directly. Accepted
// files are compared by their frames and header fields, and by the notes that report a fallback or
// skipped bytes.
std::vector<std::uint8_t> Fixture() {
    std::ifstream in(std::string(FORMATS_FIXTURES) + "/fixture.vtx", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Where the fixture's packed stream starts: after the header and "T", "A" and three empty texts.
constexpr std::size_t kFixtureStream = 23;

// The three frames every fixture of the reference decodes to; R13 is written in frame 2 only.
std::vector<RegisterFrame> FixtureFrames() {
    // Zero-filled, so a register not set below is expected to be 0 in all three frames.
    RegisterFrame f{};
    f[0] = 0xFE;
    f[7] = 0x3E;
    f[13] = 0xFF;
    std::vector<RegisterFrame> frames(3, f);
    frames[0][8] = 0x0F;
    frames[1][8] = 0x0A;
    // Bit 4 of R8 hands the channel's volume to the envelope, so this frame also carries an
    // envelope period in R12 and a shape in R13.
    frames[2][8] = 0x10;
    frames[2][12] = 0x10;
    frames[2][13] = 0x08;
    return frames;
}

// Keeps the reason beside the result, so a failed assertion can print why the reader gave up.
struct Outcome {
    ReadResult Result;
    RegisterSong Song;
    std::string Why;
};

// Starts from an empty song each time, so nothing from an earlier read can satisfy a check.
Outcome Read(const std::vector<std::uint8_t>& bytes) {
    Outcome o{ReadResult::NotOurs, {}, {}};
    o.Result = formats::ReadRegisterSong(bytes, o.Song, o.Why);
    return o;
}

// Matches a part of the note, so the tests depend on its subject and not on its full wording.
bool HasNoteContaining(const RegisterSong& song, const std::string& part) {
    for (const std::string& note : song.Notes) {
        if (note.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Patches its own copy, as the vector is taken by value. Both bytes must lie inside it, since
// nothing here checks `at`. The loop frame is at offset 3.
std::vector<std::uint8_t> WithLe16(std::vector<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    bytes::WriteLe16(bytes.data() + at, value);
    return bytes;
}

// As WithLe16, for four bytes: the clock is at offset 5 and the unpacked size at offset 12.
std::vector<std::uint8_t> WithLe32(std::vector<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    bytes::WriteLe32(bytes.data() + at, value);
    return bytes;
}

// For the one-byte header fields: stereo at offset 2 and frame rate at offset 9.
std::vector<std::uint8_t> WithByte(std::vector<std::uint8_t> bytes, std::size_t at, std::uint8_t value) {
    bytes[at] = value;
    return bytes;
}

// `count` must not exceed the size, or the end iterator would lie past the vector.
std::vector<std::uint8_t> FirstBytes(const std::vector<std::uint8_t>& bytes, std::size_t count) {
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count)};
}

std::vector<std::uint8_t> Joined(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Vtx, TheFixtureDecodesToTheThreeFrameTableAndItsHeader) {
    const std::vector<std::uint8_t> file = Fixture();
    // 16 header bytes, 7 bytes of texts ("T" and "A" with their zeros, then three lone zeros) and
    // 26 bytes of packed stream. The other tests' offsets rely on this layout.
    ASSERT_EQ(file.size(), 49u);
    const Outcome o = Read(file);
    ASSERT_EQ(o.Result, ReadResult::Read) << o.Why;
    const RegisterSong& s = o.Song;
    EXPECT_EQ(s.Format, "VTX");
    EXPECT_EQ(s.Chip, ChipType::Ay);
    EXPECT_EQ(s.Stereo, StereoLayout::Abc);
    EXPECT_EQ(s.LoopFrame, 1u);
    EXPECT_EQ(s.Clock, 1773400u);
    EXPECT_EQ(s.FrameRate, 50u);
    EXPECT_EQ(s.Year, 1990);
    EXPECT_FALSE(s.Timed());
    EXPECT_EQ(s.Frames, FixtureFrames());
    // Empty texts are left out; the others keep their bytes.
    ASSERT_EQ(s.Texts.size(), 2u);
    EXPECT_EQ(s.Texts[0].Key, "title");
    EXPECT_EQ(s.Texts[0].Value, "T");
    // The format's bytes are passed on undecoded, so they must not be marked as UTF-8.
    EXPECT_FALSE(s.Texts[0].Utf8);
    EXPECT_EQ(s.Texts[1].Key, "author");
    EXPECT_EQ(s.Texts[1].Value, "A");
    EXPECT_TRUE(s.Notes.empty());
}

// The header's unpacked size says how much to decode, so a tail may change neither the result nor
// the frames.
TEST(Vtx, BytesAfterTheStreamAreIgnored) {
    // A file that kept the archive's end mark, and one with junk after it.
    for (const std::vector<std::uint8_t>& tail :
         {std::vector<std::uint8_t>{0x00}, std::vector<std::uint8_t>(40, 0xA5)}) {
        const Outcome o = Read(Joined(Fixture(), tail));
        ASSERT_EQ(o.Result, ReadResult::Read) << o.Why;
        EXPECT_EQ(o.Song.Frames, FixtureFrames());
    }
}

// Keeps the fixture's own header and texts, whose stated size of 42 still fits, and replaces only
// the stream.
TEST(Vtx, AnArchiveHeaderLeftInFrontOfTheStreamIsSkipped) {
    const std::vector<std::uint8_t> file = Fixture();
    RegisterSong fixtureSong;
    fixtureSong.Frames = FixtureFrames();
    // VtxBlock uses nothing but the frames, so the song's other fields can stay at their defaults.
    const std::vector<std::uint8_t> block = testwriters::VtxBlock(fixtureSong);
    // Our whole archive of the same 42 bytes where the cut stream belongs, end mark and all.
    const std::vector<std::uint8_t> archive = PackLh5Archive(block, "fixture.ym");
    const Outcome o = Read(Joined(FirstBytes(file, kFixtureStream), archive));
    ASSERT_EQ(o.Result, ReadResult::Read) << o.Why;
    EXPECT_EQ(o.Song.Frames, FixtureFrames());
    EXPECT_TRUE(HasNoteContaining(o.Song, "LHA header")) << (o.Song.Notes.empty() ? "" : o.Song.Notes[0]);
}

// Makes a repeatable pseudo-random song: the same frame count and seed give the same registers, so
// a failing case can be run again.
RegisterSong SongOf(std::size_t frames, std::uint32_t seed) {
    RegisterSong song;
    song.Format = "VTX";
    song.Frames.resize(frames);
    // The widths of R0 to R12. The writer stores values as they are and the reader masks them, so
    // a wider value would not survive the round trip.
    constexpr std::array<std::uint8_t, 13> kMasks = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F,
                                                     0xFF, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF};
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t r = 0; r < 13; ++r) {
            // Unsigned arithmetic wraps at 32 bits, as the generator needs. The top four bits then
            // choose: 0 to 2 of 16 draw a new value, so about 3 in 16 registers change per frame.
            seed = seed * 1664525u + 1013904223u;
            // Mostly held values with a change now and then, as songs are.
            const std::uint8_t value = (seed >> 28) < 3 ? static_cast<std::uint8_t>(seed >> 8)
                                       : f > 0          ? song.Frames[f - 1][r]
                                                        : 0;
            song.Frames[f][r] = static_cast<std::uint8_t>(value & kMasks[r]);
        }
        // R13 is written in every fifth frame, where 0xFF would otherwise mean "not written":
        // frame 35 writes 35 % 16 = 3, while frame 36 holds 0xFF.
        song.Frames[f][13] = (f % 5 == 0) ? static_cast<std::uint8_t>(f % 16) : 0xFF;
    }
    return song;
}

// Also demands that no notes were made: a well-formed file must not need a fallback.
void ExpectSameSong(const RegisterSong& read, const RegisterSong& written) {
    EXPECT_EQ(read.Format, "VTX");
    EXPECT_EQ(read.Chip, written.Chip);
    EXPECT_EQ(read.Stereo, written.Stereo);
    EXPECT_EQ(read.LoopFrame, written.LoopFrame);
    EXPECT_EQ(read.Clock, written.Clock);
    EXPECT_EQ(read.FrameRate, written.FrameRate);
    EXPECT_EQ(read.Year, written.Year);
    // Must be an ASSERT, since the loop indexes both lists by the read one's size. It leaves this
    // function only, not the calling test.
    ASSERT_EQ(read.Texts.size(), written.Texts.size());
    for (std::size_t i = 0; i < read.Texts.size(); ++i) {
        EXPECT_EQ(read.Texts[i].Key, written.Texts[i].Key);
        EXPECT_EQ(read.Texts[i].Value, written.Texts[i].Value);
    }
    EXPECT_EQ(read.Frames, written.Frames);
    // The streamed part is evaluated only on failure, when there is a note for front() to return.
    EXPECT_TRUE(read.Notes.empty()) << read.Notes.front();
}

// A case survives the trip only if its values fit the file: a clock the reader accepts, a rate
// from 1 to 255 and a loop below both Frames and 65536.
struct RoundTripCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* Name;
    ChipType Chip;
    // Unstated would not come back, because the writer stores it as 1, which reads as Abc.
    StereoLayout Stereo;
    std::uint32_t Clock;
    std::uint32_t Rate;
    std::uint16_t Year;
    std::size_t Frames;
    std::uint32_t Loop;
    // In the file's order (title, author, source, tracker, comment) and without empty values,
    // because the lists are compared by index and the reader drops empty texts.
    std::vector<formats::SongText> Texts;
};

class VtxRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(VtxRoundTrip, ReadingWhatTheWriterMadeGivesTheSongBack) {
    const RoundTripCase& c = GetParam();
    // Derives the seed from the length, so 600 frames give 4201 and cases of different lengths get
    // different songs.
    RegisterSong song = SongOf(c.Frames, static_cast<std::uint32_t>(c.Frames) * 7 + 1);
    song.Chip = c.Chip;
    song.Stereo = c.Stereo;
    song.Clock = c.Clock;
    song.FrameRate = c.Rate;
    song.Year = c.Year;
    song.LoopFrame = c.Loop;
    song.Texts = c.Texts;
    const Outcome o = Read(testwriters::WriteVtx(song));
    ASSERT_EQ(o.Result, ReadResult::Read) << o.Why;
    ExpectSameSong(o.Song, song);
}

// Several cases sit on a limit: loop 599 is the last of 600 frames, rate 255 and year 65535 fill
// their fields, and loop 65535 needs a song of more than 65535 frames to be valid.
INSTANTIATE_TEST_SUITE_P(
    Songs, VtxRoundTrip,
    ::testing::Values(RoundTripCase{"OneFrame", ChipType::Ay, StereoLayout::Abc, 1773400, 50, 0, 1, 0, {}},
                      RoundTripCase{"AtariYmMono", ChipType::Ym, StereoLayout::Mono, 2000000, 50, 1989, 600, 599, {}},
                      RoundTripCase{"CpcClockAllTexts",
                                    ChipType::Ay,
                                    StereoLayout::Bca,
                                    1000000,
                                    60,
                                    2024,
                                    250,
                                    17,
                                    {{"title", "Title", false},
                                     {"author", "Someone", false},
                                     {"source", "A Demo", false},
                                     {"tracker", "Vortex", false},
                                     {"comment", std::string("\x8F\xE0\xA8\xA2\xA5\xE2", 6), false}}},
                      RoundTripCase{"SomeTextsEmpty",
                                    ChipType::Ym,
                                    StereoLayout::Cba,
                                    1773400,
                                    255,
                                    65535,
                                    40,
                                    3,
                                    {{"author", "B", false}, {"comment", "c", false}}},
                      // More than one 8 KiB window of packed data, in each register run.
                      RoundTripCase{
                          "LongerThanAWindow", ChipType::Ay, StereoLayout::Acb, 1750000, 50, 2001, 9000, 8191, {}},
                      RoundTripCase{"HighestLoop", ChipType::Ay, StereoLayout::Cab, 1773400, 48, 1, 70000, 65535, {}},
                      RoundTripCase{"Bac", ChipType::Ym, StereoLayout::Bac, 4000000, 100, 1999, 3, 2, {}}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.Name); });

TEST(Vtx, RegistersAreMaskedToTheirWidthsAndR13KeepsNotWritten) {
    RegisterSong junk;
    junk.Clock = 1773400;
    junk.Frames.resize(4);
    for (RegisterFrame& f : junk.Frames) {
        // This includes R13, so frame 0 keeps 0xFF there as "not written".
        f.fill(0xFF);
    }
    junk.Frames[1][13] = 0xF8;  // a write with junk in the high bits
    junk.Frames[2][13] = 0x0F;
    junk.Frames[3][13] = 0x00;
    const Outcome o = Read(testwriters::WriteVtx(junk));
    ASSERT_EQ(o.Result, ReadResult::Read) << o.Why;
    // The last 0xFF is not a width but the "not written" mark.
    const RegisterFrame widths = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0xFF, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(o.Song.Frames[0], widths);
    // 0xF8 loses its high bits and becomes 0x08. 0xFF has to be recognised before masking, or it
    // would turn into a write of 0x0F; 0x00 is a real write.
    const std::array<std::uint8_t, 4> r13 = {0xFF, 0x08, 0x0F, 0x00};
    for (std::size_t f = 0; f < 4; ++f) {
        EXPECT_EQ(o.Song.Frames[f][13], r13[f]) << "frame " << f;
    }
}

TEST(Vtx, EveryStereoValueUsesBitsZeroToTwoAndSevenIsAbc) {
    const std::array<StereoLayout, 8> expected = {StereoLayout::Mono, StereoLayout::Abc, StereoLayout::Acb,
                                                  StereoLayout::Bac,  StereoLayout::Bca, StereoLayout::Cab,
                                                  StereoLayout::Cba,  StereoLayout::Abc};
    // Runs through the whole byte to show that the upper five bits don't count: 0x09 reads as 1,
    // Abc without a note, while 0xFF reads as 7, Abc with one.
    for (unsigned value = 0; value < 256; ++value) {
        const Outcome o = Read(WithByte(Fixture(), 2, static_cast<std::uint8_t>(value)));
        ASSERT_EQ(o.Result, ReadResult::Read) << value << ": " << o.Why;
        EXPECT_EQ(o.Song.Stereo, expected[value & 7]) << value;
        EXPECT_EQ(HasNoteContaining(o.Song, "stereo"), (value & 7) == 7) << value;
    }
}

struct ClockCase {
    char Chip;  // 'a' or 'y'
    std::uint32_t Stated;
    // Equal to Stated where the clock is accepted, which the test uses to tell whether a note is
    // due.
    std::uint32_t Expected;
};

// Both limits are inclusive: 100000 and 10000000 are kept, 99999 and 10000001 are replaced.
// In-range clocks stay even when they are not usual for the chip.
TEST(Vtx, ClocksOutsideTheRangeFallBackToTheChipsOwn) {
    for (const ClockCase& c :
         {ClockCase{'a', 0, 1773400}, ClockCase{'y', 0, 2000000}, ClockCase{'a', 99999, 1773400},
          ClockCase{'y', 99999, 2000000}, ClockCase{'a', 100000, 100000}, ClockCase{'y', 10000000, 10000000},
          ClockCase{'a', 10000001, 1773400}, ClockCase{'y', 0xFFFFFFFF, 2000000}, ClockCase{'y', 1000000, 1000000},
          ClockCase{'a', 2000000, 2000000}}) {
        std::vector<std::uint8_t> file = WithLe32(Fixture(), 5, c.Stated);
        if (c.Chip == 'y') {
            // The fixture is an AY file; its first two bytes alone name the chip, so this is
            // enough to make it a YM one.
            file[0] = 'y';
            file[1] = 'm';
        }
        const Outcome o = Read(file);
        ASSERT_EQ(o.Result, ReadResult::Read) << c.Stated << ": " << o.Why;
        EXPECT_EQ(o.Song.Chip, c.Chip == 'y' ? ChipType::Ym : ChipType::Ay);
        EXPECT_EQ(o.Song.Clock, c.Expected) << c.Chip << " " << c.Stated;
        EXPECT_EQ(HasNoteContaining(o.Song, "clock"), c.Stated != c.Expected) << c.Chip << " " << c.Stated;
    }
}

TEST(Vtx, RateZeroIsFiftyAndALoopPastTheEndIsTheStart) {
    Outcome o = Read(WithByte(Fixture(), 9, 0));
    ASSERT_EQ(o.Result, ReadResult::Read) << o.Why;
    EXPECT_EQ(o.Song.FrameRate, 50u);
    EXPECT_TRUE(HasNoteContaining(o.Song, "frame rate"));

    // The highest rate a byte can hold is still valid, so it is kept without a note.
    o = Read(WithByte(Fixture(), 9, 255));
    EXPECT_EQ(o.Song.FrameRate, 255u);
    EXPECT_TRUE(o.Song.Notes.empty());

    // With three frames, 3 is the first loop past the end; the read of loop 2 below covers the
    // last valid one.
    for (const std::uint16_t loop : {std::uint16_t{3}, std::uint16_t{4}, std::uint16_t{0xFFFF}}) {
        o = Read(WithLe16(Fixture(), 3, loop));
        ASSERT_EQ(o.Result, ReadResult::Read) << o.Why;
        EXPECT_EQ(o.Song.LoopFrame, 0u) << loop;
        EXPECT_TRUE(HasNoteContaining(o.Song, "loop")) << loop;
    }
    o = Read(WithLe16(Fixture(), 3, 2));
    EXPECT_EQ(o.Song.LoopFrame, 2u);
    EXPECT_TRUE(o.Song.Notes.empty());
}

TEST(Vtx, BytesPastTheLastWholeFrameAreIgnored) {
    RegisterSong song;
    song.Frames = FixtureFrames();
    std::vector<std::uint8_t> block = testwriters::VtxBlock(song);
    block.insert(block.end(), {0x77, 0x88, 0x99});  // 45 bytes: three frames and three left over
    // Built from its parts because WriteVtx always states the block's true 42 bytes. 45 / 14 gives
    // runs of 3 frames, so the surplus at the end must not shift any register's run.
    const Outcome o = Read(Joined(testwriters::VtxHeader(song, 45), testwriters::VtxStream(block)));
    ASSERT_EQ(o.Result, ReadResult::Read) << o.Why;
    EXPECT_EQ(o.Song.Frames, FixtureFrames());
    EXPECT_TRUE(HasNoteContaining(o.Song, "3 bytes"));
}

struct HostileCase {
    const char* Name;
    std::vector<std::uint8_t> File;
    std::string Reason;  // part of the reason given
};

class VtxHostile : public ::testing::TestWithParam<HostileCase> {};

// The song is filled beforehand, so a reader that clears or partly fills it before refusing would
// be caught.
TEST_P(VtxHostile, IsRefusedWithAReasonAndLeavesTheSongAlone) {
    RegisterSong song;
    song.Format = "earlier";
    song.Frames.resize(2);
    std::string why;
    ASSERT_EQ(formats::ReadVtx(GetParam().File, song, why), ReadResult::Refused);
    EXPECT_NE(why.find(GetParam().Reason), std::string::npos) << why;
    EXPECT_EQ(song.Format, "earlier");
    EXPECT_EQ(song.Frames.size(), 2u);
}

// Runs while gtest registers the tests, before any test body, so the fixture is already read at
// that point.
std::vector<HostileCase> HostileCases() {
    const std::vector<std::uint8_t> f = Fixture();
    // The fixed part only, up to where the title begins.
    const std::vector<std::uint8_t> header = FirstBytes(f, 16);
    // The fixture's header and texts with a stream that is not -lh5-: all ones.
    const std::vector<std::uint8_t> junkStream =
        Joined(FirstBytes(f, kFixtureStream), std::vector<std::uint8_t>(26, 0xFF));
    // A left-in archive header whose length runs past the file.
    const std::vector<std::uint8_t> cutArchiveHeader =
        Joined(FirstBytes(f, kFixtureStream), {0x30, 0x00, '-', 'l', 'h', '5', '-', 0x01});
    // The sizes sit around the limits: 13 is one byte short of a frame, 4194305 frames are one too
    // many, and 4194304 frames pass that limit but not the ratio check. The left-in archive header
    // claims 0x30 + 2 = 50 bytes where 8 are present.
    return {
        {"Empty", {'a', 'y'}, "header cut short"},
        {"HeaderCutShort", FirstBytes(f, 15), "header cut short"},
        {"NoTexts", header, "title not terminated"},
        {"ThirdTextNotTerminated", Joined(header, {'T', 0, 'A', 0, 'S', 'R', 'C'}), "source not terminated"},
        {"LastTextNotTerminated", Joined(header, {0, 0, 0, 0, 'c', 'o', 'm'}), "comment not terminated"},
        {"UnpackedSizeZero", WithLe32(f, 12, 0), "unpacked size 0"},
        {"NoWholeFrame", WithLe32(f, 12, 13), "no whole frame"},
        // A 49-byte file claiming 4 GiB: refused on its header, before anything is decoded.
        {"FourGigabytes", WithLe32(f, 12, 0xFFFFFFFF), "more than 4194304 frames"},
        {"OneFrameTooMany", WithLe32(f, 12, static_cast<std::uint32_t>((formats::MaxFrames + 1) * 14)),
         "more than 4194304 frames"},
        // Within the frame limit, but no packer makes 58 MiB of 26 bytes.
        {"AbsurdRatio", WithLe32(f, 12, static_cast<std::uint32_t>(formats::MaxFrames * 14)), "more than any song"},
        {"StreamCutShort", FirstBytes(f, f.size() - 8), "packed data ends early"},
        {"NoStream", FirstBytes(f, kFixtureStream), "packed data ends early"},
        {"ClaimsMoreThanTheStreamHolds", WithLe32(f, 12, 14 * 300), "packed data ends early"},
        {"DamagedStream", junkStream, "packed data"},
        {"LeftInHeaderCutShort", cutArchiveHeader, "left-in archive header cut short"},
    };
}

INSTANTIATE_TEST_SUITE_P(Files, VtxHostile, ::testing::ValuesIn(HostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                             return std::string(info.param.Name);
                         });

// NotOurs leaves the file to other readers, unlike Refused. The magic is lower case, so "AY" does
// not match, and "a" is too short to tell; a bare "ay" is already claimed and refused as cut
// short.
TEST(Vtx, OtherBytesAreNotVtx) {
    RegisterSong song;
    std::string why;
    for (const std::string start : {"AY\x01", "YM5!", "", "a"}) {
        const std::vector<std::uint8_t> bytes(start.begin(), start.end());
        EXPECT_EQ(formats::ReadVtx(bytes, song, why), ReadResult::NotOurs) << start;
    }
}

}  // namespace
