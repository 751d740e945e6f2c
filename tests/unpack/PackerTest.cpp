// The packer's archive header and the CRC-16; its streams are checked by unpacking them
// (DecruncherTest, ArchiveTest) and by other LHA tools (InteropTest).
#include "unpack/LhaPacker.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/unpack/TestStream.h"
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

}  // namespace
