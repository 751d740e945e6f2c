// The packer's archive header, the CRC-16, and its streams at every level on data that stresses the
// match finders (runs, few symbols, repeats at the window's edge), unpacked again by our decoder and
// by lhasa and held to a size that shows whether the matches were found; level 9's streams as they
// always were. InteropTest has more of other LHA tools.
#include "unpack/LhaPacker.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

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

// Every level on data that stresses the match finders; each archive unpacks to the data. Levels 7-9
// search the whole window and are held to what that gives; levels 1-6 search a bounded part of it and
// are held to a looser bound that still needs the matches to be found.
TEST(LhaPacker, EveryLevelUnpacksAgainAndFindsTheMatchesThereAre) {
    struct Case {
        const char* What;
        std::vector<std::uint8_t> Data;
        std::size_t MaxPacked;      // levels 7-9: what finding every match gives, with a little room
        std::size_t MaxPackedFast;  // levels 1-6
    };
    const Case cases[] = {
        {"empty", {}, 30, 30},
        {"one byte", {42}, 30, 30},
        // Every segment is a string of full-length matches one byte back.
        {"zeros", std::vector<std::uint8_t>(200000, 0), 100, 100},
        // A run after a lone byte starts with a literal and then matches one byte back, not a far match
        // (the greedy parse may take one far match first).
        {"runs broken every 40000", Runs(300000, 40000), 300, 400},
        {"runs broken every 777", Runs(100000, 777), 320, 400},
        {"a run to the very end", Runs(32768 * 2 + 5, 32768 * 2), 60, 60},
        // Random bytes repeated at the largest distance a match may reach: all but the first copy are matches.
        {"random block at distance 8191", Repeated(unpack_test::RandomBytes(8191, 4), 4), 8191 + 400, 8191 + 400},
        {"random block at distance 3000", Repeated(unpack_test::RandomBytes(3000, 6), 20), 3000 + 700, 3000 + 700},
        // One bit per byte: the binary trees are deepest and the hash chains longest here.
        {"two symbols", TwoSymbols(100000), 100000 / 8 * 5 / 4, 100000 / 8 * 2},
        {"text", unpack_test::TextBytes(100000), 16000, 22000},
        {"song frames", unpack_test::SongLikeBytes(65536), 14000, 16000},
        // Incompressible: no level may grow it by more than the codes' overhead.
        {"random", unpack_test::RandomBytes(70000, 9), 70000 + 400, 70000 + 400},
    };
    for (const Case& c : cases) {
        for (int level = kMinPackLevel; level <= kMaxPackLevel; ++level) {
            SCOPED_TRACE(std::string(c.What) + ", level " + std::to_string(level));
            const std::vector<std::uint8_t> archive = PackLh5Archive(c.Data, "x", kDefaultDosTime, level);
            LhaMember member;
            std::string why;
            ASSERT_TRUE(FindFirstLhaFile(archive, member, why)) << why;
            EXPECT_LE(member.PackedSize, level >= 7 ? c.MaxPacked : c.MaxPackedFast);
            CYmDecruncher d;
            ASSERT_TRUE(d.UnpackFirstFile(archive, why)) << why;
            EXPECT_TRUE(std::vector<std::uint8_t>(d.Output().begin(), d.Output().end()) == c.Data);
        }
    }
}

// Inputs that end just before, at and just after the edges the parses care about: the three bytes a
// match needs, the window, a block. Text, two letters and runs, so that matches reach the very end.
TEST(LhaPacker, EveryLevelUnpacksAtTheEdgesOfMatchesBlocksAndTheWindow) {
    const std::vector<std::uint8_t> text = unpack_test::TextBytes(70000);
    const std::vector<std::uint8_t> letters = TwoSymbols(70000);
    const std::vector<std::uint8_t> runs = Runs(70000, 5000);
    for (const std::size_t size : {2u, 3u, 4u, 5u, 8191u, 8192u, 8193u, 32767u, 32768u, 32769u, 65538u}) {
        for (const auto& [what, source] :
             {std::pair{"text", &text}, std::pair{"two letters", &letters}, std::pair{"runs", &runs}}) {
            const std::span<const std::uint8_t> data(source->data(), size);
            for (int level = kMinPackLevel; level <= kMaxPackLevel; ++level) {
                SCOPED_TRACE(std::string(what) + ", size " + std::to_string(size) + ", level " + std::to_string(level));
                const std::vector<std::uint8_t> archive = PackLh5Archive(data, "x", kDefaultDosTime, level);
                CYmDecruncher d;
                std::string why;
                ASSERT_TRUE(d.UnpackFirstFile(archive, why)) << why;
                EXPECT_TRUE(std::equal(data.begin(), data.end(), d.Output().begin(), d.Output().end()));
            }
        }
    }
}

// Level 9 is the packer as it was before it had levels; its streams must stay byte for byte what
// they were. The sizes and CRCs are those of the streams it made then.
TEST(LhaPacker, Level9StreamsAreUnchanged) {
    struct Case {
        const char* What;
        std::vector<std::uint8_t> Data;
        std::size_t Size;
        std::uint16_t Crc;
    };
    const Case cases[] = {
        {"text", unpack_test::TextBytes(100000), 14771, 0xBEC6},
        {"two symbols", TwoSymbols(100000), 14284, 0x34A1},
        {"runs broken every 777", Runs(100000, 777), 260, 0x66C6},
        {"song frames", unpack_test::SongLikeBytes(65536), 12707, 0xABC8},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> stream = PackLh5Stream(c.Data, 9);
        EXPECT_EQ(stream.size(), c.Size) << c.What;
        EXPECT_EQ(LhaCrc16(stream), c.Crc) << c.What;
    }
}

// A level below 1 packs as 1 does, one above 9 as 9; the default level is one of the nine.
TEST(LhaPacker, LevelsOutOfRangeAreTheNearestOne) {
    const auto data = unpack_test::TextBytes(50000);
    EXPECT_EQ(PackLh5Stream(data, 0), PackLh5Stream(data, 1));
    EXPECT_EQ(PackLh5Stream(data, -5), PackLh5Stream(data, 1));
    EXPECT_EQ(PackLh5Stream(data, 10), PackLh5Stream(data, 9));
    EXPECT_NE(PackLh5Stream(data, 1), PackLh5Stream(data, 9));
    EXPECT_EQ(PackLh5Stream(data), PackLh5Stream(data, kDefaultPackLevel));
}

// lhasa, another -lh5- reader, extracts every level's archive of each input bit for bit.
TEST(LhaPacker, LhasaExtractsEveryLevel) {
    if (std::system("command -v lhasa >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "lhasa is not installed";
    }
    std::string dir = (std::filesystem::temp_directory_path() / "packer-levels-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    std::vector<std::uint8_t> mixed = unpack_test::TextBytes(40000);
    for (const auto& part : {unpack_test::RandomBytes(9000, 3), unpack_test::SongLikeBytes(30000), Runs(20000, 900)}) {
        mixed.insert(mixed.end(), part.begin(), part.end());
    }
    const std::pair<const char*, std::vector<std::uint8_t>> inputs[] = {
        {"one byte", {7}},
        {"text", unpack_test::TextBytes(70000)},
        {"two symbols", TwoSymbols(50000)},
        {"song frames", unpack_test::SongLikeBytes(40000)},
        {"runs", Runs(70000, 333)},
        {"mixed", mixed},
    };
    for (const auto& [what, data] : inputs) {
        for (int level = kMinPackLevel; level <= kMaxPackLevel; ++level) {
            SCOPED_TRACE(std::string(what) + ", level " + std::to_string(level));
            const std::string archive = dir + "/a.lzh";
            const std::string member = dir + "/m.bin";
            const std::vector<std::uint8_t> bytes = PackLh5Archive(data, "m.bin", kDefaultDosTime, level);
            {
                std::ofstream out(archive, std::ios::binary);
                out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            }
            std::filesystem::remove(member);
            ASSERT_EQ(std::system(("cd '" + dir + "' && lhasa xq a.lzh >/dev/null 2>&1").c_str()), 0);
            std::ifstream in(member, std::ios::binary);
            const std::vector<std::uint8_t> back{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            EXPECT_TRUE(back == data) << "lhasa extracts " << back.size() << " other bytes";
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
