// The FYM reader: the fixture, the header checks that tell FYM from any other zlib stream, the
// fallbacks, round trips through the test writer, and bombs stopped at the inflating cap.
#include "FymWriter.h"
#include "LogTestSupport.h"
#include "base/ByteOrder.h"
#include "formats/Inflate.h"
#include "formats/RegisterSong.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

using formats::ReadResult;
using formats::RegisterSong;

// Matches on a piece of the wording, so a test can pin the number or phrase that matters while the
// rest of the note stays free to change.
bool HasNote(const RegisterSong& song, const std::string& part) {
    for (const std::string& note : song.Notes) {
        if (note.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// `head` then `zeros` zero bytes as one zlib stream, packed a piece at a time so that a bomb of
// many MiB never sits in memory unpacked.
std::vector<std::uint8_t> PackWithZeros(const std::vector<std::uint8_t>& head, std::size_t zeros) {
    // The empty braces null the allocator fields, which makes zlib use its own allocation
    // functions.
    z_stream stream{};
    EXPECT_EQ(deflateInit(&stream, Z_BEST_COMPRESSION), Z_OK);
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> piece(1 << 16);
    const std::vector<std::uint8_t> zeroPiece(1 << 20, 0);
    // Hands one input piece to deflate and drains it through the 64 KiB buffer. A completely
    // filled buffer may mean that more output is waiting, so the loop runs until deflate leaves
    // room in it; stopping earlier would lose packed bytes.
    auto feed = [&](const std::uint8_t* data, std::size_t size, int flush) {
        stream.next_in = const_cast<Bytef*>(data);  // NOLINT: zlib's API is not const
        stream.avail_in = static_cast<uInt>(size);
        do {
            stream.next_out = piece.data();
            stream.avail_out = static_cast<uInt>(piece.size());
            deflate(&stream, flush);
            out.insert(out.end(), piece.data(), piece.data() + (piece.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    };
    feed(head.data(), head.size(), Z_NO_FLUSH);
    while (zeros > 0) {
        const std::size_t take = std::min(zeros, zeroPiece.size());
        zeros -= take;
        // The count is already reduced here, so zero marks the last piece, the one that must end
        // the stream. 65 MiB of zeros takes 65 turns of 1 MiB, and only the last passes Z_FINISH.
        feed(zeroPiece.data(), take, zeros == 0 ? Z_FINISH : Z_NO_FLUSH);
    }
    // With no zeros asked for, the loop above never ran and total_in still equals the head's size,
    // so the stream has to be ended here.
    if (head.empty() || stream.total_in == head.size()) {
        feed(nullptr, 0, Z_FINISH);
    }
    deflateEnd(&stream);
    return out;
}

// The five header words and a text area of two NULs (header size 22).
std::vector<std::uint8_t> Header(std::uint32_t headerSize, std::uint32_t frames, std::uint32_t loop = 0,
                                 std::uint32_t clock = 2000000, std::uint32_t rate = 50) {
    // The header size is written as given and not worked out from the text area, which lets a test
    // state a false one.
    std::vector<std::uint8_t> head;
    for (std::uint32_t word : {headerSize, frames, loop, clock, rate}) {
        bytes::AppendLe32(head, word);
    }
    head.insert(head.end(), {0, 0});
    return head;
}

// The caller picks the dump length apart from the frame count in the head. A matching dump has 14
// bytes per frame; any other length makes a short dump or leaves bytes over.
std::vector<std::uint8_t> Fym(const std::vector<std::uint8_t>& head, std::size_t dataBytes) {
    std::vector<std::uint8_t> body = head;
    body.insert(body.end(), dataBytes, 0);
    return testwriters::ZlibCompress(body);
}

// This call doesn't name a format, so the test also covers FYM being recognised from the bytes
// alone.
TEST(FymReader, TheFixtureGivesTheThreeFrameTableAndItsHeader) {
    RegisterSong song;
    std::string why;
    ASSERT_EQ(formats::ReadRegisterSong(logtests::ReadFixture("fixture.fym"), song, why), ReadResult::Read) << why;
    EXPECT_EQ(song.Format, "FYM");
    EXPECT_EQ(song.Clock, 1773400U);
    EXPECT_EQ(song.FrameRate, 50U);
    EXPECT_EQ(song.LoopFrame, 1U);
    ASSERT_EQ(song.Texts.size(), 2U);
    EXPECT_EQ(song.Texts[0].Key, "title");
    EXPECT_EQ(song.Texts[0].Value, "T");
    EXPECT_EQ(song.Texts[1].Key, "author");
    EXPECT_EQ(song.Texts[1].Value, "A");
    EXPECT_TRUE(song.Notes.empty());
    EXPECT_FRAMES_EQ(song.Frames, logtests::ThreeFrameTable());
}

// The writer stores all frames of register 0, then of register 1 and so on, so equal frames show
// that the reader turns that order back into whole frames.
TEST(FymReader, RoundTripsThroughTheWriter) {
    RegisterSong original = logtests::VariedSong();
    original.Texts.pop_back();  // FYM holds no comment
    const std::vector<std::uint8_t> file = testwriters::WriteFym(original);
    RegisterSong song;
    std::string why;
    ASSERT_EQ(formats::ReadRegisterSong(file, song, why), ReadResult::Read) << why;
    EXPECT_FRAMES_EQ(song.Frames, original.Frames);
    EXPECT_EQ(song.LoopFrame, original.LoopFrame);
    EXPECT_EQ(song.Clock, original.Clock);
    EXPECT_EQ(song.FrameRate, original.FrameRate);
    ASSERT_EQ(song.Texts.size(), 2U);
    EXPECT_EQ(song.FindText("title")->Value, "Tide");
    EXPECT_EQ(song.FindText("author")->Value, "Korvel");
    EXPECT_TRUE(song.Notes.empty());
}

// Two frames need 28 data bytes, so the sizes are right and only the header values are odd. Loop
// frame 2 is the first one out of range, as the frames are 0 and 1. Each replaced value leaves a
// note, and the song is still read.
TEST(FymReader, ZerosFallBackAndAFarLoopGoesToTheStart) {
    RegisterSong song;
    std::string why;
    ASSERT_EQ(formats::ReadFym(Fym(Header(22, 2, 2, 0, 0), 28), song, why), ReadResult::Read) << why;
    EXPECT_EQ(song.Clock, 1773400U);
    EXPECT_EQ(song.FrameRate, 50U);
    EXPECT_EQ(song.LoopFrame, 0U);
    EXPECT_TRUE(HasNote(song, "chip clock 0"));
    EXPECT_TRUE(HasNote(song, "frame rate 0"));
    EXPECT_TRUE(HasNote(song, "loop frame 2 past the end"));
    EXPECT_TRUE(song.Texts.empty());  // two empty texts are left out
}

// One frame takes 14 of the 19 data bytes, which leaves the 5 that the note counts.
TEST(FymReader, BytesAfterTheDumpAreIgnoredWithANote) {
    RegisterSong song;
    std::string why;
    ASSERT_EQ(formats::ReadFym(Fym(Header(22, 1), 14 + 5), song, why), ReadResult::Read) << why;
    EXPECT_EQ(song.Frames.size(), 1U);
    EXPECT_TRUE(HasNote(song, "5 bytes after the register data"));
}

TEST(FymReader, RegistersMaskedAndR13FFIsNoWrite) {
    RegisterSong source;
    formats::RegisterFrame frame;
    frame.fill(0xFF);
    source.Frames = {frame, frame};
    source.Frames[1][13] = 0x1A;  // junk in the high bits: a write of shape 0A
    RegisterSong song;
    std::string why;
    ASSERT_EQ(formats::ReadFym(testwriters::WriteFym(source), song, why), ReadResult::Read) << why;
    // What is left of FF in each register: 4 bits in 1, 3 and 5, 5 bits in 6, 8, 9 and 10, and all
    // 8 in the others. Register 13 keeps FF whole because that value means no write; any other
    // value there is cut to 4 bits, so 1A becomes 0A.
    const formats::RegisterFrame widths = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F,
                                           0xFF, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0xFF};
    formats::RegisterFrame second = widths;
    second[13] = 0x0A;
    EXPECT_FRAMES_EQ(song.Frames, (std::vector<formats::RegisterFrame>{widths, second}));
}

TEST(FymReader, ATextWithoutItsNulEndsAtTheDump) {
    std::vector<std::uint8_t> head = Header(24, 1);
    // Drops the two NULs and keeps the five words. The four letters then bring the head to 24
    // bytes, the size it states, so the missing NUL is the only oddity.
    head.resize(20);
    head.insert(head.end(), {'S', 'o', 'n', 'g'});  // the title without its NUL, no author
    RegisterSong song;
    std::string why;
    ASSERT_EQ(formats::ReadFym(Fym(head, 14), song, why), ReadResult::Read) << why;
    ASSERT_EQ(song.Texts.size(), 1U);
    EXPECT_EQ(song.Texts[0].Key, "title");
    EXPECT_EQ(song.Texts[0].Value, "Song");
    EXPECT_EQ(song.Frames.size(), 1U);
}

// Why is compared as the whole message, not as a part of it.
struct RefusedCase {
    const char* Name;
    std::vector<std::uint8_t> File;
    const char* Why;
};

class FymRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(FymRefused, WithAReason) {
    RegisterSong song;
    // A marker that must survive: a refused file may not change the caller's format name.
    song.Format = "kept";
    std::string why;
    ASSERT_EQ(formats::ReadFym(GetParam().File, song, why), ReadResult::Refused);
    EXPECT_EQ(why, GetParam().Why);
    EXPECT_EQ(song.Format, "kept");
}

std::vector<std::uint8_t> CutFixture() {
    std::vector<std::uint8_t> file = logtests::ReadFixture("fixture.fym");
    // Twelve bytes reach past the 4-byte checksum that ends a zlib stream and into the packed data
    // itself.
    file.resize(file.size() - 12);
    return file;
}

std::vector<std::uint8_t> BrokenFixture() {
    std::vector<std::uint8_t> file = logtests::ReadFixture("fixture.fym");
    // Index 2 is the first byte after the two-byte zlib header, where the first block states its
    // type.
    file[2] = 0xFF;  // a block type that does not exist
    return file;
}

// The cases keep only the pointer from c_str(), so this string has to outlive them and stay
// unchanged.
const std::string NoFym = "a zlib stream that is no FYM song";

// Most cases break one check while the rest would pass. Header size 19 comes with 39 bytes, enough
// for 19 + 14. Three frames need 42 bytes and get 41. The bomb's header describes one good frame,
// and its other zeros would merely be bytes after the dump, so only the cap refuses it. One frame
// over the limit makes 14 * 4194305 = 58720270 bytes, about 56 MiB, which stays under the 64 MiB
// cap and so reaches the frame check.
INSTANTIATE_TEST_SUITE_P(
    Hostile, FymRefused,
    ::testing::Values(RefusedCase{"StreamCutShort", CutFixture(), "compressed data cut short"},
                      RefusedCase{"StreamBroken", BrokenFixture(), "compressed data broken"},
                      RefusedCase{"SomeOtherText", testwriters::ZlibCompress({'h', 'e', 'l', 'l', 'o'}), NoFym.c_str()},
                      RefusedCase{"HeaderSizeBelowTwenty", Fym(Header(19, 1), 17), NoFym.c_str()},
                      RefusedCase{"HeaderSizePastTheEnd", Fym(Header(0x7FFFFFFF, 1), 14), NoFym.c_str()},
                      RefusedCase{"DumpCutShort", Fym(Header(22, 3), 41), NoFym.c_str()},
                      // 14 * 0x12492493 wraps to 2 in 32 bits: 22 + 2 would match a 24-byte stream.
                      RefusedCase{"FrameCountThatWraps", Fym(Header(22, 0x12492493), 2), NoFym.c_str()},
                      RefusedCase{"FourGigaFrames", Fym(Header(22, 0xFFFFFFFF), 14), NoFym.c_str()},
                      RefusedCase{"NoFrames", Fym(Header(22, 0), 0), "no frames"},
                      // A 64 KiB stream that would unpack to 65 MiB.
                      RefusedCase{"Bomb", PackWithZeros(Header(22, 1), std::size_t{65} << 20),
                                  "compressed data unpacks to more than 64 MiB"},
                      // Sizes that add up, but more frames than any song may have (inside the inflating cap).
                      RefusedCase{"OverTheFrameLimit",
                                  PackWithZeros(Header(22, formats::MaxFrames + 1), 14 * (formats::MaxFrames + 1)),
                                  "more than 4194304 frames"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.Name); });

}  // namespace
