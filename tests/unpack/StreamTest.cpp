// Streaming a member into a sink (bounded memory, the CRC checked at the end) and the decode budget
// that caps what one unpack call may decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Resources.h"
#include "tests/unpack/ArchiveBuilders.h"
#include "tests/unpack/TestStream.h"
#include "unpack/CYmDecruncher.h"
#include "unpack/LhaArchive.h"
#include "unpack/LhaCrc16.h"
#include "unpack/LhaPacker.h"

namespace {

struct Streamed {
    bool Ok = false;
    std::string Why;
    std::vector<std::uint8_t> Bytes;
    std::size_t LargestPiece = 0;
};

Streamed StreamFirst(CYmDecruncher& d, const std::vector<std::uint8_t>& archive) {
    Streamed s;
    LhaMember member;
    if (!FindFirstLhaFile(archive, member, s.Why)) {
        return s;
    }
    s.Ok = d.StreamMember(
        archive, member,
        [&](std::span<const std::uint8_t> piece) {
            s.Bytes.insert(s.Bytes.end(), piece.begin(), piece.end());
            s.LargestPiece = std::max(s.LargestPiece, piece.size());
            return true;
        },
        s.Why);
    return s;
}

// `blocks` one-symbol blocks of 65536 matches of 256 bytes at distance 1 before any byte: 16 MiB of
// spaces each, in a few bytes.
std::vector<std::uint8_t> SpacesArchive(std::uint32_t blocks, std::uint32_t claim, bool rightCrc) {
    unpack_test::TestStream s;
    for (std::uint32_t i = 0; i < blocks; ++i) {
        s.OneSymbolBlock(0, 510 - 1, 0);
    }
    std::uint16_t crc = 0;
    if (rightCrc) {
        const std::vector<std::uint8_t> mib(1u << 20, ' ');
        for (std::uint32_t i = 0; i < claim >> 20; ++i) {
            crc = LhaCrc16(mib, crc);
        }
        crc = LhaCrc16(std::span(mib).first(claim & ((1u << 20) - 1)), crc);
    }
    return unpack_test::Level0Archive(s.Done(), claim, crc, "spaces.txt");
}

TEST(UnpackStream, StreamedBytesAreTheUnpackedBytesInPiecesOfAWindowAtMost) {
    using unpack_test::Level2;
    const std::vector<std::uint8_t> song = unpack_test::SongLikeBytes(70000);
    const std::vector<std::uint8_t> text = unpack_test::TextBytes(100000);
    std::vector<std::uint8_t> ym = {'Y', 'M', '3', '!'};
    ym.resize(300, 9);
    const std::vector<std::uint8_t> container = unpack_test::MacBinary("tune.ym", ym, unpack_test::TextBytes(200));
    const auto mac = static_cast<std::uint32_t>(container.size());
    struct Case {
        const char* What;
        std::vector<std::uint8_t> Archive;
        std::vector<std::uint8_t> Expected;
        std::size_t Window;
    };
    std::vector<Case> cases = {
        {"-lh5-", PackLh5Archive(song, "song.bin"), song, 8192},
        {"-lh0-", unpack_test::Concat(Level2(text, 100000, LhaCrc16(text), {{0x01, "t.txt"}}, "-lh0-"), {0}), text,
         65536},
        {"MacBinary",
         unpack_test::Concat(Level2(container, mac, LhaCrc16(container), {{0x01, "tune.ym"}}, "-lh0-", 'm'), {0}), ym,
         65536},
        {"empty", PackLh5Archive({}, "empty"), {}, 8192},
    };
    for (const int bits : {15, 16}) {
        unpack_test::WideCase c = unpack_test::FarMatches(bits);
        cases.push_back({c.Method, c.Archive, c.Data, std::size_t{1} << bits});
    }
    for (const Case& c : cases) {
        CYmDecruncher d;
        const Streamed s = StreamFirst(d, c.Archive);
        ASSERT_TRUE(s.Ok) << c.What << ": " << s.Why;
        EXPECT_TRUE(s.Bytes == c.Expected) << c.What;
        EXPECT_LE(s.LargestPiece, c.Window) << c.What;
        EXPECT_EQ(d.OutputBuffer, nullptr) << c.What << ": streaming keeps no output";
    }
}

TEST(UnpackStream, FailuresAreFoundAtTheEnd) {
    // A wrong CRC is known only when every byte went by; the sink has had them all by then.
    CYmDecruncher d;
    const Streamed badCrc = StreamFirst(d, SpacesArchive(1, 65536u * 256u, false));
    EXPECT_FALSE(badCrc.Ok);
    EXPECT_EQ(badCrc.Why, "CRC mismatch");
    EXPECT_EQ(badCrc.Bytes.size(), 65536u * 256u);
    // A stream that ends early fails there, as the in-memory unpack does.
    std::vector<std::uint8_t> song = unpack_test::SongLikeBytes(20000);
    std::vector<std::uint8_t> archive = PackLh5Archive(song, "song.bin");
    LhaMember member;
    std::string why;
    ASSERT_TRUE(FindFirstLhaFile(archive, member, why));
    member.PackedSize /= 2;
    EXPECT_FALSE(d.StreamMember(
        archive, member, [](std::span<const std::uint8_t>) { return true; }, why));
    EXPECT_EQ(why, "packed data ends early");
    // A sink that refuses stops the decode at once.
    ASSERT_TRUE(FindFirstLhaFile(archive, member, why));
    int calls = 0;
    EXPECT_FALSE(d.StreamMember(
        archive, member,
        [&](std::span<const std::uint8_t>) {
            ++calls;
            return false;
        },
        why));
    EXPECT_EQ(why, "output refused");
    EXPECT_EQ(calls, 1);
}

TEST(UnpackStream, AMemberLargerThanMemoryAllowsStreams) {
    // Above MaxUnpackedSize a member is refused in memory but streams in window-sized pieces.
    const std::uint32_t size = CYmDecruncher::MaxUnpackedSize + 4096;
    const std::vector<std::uint8_t> archive = SpacesArchive(17, size, true);
    CYmDecruncher d;
    std::string why;
    EXPECT_FALSE(d.UnpackFirstFile(archive, why));
    EXPECT_NE(why.find("more than the"), std::string::npos) << why;
    LhaMember member;
    ASSERT_TRUE(FindFirstLhaFile(archive, member, why));
    std::uint64_t total = 0;
    std::size_t largest = 0;
    bool allSpaces = true;
    EXPECT_TRUE(d.StreamMember(
        archive, member,
        [&](std::span<const std::uint8_t> piece) {
            total += piece.size();
            largest = std::max(largest, piece.size());
            allSpaces = allSpaces && std::all_of(piece.begin(), piece.end(), [](std::uint8_t b) { return b == ' '; });
            return true;
        },
        why))
        << why;
    EXPECT_EQ(total, size);
    EXPECT_EQ(largest, 8192U);
    EXPECT_TRUE(allSpaces);
}

TEST(UnpackBudget, ACallDecodesNoMoreThanItsBudget) {
    const std::uint32_t size = 3 * 65536u * 256u;  // 48 MiB of spaces
    const std::vector<std::uint8_t> spaces = SpacesArchive(3, size, true);
    const std::string over = "decode budget of 1048576 bytes exceeded";
    CYmDecruncher d;
    d.SetDecodeBudget(1u << 20);
    std::string why;
    // Whole members that claim more are refused before decoding, in memory and streamed.
    EXPECT_FALSE(d.UnpackFirstFile(spaces, why));
    EXPECT_EQ(why, over);
    EXPECT_EQ(d.OutputBuffer, nullptr);
    const Streamed s = StreamFirst(d, spaces);
    EXPECT_FALSE(s.Ok);
    EXPECT_EQ(s.Why, over);
    EXPECT_TRUE(s.Bytes.empty());
    // A resource that claims more is refused too.
    platform::RegisterResource("YM", "BUDGET", spaces);
    EXPECT_FALSE(d.UnpackResource("BUDGET.YM"));
    EXPECT_EQ(d.OutputBuffer, nullptr);
    platform::UnregisterResource("YM", "BUDGET");
    // Looking for the song, a member before it costs only its first piece, so the song is found.
    std::vector<std::uint8_t> archive = spaces;
    archive.pop_back();
    std::vector<std::uint8_t> song(4 + 14 * 50, 7);
    std::copy_n("YM3!", 4, song.begin());
    const std::vector<std::uint8_t> songMember = PackLh5Archive(song, "song.ym");
    archive.insert(archive.end(), songMember.begin(), songMember.end());
    ASSERT_TRUE(d.UnpackArchive(archive, why)) << why;
    EXPECT_TRUE(std::vector<std::uint8_t>(d.Output().begin(), d.Output().end()) == song);
    // The budget counts the bytes decoded by the whole call: with room for the song but not also for
    // the first piece of the member before it, the search runs out.
    d.SetDecodeBudget(song.size() + 100);
    EXPECT_FALSE(d.UnpackArchive(archive, why));
    EXPECT_NE(why.find("decode budget of"), std::string::npos) << why;
    // Exactly the size is enough, and each call has the whole budget again.
    const std::vector<std::uint8_t> small = SpacesArchive(1, 65536u * 256u, true);
    d.SetDecodeBudget(65536u * 256u);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(d.UnpackFirstFile(small, why)) << why;
        EXPECT_EQ(d.Output().size(), 65536u * 256u);
    }
}

}  // namespace
