// The file entry: LHA header levels 0, 1 and 2 with their extended headers, plain YM songs, stored
// members, and the reasons given for archives that cannot be unpacked.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/unpack/ArchiveBuilders.h"
#include "tests/unpack/TestStream.h"
#include "unpack/CYmDecruncher.h"
#include "unpack/LhaArchive.h"
#include "unpack/LhaCrc16.h"
#include "unpack/LhaPacker.h"

namespace {

using unpack_test::Concat;
using unpack_test::Extension;
using unpack_test::Level1;
using unpack_test::Level2;
using unpack_test::MacBinary;
using unpack_test::MakePacked;
using unpack_test::Packed;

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
        {"level 2 with a folder", Level2(p.Stream, 30000, p.Crc, {{0x02, "music\xFF"}, {0x01, "a.ym"}}), "music/a.ym"},
    };
    for (const Case& c : cases) {
        LhaMember member;
        std::string why;
        ASSERT_TRUE(FindFirstLhaFile(c.Archive, member, why)) << c.What << ": " << why;
        EXPECT_EQ(member.Name, c.Name) << c.What;
        EXPECT_EQ(member.PackedSize, p.Stream.size()) << c.What;
        CYmDecruncher d;
        ASSERT_TRUE(d.UnpackFirstFile(c.Archive, why)) << c.What << ": " << why;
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
    ASSERT_TRUE(d.UnpackFirstFile(Concat(Concat(folder, stored), {0}), why)) << why;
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
        {"lh2", patched(5, '2'), "method -lh2- is not supported"},
        {"bad CRC", patched(crcAt, static_cast<std::uint8_t>(good[crcAt] ^ 1)), "CRC mismatch"},
        {"bad header checksum", patched(1, static_cast<std::uint8_t>(good[1] + 1), false), "header checksum mismatch"},
        {"cut in the data", std::vector<std::uint8_t>(good.begin(), good.end() - 100), "truncated archive"},
        {"cut in the header", std::vector<std::uint8_t>(good.begin(), good.begin() + 25), "truncated archive"},
        {"level 3", patched(20, 3), "header level 3 is not supported"},
        {"damaged level-1 extension", badChain, "damaged extended header"},
        {"only a folder", Concat(Level2({}, 0, 0, {{0x02, "d\xFF"}}, "-lhd-"), {0}), "archive holds no file"},
    };
    for (const Case& c : cases) {
        CYmDecruncher d;
        std::string why;
        EXPECT_FALSE(d.UnpackFirstFile(c.Archive, why)) << c.What;
        EXPECT_EQ(why, c.Why) << c.What;
        EXPECT_EQ(d.OutputBuffer, nullptr) << c.What;
    }
    // A flipped bit in the packed data is caught by the CRC or by the stream's own checks.
    CYmDecruncher d;
    std::string why;
    EXPECT_FALSE(d.UnpackFirstFile(flipped, why));
    EXPECT_TRUE(why == "CRC mismatch" || why == "damaged packed data") << why;
}

}  // namespace

namespace {

std::vector<std::uint8_t> Ym3Song(std::size_t frames) {
    std::vector<std::uint8_t> song = {'Y', 'M', '3', '!'};
    for (std::size_t i = 0; i < 14 * frames; ++i) {
        song.push_back(static_cast<std::uint8_t>(i * 7));
    }
    return song;
}

std::vector<std::uint8_t> Bytes(std::span<const std::uint8_t> s) {
    return {s.begin(), s.end()};
}

TEST(DecruncherArchive, TheSongIsTheFirstMemberThatIsAYmSong) {
    const Packed song = MakePacked(Ym3Song(40));
    const Packed other = MakePacked(Ym3Song(3));
    const Packed text = MakePacked(unpack_test::TextBytes(20000));
    const std::vector<std::uint8_t> textMember = Level2(text.Stream, 20000, text.Crc, {{0x01, "read.me"}});
    const std::vector<std::uint8_t> songMember =
        Level2(song.Stream, static_cast<std::uint32_t>(song.Data.size()), song.Crc, {{0x01, "song.ym"}});
    const std::vector<std::uint8_t> otherMember =
        Level2(other.Stream, static_cast<std::uint32_t>(other.Data.size()), other.Crc, {{0x01, "other.ym"}});
    const std::vector<std::uint8_t> storedText =
        Level2(unpack_test::TextBytes(100), 100, LhaCrc16(unpack_test::TextBytes(100)), {{0x01, "a.txt"}}, "-lh0-");
    const std::vector<std::uint8_t> lh2Member = Level2(text.Stream, 20000, text.Crc, {{0x01, "old.ym"}}, "-lh2-");
    const std::vector<std::uint8_t> folder = Level2({}, 0, 0, {{0x02, "music\xFF"}}, "-lhd-");
    std::vector<std::uint8_t> damagedSong = songMember;
    damagedSong[21] ^= 0x40;  // the CRC: the member starts as a song, then fails its check
    const std::vector<std::uint8_t> empty = Level2({}, 0, 0, {{0x01, "empty"}}, "-lh0-");

    struct Case {
        const char* What;
        std::vector<std::uint8_t> Archive;
        std::vector<std::uint8_t> Song;  // empty: refused with Why
        std::string Why;
    };
    const Case cases[] = {
        {"a text file before the song", Concat(Concat(textMember, songMember), {0}), song.Data, ""},
        {"a folder, a stored text and an empty file first",
         Concat(Concat(Concat(Concat(folder, storedText), empty), songMember), {0}), song.Data, ""},
        {"two songs: the first", Concat(Concat(otherMember, songMember), {0}), other.Data, ""},
        {"an unreadable method before the song", Concat(Concat(lh2Member, songMember), {0}), song.Data, ""},
        {"only a text", Concat(textMember, {0}), {}, "read.me is not a YM song"},
        {"only an unreadable method", Concat(lh2Member, {0}), {}, "method -lh2- is not supported"},
        {"no song among several",
         Concat(Concat(lh2Member, textMember), {0}),
         {},
         "archive holds no YM song (first failure: method -lh2- is not supported)"},
        {"a damaged song before a good one", Concat(Concat(damagedSong, otherMember), {0}), {}, "CRC mismatch"},
    };
    for (const Case& c : cases) {
        CYmDecruncher d;
        std::string why;
        const bool ok = d.UnpackArchive(c.Archive, why);
        EXPECT_EQ(ok, !c.Song.empty()) << c.What << ": " << why;
        if (ok) {
            EXPECT_EQ(Bytes(d.Output()), c.Song) << c.What;
            EXPECT_EQ(d.OriginalSize, static_cast<std::int32_t>(c.Song.size())) << c.What;
        } else {
            EXPECT_EQ(why, c.Why) << c.What;
            EXPECT_EQ(d.OutputBuffer, nullptr) << c.What;
        }
    }
}

// A member chosen by name or #N, and unpacked as a song: the song itself, or why it is none.
TEST(DecruncherArchive, ChosenMembersUnpackAsSongs) {
    const Packed song = MakePacked(Ym3Song(40));
    const Packed other = MakePacked(Ym3Song(3));
    const Packed text = MakePacked(unpack_test::TextBytes(2000));
    std::vector<std::uint8_t> damagedOther =
        Level2(other.Stream, static_cast<std::uint32_t>(other.Data.size()), other.Crc, {{0x01, "bad.ym"}});
    damagedOther[21] ^= 0x40;  // the CRC
    const std::vector<std::uint8_t> archive = Concat(
        Concat(Concat(Concat(Level2(text.Stream, 2000, text.Crc, {{0x01, "read.me"}}),
                             Level2({}, 0, 0, {{0x02, "music\xFF"}}, "-lhd-")),
                      Level2(song.Stream, static_cast<std::uint32_t>(song.Data.size()), song.Crc,
                             {{0x01, "song.ym"}, {0x02, "music\xFF"}})),
               Level2(other.Stream, static_cast<std::uint32_t>(other.Data.size()), other.Crc, {{0x01, "other.ym"}})),
        Concat(damagedOther, {0}));
    std::vector<LhaMember> members;
    std::string why;
    ASSERT_TRUE(ListLhaMembers(archive, members, why)) << why;
    ASSERT_EQ(members.size(), 5U);

    struct Case {
        const char* Wanted;
        int Index;                              // of the member found, -1 for none
        const std::vector<std::uint8_t>* Song;  // null: refused
        bool IsSong;
        std::string Why;
    };
    const Case cases[] = {
        {"#4", 3, &other.Data, true, ""},
        {"music/song.ym", 2, &song.Data, true, ""},
        {"music\\song.ym", 2, &song.Data, true, ""},
        {"#3", 2, &song.Data, true, ""},
        {"#1", 0, nullptr, false, "read.me is not a YM song"},
        {"bad.ym", 4, nullptr, true, "CRC mismatch"},
        {"#0", -1, nullptr, false, ""},
        {"#6", -1, nullptr, false, ""},
        {"#00000000003", -1, nullptr, false, ""},
        {"#", -1, nullptr, false, ""},
        {"song.ym", -1, nullptr, false, ""},  // the folder is part of the name
        {"SONG.YM", -1, nullptr, false, ""},  // a level-2 Unix name keeps its case
    };
    for (const Case& c : cases) {
        const LhaMember* found = FindLhaMember(members, c.Wanted);
        if (c.Index < 0) {
            EXPECT_EQ(found, nullptr) << c.Wanted;
            continue;
        }
        ASSERT_EQ(found, &members[static_cast<std::size_t>(c.Index)]) << c.Wanted;
        CYmDecruncher d;
        bool isSong = !c.IsSong;
        const bool ok = d.UnpackSong(archive, *found, why, isSong);
        EXPECT_EQ(isSong, c.IsSong) << c.Wanted;
        ASSERT_EQ(ok, c.Song != nullptr) << c.Wanted << ": " << why;
        if (ok) {
            EXPECT_EQ(Bytes(d.Output()), *c.Song) << c.Wanted;
        } else {
            EXPECT_EQ(why, c.Why) << c.Wanted;
        }
    }
}

TEST(DecruncherArchive, Os9Level2HeadersTwoBytesShortAreRead) {
    const Packed p = MakePacked(Ym3Song(30));
    const auto size = static_cast<std::uint32_t>(p.Data.size());
    for (const std::vector<Extension>& ext :
         {std::vector<Extension>{{0x01, "tune.ym"}}, std::vector<Extension>{{0x01, "tune.ym"}, {0x54, "abcd"}},
          std::vector<Extension>{{0x02, "d\xFF"}, {0x01, "tune.ym"}}}) {
        const std::vector<std::uint8_t> archive = Concat(
            Concat(Level2(p.Stream, size, p.Crc, ext, "-lh5-", 'K'), Level2(p.Stream, size, p.Crc, ext, "-lh5-", 'K')),
            {0});
        std::vector<LhaMember> members;
        std::string why;
        ASSERT_TRUE(ListLhaMembers(archive, members, why)) << why;
        ASSERT_EQ(members.size(), 2U);
        EXPECT_EQ(members[0].OsType, 'K');
        EXPECT_EQ(members[1].HeaderOffset, members[0].DataOffset + p.Stream.size());
        CYmDecruncher d;
        ASSERT_TRUE(d.UnpackArchive(archive, why)) << why;
        EXPECT_EQ(Bytes(d.Output()), p.Data);
    }
    // Other systems' level-2 headers two bytes short stay damaged.
    std::vector<std::uint8_t> shortHeader = Level2(p.Stream, size, p.Crc, {{0x01, "tune.ym"}});
    shortHeader[0] = static_cast<std::uint8_t>(shortHeader[0] - 2);
    CYmDecruncher d;
    std::string why;
    EXPECT_FALSE(d.UnpackArchive(shortHeader, why));
    EXPECT_EQ(why, "damaged header");
}

TEST(DecruncherArchive, MacBinaryContainersOfMacLhaGiveTheirDataFork) {
    const std::vector<std::uint8_t> song = Ym3Song(20);
    const std::vector<std::uint8_t> resource = unpack_test::TextBytes(300);
    const std::vector<std::uint8_t> good = MacBinary("tune.ym", song, resource);
    const auto changed = [&](std::size_t at, std::uint8_t value) {
        std::vector<std::uint8_t> m = good;
        m[at] = value;
        return m;
    };
    std::vector<std::uint8_t> unpaddedLast = good;
    unpaddedLast.resize(128 + 384 + resource.size());  // the resource fork without its padding
    std::vector<std::uint8_t> noResource = MacBinary("tune.ym", song, {});
    std::vector<std::uint8_t> noResourceUnpadded(noResource.begin(),
                                                 noResource.begin() + 128 + static_cast<std::ptrdiff_t>(song.size()));
    struct Case {
        const char* What;
        std::vector<std::uint8_t> Member;
        char Os;
        int Level;
        bool DataFork;  // else the member's bytes as they are
    };
    const Case cases[] = {
        {"level 2", good, 'm', 2, true},
        {"level 1", good, 'm', 1, true},
        {"resource fork unpadded", unpaddedLast, 'm', 2, true},
        {"no resource fork", noResource, 'm', 2, true},
        {"no resource fork, data unpadded", noResourceUnpadded, 'm', 2, true},
        {"made on Unix", good, 'U', 2, false},
        {"version byte not 0", changed(0, 1), 'm', 2, false},
        {"name length differs", changed(1, 6), 'm', 2, false},
        {"name differs", changed(3, 'U'), 'm', 2, false},
        {"a byte after the name", changed(2 + 7 + 3, 'x'), 'm', 2, false},
        {"byte 74 not zero", changed(74, 1), 'm', 2, false},
        {"byte 82 not zero", changed(82, 1), 'm', 2, false},
        {"a secondary header", changed(121, 16), 'm', 2, false},
        {"data fork longer than the member", changed(86, static_cast<std::uint8_t>(good[86] + 128)), 'm', 2, false},
        {"resource fork shorter than stored", changed(90, static_cast<std::uint8_t>(good[90] - 129)), 'm', 2, false},
        {"a byte more at the end", Concat(good, {0}), 'm', 2, false},
        {"too short for a header", std::vector<std::uint8_t>(good.begin(), good.begin() + 100), 'm', 2, false},
    };
    for (const Case& c : cases) {
        const Packed p = MakePacked(c.Member);
        const auto size = static_cast<std::uint32_t>(p.Data.size());
        const std::vector<std::uint8_t> archive =
            c.Level == 2 ? Concat(Level2(p.Stream, size, p.Crc, {{0x01, "tune.ym"}}, "-lh5-", c.Os), {0})
                         : Concat(Level1(p.Stream, size, p.Crc, "tune.ym", {}, "-lh5-", c.Os), {0});
        LhaMember member;
        std::string why;
        ASSERT_TRUE(FindFirstLhaFile(archive, member, why)) << c.What << ": " << why;
        CYmDecruncher d;
        ASSERT_TRUE(d.UnpackMember(archive, member, why)) << c.What << ": " << why;
        EXPECT_EQ(Bytes(d.Output()), c.DataFork ? song : c.Member) << c.What;
        // As a song: the data fork is one, a container that is not recognised is not.
        CYmDecruncher s;
        EXPECT_EQ(s.UnpackArchive(archive, why), c.DataFork) << c.What << ": " << why;
        // The same stored instead of packed.
        const std::vector<std::uint8_t> stored =
            Concat(Level2(c.Member, size, p.Crc, {{0x01, "tune.ym"}}, "-lh0-", c.Os), {0});
        ASSERT_TRUE(FindFirstLhaFile(stored, member, why)) << c.What;
        ASSERT_TRUE(d.UnpackMember(stored, member, why)) << c.What << ": " << why;
        EXPECT_EQ(Bytes(d.Output()), c.DataFork ? song : c.Member) << c.What;
    }
    // In a folder, the name compared is the file's own.
    const Packed p = MakePacked(good);
    const std::vector<std::uint8_t> inFolder = Concat(Level2(p.Stream, static_cast<std::uint32_t>(good.size()), p.Crc,
                                                             {{0x02, "Songs\xFF"}, {0x01, "tune.ym"}}, "-lh5-", 'm'),
                                                      {0});
    CYmDecruncher d;
    std::string why;
    ASSERT_TRUE(d.UnpackArchive(inFolder, why)) << why;
    EXPECT_EQ(Bytes(d.Output()), song);
}

TEST(DecruncherArchive, ListingGivesEveryMemberInOrder) {
    const Packed p = MakePacked(unpack_test::TextBytes(5000));
    // PackLh5Archive ends with the end mark; take it off so the members follow.
    std::vector<std::uint8_t> joined = PackLh5Archive(p.Data, "first.txt", 0x5A6B1234);
    joined.pop_back();
    joined = Concat(
        Concat(joined, Level2({}, 0, 0, {{0x02, "dir\xFF"}}, "-lhd-")),
        Concat(Level1(p.Stream, 5000, p.Crc, "x", {{0x01, "second.txt"}, {0x54, std::string("\x10\x20\x30\x40", 4)}}),
               {0}));
    std::vector<LhaMember> members;
    std::string why;
    ASSERT_TRUE(ListLhaMembers(joined, members, why)) << why;
    ASSERT_EQ(members.size(), 3U);
    EXPECT_EQ(members[0].Name, "first.txt");
    EXPECT_EQ(members[0].Level, 0);
    EXPECT_EQ(members[0].Time, 0x5A6B1234U);
    EXPECT_FALSE(members[0].TimeIsUnix);
    EXPECT_EQ(members[1].Name, "dir/");
    EXPECT_TRUE(IsLhaFolder(members[1]));
    EXPECT_EQ(members[2].Name, "second.txt");
    EXPECT_EQ(members[2].Level, 1);
    EXPECT_EQ(members[2].OsType, 'U');
    EXPECT_EQ(members[2].Time, 0x40302010U);
    EXPECT_TRUE(members[2].TimeIsUnix);
    EXPECT_EQ(members[2].OriginalSize, 5000U);
    // A damaged header after the first member: the members before it, and the reason.
    std::vector<std::uint8_t> damaged = joined;
    damaged[members[1].HeaderOffset + 2] = 'x';
    EXPECT_FALSE(ListLhaMembers(damaged, members, why));
    EXPECT_EQ(members.size(), 1U);
    EXPECT_EQ(why, "not an LHA archive");
}

// -lh4-, -lh6- and -lh7- members: the -lh5- coding with 4, 32 and 64 KiB windows (and wider distance
// codes for the two larger).
TEST(DecruncherArchive, Lh4Lh6AndLh7MembersReachAcrossTheirWindows) {
    for (const int bits : {12, 13, 15, 16}) {
        const unpack_test::WideCase c = unpack_test::FarMatches(bits);
        CYmDecruncher d;
        std::string why;
        ASSERT_TRUE(d.UnpackFirstFile(c.Archive, why)) << c.Method << ": " << why;
        EXPECT_TRUE(Bytes(d.Output()) == c.Data) << c.Method;
    }
}

// A damaged -lh7- member may be LHark's own variant under the same name, so its reason says so;
// the other methods' reasons stay plain. Each member is damaged in its packed data and in its CRC.
TEST(DecruncherArchive, AFailedLh7MemberMentionsLhArksVariant) {
    for (const int bits : {13, 15, 16}) {
        const unpack_test::WideCase c = unpack_test::FarMatches(bits);
        const std::size_t dataStart = std::size_t{c.Archive[0]} + 2;  // a level-0 header's length + 2
        const std::size_t crcAt = dataStart - 2;                      // the header's last two bytes
        struct Damage {
            const char* What;
            std::size_t At;
        };
        for (const Damage& damage : {Damage{"data", dataStart + 40}, Damage{"crc", crcAt}}) {
            std::vector<std::uint8_t> bad = c.Archive;
            bad[damage.At] ^= 0x5a;
            if (damage.At < dataStart) {
                bad[1] = static_cast<std::uint8_t>(bad[1] - c.Archive[damage.At] + bad[damage.At]);  // header sum
            }
            CYmDecruncher d;
            std::string why;
            EXPECT_FALSE(d.UnpackFirstFile(bad, why)) << c.Method << ' ' << damage.What;
            const bool hinted = why.find("LHark") != std::string::npos;
            EXPECT_EQ(hinted, bits == 16) << c.Method << ' ' << damage.What << ": " << why;
            EXPECT_TRUE(why.starts_with("damaged packed data") || why.starts_with("CRC mismatch") ||
                        why.starts_with("packed data ends early"))
                << why;
        }
    }
}

// -lzs- and -lz5-, hand-coded: literals, overlapping matches, and matches into each part of the
// ring's starting contents (spaces for -lzs-; for -lz5- each byte value 13 times, the values rising,
// then falling, zeros and spaces). Ring positions count from the ring's start, where output byte 0
// is at position 2048 - 17 (-lzs-) or 4096 - 18 (-lz5-).
TEST(DecruncherArchive, LzsAndLz5MembersDecodeLiteralsAndRingMatches) {
    unpack_test::TestStream lzs;
    const auto lzsLiteral = [&](char c) {
        lzs.Put(1, 1);
        lzs.Put(8, static_cast<std::uint8_t>(c));
    };
    const auto lzsMatch = [&](int position, int length) {
        lzs.Put(1, 0);
        lzs.Put(11, static_cast<std::uint32_t>(position));
        lzs.Put(4, static_cast<std::uint32_t>(length - 2));
    };
    lzsLiteral('a');
    lzsLiteral('b');
    lzsMatch(2031, 6);   // from the 'a': "ababab"
    lzsMatch(100, 3);    // spaces not yet written over
    lzsMatch(2032, 17);  // from the 'b', the longest match, over its own output
    const std::string lzsText = "abababab   " + std::string("bababab   bababab");

    std::vector<std::uint8_t> lz5;
    std::vector<std::uint8_t> group;
    int kinds = 0;
    int items = 0;
    const auto flush = [&] {
        lz5.push_back(static_cast<std::uint8_t>(kinds));
        lz5.insert(lz5.end(), group.begin(), group.end());
        group.clear();
        kinds = 0;
        items = 0;
    };
    const auto lz5Literal = [&](char c) {
        kinds |= 1 << items++;
        group.push_back(static_cast<std::uint8_t>(c));
    };
    const auto lz5Match = [&](int position, int length) {
        ++items;
        group.push_back(static_cast<std::uint8_t>(position));
        group.push_back(static_cast<std::uint8_t>((position >> 8) << 4 | (length - 3)));
    };
    lz5Literal('x');
    lz5Match(13 * 'A', 5);            // "AAAAA"
    lz5Match(3328 + '0', 3);          // rising: "012"
    lz5Match(3584 + (255 - 'z'), 3);  // falling: "zyx"
    lz5Match(3840, 3);                // zeros
    lz5Match(4000, 3);                // spaces
    lz5Match(4078, 4);                // from the 'x': "xAAA"
    lz5Match(13 * 'A' + 12, 18);      // the last 'A', then 'B's: the longest match
    flush();
    lz5Literal('!');
    flush();
    const std::string lz5Text =
        "xAAAAA012zyx" + std::string(3, '\0') + "   xAAAA" + std::string(13, 'B') + "CCCC" + "!";

    struct Case {
        const char* Method;
        std::vector<std::uint8_t> Stream;
        std::string Text;
    };
    const Case cases[] = {{"-lzs-", lzs.Done(), lzsText}, {"-lz5-", lz5, lz5Text}};
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> expected(c.Text.begin(), c.Text.end());
        const std::vector<std::uint8_t> archive = unpack_test::Level0Archive(
            c.Stream, static_cast<std::uint32_t>(expected.size()), LhaCrc16(expected), "t.txt", c.Method);
        CYmDecruncher d;
        std::string why;
        ASSERT_TRUE(d.UnpackFirstFile(archive, why)) << c.Method << ": " << why;
        EXPECT_EQ(std::string(d.Output().begin(), d.Output().end()), c.Text) << c.Method;
        // A stream cut short is found so.
        std::vector<std::uint8_t> cut = c.Stream;
        cut.resize(cut.size() - 3);
        const std::vector<std::uint8_t> short_ = unpack_test::Level0Archive(
            cut, static_cast<std::uint32_t>(expected.size()), LhaCrc16(expected), "t.txt", c.Method);
        EXPECT_FALSE(d.UnpackFirstFile(short_, why)) << c.Method;
        EXPECT_EQ(why, "packed data ends early") << c.Method;
    }
}

// -lh1-: the adaptive code over 40000 symbols, past the point where its weights are halved.
TEST(DecruncherArchive, Lh1MembersFollowTheAdaptiveCode) {
    const unpack_test::WideCase c = unpack_test::RandomLh1(40000, 3);
    CYmDecruncher d;
    std::string why;
    ASSERT_TRUE(d.UnpackFirstFile(c.Archive, why)) << why;
    EXPECT_TRUE(Bytes(d.Output()) == c.Data);
}

// Names as people type them: case ignored only for names from MS-DOS and Windows tools (level 0, OS
// id 'M', 'w', 'W'), either separator, and a link's name without its target.
TEST(DecruncherArchive, MemberNamesMatchAsTyped) {
    struct Case {
        int Level;
        char Os;
        const char* Method;
        std::uint16_t Mode;
        const char* Stored;
        const char* Shown;
        const char* Typed;
        bool Matches;
        const char* Target;  // "" for no link
    };
    const Case cases[] = {
        {0, 0, "-lh5-", 0, "GPL-2", "gpl-2", "gpl-2", true, ""},
        {0, 0, "-lh5-", 0, "DOCS\\README.TXT", "docs/readme.txt", "Docs/ReadMe.txt", true, ""},
        {0, 0, "-lh5-", 0, "Mixed.Txt", "Mixed.Txt", "mixed.txt", true, ""},
        {1, 'M', "-lh5-", 0, "SONG.YM", "song.ym", "song.YM", true, ""},
        {2, 'w', "-lh5-", 0, "Tune.ym", "Tune.ym", "TUNE.YM", true, ""},
        {2, 'W', "-lh5-", 0, "A\\B", "a/b", "a\\b", true, ""},
        {2, 'U', "-lh5-", 0, "SONG.YM", "SONG.YM", "song.ym", false, ""},
        {2, 'U', "-lh5-", 0, "dir/song.ym", "dir/song.ym", "dir\\song.ym", true, ""},
        {2, 'U', "-lh5-", 0, "song.ym", "song.ym", "song", false, ""},
        {2, 'U', "-lhd-", 0xA1FF, "link|target", "link", "link", true, "target"},
        {2, 'U', "-lhd-", 0, "old|link", "old", "old", true, "link"},  // no mode: a '|' in an entry without data
        {2, 'U', "-lh5-", 0x81A4, "a|b", "a|b", "a|b", true, ""},      // a file whose name holds a '|'
    };
    for (const Case& c : cases) {
        LhaMember m;
        m.Level = static_cast<std::uint8_t>(c.Level);
        m.OsType = static_cast<std::uint8_t>(c.Os);
        m.Method = c.Method;
        m.UnixMode = c.Mode;
        m.Name = c.Stored;
        EXPECT_EQ(LhaDisplayName(m), c.Shown) << c.Stored;
        EXPECT_EQ(LhaNameMatches(m, c.Typed), c.Matches) << c.Stored << " as " << c.Typed;
        EXPECT_EQ(IsLhaSymlink(m), *c.Target != 0) << c.Stored;
        EXPECT_EQ(LhaSymlinkTarget(m), c.Target) << c.Stored;
    }
    // The mode comes from extended header 0x50.
    const std::vector<std::uint8_t> archive =
        Concat(Level2({}, 0, 0, {{0x01, "l|t"}, {0x50, std::string("\xFF\xA1", 2)}}, "-lhd-"), {0});
    LhaMember member;
    std::string why;
    ASSERT_EQ(ReadLhaHeader(archive, 0, member, why), LhaHeaderResult::Member) << why;
    EXPECT_EQ(member.UnixMode, 0xA1FF);
    EXPECT_TRUE(IsLhaSymlink(member));
}

// Methods not read keep their names in the reason.
TEST(DecruncherArchive, UnreadMethodsAreNamed) {
    for (const char* method : {"-lh2-", "-lh3-", "-lh8-", "-lzx-"}) {
        const std::vector<std::uint8_t> stream = {1, 2, 3};
        const std::vector<std::uint8_t> archive = unpack_test::Level0Archive(stream, 3, 0, "t", method);
        CYmDecruncher d;
        std::string why;
        EXPECT_FALSE(d.UnpackFirstFile(archive, why));
        EXPECT_EQ(why, std::string("method ") + method + " is not supported");
    }
}

}  // namespace

// A member that starts as a YM song but claims more than any song (24 hours of 50 Hz frames of its
// format, or over 1 MiB and a thousand times its packed size) is refused once its first piece names
// the format. Each member holds a real start (a few windows) under a claim of its own: a claim let
// through goes on to decode and fails for want of data instead.
TEST(DecruncherArchive, SongClaimsBeyondAnySongAreRefusedBeforeTheDecode) {
    // Random bytes pack to about their size: enough packed bytes that only the 24-hour bound applies.
    const auto start = [](const char* magic, std::size_t random, std::size_t zeros) {
        std::vector<std::uint8_t> data(magic, magic + 4);
        const std::vector<std::uint8_t> noise = unpack_test::RandomBytes(random, 7);
        data.insert(data.end(), noise.begin(), noise.end());
        data.resize(data.size() + zeros, 0);
        return MakePacked(std::move(data));
    };
    constexpr std::uint32_t kDay14 = 24U * 3600 * 50 * 14;  // YM2!, YM3!, YM3b
    constexpr std::uint32_t kDay16 = 24U * 3600 * 50 * 16;  // YM5!, YM6!
    constexpr std::uint32_t kMiB = 1U << 20;
    const Packed ym2 = start("YM2!", 80 << 10, 0);
    const Packed ym3b = start("YM3b", 80 << 10, 0);
    const Packed ym6 = start("YM6!", 80 << 10, 0);
    const Packed ym5 = start("YM5!", 80 << 10, 0);
    const Packed zeros = start("YM3!", 0, 64 << 10);       // packs to a few dozen bytes
    const Packed some = start("YM5!", 2 << 10, 62 << 10);  // some KiB: 1000 times it is above 1 MiB
    const auto packed = [](const Packed& p) { return static_cast<std::uint32_t>(p.Stream.size()); };
    ASSERT_GT(1000ULL * packed(ym2), kDay16 + 1ULL);
    ASSERT_GT(1000ULL * packed(some), kMiB + 1ULL);

    struct Case {
        const char* What;
        const Packed* Song;
        std::uint32_t Claim;
        bool Refused;
    };
    const Case cases[] = {
        {"YM2! a day of frames", &ym2, kDay14, false},
        {"YM2! a byte more", &ym2, kDay14 + 1, true},
        {"YM3b a byte more", &ym3b, kDay14 + 1, true},
        {"YM6! a day of its frames", &ym6, kDay16, false},
        {"YM6! a byte more", &ym6, kDay16 + 1, true},
        {"YM5! above the short frames' day", &ym5, kDay14 + 1, false},
        {"tiny packed, 1 MiB", &zeros, kMiB, false},
        {"tiny packed, a byte over 1 MiB", &zeros, kMiB + 1, true},
        {"a thousand times the packed size", &some, 1000 * packed(some), false},
        {"a byte more", &some, 1000 * packed(some) + 1, true},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> archive =
            Concat(Level2(c.Song->Stream, c.Claim, c.Song->Crc, {{0x01, "song.ym"}}), {0});
        CYmDecruncher d;
        std::string why;
        EXPECT_FALSE(d.UnpackArchive(archive, why)) << c.What;
        const bool refused = why.find("more than any song; not decoded") != std::string::npos;
        EXPECT_EQ(refused, c.Refused) << c.What << ": " << why;
        EXPECT_EQ(d.OutputBuffer, nullptr) << c.What;
        // A chosen member is refused alike.
        std::vector<LhaMember> members;
        ASSERT_TRUE(ListLhaMembers(archive, members, why)) << why;
        bool isSong = false;
        EXPECT_FALSE(d.UnpackSong(archive, members[0], why, isSong)) << c.What;
        EXPECT_TRUE(isSong) << c.What;
        EXPECT_EQ(why.find("more than any song; not decoded") != std::string::npos, c.Refused) << c.What << ": " << why;
    }
    // The figures, in the units a reader takes in.
    CYmDecruncher d;
    std::string why;
    const std::vector<std::uint8_t> bomb =
        Concat(Level2(zeros.Stream, 250 * kMiB, zeros.Crc, {{0x01, "song.ym"}}), {0});
    EXPECT_FALSE(d.UnpackArchive(bomb, why));
    EXPECT_EQ(why, "song.ym claims 250 MiB unpacked from " + std::to_string(packed(zeros)) +
                       " bytes packed, more than any song; not decoded");
}
