// CYmDecruncher on resources: name mapping, sizes and piece boundaries, block sizes, one-symbol codes,
// and damaged streams and headers, which must give false and no output.
#include "unpack/CYmDecruncher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "platform/Resources.h"
#include "tests/unpack/TestStream.h"
#include "unpack/LhaPacker.h"

namespace {

using unpack_test::Level0Archive;
using unpack_test::TestStream;

// Copies the bytes, because the span points into the decruncher's own buffer: the next unpack on
// that object, or its end, would take the data away.
std::vector<std::uint8_t> ToVector(std::span<const std::uint8_t> s) {
    return {s.begin(), s.end()};
}

// Registers `archive` as resource YM/TEST, unpacks "TEST.YM" and removes it again.
struct ResourceRun {
    bool Result;
    std::vector<std::uint8_t> Output;
    // True when `OutputBuffer` is null after the run. It is kept apart from `Result` because an
    // archive of size 0 unpacks with success and still has no buffer.
    bool BufferEmpty;
};
// Takes the decruncher from the caller so that a test can send two archives through one object and
// see what the second run does to the first one's output.
ResourceRun UnpackAsResource(CYmDecruncher& d, std::vector<std::uint8_t> archive) {
    platform::RegisterResource("YM", "TEST", std::move(archive));
    const bool result = d.UnpackResource("TEST.YM");
    // Removing the entry straight after the unpack frees the key YM/TEST, so that the next call
    // does not meet this archive again.
    platform::UnregisterResource("YM", "TEST");
    return {result, ToVector(d.Output()), d.OutputBuffer == nullptr};
}
// For tests that need no earlier state. The local decruncher dies on return, so the result has to
// carry copied bytes and a flag, not a pointer into it.
ResourceRun UnpackAsResource(std::vector<std::uint8_t> archive) {
    CYmDecruncher d;
    return UnpackAsResource(d, std::move(archive));
}

// Registers one small archive under the expected type and name, then asks for it by file name. The
// unpack succeeds only if the split of the asked name lands on that key.
TEST(DecruncherResource, NameGivesTypeFromTheLastExtensionAndNameWithoutIt) {
    const auto archive = PackLh5Archive(std::vector<std::uint8_t>{'Y', 'M', '6', '!'}, "x");
    struct Case {
        const char* Asked;
        const char* Type;
        const char* Name;
    };
    // Only the last dot splits, so a.b.ym gives YM and a.b. A dot ahead of a backslash belongs to
    // the folder, so dir.x\SONG has an empty type and keeps its full name. Letter case does not
    // matter: song.ym finds SONG.
    for (const Case& c :
         {Case{"SONG.YM", "YM", "SONG"}, Case{"song.ym", "YM", "SONG"}, Case{"a.b.ym", "YM", "a.b"},
          Case{"NOEXT", "", "NOEXT"}, Case{"dir.x\\SONG", "", "dir.x\\SONG"}, Case{"C:.lzh", "LZH", "C:"}}) {
        platform::RegisterResource(c.Type, c.Name, archive);
        CYmDecruncher d;
        EXPECT_TRUE(d.UnpackResource(c.Asked)) << c.Asked;
        EXPECT_EQ(d.OriginalSize, 4) << c.Asked;
        platform::UnregisterResource(c.Type, c.Name);
        // The same name must fail once the entry is gone, which shows that the success above came
        // from this registration and not from some other resource.
        EXPECT_FALSE(d.UnpackResource(c.Asked)) << c.Asked;
    }
}

TEST(DecruncherResource, BuiltInSongUnpacksToAYm6Song) {
    const auto resource = platform::FindResource("YM", "MUSIC");
    if (!resource) {
        GTEST_SKIP() << "this build embeds no song";
    }
    CYmDecruncher d;
    ASSERT_TRUE(d.UnpackResource("MUSIC.YM"));
    const std::span<const std::uint8_t> header = *resource;
    // The header holds the unpacked size in bytes 11 to 14, lowest byte first. It is read here by
    // hand so that the decruncher's figure is held against the raw archive and not against itself.
    const std::int32_t unpackedSize = header[11] | header[12] << 8 | header[13] << 16 | header[14] << 24;
    EXPECT_EQ(d.OriginalSize, unpackedSize);
    ASSERT_EQ(d.Output().size(), static_cast<std::size_t>(unpackedSize));
    EXPECT_EQ(std::string(d.Output().begin(), d.Output().begin() + 4), "YM6!");
    // The file entry reads the same archive to the same bytes, its CRC checked.
    CYmDecruncher file;
    std::string why;
    ASSERT_TRUE(file.UnpackArchive(*resource, why)) << why;
    EXPECT_TRUE(std::ranges::equal(file.Output(), d.Output()));
}

// A failed lookup must come before the old output is touched: the pointer stays the same and its
// bytes still read as the first song. An archive that is found but damaged does clear the output,
// as DamagedInputGivesFalseAndNoOutput checks.
TEST(DecruncherResource, MissingResourceLeavesThePreviousOutputInPlace) {
    CYmDecruncher d;
    const std::vector<std::uint8_t> song = unpack_test::TextBytes(1000);
    ASSERT_TRUE(UnpackAsResource(d, PackLh5Archive(song, "a.ym")).Result);
    const std::uint8_t* before = d.OutputBuffer.get();
    EXPECT_FALSE(d.UnpackResource("NOSUCHSONG.YM"));
    EXPECT_EQ(d.OutputBuffer.get(), before);
    EXPECT_EQ(std::vector<std::uint8_t>(before, before + song.size()), song);
    // `before` points into the buffer that this call frees, so it must not be read from here on.
    d.Destroy();
    EXPECT_EQ(d.OutputBuffer, nullptr);
}

TEST(DecruncherResource, PackedDataRoundTripsAtPieceAndBlockSizes) {
    // Output is made in pieces of 8192 bytes, so the sizes sit on the edges: 8191 is one short,
    // 8192 fills one piece, 8193 starts a second and 16385 is two pieces and one byte. 65536 is
    // one more than a 16-bit count can hold.
    for (std::size_t size : {0u, 1u, 3u, 8191u, 8192u, 8193u, 16385u, 65536u, 100000u}) {
        for (const auto& data :
             {unpack_test::TextBytes(size), unpack_test::RandomBytes(size, 3), unpack_test::SongLikeBytes(size)}) {
            const ResourceRun run = UnpackAsResource(PackLh5Archive(data, "s.ym"));
            EXPECT_TRUE(run.Result) << size;
            EXPECT_EQ(run.Output, data) << size;
        }
    }
}

TEST(DecruncherResource, SizeZeroGivesAnEmptyBufferAndTrue) {
    CYmDecruncher d;
    // Fills the buffer first, so that the null buffer checked below has to come from the second
    // run and not from a fresh object.
    ASSERT_TRUE(UnpackAsResource(d, PackLh5Archive(unpack_test::TextBytes(10), "a")).Result);
    const ResourceRun run = UnpackAsResource(d, Level0Archive({}, 0, 0));
    EXPECT_TRUE(run.Result);
    EXPECT_TRUE(run.BufferEmpty);
    EXPECT_EQ(d.OriginalSize, 0);
}

// A match that starts before output byte 8192 and ends after it is split over two pieces.
TEST(DecruncherResource, MatchRunsAcrossThePieceBoundary) {
    struct Case {
        int Literals;
        int Length;
        int Offset;
    };
    // The first match writes bytes 8190 to 8192, two before the boundary and one after. The second
    // writes 192 bytes before it and 64 after, repeating the last byte. The third has one byte
    // before and 199 after, and copies from output byte 0, since 8191 - 8191 = 0.
    for (const Case& c : {Case{8190, 3, 100}, Case{8000, 256, 1}, Case{8191, 200, 8191}}) {
        const int length = c.Length;
        std::vector<std::uint8_t> expected;
        TestStream s;
        const int total = c.Literals + length;
        // The block size counts symbols, not bytes: a match is one symbol whatever its length,
        // hence the literals plus one.
        s.StandardBlock(static_cast<std::uint16_t>(c.Literals + 1));
        for (int i = 0; i < c.Literals; ++i) {
            // i * 7 alone would repeat every 256 bytes. Adding i / 256 shifts each such row by
            // one, so a copy taken from 256 bytes too near or too far gives wrong bytes.
            const auto b = static_cast<std::uint8_t>((i * 7 + i / 256) & 0xFF);
            s.Literal(b);
            expected.push_back(b);
        }
        s.Match(length, c.Offset);
        // Grows the vector a byte at a time because source and target may overlap: with offset 1
        // and length 256, each new byte is the source of the next.
        for (int i = 0; i < length; ++i) {
            expected.push_back(expected[expected.size() - static_cast<std::size_t>(c.Offset)]);
        }
        const auto packed = s.Done();
        const ResourceRun run =
            UnpackAsResource(Level0Archive(packed, static_cast<std::uint32_t>(total), LhaCrc16(expected)));
        ASSERT_TRUE(run.Result) << c.Literals;
        EXPECT_EQ(run.Output, expected) << c.Literals << " literals, match " << length << " back " << c.Offset;
    }
}

TEST(DecruncherResource, BlockSizeZeroStandsFor65536Symbols) {
    TestStream s;
    // The count field has 16 bits, so 65536 can only be written as 0. If 0 were taken as an empty
    // block, the output would start with 'B'.
    s.OneSymbolBlock(0, 'A', 0);  // 65536 literals 'A', no bits each
    s.OneSymbolBlock(2, 'B', 0);  // then a new block
    std::vector<std::uint8_t> expected(65536, 'A');
    expected.push_back('B');
    expected.push_back('B');
    // The stated CRC is 0 and not that of the data, yet the run must succeed: the resource path
    // does not hold its output against the CRC. 65538 is 65536 plus the two 'B's, which start
    // exactly at a piece boundary.
    const ResourceRun run = UnpackAsResource(Level0Archive(s.Done(), 65538, 0));
    ASSERT_TRUE(run.Result);
    EXPECT_EQ(run.Output, expected);
}

// Each of the three lists may give a code of one symbol that takes no bits.
TEST(DecruncherResource, OneSymbolCodesTakeNoBits) {
    {
        // Literal/length code of one match symbol and distance code of one symbol: a run of 'Q'.
        TestStream s;
        // One ordinary literal goes first, to give the matches of the next block a byte to copy.
        s.StandardBlock(1);
        s.Literal('Q');
        // Symbols below 256 are literals and those from 256 up are match lengths from 3, so 263
        // means 10 bytes. With the first 'Q' that makes 1 + 4 * 10 = 41 bytes.
        s.OneSymbolBlock(4, 256 + 10 - 3, 0);  // four matches of 10 bytes, one back
        std::vector<std::uint8_t> expected(41, 'Q');
        const ResourceRun run = UnpackAsResource(Level0Archive(s.Done(), 41, 0));
        ASSERT_TRUE(run.Result);
        EXPECT_EQ(run.Output, expected);
    }
    {
        // A code-length code of one symbol (10: every length is 8), so 256 literals of eight bits.
        TestStream s;
        s.Put(16, 3);
        // A count of 0 means that no list follows: the next five bits name the one symbol of the
        // code.
        s.Put(5, 0);
        s.Put(5, 10);
        // 256 lengths are announced, and they take no bits because their code has one symbol. 256
        // codes of eight bits fill the code space exactly, so the list is complete, and match
        // symbols get no code.
        s.Put(9, 256);
        // The distance code is given in the same short form, count 0 and then symbol 0. It has to
        // be present even though this block holds no match.
        s.Put(4, 0);
        s.Put(4, 0);
        for (std::uint8_t b : {'x', 'y', 'z'}) {
            s.Put(8, b);  // eight-bit canonical codes are the byte values themselves
        }
        const ResourceRun run = UnpackAsResource(Level0Archive(s.Done(), 3, 0));
        ASSERT_TRUE(run.Result);
        EXPECT_EQ(run.Output, (std::vector<std::uint8_t>{'x', 'y', 'z'}));
    }
    {
        // Standard literal/length code with a one-symbol distance code (p = 3: offsets 5 to 8).
        const int c = 4 + 253;  // a 4-byte match
        TestStream t;
        // Five literals and one match make six symbols. The header is then written field by field,
        // in the order the decoder reads it: code-length code, literal/length lengths, distance
        // code.
        t.Put(16, 6);
        const auto cl = TestStream::StandardCodeLengthLengths();
        t.SmallList(cl, 5, true);
        const auto clCodes = TestStream::Codes(cl);
        const auto chars = TestStream::StandardCharLengths();
        t.Put(9, 510);
        for (std::uint8_t len : chars) {
            // A length is sent as code-length symbol len + 2, because symbols 0 to 2 stand for
            // runs of zeros. This loop is therefore right only while every entry of `chars` is at
            // least 1.
            t.Put(cl[len + 2u], clCodes[len + 2u]);
        }
        t.Put(4, 0);
        t.Put(4, 3);
        const auto charCodes = TestStream::Codes(chars);
        for (std::uint8_t b : {'a', 'b', 'c', 'd', 'e'}) {
            t.Put(chars[b], charCodes[b]);
        }
        t.Put(chars[c], charCodes[c]);
        // The distance symbol itself takes no bits, but its two extra bits still have to be in the
        // stream. Five back from output byte 5 is byte 0, so the match copies "abcd" and the total
        // is 9.
        t.Put(2, 0);  // distance 4 + 0: five back
        const ResourceRun run = UnpackAsResource(Level0Archive(t.Done(), 9, 0));
        ASSERT_TRUE(run.Result);
        EXPECT_EQ(run.Output, (std::vector<std::uint8_t>{'a', 'b', 'c', 'd', 'e', 'a', 'b', 'c', 'd'}));
    }
}

// Damaged streams and headers: each gives false and no output, even after an earlier good unpack.
TEST(DecruncherResource, DamagedInputGivesFalseAndNoOutput) {
    // Wraps the stream that `body` writes into an archive of the given unpacked size, so that the
    // fault lies in the stream and not in the header.
    const auto goodArchive = [](const std::function<void(TestStream&)>& body, std::uint32_t size) {
        TestStream s;
        body(s);
        return Level0Archive(s.Done(), size, 0);
    };
    // Spreads pairs of count and length into a flat list: {{256, 9}} gives 256 entries of 9.
    const auto charListOf = [](std::initializer_list<std::pair<int, int>> runs) {
        std::vector<std::uint8_t> lengths;
        for (auto [count, len] : runs) {
            lengths.insert(lengths.end(), static_cast<std::size_t>(count), static_cast<std::uint8_t>(len));
        }
        return lengths;
    };
    struct Case {
        const char* What;
        std::vector<std::uint8_t> Archive;
    };
    std::vector<Case> cases;
    cases.push_back({"incomplete literal/length list", goodArchive(
                                                           [&](TestStream& s) {
                                                               // 256 codes of nine bits use 256 / 512, half of the
                                                               // code space, which leaves bit patterns that belong
                                                               // to no symbol.
                                                               s.StandardBlock(1, charListOf({{256, 9}}));
                                                           },
                                                           5)});
    cases.push_back(
        {"over-full literal/length list (twice the code space)", goodArchive(
                                                                     [&](TestStream& s) {
                                                                         s.StandardBlock(1, charListOf({{256, 7}}));
                                                                     },
                                                                     5)});
    cases.push_back({"incomplete distance list", goodArchive(
                                                     [](TestStream& s) {
                                                         s.Put(16, 1);
                                                         s.Put(5, 0);
                                                         s.Put(5, 10);
                                                         s.Put(9, 256);
                                                         // One code of one bit covers half of the code space.
                                                         // A code of a single symbol has to be sent with
                                                         // count 0, so this list counts as incomplete.
                                                         const std::uint8_t dl[] = {1};
                                                         s.SmallList(dl, 4, false);
                                                     },
                                                     5)});
    cases.push_back({"code-length count above 19", goodArchive(
                                                       [](TestStream& s) {
                                                           s.Put(16, 1);
                                                           // The five-bit field can say up to 31, but there are
                                                           // only 19 code-length symbols: three zero runs and
                                                           // the lengths 1 to 16.
                                                           s.Put(5, 20);
                                                           for (int i = 0; i < 20; ++i) {
                                                               s.Put(3, 5);
                                                           }
                                                       },
                                                       5)});
    cases.push_back({"distance count above 14", goodArchive(
                                                    [](TestStream& s) {
                                                        s.Put(16, 1);
                                                        s.Put(5, 0);
                                                        s.Put(5, 10);
                                                        s.Put(9, 256);
                                                        // The four-bit field can say 15, one more than the
                                                        // 14 distance symbols of -lh5-.
                                                        s.Put(4, 15);
                                                        for (int i = 0; i < 15; ++i) {
                                                            s.Put(3, 4);
                                                        }
                                                    },
                                                    5)});
    cases.push_back({"literal/length count above 510", goodArchive(
                                                           [](TestStream& s) {
                                                               s.Put(16, 1);
                                                               s.Put(5, 0);
                                                               s.Put(5, 11);  // every length 9
                                                               // Nine bits can say 511, one more than the alphabet
                                                               // of 256 literals and 254 match lengths (3 to 256).
                                                               s.Put(9, 511);
                                                           },
                                                           5)});
    cases.push_back(
        {"zero run past the end of the literal/length list", goodArchive(
                                                                 [](TestStream& s) {
                                                                     s.Put(16, 1);
                                                                     s.Put(5, 0);
                                                                     s.Put(5, 2);  // every entry is a long zero run
                                                                     s.Put(9, 510);
                                                                     // Symbol 2 is followed by nine bits that hold the
                                                                     // run less 20, so 500 means 520 zeros, ten past the
                                                                     // 510 entries announced.
                                                                     s.Put(9, 500);  // 520 zeros
                                                                 },
                                                                 5)});
    cases.push_back({"code length above 16", goodArchive(
                                                 [](TestStream& s) {
                                                     s.Put(16, 1);
                                                     s.Put(5, 2);
                                                     // Three one bits mean a length of 7 or more: each
                                                     // further one adds 1 and a zero ends the count. Nine
                                                     // more would give 16, the longest allowed.
                                                     s.Put(3, 7);
                                                     s.Put(11, 0x7FE);  // ten more ones: length 17
                                                     s.Put(3, 1);
                                                 },
                                                 5)});
    cases.push_back({"code length run of ones to the end of the bit buffer", goodArchive(
                                                                                 [](TestStream& s) {
                                                                                     s.Put(16, 1);
                                                                                     s.Put(5, 2);
                                                                                     // Three of these 32 ones make the 7 and the other 29
                                                                                     // bring the length to at least 36. The decoder has
                                                                                     // to give up on the count although no ending zero is
                                                                                     // in sight.
                                                                                     s.Put(16, 0xFFFF);
                                                                                     s.Put(16, 0xFFFF);
                                                                                 },
                                                                                 5)});
    {
        auto shortArchive = PackLh5Archive(unpack_test::TextBytes(5000), "t");
        // Only the data is cut. The header still states the full packed size, so the decruncher
        // must compare that with the bytes it really has.
        shortArchive.resize(shortArchive.size() - 10);  // packed size now exceeds the resource
        cases.push_back({"resource shorter than its packed size", shortArchive});
        cases.push_back({"resource shorter than the 22-byte header",
                         std::vector<std::uint8_t>(shortArchive.begin(), shortArchive.begin() + 21)});
        auto farHeader = PackLh5Archive(unpack_test::TextBytes(5), "t");
        farHeader[0] = 250;
        cases.push_back({"header length byte points past the end", farHeader});
        auto hugeSize = PackLh5Archive(unpack_test::TextBytes(5), "t");
        // Byte 14 is the top byte of the unpacked size, so 0x80 adds 2^31. The sum would be
        // negative in a signed 32-bit size.
        hugeSize[14] = 0x80;  // unpacked size beyond 2^31
        cases.push_back({"unpacked size beyond the signed 32-bit range", hugeSize});
    }
    for (const Case& c : cases) {
        CYmDecruncher d;
        // A good unpack first, for each case: on a fresh object the buffer is null anyway, and the
        // check below could not tell whether the failure cleared it.
        ASSERT_TRUE(UnpackAsResource(d, PackLh5Archive(unpack_test::TextBytes(100), "a")).Result);
        const ResourceRun run = UnpackAsResource(d, c.Archive);
        EXPECT_FALSE(run.Result) << c.What;
        EXPECT_TRUE(run.BufferEmpty) << c.What;
    }
}

// No packer makes a match that reaches before the first byte; one in a damaged stream reads spaces,
// the bytes lhasa gives for it.
TEST(DecruncherResource, MatchBeforeTheFirstByteReadsSpaces) {
    TestStream s;
    s.StandardBlock(2);
    s.Literal('A');
    // With one byte written, 100 back is position -99. The five source bytes end at -95, so the
    // whole copy lies before the output and must not pick up the 'A'.
    s.Match(5, 100);
    const ResourceRun run = UnpackAsResource(Level0Archive(s.Done(), 6, 0));
    ASSERT_TRUE(run.Result);
    EXPECT_EQ(run.Output, (std::vector<std::uint8_t>{'A', ' ', ' ', ' ', ' ', ' '}));
}

// A stream that ends early reads on as zero bits: with the all-zero one-symbol codes that is a run of
// the literal 0, which the resource path takes without complaint.
TEST(DecruncherResource, StreamThatEndsEarlyReadsOnAsZeroBits) {
    TestStream s;
    // The missing bits give zero for every later header field: each of the three codes has count 0
    // and symbol 0. The literal 0 then takes no bits, and decoding stops at the 300 bytes asked
    // for, long before the block's 65536 symbols are used up.
    s.Put(16, 0);  // block of 65536 symbols; every later bit is missing
    const ResourceRun run = UnpackAsResource(Level0Archive(s.Done(), 300, 0));
    ASSERT_TRUE(run.Result);
    EXPECT_EQ(run.Output, std::vector<std::uint8_t>(300, 0));
}

}  // namespace
