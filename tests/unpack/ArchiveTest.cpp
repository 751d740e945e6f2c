// The file entry: LHA header levels 0, 1 and 2 with their extended headers, plain YM songs, stored
// members, and the reasons given for archives that cannot be unpacked.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/unpack/TestStream.h"
#include "unpack/CYmDecruncher.h"
#include "unpack/LhaArchive.h"
#include "unpack/LhaPacker.h"

namespace {

void PutLe16(std::vector<std::uint8_t>& v, std::uint32_t x) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}
void PutLe32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    PutLe16(v, x & 0xFFFF);
    PutLe16(v, x >> 16);
}
void PutText(std::vector<std::uint8_t>& v, std::string_view s) {
    v.insert(v.end(), s.begin(), s.end());
}

struct Extension {
    std::uint8_t Type;
    std::string Body;
};

// Extended headers as a chain: each is type, body, then the size of the next one (0 ends the chain).
std::vector<std::uint8_t> Chain(const std::vector<Extension>& extensions) {
    std::vector<std::uint8_t> v;
    for (std::size_t i = 0; i < extensions.size(); ++i) {
        v.push_back(extensions[i].Type);
        PutText(v, extensions[i].Body);
        PutLe16(v, i + 1 < extensions.size() ? extensions[i + 1].Body.size() + 3 : 0);
    }
    return v;
}

std::vector<std::uint8_t> Level1(std::span<const std::uint8_t> packed, std::uint32_t size, std::uint16_t crc,
                                 std::string_view name, const std::vector<Extension>& extensions,
                                 std::string_view method = "-lh5-") {
    const std::vector<std::uint8_t> chain = Chain(extensions);
    std::vector<std::uint8_t> h;
    h.push_back(0);
    h.push_back(0);
    PutText(h, method);
    PutLe32(h, static_cast<std::uint32_t>(packed.size() + chain.size()));
    PutLe32(h, size);
    PutLe32(h, kDefaultDosTime);
    h.push_back(0x20);
    h.push_back(1);
    h.push_back(static_cast<std::uint8_t>(name.size()));
    PutText(h, name);
    PutLe16(h, crc);
    h.push_back('U');
    PutLe16(h, extensions.empty() ? 0 : extensions.front().Body.size() + 3);
    h[0] = static_cast<std::uint8_t>(h.size() - 2);
    std::uint8_t sum = 0;
    for (std::size_t i = 2; i < h.size(); ++i) {
        sum = static_cast<std::uint8_t>(sum + h[i]);
    }
    h[1] = sum;
    h.insert(h.end(), chain.begin(), chain.end());
    h.insert(h.end(), packed.begin(), packed.end());
    return h;
}

std::vector<std::uint8_t> Level2(std::span<const std::uint8_t> packed, std::uint32_t size, std::uint16_t crc,
                                 const std::vector<Extension>& extensions, std::string_view method = "-lh5-") {
    const std::vector<std::uint8_t> chain = Chain(extensions);
    std::vector<std::uint8_t> h;
    PutLe16(h, 26 + chain.size());
    PutText(h, method);
    PutLe32(h, static_cast<std::uint32_t>(packed.size()));
    PutLe32(h, size);
    PutLe32(h, 0x5F000000);
    h.push_back(0x20);
    h.push_back(2);
    PutLe16(h, crc);
    h.push_back('U');
    PutLe16(h, extensions.empty() ? 0 : extensions.front().Body.size() + 3);
    h.insert(h.end(), chain.begin(), chain.end());
    h.insert(h.end(), packed.begin(), packed.end());
    return h;
}

struct Packed {
    std::vector<std::uint8_t> Data;
    std::vector<std::uint8_t> Stream;
    std::uint16_t Crc;
};
Packed MakePacked(std::vector<std::uint8_t> data) {
    Packed p{std::move(data), {}, 0};
    p.Stream = PackLh5Stream(p.Data);
    p.Crc = LhaCrc16(p.Data);
    return p;
}

std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(DecruncherArchive, EveryHeaderLevelGivesTheMembersBytes) {
    const Packed p = MakePacked(unpack_test::SongLikeBytes(30000));
    const std::vector<Extension> ext = {{0x01, "song.ym"}, {0x40, std::string("\x20\x00", 2)}, {0x54, "xxxx"}};
    struct Case {
        const char* What;
        std::vector<std::uint8_t> Archive;
        std::string Name;
    };
    const Case cases[] = {
        {"level 0", PackLh5Archive(p.Data, "song.ym"), "song.ym"},
        {"level 0 from the resource writer", unpack_test::Level0Archive(p.Stream, 30000, p.Crc, "s.ym"), "s.ym"},
        {"level 1 with extensions", Concat(Level1(p.Stream, 30000, p.Crc, "", ext), {0}), "song.ym"},
        {"level 1 without extensions", Level1(p.Stream, 30000, p.Crc, "short.ym", {}), "short.ym"},
        {"level 2 with extensions", Concat(Level2(p.Stream, 30000, p.Crc, ext), {0}), "song.ym"},
        {"level 2 with a folder", Level2(p.Stream, 30000, p.Crc, {{0x02, "music\xFF"}, {0x01, "a.ym"}}),
         "music/a.ym"},
    };
    for (const Case& c : cases) {
        LhaMember member;
        std::string why;
        ASSERT_TRUE(FindFirstLhaFile(c.Archive, member, why)) << c.What << ": " << why;
        EXPECT_EQ(member.Name, c.Name) << c.What;
        EXPECT_EQ(member.PackedSize, p.Stream.size()) << c.What;
        CYmDecruncher d;
        ASSERT_TRUE(d.UnpackArchive(c.Archive, why)) << c.What << ": " << why;
        EXPECT_EQ(std::vector<std::uint8_t>(d.Output().begin(), d.Output().end()), p.Data) << c.What;
        EXPECT_EQ(d.OriginalSize, 30000) << c.What;
    }
}

TEST(DecruncherArchive, FolderEntriesAreSkippedAndStoredMembersCopied) {
    const std::vector<std::uint8_t> data = unpack_test::TextBytes(500);
    const std::vector<std::uint8_t> folder = Level2({}, 0, 0, {{0x02, "music\xFF"}}, "-lhd-");
    const std::vector<std::uint8_t> stored = Level2(data, 500, LhaCrc16(data), {{0x01, "t.txt"}}, "-lh0-");
    CYmDecruncher d;
    std::string why;
    ASSERT_TRUE(d.UnpackArchive(Concat(Concat(folder, stored), {0}), why)) << why;
    EXPECT_EQ(std::vector<std::uint8_t>(d.Output().begin(), d.Output().end()), data);
}

TEST(DecruncherArchive, PlainYmSongIsTakenAsItIs) {
    for (const char* magic : {"YM2!", "YM3!", "YM3b", "YM5!LeOnArD!", "YM6!LeOnArD!"}) {
        std::vector<std::uint8_t> song(magic, magic + std::strlen(magic));
        song.push_back(0);
        CYmDecruncher d;
        std::string why;
        ASSERT_TRUE(d.UnpackArchive(song, why)) << magic;
        EXPECT_EQ(std::vector<std::uint8_t>(d.Output().begin(), d.Output().end()), song);
        EXPECT_EQ(d.OriginalSize, static_cast<std::int32_t>(song.size()));
    }
}

TEST(DecruncherArchive, ProblemsAreNamed) {
    const Packed p = MakePacked(unpack_test::TextBytes(3000));
    const std::vector<std::uint8_t> good = PackLh5Archive(p.Data, "t.txt");
    // Header checksum of a level-0 or level-1 header: the byte sum of its bytes after the first two.
    const auto fixChecksum = [](std::vector<std::uint8_t>& a) {
        std::uint8_t sum = 0;
        for (std::size_t i = 2; i < static_cast<std::size_t>(a[0]) + 2; ++i) {
            sum = static_cast<std::uint8_t>(sum + a[i]);
        }
        a[1] = sum;
    };
    const auto patched = [&](std::size_t at, std::uint8_t value, bool keepChecksumRight = true) {
        std::vector<std::uint8_t> a = good;
        a[at] = value;
        if (keepChecksumRight) {
            fixChecksum(a);
        }
        return a;
    };
    // A level-1 header whose first extension claims 2 bytes, too few to be one.
    std::vector<std::uint8_t> badChain = Level1(p.Stream, 3000, p.Crc, "x", {{0x01, "a"}});
    const std::size_t nextSizeAt = badChain[0];  // the base header's last two bytes
    badChain[nextSizeAt] = 2;
    badChain[nextSizeAt + 1] = 0;
    fixChecksum(badChain);
    const std::size_t crcAt = 22 + 5;  // after the name "t.txt"
    std::vector<std::uint8_t> flipped = good;
    flipped[good.size() / 2] ^= 0x10;
    struct Case {
        const char* What;
        std::vector<std::uint8_t> Archive;
        std::string Why;
    };
    const Case cases[] = {
        {"empty file", {}, "not an LHA archive"},
        {"text", std::vector<std::uint8_t>(100, 'a'), "not an LHA archive"},
        {"a few bytes of text", {'h', 'e', 'l', 'l', 'o', '\n'}, "not an LHA archive"},
        {"a short text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}, "not an LHA archive"},
        {"cut after the method", std::vector<std::uint8_t>(good.begin(), good.begin() + 12), "truncated archive"},
        {"lh6", patched(5, '6'), "method -lh6- is not supported"},
        {"bad CRC", patched(crcAt, static_cast<std::uint8_t>(good[crcAt] ^ 1)), "CRC mismatch"},
        {"bad header checksum", patched(1, static_cast<std::uint8_t>(good[1] + 1), false),
         "header checksum mismatch"},
        {"cut in the data", std::vector<std::uint8_t>(good.begin(), good.end() - 100), "truncated archive"},
        {"cut in the header", std::vector<std::uint8_t>(good.begin(), good.begin() + 25), "truncated archive"},
        {"level 3", patched(20, 3), "header level 3 is not supported"},
        {"damaged level-1 extension", badChain, "damaged extended header"},
        {"only a folder", Concat(Level2({}, 0, 0, {{0x02, "d\xFF"}}, "-lhd-"), {0}), "archive holds no file"},
    };
    for (const Case& c : cases) {
        CYmDecruncher d;
        std::string why;
        EXPECT_FALSE(d.UnpackArchive(c.Archive, why)) << c.What;
        EXPECT_EQ(why, c.Why) << c.What;
        EXPECT_EQ(d.OutputBuffer, nullptr) << c.What;
    }
    // A flipped bit in the packed data is caught by the CRC or by the stream's own checks.
    CYmDecruncher d;
    std::string why;
    EXPECT_FALSE(d.UnpackArchive(flipped, why));
    EXPECT_TRUE(why == "CRC mismatch" || why == "damaged packed data") << why;
}

}  // namespace
