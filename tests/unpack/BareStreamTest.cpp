// A bare -lh5- stream (no archive header, no CRC) of a known unpacked size, as formats that cut an
// archive down to its stream keep it: exact output size, zero bits past the end only as far as the
// last code's padding, leftover bytes ignored, and cut or damaged streams refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "unpack/CYmDecruncher.h"
#include "unpack/LhaPacker.h"

namespace {

// Register-like data: slow ramps and repeats with some noise, so the packer makes literals, short
// and long matches over more than one window.
std::vector<std::uint8_t> SongLikeData(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        const auto noise = static_cast<std::uint8_t>((seed >> 16) & 3);
        data[i] = static_cast<std::uint8_t>((i / 97) % 16 * 9 + ((i % 7 == 0) ? noise : 0));
    }
    return data;
}

// What the VTX packing recipe leaves of an archive: its header (first byte + 2 bytes) and its end
// mark (the last zero byte) cut off.
std::vector<std::uint8_t> ArchiveCutToStream(const std::vector<std::uint8_t>& archive) {
    const std::size_t headerBytes = static_cast<std::size_t>(archive[0]) + 2;
    return {archive.begin() + static_cast<std::ptrdiff_t>(headerBytes), archive.end() - 1};
}

std::vector<std::uint8_t> ToVector(std::span<const std::uint8_t> s) {
    return {s.begin(), s.end()};
}

TEST(BareStream, OurArchiveWithoutItsHeaderAndEndMarkUnpacksExactly) {
    const std::vector<std::uint8_t> data = SongLikeData(30000);
    const std::vector<std::uint8_t> archive = PackLh5Archive(data, "song.ym");
    ASSERT_EQ(archive.back(), 0);
    const std::vector<std::uint8_t> stream = ArchiveCutToStream(archive);
    // The archive's stream is exactly the packer's bare stream.
    ASSERT_EQ(stream, PackLh5Stream(data));

    CYmDecruncher d;
    std::string why;
    ASSERT_TRUE(d.UnpackBareStream(stream, static_cast<std::uint32_t>(data.size()), why)) << why;
    EXPECT_EQ(ToVector(d.Output()), data);

    // The end mark kept, or junk after the stream: leftover bytes are ignored.
    std::vector<std::uint8_t> longer = stream;
    longer.push_back(0);
    ASSERT_TRUE(d.UnpackBareStream(longer, static_cast<std::uint32_t>(data.size()), why)) << why;
    EXPECT_EQ(ToVector(d.Output()), data);
    longer.insert(longer.end(), {0xFF, 0x12, 0x34, 0xFF});
    ASSERT_TRUE(d.UnpackBareStream(longer, static_cast<std::uint32_t>(data.size()), why)) << why;
    EXPECT_EQ(ToVector(d.Output()), data);
}

TEST(BareStream, EveryPackingLevelAndSmallSizes) {
    for (const std::size_t size : {std::size_t{1}, std::size_t{14}, std::size_t{255}, std::size_t{8192},
                                   std::size_t{8193}, std::size_t{70000}}) {
        const std::vector<std::uint8_t> data = SongLikeData(size);
        for (int level = kMinPackLevel; level <= kMaxPackLevel; level += 4) {
            CYmDecruncher d;
            std::string why;
            ASSERT_TRUE(d.UnpackBareStream(PackLh5Stream(data, level), static_cast<std::uint32_t>(size), why))
                << size << " bytes, level " << level << ": " << why;
            EXPECT_EQ(ToVector(d.Output()), data) << size << " bytes, level " << level;
        }
    }
}

TEST(BareStream, StopsAtTheGivenSize) {
    const std::vector<std::uint8_t> data = SongLikeData(20000);
    const std::vector<std::uint8_t> stream = PackLh5Stream(data);
    CYmDecruncher d;
    std::string why;
    // Shorter than the stream holds: the first bytes, including a cut inside a match.
    for (const std::uint32_t size : {1u, 100u, 8192u, 12345u}) {
        ASSERT_TRUE(d.UnpackBareStream(stream, size, why)) << size << ": " << why;
        EXPECT_EQ(ToVector(d.Output()), std::vector<std::uint8_t>(data.begin(), data.begin() + size)) << size;
    }
    // Nothing asked, nothing made.
    ASSERT_TRUE(d.UnpackBareStream(stream, 0, why)) << why;
    EXPECT_TRUE(d.Output().empty());
}

// The stream of the 49-byte VTX fixture (42 bytes of three register frames, packed by a stock LHA
// tool and cut down to its stream).
TEST(BareStream, TheStockPackersStreamOfTheVtxFixture) {
    const std::vector<std::uint8_t> stream = {0x00, 0x10, 0x3C, 0x4D, 0x89, 0x43, 0xE1, 0x2E, 0x81,
                                              0x9C, 0x19, 0xFC, 0xAB, 0x51, 0x60, 0xA6, 0x20, 0x00,
                                              0x5B, 0x75, 0xE0, 0x37, 0x17, 0x41, 0x49, 0x60};
    std::vector<std::uint8_t> expected = {0xFE, 0xFE, 0xFE};
    expected.insert(expected.end(), 18, 0x00);
    expected.insert(expected.end(), {0x3E, 0x3E, 0x3E, 0x0F, 0x0A, 0x10});
    expected.insert(expected.end(), 9, 0x00);
    expected.insert(expected.end(), {0x00, 0x00, 0x10, 0xFF, 0xFF, 0x08});
    ASSERT_EQ(expected.size(), 42u);

    CYmDecruncher d;
    std::string why;
    ASSERT_TRUE(d.UnpackBareStream(stream, 42, why)) << why;
    EXPECT_EQ(ToVector(d.Output()), expected);
}

TEST(BareStream, ACutStreamIsRefusedAsEndingEarlyAndLeavesNoOutput) {
    const std::vector<std::uint8_t> data = SongLikeData(30000);
    const std::vector<std::uint8_t> stream = PackLh5Stream(data);
    CYmDecruncher d;
    std::string why;
    for (const std::size_t keep : {std::size_t{0}, std::size_t{1}, stream.size() / 2, stream.size() - 3}) {
        const std::vector<std::uint8_t> cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(keep));
        why.clear();
        EXPECT_FALSE(d.UnpackBareStream(cut, static_cast<std::uint32_t>(data.size()), why)) << keep;
        EXPECT_EQ(why, "packed data ends early") << keep;
        EXPECT_TRUE(d.Output().empty()) << keep;
        EXPECT_EQ(d.OutputBuffer, nullptr) << keep;
    }
    // A whole stream asked for more than it holds is cut short just the same.
    EXPECT_FALSE(d.UnpackBareStream(stream, static_cast<std::uint32_t>(data.size() * 4), why));
    EXPECT_EQ(why, "packed data ends early");
    // The decoder is left fit for the next stream.
    ASSERT_TRUE(d.UnpackBareStream(stream, static_cast<std::uint32_t>(data.size()), why)) << why;
    EXPECT_EQ(ToVector(d.Output()), data);
}

// A stream must not end more than the last code's padding (up to 16 bits) early: every cut of
// three bytes or more, wherever the decoder notices it (a code table or a code), is reported as such.
TEST(BareStream, EveryCutOfThreeBytesOrMoreIsReportedAsEndingEarly) {
    for (const std::size_t size : {std::size_t{42}, std::size_t{3000}}) {
        const std::vector<std::uint8_t> data = SongLikeData(size);
        const std::vector<std::uint8_t> stream = PackLh5Stream(data);
        CYmDecruncher d;
        for (std::size_t keep = 0; keep + 3 <= stream.size(); ++keep) {
            std::string why;
            const std::vector<std::uint8_t> cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(keep));
            EXPECT_FALSE(d.UnpackBareStream(cut, static_cast<std::uint32_t>(size), why)) << size << " " << keep;
            EXPECT_EQ(why, "packed data ends early") << size << " " << keep;
        }
    }
}

TEST(BareStream, DamagedStreamsFailWithAReason) {
    for (const std::vector<std::uint8_t>& junk :
         {std::vector<std::uint8_t>(64, 0xFF), std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x00},
          std::vector<std::uint8_t>{0x00, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}) {
        CYmDecruncher d;
        std::string why;
        EXPECT_FALSE(d.UnpackBareStream(junk, 5000, why));
        EXPECT_FALSE(why.empty());
        EXPECT_TRUE(d.Output().empty());
    }
}

TEST(BareStream, SizesOverTheLimitOrTheBudgetAreRefusedBeforeDecoding) {
    const std::vector<std::uint8_t> stream = PackLh5Stream(SongLikeData(1000));
    CYmDecruncher d;
    std::string why;
    EXPECT_FALSE(d.UnpackBareStream(stream, 0xFFFFFFFFu, why));
    EXPECT_NE(why.find("over the limit"), std::string::npos) << why;
    EXPECT_EQ(d.OutputCapacity(), 0u);
    EXPECT_FALSE(d.UnpackBareStream(stream, CYmDecruncher::MaxUnpackedSize + 1, why));
    EXPECT_EQ(d.OutputCapacity(), 0u);

    d.SetDecodeBudget(999);
    EXPECT_FALSE(d.UnpackBareStream(stream, 1000, why));
    EXPECT_EQ(why, "decode budget of 999 bytes exceeded");
    EXPECT_EQ(d.OutputCapacity(), 0u);
    d.SetDecodeBudget(1000);
    EXPECT_TRUE(d.UnpackBareStream(stream, 1000, why)) << why;
}

}  // namespace
