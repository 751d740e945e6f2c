// Telling the formats apart by content: each magic, the order in which they are checked, and the
// near misses that must not be taken for a format.
#include "formats/RegisterSong.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The parameter is a std::string, so a bare literal passed here is measured up to its first zero
// byte. Input with a zero inside needs a string built with an explicit length.
std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

struct IdentifyCase {
    // Becomes the last part of the gtest name, so it must be unique in the list and hold only
    // letters, digits and underscores.
    const char* Name;
    std::string Start;
    formats::Kind Expected;
};

class Identify : public ::testing::TestWithParam<IdentifyCase> {};

TEST_P(Identify, TheFirstBytesNameTheFormat) {
    const std::vector<std::uint8_t> bytes = Bytes(GetParam().Start);
    EXPECT_EQ(formats::Identify(bytes), GetParam().Expected);
}

using formats::Kind;
// The two archive cases give their length, 7, because their second byte is zero and a plain
// literal would shrink to one byte. Psg and Psg2 differ only in the fourth byte, as do Rsf3 and
// RsfVersion4. Both good zlib headers are multiples of 31: 0x78DA is 31 * 998 and 0x789C is 31 *
// 996.
INSTANTIATE_TEST_SUITE_P(
    Magics, Identify,
    ::testing::Values(IdentifyCase{"LhaArchive", std::string("\x20\x00-lh5-", 7), Kind::Lha},
                      IdentifyCase{"LzsArchive", std::string("\x20\x00-lzs-", 7), Kind::Lha},
                      IdentifyCase{"Ym6", "YM6!LeOnArD!", Kind::Ym}, IdentifyCase{"Ym3b", "YM3b", Kind::Ym},
                      IdentifyCase{"Ym4", "YM4!LeOnArD!", Kind::Ym4}, IdentifyCase{"VtxAy", "ay\x01", Kind::Vtx},
                      IdentifyCase{"VtxYm", "ym\x01", Kind::Vtx},
                      // Upper case "AY" is no VTX: the chip word is case-sensitive.
                      IdentifyCase{"VtxUpperCase", "AY\x01", Kind::Unknown}, IdentifyCase{"Psg", "PSG\x1A", Kind::Psg},
                      IdentifyCase{"Epsg", "EPSG\x1A", Kind::Epsg}, IdentifyCase{"Psg2", "PSG2", Kind::Psg2},
                      IdentifyCase{"Vgm", "Vgm ", Kind::Vgm}, IdentifyCase{"Gzip", "\x1F\x8B\x08", Kind::Gzip},
                      IdentifyCase{"Rsf3", "RSF\x03", Kind::Rsf}, IdentifyCase{"RsfVersion4", "RSF\x04", Kind::Unknown},
                      IdentifyCase{"ZlibBest", "\x78\xDA", Kind::Zlib},
                      IdentifyCase{"ZlibDefault", "\x78\x9C", Kind::Zlib},
                      // 0x78 0x9B fails the header check: (0x789B mod 31) != 0.
                      IdentifyCase{"ZlibBadCheck", "\x78\x9B", Kind::Unknown}, IdentifyCase{"Empty", "", Kind::Unknown},
                      IdentifyCase{"Text", "hello", Kind::Unknown}),
    [](const ::testing::TestParamInfo<IdentifyCase>& info) { return std::string(info.param.Name); });

TEST(ReadRegisterSong, LeavesLhaAndYmToThePlayerAndRefusesYm4AndPsg2ByName) {
    formats::RegisterSong song;
    std::string why;
    // NotOurs covers two situations: a format that is recognised but read elsewhere, and bytes
    // that are no known format.
    EXPECT_EQ(formats::ReadRegisterSong(Bytes("YM6!LeOnArD!"), song, why), formats::ReadResult::NotOurs);
    EXPECT_EQ(formats::ReadRegisterSong(Bytes("nothing"), song, why), formats::ReadResult::NotOurs);
    // ASSERT rather than EXPECT: the message is only worth searching if this call refused the
    // data. The same string serves all four calls.
    ASSERT_EQ(formats::ReadRegisterSong(Bytes("YM4!LeOnArD!"), song, why), formats::ReadResult::Refused);
    EXPECT_NE(why.find("YM4!"), std::string::npos) << why;
    ASSERT_EQ(formats::ReadRegisterSong(Bytes("PSG2\xFF\xFF"), song, why), formats::ReadResult::Refused);
    EXPECT_NE(why.find("PSG2"), std::string::npos) << why;
}

}  // namespace
