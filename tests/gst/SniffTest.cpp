// The plugin's typefinding by first bytes: YM magics, LHA headers of levels 0 and 2 (built here,
// with damaged ones), stored members; and the Latin-1 to UTF-8 conversion of song texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gst/YmSniff.h"
#include "tests/common/ZlibPack.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using ymsniff::Match;
using namespace std::string_literals;

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

void Le32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

// A level-0 member header (with its 8-bit sum) and the member's first data bytes.
// The headers are built byte by byte (Append): g++ 12 at -O3 takes a vector's insert after a few
// push_backs for an overflow (-Warray-bounds).
template <typename Range>
void Append(Bytes& out, const Range& bytes) {
    for (const auto byte : bytes) {
        out.push_back(static_cast<std::uint8_t>(byte));
    }
}

Bytes Level0(const std::string& method, const std::string& name, const Bytes& data, int sumError = 0) {
    Bytes out;
    out.push_back(0);
    out.push_back(0);
    Append(out, method);
    Le32(out, static_cast<std::uint32_t>(data.size()));
    Le32(out, static_cast<std::uint32_t>(data.size()));
    Le32(out, 0x5A210000);  // a DOS time
    out.push_back(0x20);    // attribute
    out.push_back(0);       // level
    out.push_back(static_cast<std::uint8_t>(name.size()));
    Append(out, name);
    out.push_back(0x12);  // CRC-16 of the data
    out.push_back(0x34);
    out[0] = static_cast<std::uint8_t>(out.size() - 2);
    std::uint8_t sum = 0;
    for (std::size_t i = 2; i < out.size(); ++i) {
        sum = static_cast<std::uint8_t>(sum + out[i]);
    }
    out[1] = static_cast<std::uint8_t>(sum + sumError);
    Append(out, data);
    return out;
}

// A level-2 member header: the name in an extension header (type 1), then the end of extensions.
Bytes Level2(const std::string& method, const std::string& name, const Bytes& data, int extensionSizeError = 0) {
    Bytes out;
    out.push_back(0);
    out.push_back(0);
    Append(out, method);
    Le32(out, static_cast<std::uint32_t>(data.size()));
    Le32(out, static_cast<std::uint32_t>(data.size()));
    Le32(out, 0x60000000);  // a Unix time
    out.push_back(0x20);    // reserved
    out.push_back(2);       // level
    out.push_back(0x56);    // CRC-16 of the data
    out.push_back(0x78);
    out.push_back('U');  // the system
    const auto size = static_cast<std::uint16_t>(name.size() + 3 + extensionSizeError);
    out.push_back(static_cast<std::uint8_t>(size));
    out.push_back(static_cast<std::uint8_t>(size >> 8));
    out.push_back(0x01);
    Append(out, name);
    out.push_back(0);  // no more extensions
    out.push_back(0);
    out[0] = static_cast<std::uint8_t>(out.size());
    out[1] = static_cast<std::uint8_t>(out.size() >> 8);
    Append(out, data);
    return out;
}

const Bytes kPacked = Text("\x12\x34\x56\x78 packed bits of no meaning here");

struct SniffCase {
    const char* Name;
    Bytes Data;
    Match Expected;
};

// A VGM header of `version` with the AY clock `clock` at 0x74.
Bytes VgmHeader(std::uint32_t version, std::uint32_t clock) {
    Bytes header(0x80, 0);
    std::memcpy(header.data(), "Vgm ", 4);
    for (int i = 0; i < 4; ++i) {
        header[8 + i] = static_cast<std::uint8_t>(version >> (8 * i));
        header[0x74 + i] = static_cast<std::uint8_t>(clock >> (8 * i));
    }
    return header;
}

// The 16 bytes of a VTX header (clock 1773400 Hz, 42 bytes unpacked), then `texts`.
Bytes VtxHeader(const std::string& texts) {
    return Text("ay\x01\x01\x00\x58\x0F\x1B\x00\x32\xC6\x07\x2A\x00\x00\x00"s + texts);
}

TEST(YmSniff, TellsSongsAndArchivesHoldingOneFromOtherFiles) {
    const SniffCase cases[] = {
        {"VGM 1.51 with an AY clock", VgmHeader(0x151, 1773400), Match::Certain},
        {"VGM 1.51 without an AY clock", VgmHeader(0x151, 0), Match::None},
        {"VGM 1.50 (no AY clock field)", VgmHeader(0x150, 1773400), Match::None},
        {"PSG", Text("PSG\x1A\x00\x00"s), Match::Likely},
        {"EPSG", Text("EPSG\x1A\x00"s), Match::Likely},
        {"RSF 3", Text("RSF\x03\x32\x00"s), Match::Likely},
        {"RSF 1 (not read)", Text("RSF\x01\x32\x00"s), Match::None},
        {"VTX with its five texts", VtxHeader("T\0A\0\0\0\0\x00\x10"s), Match::Likely},
        {"VTX cut inside its texts", VtxHeader("T\0A\0"s), Match::None},
        {"text starting 'ay'", Text("ayes and noes, a text file that says so"), Match::None},
        {"YM6! with its check string", Text("YM6!LeOnArD!\x00\x00\x00\x10"s), Match::Certain},
        {"YM5! with its check string", Text("YM5!LeOnArD!"), Match::Certain},
        {"YM6! without its check string", Text("YM6!LeOnArd!\x00\x00\x00\x10"s), Match::None},
        {"YM5! cut before its check string", Text("YM5!LeOn"), Match::None},
        {"YM2!", Text("YM2!\x01\x02\x03"), Match::Likely},
        {"YM3!", Text("YM3!\x01\x02\x03"), Match::Likely},
        {"YM3b", Text("YM3b\x01\x02\x03"), Match::Likely},
        {"YM4!", Text("YM4!LeOnArD!"), Match::None},
        {"three bytes", Text("YM3"), Match::None},
        {"nothing", Bytes{}, Match::None},
        {"level 0, -lh5-, song.ym", Level0("-lh5-", "song.ym", kPacked), Match::Likely},
        {"level 0, -lh5-, a folder and SONG.YM", Level0("-lh5-", "tunes\\SONG.YM", kPacked), Match::Likely},
        {"level 0, -lh6-, song.ym", Level0("-lh6-", "song.ym", kPacked), Match::Likely},
        {"level 0, -lh5-, song.txt", Level0("-lh5-", "song.txt", kPacked), Match::None},
        {"level 0, -lh5-, a name that is just 'ym'", Level0("-lh5-", "ym", kPacked), Match::None},
        {"level 0, -lh1- (no method the unpacker reads), song.ym", Level0("-lh1-", "song.ym", kPacked), Match::None},
        {"level 0 with a wrong header sum", Level0("-lh5-", "song.ym", kPacked, 1), Match::None},
        {"level 0, stored, a song in it", Level0("-lh0-", "data.bin", Text("YM3!\x01\x02")), Match::Likely},
        {"level 0, stored, a YM6! song in it", Level0("-lh0-", "x", Text("YM6!LeOnArD!")), Match::Likely},
        {"level 0, stored, no song in it", Level0("-lh0-", "data.ym", Text("RIFF....WAVE")), Match::None},
        {"level 2, -lh5-, song.ym", Level2("-lh5-", "song.ym", kPacked), Match::Likely},
        {"level 2, -lh7-, song.mod", Level2("-lh7-", "song.mod", kPacked), Match::None},
        {"level 2, stored, a song in it", Level2("-lh0-", "notes", Text("YM3b\x00"s)), Match::Likely},
        {"level 2 whose extension runs past the header", Level2("-lh5-", "song.ym", kPacked, 40), Match::None},
        {"level 2 with an extension shorter than its own fields", Level2("-lh5-", "", kPacked, -2), Match::None},
    };
    for (const SniffCase& c : cases) {
        EXPECT_EQ(ymsniff::Sniff(c.Data.data(), c.Data.size()), c.Expected) << c.Name;
    }
}

// zlib's deflate of `data` at `level`: a zlib stream, or with `gzip` a gzip file.
Bytes Pack(const Bytes& data, int level, bool gzip) {
    return testzlib::Deflate(data, level, Z_DEFAULT_STRATEGY, gzip ? 15 + 16 : 15);
}

// Bytes of no pattern, which deflate cannot shrink: they push a song's body past what is sniffed.
Bytes Noise(std::size_t size) {
    Bytes out(size);
    std::uint32_t seed = 12345;
    for (auto& byte : out) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return out;
}

Bytes Joined(Bytes head, const Bytes& tail) {
    Append(head, tail);
    return head;
}

// An FYM header (size, frames, loop, clock, rate, texts) and its register block.
Bytes FymSong(std::uint32_t clock, std::uint32_t rate, std::uint32_t frames) {
    Bytes out;
    const std::string texts("Tune\0Me\0", 8);
    Le32(out, static_cast<std::uint32_t>(20 + texts.size()));
    Le32(out, frames);
    Le32(out, 0);
    Le32(out, clock);
    Le32(out, rate);
    Append(out, texts);
    Append(out, Bytes(14 * std::size_t{frames}, 0));
    return out;
}

// The compressed dumps (VGZ: a gzip'd VGM; FYM: a zlib stream) are told by the head of their stream,
// from the whole file or from the first 4 KiB of a large one, and only when the bytes are certain.
TEST(YmSniff, CompressedSongsAreToldByTheHeadOfTheirStream) {
    const Bytes vgm = Joined(VgmHeader(0x151, 1773400), Noise(20000));
    const Bytes fym = FymSong(1773400, 50, 2000);
    const auto first = [](const Bytes& bytes, std::size_t size) {
        return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(size, bytes.size())));
    };
    const SniffCase cases[] = {
        {"VGZ", Pack(vgm, 6, true), Match::Certain},
        {"VGZ, its first 4 KiB", first(Pack(vgm, 6, true), ymsniff::kSniffBytes), Match::Certain},
        {"VGZ of stored blocks, its first 4 KiB", first(Pack(vgm, 0, true), ymsniff::kSniffBytes), Match::Certain},
        {"VGZ cut inside its VGM header", first(Pack(vgm, 0, true), 60), Match::None},
        {"gzip of a VGM without an AY clock", Pack(VgmHeader(0x151, 0), 6, true), Match::None},
        {"gzip of text", Pack(Text("Vgm is not at the start of this text"), 6, true), Match::None},
        {"gzip of noise", first(Pack(Noise(9000), 6, true), ymsniff::kSniffBytes), Match::None},
        {"a zlib'd VGM (not a VGZ)", Pack(vgm, 6, false), Match::None},
        {"FYM", Pack(fym, 9, false), Match::Likely},
        {"FYM with a clock and rate of 0 (the usual ones)", Pack(FymSong(0, 0, 10), 9, false), Match::Likely},
        {"FYM of stored blocks, its first 4 KiB",
         first(Pack(Joined(FymSong(2000000, 50, 1), Noise(9000)), 0, false), ymsniff::kSniffBytes), Match::Likely},
        {"zlib stream of an FYM with a 5 Hz clock", Pack(FymSong(5, 50, 10), 9, false), Match::None},
        {"zlib stream of an FYM of no frames", Pack(FymSong(1773400, 50, 0), 9, false), Match::None},
        {"zlib stream of an FYM at 5000 frames a second", Pack(FymSong(1773400, 5000, 10), 9, false), Match::None},
        {"zlib stream of text", Pack(Text("some text that is not a song at all"), 9, false), Match::None},
        {"zlib stream cut in its header", first(Pack(fym, 9, false), 6), Match::None},
        {"zlib stream of noise", first(Pack(Noise(9000), 6, false), ymsniff::kSniffBytes), Match::None},
    };
    for (const SniffCase& c : cases) {
        EXPECT_EQ(ymsniff::Sniff(c.Data.data(), c.Data.size()), c.Expected) << c.Name;
    }
}

TEST(YmSniff, AHeaderCutShortIsNoArchive) {
    const Bytes whole = Level0("-lh5-", "a-long-name-for-a-song.ym", kPacked);
    ASSERT_EQ(ymsniff::Sniff(whole.data(), whole.size()), Match::Likely);
    for (std::size_t size = 0; size < std::size_t{2} + whole[0]; ++size) {
        EXPECT_EQ(ymsniff::Sniff(whole.data(), size), Match::None) << size << " bytes";
    }
    const Bytes level2 = Level2("-lh5-", "song.ym", kPacked);
    for (std::size_t size = 0; size < 26 + 7 + 3; ++size) {
        EXPECT_EQ(ymsniff::Sniff(level2.data(), size), Match::None) << size << " bytes of level 2";
    }
}

TEST(YmSniff, Latin1TextsBecomeUtf8) {
    EXPECT_EQ(ymsniff::Latin1ToUtf8("Plain ASCII 123"), "Plain ASCII 123");
    EXPECT_EQ(ymsniff::Latin1ToUtf8("Caf\xE9"), "Caf\xC3\xA9");
    EXPECT_EQ(ymsniff::Latin1ToUtf8("J\xFCrgen \xA9 \xFF\x80"), "J\xC3\xBCrgen \xC2\xA9 \xC3\xBF\xC2\x80");
    EXPECT_EQ(ymsniff::Latin1ToUtf8(""), "");
}

}  // namespace
