// The packer's archive header, the CRC-16, and its streams on data that stresses the match finder
// (runs, few symbols, repeats at the window's edge), unpacked again and held to a size that shows
// whether the matches were found; other LHA tools read them in InteropTest.
#include "unpack/LhaPacker.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/unpack/TestStream.h"
#include "unpack/CYmDecruncher.h"
#include "unpack/LhaArchive.h"

namespace {

std::uint16_t BitwiseCrc16(std::span<const std::uint8_t> data) {
    std::uint16_t crc = 0;
    for (std::uint8_t byte : data) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) {
            crc = static_cast<std::uint16_t>((crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1);
        }
    }
    return crc;
}

TEST(LhaCrc16, MatchesTheCheckValueAndTheBitwiseDefinition) {
    const std::string check = "123456789";
    EXPECT_EQ(LhaCrc16({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}), 0xBB3D);
    const auto data = unpack_test::RandomBytes(100, 17);
    for (std::size_t n = 0; n <= data.size(); ++n) {
        const std::span<const std::uint8_t> part(data.data(), n);
        EXPECT_EQ(LhaCrc16(part), BitwiseCrc16(part)) << n;
    }
    // A running CRC continues over pieces.
    EXPECT_EQ(LhaCrc16(std::span(data).subspan(37), LhaCrc16(std::span(data).first(37))), BitwiseCrc16(data));
}

TEST(LhaPacker, ArchiveHeaderDescribesTheMember) {
    const auto data = unpack_test::TextBytes(20000);
    const std::vector<std::uint8_t> archive = PackLh5Archive(data, "notes.txt", 0x12345678);
    LhaMember member;
    std::string why;
    ASSERT_TRUE(FindFirstLhaFile(archive, member, why)) << why;  // checks the header checksum too
    EXPECT_EQ(member.Level, 0);
    EXPECT_EQ(member.Method, "-lh5-");
    EXPECT_EQ(member.Name, "notes.txt");
    EXPECT_EQ(member.OriginalSize, data.size());
    EXPECT_EQ(member.Crc, LhaCrc16(data));
    EXPECT_EQ(member.DataOffset, 24u + 9u);
    EXPECT_EQ(archive.size(), member.DataOffset + member.PackedSize + 1);  // one end mark
    EXPECT_EQ(archive.back(), 0);
    EXPECT_EQ(archive[15] | archive[16] << 8 | archive[17] << 16 | archive[18] << 24, 0x12345678);
    EXPECT_EQ(archive[19], 0x20);
    EXPECT_LT(member.PackedSize, data.size() / 2);
}

TEST(LhaPacker, LongNamesAreCutToWhatALevel0HeaderHolds) {
    const std::string name(300, 'n');
    const std::vector<std::uint8_t> archive = PackLh5Archive(std::vector<std::uint8_t>{1, 2, 3}, name);
    EXPECT_EQ(archive[0], 255);
    LhaMember member;
    std::string why;
    ASSERT_TRUE(FindFirstLhaFile(archive, member, why)) << why;
    EXPECT_EQ(member.Name, std::string(233, 'n'));
}

std::vector<std::uint8_t> Repeated(std::vector<std::uint8_t> block, std::size_t times) {
    const std::vector<std::uint8_t> once = block;
    for (std::size_t k = 1; k < times; ++k) {
        block.insert(block.end(), once.begin(), once.end());
    }
    return block;
}

// n bytes of 'a' and 'b' in random order: one bit of information per byte, and matches of every
// short length at almost every position.
std::vector<std::uint8_t> TwoSymbols(std::size_t n) {
    std::vector<std::uint8_t> v = unpack_test::RandomBytes(n, 21);
    for (std::uint8_t& b : v) {
        b = (b & 0x80) != 0 ? 'a' : 'b';
    }
    return v;
}

// Long runs of one byte broken by another every `every` bytes.
std::vector<std::uint8_t> Runs(std::size_t n, std::size_t every) {
    std::vector<std::uint8_t> v(n, 0);
    for (std::size_t i = 0; i < n; i += every) {
        v[i] = 1;
    }
    return v;
}

TEST(LhaPacker, StreamsUnpackAgainAndFindTheMatchesThereAre) {
    struct Case {
        const char* What;
        std::vector<std::uint8_t> Data;
        std::size_t MaxPacked;  // what finding the matches gives, with a little room
    };
    const Case cases[] = {
        // Every segment is a string of full-length matches one byte back.
        {"zeros", std::vector<std::uint8_t>(200000, 0), 100},
        // A run after a lone byte starts with a literal and then matches one byte back, not a far match.
        {"runs broken every 40000", Runs(300000, 40000), 300},
        {"runs broken every 777", Runs(100000, 777), 320},
        {"a run to the very end", Runs(32768 * 2 + 5, 32768 * 2), 60},
        // Random bytes repeated at the largest distance a match may reach: all but the first copy are matches.
        {"random block at distance 8191", Repeated(unpack_test::RandomBytes(8191, 4), 4), 8191 + 400},
        {"random block at distance 3000", Repeated(unpack_test::RandomBytes(3000, 6), 20), 3000 + 700},
        // One bit per byte: the match finder's trees are deepest here.
        {"two symbols", TwoSymbols(100000), 100000 / 8 * 5 / 4},
        {"text", unpack_test::TextBytes(100000), 16000},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> archive = PackLh5Archive(c.Data, "x");
        LhaMember member;
        std::string why;
        ASSERT_TRUE(FindFirstLhaFile(archive, member, why)) << c.What << ": " << why;
        EXPECT_LE(member.PackedSize, c.MaxPacked) << c.What;
        CYmDecruncher d;
        ASSERT_TRUE(d.UnpackFirstFile(archive, why)) << c.What << ": " << why;
        EXPECT_EQ(std::vector<std::uint8_t>(d.Output().begin(), d.Output().end()), c.Data) << c.What;
    }
}

}  // namespace
