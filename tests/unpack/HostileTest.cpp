// Hostile archive files: headers that claim far more than the packed data can give, streams that run
// out, and the size limit on what a member may unpack to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Resources.h"
#include "tests/unpack/TestStream.h"
#include "unpack/CYmDecruncher.h"
#include "unpack/LhaArchive.h"
#include "unpack/LhaPacker.h"

namespace {

// 25 bytes: level 0, packed size 0, unpacked size 0x7FFFFFFF. It once cost 2 GiB and 23 s, the
// missing data read as zero bits that decode to zero bytes (whose CRC-16 is 0, as stated).
const std::vector<std::uint8_t> kClaims2GiB = {0x17, 0x78, 0x2d, 0x6c, 0x68, 0x35, 0x2d, 0x00, 0x00,
                                               0x00, 0x00, 0xff, 0xff, 0xff, 0x7f, 0x00, 0x00, 0x00,
                                               0x00, 0x20, 0x00, 0x01, 0x78, 0x00, 0x00};

// The same archive with another unpacked size (its header checksum kept right).
std::vector<std::uint8_t> Claiming(std::uint32_t size) {
    std::vector<std::uint8_t> a = kClaims2GiB;
    for (int i = 0; i < 4; ++i) {
        a[11 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    std::uint8_t sum = 0;
    for (std::size_t i = 2; i < 24; ++i) {
        sum = static_cast<std::uint8_t>(sum + a[i]);
    }
    a[1] = sum;
    return a;
}

TEST(HostileArchive, TheTwentyFiveByteClaimIsRefusedAtOnce) {
    const std::string limit = std::to_string(CYmDecruncher::MaxUnpackedSize);
    struct Case {
        std::vector<std::uint8_t> Archive;
        std::string Why;
    };
    const Case cases[] = {
        {kClaims2GiB, "member unpacks to 2147483647 bytes, more than the " + limit + " allowed"},
        {Claiming(CYmDecruncher::MaxUnpackedSize + 1), "member unpacks to " +
                                                           std::to_string(CYmDecruncher::MaxUnpackedSize + 1) +
                                                           " bytes, more than the " + limit + " allowed"},
        // At the limit the claim is taken, and the missing data is found missing.
        {Claiming(CYmDecruncher::MaxUnpackedSize), "packed data ends early"},
        {Claiming(1000), "packed data ends early"},
    };
    for (const Case& c : cases) {
        for (const bool song : {true, false}) {
            CYmDecruncher d;
            std::string why;
            EXPECT_FALSE(song ? d.UnpackArchive(c.Archive, why) : d.UnpackFirstFile(c.Archive, why));
            EXPECT_EQ(why, c.Why);
            EXPECT_EQ(d.OutputBuffer, nullptr);
            EXPECT_EQ(d.OutputCapacity(), 0U);
        }
    }
    // The resource path reads a short stream on as zero bits, as the built-in archive's format has it.
    platform::RegisterResource("YM", "CLAIM", Claiming(1000));
    CYmDecruncher d;
    EXPECT_TRUE(d.UnpackResource("CLAIM.YM"));
    EXPECT_EQ(d.Output().size(), 1000U);
    platform::UnregisterResource("YM", "CLAIM");
}

// A stream that ends in matches of the all-zero code (match symbol 256, distance symbol 0: eleven
// zero bits each), cut by whole bytes: the decoder may read the missing bits as zeros as long as
// they are at most 16, and must fail beyond.
TEST(HostileArchive, AStreamMayEndAtMostSixteenBitsEarly) {
    unpack_test::TestStream s;
    constexpr int kMatches = 6;
    s.StandardBlock(static_cast<std::uint16_t>(2 + kMatches));
    s.Literal('a');
    s.Literal('b');
    std::vector<std::uint8_t> expected = {'a', 'b'};
    for (int i = 0; i < kMatches; ++i) {
        s.Match(3, 1);
        expected.insert(expected.end(), 3, 'b');
    }
    const std::size_t bits = s.BitsWritten;
    const std::vector<std::uint8_t> stream = s.Done();
    ASSERT_EQ(s.CharCodes[256], 0);
    ASSERT_EQ(s.DistanceCodes[0], 0);
    int accepted = 0;
    int refused = 0;
    for (std::size_t cut = 0; cut <= 6; ++cut) {
        const std::vector<std::uint8_t> kept(stream.begin(), stream.end() - static_cast<std::ptrdiff_t>(cut));
        const std::vector<std::uint8_t> archive =
            unpack_test::Level0Archive(kept, static_cast<std::uint32_t>(expected.size()), LhaCrc16(expected), "t");
        const std::size_t missing = bits > 8 * kept.size() ? bits - 8 * kept.size() : 0;
        CYmDecruncher d;
        std::string why;
        const bool ok = d.UnpackFirstFile(archive, why);
        EXPECT_EQ(ok, missing <= 16) << "cut " << cut << ", bits missing " << missing << ": " << why;
        ++(ok ? accepted : refused);
        if (ok) {
            EXPECT_EQ(std::vector<std::uint8_t>(d.Output().begin(), d.Output().end()), expected);
        } else {
            EXPECT_EQ(why, "packed data ends early") << "cut " << cut;
        }
    }
    EXPECT_GE(accepted, 2);  // cut 0 and at least one cut into the zero bits
    EXPECT_GE(refused, 2);
}

// Long runs pack to a few bits per 256 bytes: a well-formed stream may unpack to far more than its
// own size. Such a stream is read up to the limit.
TEST(HostileArchive, OneSymbolCodesExpandOnlyAsFarAsTheLimit) {
    unpack_test::TestStream s;
    // Blocks of 65536 symbols, each a 256-byte match at distance 1 in no bits: 16 MiB a block.
    const std::uint32_t blocks = 3;
    for (std::uint32_t i = 0; i < blocks; ++i) {
        s.OneSymbolBlock(0, 510 - 1, 0);
    }
    const std::vector<std::uint8_t> stream = s.Done();
    const std::uint32_t size = blocks * 65536u * 256u;
    const std::vector<std::uint8_t> archive = unpack_test::Level0Archive(stream, size, 0, "runs");
    ASSERT_LT(archive.size(), 64U);
    CYmDecruncher d;
    std::string why;
    EXPECT_FALSE(d.UnpackFirstFile(archive, why));
    EXPECT_EQ(why, "CRC mismatch");  // it decoded all 48 MiB; only the stated CRC is wrong
    const std::vector<std::uint8_t> over =
        unpack_test::Level0Archive(stream, CYmDecruncher::MaxUnpackedSize + 1, 0, "runs");
    EXPECT_FALSE(d.UnpackFirstFile(over, why));
    EXPECT_NE(why.find("more than the"), std::string::npos) << why;
}

}  // namespace
