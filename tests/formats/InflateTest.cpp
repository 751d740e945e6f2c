// Our inflater against zlib: every level and strategy of zlib's deflate through both wrappers gives
// the original back, and broken streams (cut, flipped, bad checksums, hand-made faulty Huffman codes,
// bombs) are refused with the right reason, the same ones zlib refuses.
#include "formats/Inflate.h"
#include "tests/common/ZlibPack.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using formats::Wrapper;

// ---- Inputs ----

Bytes Text(std::size_t size) {
    static const std::string words =
        "The chip has three square-wave voices, a noise generator and an envelope; the player writes its "
        "fourteen registers fifty times a second. ";
    Bytes out;
    // The seed is fixed and mt19937's sequence is set by the C++ standard, so each run packs the
    // same bytes. A shorter Text is also the beginning of a longer one.
    std::mt19937 random(7);
    while (out.size() < size) {
        const std::size_t from = random() % words.size();
        // Pieces of 1 to 40 bytes from random places in the sentence, wrapping at its end, give
        // deflate many matches of differing lengths and distances.
        const std::size_t take = 1 + random() % 40;
        for (std::size_t i = 0; i < take && out.size() < size; ++i) {
            out.push_back(static_cast<std::uint8_t>(words[(from + i) % words.size()]));
        }
    }
    return out;
}

// Keeps the low byte of each generator output. Such data hardly compresses, which pushes deflate
// towards stored blocks and literals.
Bytes Random(std::size_t size, unsigned seed) {
    Bytes out(size);
    std::mt19937 random(seed);
    for (std::uint8_t& byte : out) {
        byte = static_cast<std::uint8_t>(random());
    }
    return out;
}

Bytes Runs(std::size_t size) {
    Bytes out;
    std::mt19937 random(11);
    while (out.size() < size) {
        const auto value = static_cast<std::uint8_t>(random());
        // Runs last 1 to 3000 bytes, often more than the 258 a single DEFLATE match can cover, so
        // they need chains of matches that overlap their own output. The min trims the last run to
        // land exactly on `size`.
        const std::size_t run = std::min<std::size_t>(1 + random() % 3000, size - out.size());
        out.insert(out.end(), run, value);
    }
    return out;
}

// Text, random bytes, runs and register-dump-like frames, a piece of each in turn.
Bytes Mixed(std::size_t size) {
    Bytes out;
    unsigned piece = 0;
    while (out.size() < size) {
        Bytes part;
        // `piece` has already been raised when a case uses it, so the first text is 20037 bytes
        // and the first random piece is 5026 bytes with seed 2. One full first turn is 20037 +
        // 5026 + 30000 + 32000 = 87063 bytes. A request below 20037 bytes therefore gets text
        // alone.
        switch (piece++ % 4) {
            case 0: part = Text(20000 + piece * 37); break;
            case 1: part = Random(5000 + piece * 13, piece); break;
            case 2: part = Runs(30000); break;
            default:
                for (unsigned frame = 0; frame < 2000; ++frame) {
                    for (unsigned reg = 0; reg < 16; ++reg) {
                        // Register r changes every r + 1 frames and the last two of the 16 stay
                        // zero, so neighbouring frames are alike without being equal.
                        part.push_back(static_cast<std::uint8_t>(reg < 14 ? (frame / (reg + 1)) & 0xFF : 0));
                    }
                }
                break;
        }
        // Only ever shrinks the piece, so that the result has exactly `size` bytes.
        part.resize(std::min(part.size(), size - out.size()));
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

struct Input {
    const char* Name;
    Bytes Data;
};

const std::vector<Input>& Inputs() {
    // Built once, on first use, and shared by all round trips. RoundTrip picks entries by index
    // through Range(0, 6), so that range has to follow when an entry is added or removed.
    static const std::vector<Input> inputs = {
        {"Empty", {}},
        {"OneByte", {0x42}},
        {"Text", Text(50000)},
        {"RandomBytes", Random(70000, 3)},
        {"LongRuns", Runs(300000)},
        {"Mixed1MiB", Mixed(std::size_t{1} << 20)},
    };
    return inputs;
}

// ---- zlib as the packer and the oracle ----

using testzlib::Deflate;  // windowBits 8..15: zlib wrapper; +16: gzip

Bytes Zlib(const Bytes& data, int level = 6) {
    return Deflate(data, level, Z_DEFAULT_STRATEGY, 15);
}
Bytes Gzip(const Bytes& data, int level = 6) {
    return Deflate(data, level, Z_DEFAULT_STRATEGY, 15 + 16);
}

// zlib's own reading of a zlib stream: the output, or nothing when zlib refuses it (or it grows past
// `limit`).
std::optional<Bytes> ZlibInflate(const Bytes& packed, std::size_t limit) {
    z_stream stream{};
    // 15 accepts zlib's largest window and expects the zlib wrapper. A gzip stream would be
    // refused here, so this oracle serves zlib-wrapped input only.
    if (inflateInit2(&stream, 15) != Z_OK) {
        return std::nullopt;
    }
    Bytes out;
    std::array<std::uint8_t, 4096> piece{};
    stream.next_in = const_cast<Bytef*>(packed.data());  // NOLINT: zlib's API is not const
    stream.avail_in = static_cast<uInt>(packed.size());
    int status = Z_OK;
    // Runs while zlib reports progress. A stream cut short ends the loop too: with no input left
    // and nothing to write, inflate returns Z_BUF_ERROR, which is neither Z_OK nor Z_STREAM_END
    // and so counts as a refusal.
    while (status == Z_OK) {
        stream.next_out = piece.data();
        stream.avail_out = piece.size();
        status = inflate(&stream, Z_NO_FLUSH);
        out.insert(out.end(), piece.data(), piece.data() + (piece.size() - stream.avail_out));
        // Checked after each piece, so the output passes the limit by at most 4096 bytes before it
        // stops. It overrides even Z_STREAM_END: a stream that ends beyond the limit is refused as
        // well.
        if (out.size() > limit) {
            status = Z_DATA_ERROR;
        }
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END) {
        return std::nullopt;
    }
    return out;
}

// ---- Hand-made streams ----

// Bits first-bit-lowest, as DEFLATE packs them; Huffman codes go most significant bit first.
class BitWriter {
public:
    // Writes the lowest bit first, unlike Code. Into an empty writer, Bits(6, 3) gives the byte
    // 0x06, while Code(6, 3) gives 0x03.
    void Bits(std::uint32_t value, unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            Bit((value >> i) & 1);
        }
    }
    void Code(std::uint32_t code, unsigned length) {
        for (unsigned i = length; i-- > 0;) {
            Bit((code >> i) & 1);
        }
    }
    // Starts on a fresh byte, leaving the unused bits of the previous one zero. Afterwards the
    // writer is still aligned, so several calls in a row write adjacent bytes.
    void Byte(std::uint8_t value) {
        Align();
        bytes_.push_back(value);
    }
    void Align() { used_ = 0; }
    Bytes Done() const { return bytes_; }

private:
    void Bit(std::uint32_t bit) {
        if (used_ == 0) {
            bytes_.push_back(0);
        }
        bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (bit << used_));
        used_ = (used_ + 1) & 7;
    }
    Bytes bytes_;
    // Bits already taken in the last byte. Zero means that the next bit opens a new byte, which is
    // also why Align needs only to reset it.
    unsigned used_ = 0;
};

// A fixed-Huffman literal/length symbol and distance code.
void FixedSymbol(BitWriter& w, unsigned symbol) {
    // The four ranges of DEFLATE's fixed code, each counting up from its own first code. For
    // example 'a' (97) becomes 0x30 + 97 = 0x91 in eight bits, and 256, the end of the block, is
    // seven zero bits. Distances are not written here; callers send them with Code as five plain
    // bits.
    if (symbol < 144) {
        w.Code(0x30 + symbol, 8);
    } else if (symbol < 256) {
        w.Code(0x190 + symbol - 144, 9);
    } else if (symbol < 280) {
        w.Code(symbol - 256, 7);
    } else {
        w.Code(0xC0 + symbol - 280, 8);
    }
}

// The canonical codes of a list of code lengths.
std::vector<std::uint32_t> CanonicalCodes(const std::vector<unsigned>& lengths) {
    std::array<unsigned, 17> perLength{};
    for (unsigned len : lengths) {
        ++perLength[len];
    }
    // Length 0 marks an unused symbol. Counting those would shift the codes of every longer
    // length.
    perLength[0] = 0;
    std::array<std::uint32_t, 17> next{};
    std::uint32_t code = 0;
    for (unsigned len = 1; len <= 16; ++len) {
        // The first code of each length follows the last one of the length before, with a zero bit
        // added. Lengths 1, 2, 2 give the first codes 0 and (0 + 1) << 1 = 2, so the symbols get
        // 0, 10 and 11 in binary. Lengths must not exceed 16, and completeness is not checked.
        code = (code + perLength[len - 1]) << 1;
        next[len] = code;
    }
    std::vector<std::uint32_t> codes(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s] != 0) {
            codes[s] = next[lengths[s]]++;
        }
    }
    return codes;
}

// A dynamic block's header: the code-length code is complete (symbols 0-12 of four bits, 13-18 of
// five) and every length is sent as itself, or as `lengthSymbols` when given (raw code-length symbols
// with their extra bits, to make faulty headers).
struct CodeLengthSymbol {
    unsigned Symbol;
    unsigned Extra;
    unsigned ExtraBits;
};

// `hlit` and `hdist` are the counts announced in the header and are not compared with the lists,
// so for a sound block they must equal the list sizes. When `lengthSymbols` is given, both lists
// are ignored.
void DynamicHeader(BitWriter& w, bool last, unsigned hlit, unsigned hdist, const std::vector<unsigned>& litLen,
                   const std::vector<unsigned>& dist, const std::vector<CodeLengthSymbol>& lengthSymbols = {}) {
    w.Bits(last ? 1 : 0, 1);
    w.Bits(2, 2);
    // The counts are sent less their smallest value: 257 literal/length codes, 1 distance code and
    // 4 code-length codes. 286 thus goes out as 29.
    w.Bits(hlit - 257, 5);
    w.Bits(hdist - 1, 5);
    w.Bits(19 - 4, 4);
    // DEFLATE sends the code-length lengths in this order, not by symbol number. A decoder assigns
    // them by position, so any change here would give it another code.
    static constexpr std::array<unsigned, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                        11, 4,  12, 3, 13, 2, 14, 1, 15};
    std::vector<unsigned> codeLengthLengths(19);
    for (unsigned s = 0; s < 19; ++s) {
        // Thirteen codes of four bits and six of five fill the space exactly: 13/16 + 6/32 = 1.
        // The four-bit codes run from 0 to 12 and the five-bit ones from 26 to 31.
        codeLengthLengths[s] = s <= 12 ? 4 : 5;
    }
    for (unsigned s : kOrder) {
        w.Bits(codeLengthLengths[s], 3);
    }
    const std::vector<std::uint32_t> codes = CanonicalCodes(codeLengthLengths);
    if (!lengthSymbols.empty()) {
        for (const CodeLengthSymbol& symbol : lengthSymbols) {
            w.Code(codes[symbol.Symbol], codeLengthLengths[symbol.Symbol]);
            w.Bits(symbol.Extra, symbol.ExtraBits);
        }
        return;
    }
    // Each length is its own symbol, which holds only up to 15, since 16 to 18 are the repeat
    // symbols. No repeats are used here.
    for (unsigned len : litLen) {
        w.Code(codes[len], codeLengthLengths[len]);
    }
    for (unsigned len : dist) {
        w.Code(codes[len], codeLengthLengths[len]);
    }
}

// A complete literal/length code (literals of nine bits, 256-257 of five, 258-285 of six) and a
// complete distance code (0-1 of four bits, 2-29 of five).
std::vector<unsigned> GoodLitLen() {
    // The shares add up to exactly one: 256/512 for the literals, 2/32 for 256 and 257, and 28/64
    // for the rest. The over-subscribed and incomplete cases below start from this balance or the
    // one in GoodDist.
    std::vector<unsigned> lengths(286, 9);
    lengths[256] = lengths[257] = 5;
    std::fill(lengths.begin() + 258, lengths.end(), 6);
    return lengths;
}
std::vector<unsigned> GoodDist() {
    // 2/16 + 28/32 = 1, so changing a single length already makes the code over-subscribed or
    // incomplete.
    std::vector<unsigned> lengths(30, 5);
    lengths[0] = lengths[1] = 4;
    return lengths;
}

// A dynamic block with the good codes: the given literals, then a match of length 3 at `distance`
// (a distance code without extra bits: 1-4), then the end of the block.
Bytes DynamicStream(const std::string& literals, unsigned distance) {
    BitWriter w;
    const std::vector<unsigned> litLen = GoodLitLen();
    const std::vector<unsigned> dist = GoodDist();
    DynamicHeader(w, true, 286, 30, litLen, dist);
    const std::vector<std::uint32_t> litCodes = CanonicalCodes(litLen);
    const std::vector<std::uint32_t> distCodes = CanonicalCodes(dist);
    for (char c : literals) {
        // Through unsigned char, so that a character above 127 does not become a huge index where
        // char is signed.
        const auto s = static_cast<unsigned char>(c);
        w.Code(litCodes[s], litLen[s]);
    }
    // Distance 0 leaves the match out. Otherwise symbol 257 stands for length 3, and distances 1
    // to 4 are codes 0 to 3. With "abc" and 3, the match copies all three letters and gives
    // "abcabc".
    if (distance != 0) {
        w.Code(litCodes[257], litLen[257]);
        w.Code(distCodes[distance - 1], dist[distance - 1]);
    }
    w.Code(litCodes[256], litLen[256]);
    return w.Done();
}

// A raw DEFLATE stream in the zlib wrapper, with the Adler-32 of `expected`.
Bytes ZlibWrap(const Bytes& raw, const Bytes& expected) {
    // Sized first, then filled: inserting after two bytes trips a false -Warray-bounds in g++ 12 -O3.
    Bytes out(2 + raw.size());
    // 0x7801 is 31 * 991, so the header check holds. `expected` is not compared with what `raw`
    // unpacks to, which lets callers wrap streams that cannot be unpacked.
    out[0] = 0x78;
    out[1] = 0x01;
    std::copy(raw.begin(), raw.end(), out.begin() + 2);
    const uLong adler = adler32(adler32(0, nullptr, 0), expected.data(), static_cast<uInt>(expected.size()));
    // Adler-32 goes highest byte first. The gzip trailer below stores its two numbers lowest byte
    // first.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(adler >> shift));
    }
    return out;
}

// The same in a minimal gzip member.
Bytes GzipWrap(const Bytes& raw, const Bytes& expected) {
    Bytes out(10 + raw.size(), 0);  // sized first, as in ZlibWrap
    out[0] = 0x1F;
    out[1] = 0x8B;
    out[2] = 8;
    // The ten header bytes are the magic, method 8, no flags, a zero time, zero extra flags and
    // the system byte, 3 for Unix. With no flags set, the deflate data starts right at byte 10.
    out[9] = 3;
    std::copy(raw.begin(), raw.end(), out.begin() + 10);
    const uLong crc = crc32(crc32(0, nullptr, 0), expected.data(), static_cast<uInt>(expected.size()));
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(crc >> shift));
    }
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(expected.size() >> shift));
    }
    return out;
}

Bytes Of(const std::string& text) {
    return {text.begin(), text.end()};
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- zlib's deflate, every level and strategy, both wrappers ----

class RoundTrip : public ::testing::TestWithParam<std::tuple<std::size_t, int, int, Wrapper>> {};

TEST_P(RoundTrip, InflatesWhatZlibDeflated) {
    const auto [index, level, strategy, wrapper] = GetParam();
    const Bytes& original = Inputs()[index].Data;
    const Bytes packed = Deflate(original, level, strategy, wrapper == Wrapper::Gzip ? 31 : 15);
    // Starts with bytes in it to show that Inflate replaces the old contents instead of adding to
    // them.
    Bytes out = {1, 2, 3};
    std::string why;
    ASSERT_TRUE(formats::Inflate(packed, wrapper, out, why)) << why;
    // Compared inside EXPECT_TRUE so that a failure prints two sizes and not up to a mebibyte of
    // values.
    EXPECT_TRUE(out == original) << "sizes " << out.size() << " and " << original.size();
}

std::string StrategyName(int strategy) {
    switch (strategy) {
        case Z_FIXED: return "Fixed";
        case Z_HUFFMAN_ONLY: return "HuffmanOnly";
        case Z_RLE: return "Rle";
        // Any strategy without a case of its own is named Default. A new one in the list below
        // needs a case here, or its tests share names with the default ones and gtest rejects the
        // duplicates.
        default: return "Default";
    }
}

std::string RoundTripName(const ::testing::TestParamInfo<RoundTrip::ParamType>& info) {
    const auto& [index, level, strategy, wrapper] = info.param;
    return std::string(Inputs()[index].Name) + "_Level" + std::to_string(level) + "_" + StrategyName(strategy) +
           (wrapper == Wrapper::Gzip ? "_Gzip" : "_Zlib");
}

// 6 inputs, 4 levels, 4 strategies and 2 wrappers make 192 tests. Level 0 is the one that brings
// stored blocks for every input.
INSTANTIATE_TEST_SUITE_P(ZlibLevelsAndStrategies, RoundTrip,
                         ::testing::Combine(::testing::Range<std::size_t>(0, 6), ::testing::Values(0, 1, 6, 9),
                                            ::testing::Values(Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE),
                                            ::testing::Values(Wrapper::Zlib, Wrapper::Gzip)),
                         RoundTripName);

TEST(Inflate, SmallWindowsAndSmallBlocks) {
    // Every window size zlib offers, and memLevel 1 for many short blocks.
    const Bytes original = Mixed(200000);
    // Starts at 9 because zlib's deflate raises a window of 8 to 9 in the zlib wrapper. At 9
    // matches reach back at most 512 bytes, at 15 up to 32768. The 200000 bytes go through more
    // than two full turns of Mixed, so each kind of data appears.
    for (int windowBits = 9; windowBits <= 15; ++windowBits) {
        for (int memLevel : {1, 9}) {
            const Bytes packed = Deflate(original, 9, Z_DEFAULT_STRATEGY, windowBits, memLevel);
            Bytes out;
            std::string why;
            ASSERT_TRUE(formats::Inflate(packed, Wrapper::Zlib, out, why)) << windowBits << " " << why;
            EXPECT_TRUE(out == original) << windowBits << " " << memLevel;
        }
    }
}

TEST(Inflate, HandMadeDynamicBlockGivesItsBytes) {
    // The control for the faulty hand-made streams below: the same writer, without the fault.
    const Bytes expected = Of("abcabc");
    Bytes out;
    std::string why;
    ASSERT_TRUE(formats::Inflate(ZlibWrap(DynamicStream("abc", 3), expected), Wrapper::Zlib, out, why)) << why;
    EXPECT_EQ(out, expected);
    ASSERT_TRUE(formats::Inflate(GzipWrap(DynamicStream("abc", 3), expected), Wrapper::Gzip, out, why)) << why;
    EXPECT_EQ(out, expected);
}

TEST(Inflate, OneDistanceCodeOfOneBitIsTaken) {
    // An incomplete code of a single one-bit code is allowed (zlib writes them for one distance).
    BitWriter w;
    std::vector<unsigned> litLen(257, 0);
    // Lengths 1, 2 and 2 complete the literal code (1/2 + 1/4 + 1/4), so the distance code is the
    // only incomplete one. The canonical codes are 0 for 'a', 10 for the end and 11 for length 3.
    // One literal and a match of three at distance 1 give "aaaa".
    litLen['a'] = 1;
    litLen[256] = 2;
    litLen.push_back(2);  // 257: length 3
    DynamicHeader(w, true, 258, 1, litLen, {1});
    w.Code(0, 1);  // 'a'
    w.Code(3, 2);  // length 3
    w.Code(0, 1);  // distance 1
    w.Code(2, 2);  // end of block
    const Bytes expected = Of("aaaa");
    Bytes out;
    std::string why;
    ASSERT_TRUE(formats::Inflate(ZlibWrap(w.Done(), expected), Wrapper::Zlib, out, why)) << why;
    EXPECT_EQ(out, expected);
}

TEST(Inflate, GzipMembersOneAfterAnotherWithZeroPadding) {
    const Bytes a = Text(30000);
    const Bytes b = Random(20000, 9);
    // Three members, the middle one empty, each with its own header and trailer. The empty one
    // must add nothing and must not end the reading, and the 512 zero bytes after the last member
    // are accepted as padding.
    Bytes packed = Cat(Cat(Cat(Gzip(a, 9), Gzip({}, 6)), Deflate(b, 1, Z_FIXED, 31)), Bytes(512, 0));
    Bytes out;
    std::string why;
    ASSERT_TRUE(formats::Inflate(packed, Wrapper::Gzip, out, why)) << why;
    EXPECT_TRUE(out == Cat(a, b));
}

TEST(Inflate, GzipHeaderFieldsAreSkipped) {
    // FTEXT, FHCRC, FEXTRA, FNAME, FCOMMENT, in the order they come.
    const Bytes original = Text(5000);
    const Bytes plain = Gzip(original);
    // Flag byte 0x1F sets all five flags. After the ten fixed bytes come the extra field, with its
    // length 4 stored as 4, 0 and then "abcd", the name "name" and the comment "hi", each of these
    // two ended by a zero.
    Bytes header = {0x1F, 0x8B, 8,   0x1F, 1,   2,   3,   4,   0, 3,   4,   0,
                    'a',  'b',  'c', 'd',  'n', 'a', 'm', 'e', 0, 'h', 'i', 0};
    // The header checksum is the low 16 bits of the CRC-32 over every header byte before it,
    // stored low byte first. It must be computed after the last optional field is in place.
    const uLong crc = crc32(crc32(0, nullptr, 0), header.data(), static_cast<uInt>(header.size()));
    header.push_back(static_cast<std::uint8_t>(crc));
    header.push_back(static_cast<std::uint8_t>(crc >> 8));
    // Drops the ten bytes of zlib's own header, which carries no optional fields, and keeps its
    // deflate data and trailer.
    const Bytes packed = Cat(header, Bytes(plain.begin() + 10, plain.end()));
    Bytes out;
    std::string why;
    ASSERT_TRUE(formats::Inflate(packed, Wrapper::Gzip, out, why)) << why;
    EXPECT_TRUE(out == original);
}

TEST(Inflate, OutputOfExactlyTheLimitIsTaken) {
    const Bytes zeros(100000, 0);
    Bytes out;
    std::string why;
    EXPECT_TRUE(formats::Inflate(Zlib(zeros), Wrapper::Zlib, out, why, zeros.size())) << why;
    EXPECT_EQ(out.size(), zeros.size());
    // One byte less than needed is refused, and `out`, still full from the call before, must come
    // back empty.
    EXPECT_FALSE(formats::Inflate(Zlib(zeros), Wrapper::Zlib, out, why, zeros.size() - 1));
    EXPECT_TRUE(out.empty());
}

// ---- Broken streams ----

struct BrokenCase {
    std::string Name;
    Bytes Packed;
    Wrapper Wrap;
    // Also decides whether zlib is asked for its verdict: the Broken test does that only for
    // zlib-wrapped cases whose limit is MaxInflatedSize.
    std::size_t Limit;
    std::string Why;
};

Bytes Cut(Bytes bytes, std::size_t size) {
    // A size beyond the end would append zeros instead of cutting, so callers must stay within the
    // stream.
    bytes.resize(size);
    return bytes;
}

Bytes Flip(Bytes bytes, std::size_t at, std::uint8_t mask) {
    bytes.at(at) ^= mask;
    return bytes;
}

// Sets byte `at` and mends the zlib header check bits.
Bytes ZlibHeader(Bytes bytes, std::uint8_t cmf, std::uint8_t flg) {
    bytes[0] = cmf;
    // Keeps the top three bits, among them the preset dictionary flag 0x20, and clears the five
    // check bits to be recomputed. For 0x88 and 0x00, 0x8800 leaves 3 modulo 31, so 28 is added
    // and the second byte becomes 0x1C. With the check right, the refusal has to come from the
    // field under test.
    flg &= 0xE0;
    flg = static_cast<std::uint8_t>(flg + (31 - ((cmf << 8) | flg) % 31) % 31);
    bytes[1] = flg;
    return bytes;
}

std::vector<BrokenCase> BrokenCases() {
    const std::string cut = "compressed data cut short";
    const std::string broken = "compressed data broken";
    const std::string checksum = "checksum mismatch";
    const std::size_t big = formats::MaxInflatedSize;
    const Bytes text = Text(40000);
    const Bytes zlib = Zlib(text);
    const Bytes gzip = Gzip(text);
    std::vector<BrokenCase> cases;
    // Positions 0 and 1 cut the header and 2 leaves nothing after it. The last three drop the
    // final data byte along with the Adler-32, the Adler-32 alone, and its last byte. The position
    // is part of the test name, so the text must stay long enough for all nine to differ.
    for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{100},
                           zlib.size() / 2, zlib.size() - 5, zlib.size() - 4, zlib.size() - 1}) {
        cases.push_back({"ZlibCutAt" + std::to_string(at), Cut(zlib, at), Wrapper::Zlib, big, cut});
    }
    // The same for gzip: 10 is the bare header, 11 adds one data byte, and the trailer is eight
    // bytes, so size - 9 also loses the last data byte.
    for (std::size_t at : {std::size_t{0}, std::size_t{5}, std::size_t{10}, std::size_t{11}, gzip.size() / 2,
                           gzip.size() - 9, gzip.size() - 8, gzip.size() - 1}) {
        cases.push_back({"GzipCutAt" + std::to_string(at), Cut(gzip, at), Wrapper::Gzip, big, cut});
    }
    const Bytes storedZlib = Deflate(text, 0, Z_DEFAULT_STRATEGY, 15);
    cases.push_back({"StoredCutInsideItsBytes", Cut(storedZlib, 1000), Wrapper::Zlib, big, cut});
    // Two header bytes, one byte for the block's three bits and padding, then two of the four
    // length bytes: the cut falls between the length and its complement.
    cases.push_back({"StoredCutInItsLength", Cut(storedZlib, 5), Wrapper::Zlib, big, cut});
    // The first member is whole, yet the call must fail and give no output from it either.
    cases.push_back({"GzipSecondMemberCut", Cat(gzip, Cut(gzip, 20)), Wrapper::Gzip, big, cut});
    cases.push_back({"GzipNameNotEnded", {0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 3, 'a', 'b'}, Wrapper::Gzip, big, cut});
    cases.push_back(
        {"GzipExtraPastTheEnd", {0x1F, 0x8B, 8, 4, 0, 0, 0, 0, 0, 3, 200, 0, 1, 2}, Wrapper::Gzip, big, cut});

    // The low four bits of 0x79 name method 9, where deflate is 8. In the next case the high four
    // bits of 0x88 ask for a window of 64 KiB, twice what DEFLATE allows.
    cases.push_back({"ZlibMethodNotDeflate", ZlibHeader(zlib, 0x79, 0x00), Wrapper::Zlib, big, broken});
    cases.push_back({"ZlibWindowTooLarge", ZlibHeader(zlib, 0x88, 0x00), Wrapper::Zlib, big, broken});
    cases.push_back({"ZlibHeaderCheckWrong", Flip(zlib, 1, 0x01), Wrapper::Zlib, big, broken});
    cases.push_back({"ZlibPresetDictionary", ZlibHeader(zlib, 0x78, 0x20), Wrapper::Zlib, big,
                     "compressed data needs a preset dictionary"});
    cases.push_back({"GzipFirstMagicByte", Flip(gzip, 0, 0x01), Wrapper::Gzip, big, broken});
    cases.push_back({"GzipSecondMagicByte", Flip(gzip, 1, 0x80), Wrapper::Gzip, big, broken});
    cases.push_back({"GzipMethodNotDeflate", Flip(gzip, 2, 0x01), Wrapper::Gzip, big, broken});
    cases.push_back({"GzipReservedFlag", Flip(gzip, 3, 0x20), Wrapper::Gzip, big, broken});
    // Flag 2 announces a header checksum, and 0x12, 0x34 stand in its place. The data behind it is
    // intact, so only that checksum can cause the refusal.
    cases.push_back({"GzipHeaderCrcWrong",
                     Cat({0x1F, 0x8B, 8, 2, 0, 0, 0, 0, 0, 3, 0x12, 0x34}, Bytes(gzip.begin() + 10, gzip.end())),
                     Wrapper::Gzip, big, checksum});
    // After a member only another member or zero bytes up to the end may follow. The next case
    // shows that zeros do not open the way for other bytes.
    cases.push_back({"GzipGarbageAfterMember", Cat(gzip, Of("junk")), Wrapper::Gzip, big, broken});
    cases.push_back({"GzipZerosThenGarbage", Cat(Cat(gzip, Bytes(7, 0)), Of("x")), Wrapper::Gzip, big, broken});

    cases.push_back({"ZlibAdlerWrong", Flip(zlib, zlib.size() - 1, 0x01), Wrapper::Zlib, big, checksum});
    // The trailer is the CRC-32 and then the size, four bytes each. Size - 8 is the lowest byte of
    // the first and size - 4 the lowest byte of the second, and both faults are reported as a
    // checksum mismatch.
    cases.push_back({"GzipCrcWrong", Flip(gzip, gzip.size() - 8, 0x10), Wrapper::Gzip, big, checksum});
    cases.push_back({"GzipSizeWrong", Flip(gzip, gzip.size() - 4, 0x01), Wrapper::Gzip, big, checksum});

    // Hand-made faults in the blocks.
    auto raw = [](auto&& write) {
        BitWriter w;
        write(w);
        return ZlibWrap(w.Done(), {});
    };
    // The three bits are the last-block flag and then the two-bit type, low bit first: 1 is a
    // stored last block, 3 a fixed one, 5 a dynamic one and 7 the reserved type.
    cases.push_back({"BlockTypeThree", raw([](BitWriter& w) { w.Bits(7, 3); }), Wrapper::Zlib, big, broken});
    // The length 5 needs the complement 0xFFFA, but 0xFEFA is written, one bit off.
    cases.push_back({"StoredLengthsDisagree", raw([](BitWriter& w) {
                         w.Bits(1, 3);
                         w.Byte(5);
                         w.Byte(0);
                         w.Byte(0xFA);
                         w.Byte(0xFE);
                     }),
                     Wrapper::Zlib, big, broken});
    // Symbol 286 has a code in the fixed table but no length assigned to it, so a decoder has to
    // reject the symbol and not just look up its code. Distance codes 30 and 31 in the next case
    // are alike.
    cases.push_back({"FixedLengthCode286", raw([](BitWriter& w) {
                         w.Bits(3, 3);
                         FixedSymbol(w, 'a');
                         FixedSymbol(w, 286);
                         w.Bits(0, 5);
                         FixedSymbol(w, 256);
                     }),
                     Wrapper::Zlib, big, broken});
    cases.push_back({"FixedDistanceCode30", raw([](BitWriter& w) {
                         w.Bits(3, 3);
                         FixedSymbol(w, 'a');
                         FixedSymbol(w, 257);
                         w.Code(30, 5);
                         FixedSymbol(w, 256);
                     }),
                     Wrapper::Zlib, big, broken});
    // Two bytes have been written when the match asks for distance 3, one before the start of the
    // output.
    cases.push_back({"FixedDistanceTooFarBack", raw([](BitWriter& w) {
                         w.Bits(3, 3);
                         FixedSymbol(w, 'a');
                         FixedSymbol(w, 'b');
                         FixedSymbol(w, 257);
                         w.Code(2, 5);  // distance 3
                         FixedSymbol(w, 256);
                     }),
                     Wrapper::Zlib, big, broken});
    cases.push_back({"DynamicDistanceTooFarBack", ZlibWrap(DynamicStream("ab", 3), {}), Wrapper::Zlib, big, broken});
    // The second member begins with a match at distance 1. The three bytes of the first member are
    // already in the output then, but a member may only refer to its own bytes.
    cases.push_back({"DistanceIntoThePreviousMember", Cat(Gzip(Of("xyz")), GzipWrap(DynamicStream("", 1), Of("xyz"))),
                     Wrapper::Gzip, big, broken});
    // The three header bits and the eight of 'a' leave five zero bits in the second byte. With two
    // more from the Adler-32's first zero byte they read as the end-of-block code 0000000. Three
    // bytes then remain where the checksum needs four, hence "cut short" and not "broken".
    cases.push_back({"FixedBlockWithoutEnd", raw([](BitWriter& w) {
                         w.Bits(3, 3);
                         FixedSymbol(w, 'a');
                     }),
                     Wrapper::Zlib, big, cut});

    std::vector<unsigned> overLitLen(257, 8);  // 257 codes of eight bits: one too many
    cases.push_back({"OverSubscribedLiteralCode",
                     raw([&](BitWriter& w) { DynamicHeader(w, true, 257, 30, overLitLen, GoodDist()); }), Wrapper::Zlib,
                     big, broken});
    std::vector<unsigned> shortLitLen(257, 0);  // 128 literals and the end: half the code space
    std::fill(shortLitLen.begin(), shortLitLen.begin() + 128, 8);
    shortLitLen[256] = 8;
    cases.push_back({"IncompleteLiteralCode",
                     raw([&](BitWriter& w) { DynamicHeader(w, true, 257, 30, shortLitLen, GoodDist()); }),
                     Wrapper::Zlib, big, broken});
    std::vector<unsigned> overDist = GoodDist();
    // Moving one code from five bits to four gives 3/16 + 27/32 = 33/32. Removing one in the next
    // case gives 2/16 + 27/32 = 31/32, and that gap is refused because only a lone one-bit code
    // may be incomplete.
    overDist[2] = 4;
    cases.push_back({"OverSubscribedDistanceCode",
                     raw([&](BitWriter& w) { DynamicHeader(w, true, 286, 30, GoodLitLen(), overDist); }), Wrapper::Zlib,
                     big, broken});
    std::vector<unsigned> shortDist = GoodDist();
    shortDist[29] = 0;
    cases.push_back({"IncompleteDistanceCode",
                     raw([&](BitWriter& w) { DynamicHeader(w, true, 286, 30, GoodLitLen(), shortDist); }),
                     Wrapper::Zlib, big, broken});
    std::vector<unsigned> noEnd = GoodLitLen();
    noEnd[256] = 0;  // refused for the missing end before the code is even built
    cases.push_back({"NoEndOfBlockCode", raw([&](BitWriter& w) { DynamicHeader(w, true, 286, 30, noEnd, GoodDist()); }),
                     Wrapper::Zlib, big, broken});
    cases.push_back({"OverSubscribedCodeLengthCode", raw([](BitWriter& w) {
                         w.Bits(5, 3);  // last, dynamic
                         w.Bits(0, 5);
                         w.Bits(0, 5);
                         w.Bits(15, 4);  // all 19 code-length codes
                         for (int i = 0; i < 19; ++i) {
                             // Nineteen codes of one bit, where there is room for two.
                             w.Bits(1, 3);
                         }
                     }),
                     Wrapper::Zlib, big, broken});
    cases.push_back({"IncompleteCodeLengthCode", raw([](BitWriter& w) {
                         w.Bits(5, 3);
                         w.Bits(0, 5);
                         w.Bits(0, 5);
                         w.Bits(0, 4);  // four code-length codes: 16, 17, 18, 0
                         // Three two-bit codes fill only three quarters of the space, and the
                         // fourth symbol is unused.
                         w.Bits(2, 3);
                         w.Bits(2, 3);
                         w.Bits(2, 3);
                         w.Bits(0, 3);
                     }),
                     Wrapper::Zlib, big, broken});
    cases.push_back({"TooManyLiteralCodes", raw([](BitWriter& w) {
                         w.Bits(5, 3);
                         // The field can hold up to 31, which would mean 288 codes, but only 286
                         // are allowed. The distance count in the next case is capped at 30 in the
                         // same way.
                         w.Bits(30, 5);  // 287
                         w.Bits(0, 5);
                     }),
                     Wrapper::Zlib, big, broken});
    cases.push_back({"TooManyDistanceCodes", raw([](BitWriter& w) {
                         w.Bits(5, 3);
                         w.Bits(0, 5);
                         w.Bits(30, 5);  // 31
                     }),
                     Wrapper::Zlib, big, broken});
    cases.push_back({"RepeatWithNothingBefore", raw([](BitWriter& w) {
                         // Symbol 16 repeats the previous length, three times with extra bits 0,
                         // and here it is the very first symbol.
                         DynamicHeader(w, true, 257, 1, {}, {}, {{16, 0, 2}});
                     }),
                     Wrapper::Zlib, big, broken});
    // Symbol 18 stands for 11 zeros plus its seven extra bits, so 127 and 107 give 138 and 118.
    // Together they fill lengths 0 to 255, and the 8 lands on 256.
    cases.push_back({"RepeatPastTheLastLength", raw([](BitWriter& w) {
                         // 257 + 1 lengths wanted: 138 + 118 zeros, an 8, then three repeats of it (two too many).
                         DynamicHeader(w, true, 257, 1, {}, {}, {{18, 127, 7}, {18, 107, 7}, {8, 0, 0}, {16, 0, 2}});
                     }),
                     Wrapper::Zlib, big, broken});

    // Bombs: zeros packed a thousand to one.
    const Bytes zeros(std::size_t{10} << 20, 0);
    cases.push_back({"BombPastOneMiB", Zlib(zeros, 9), Wrapper::Zlib, std::size_t{1} << 20,
                     "compressed data unpacks to more than 1 MiB"});
    cases.push_back({"GzipBombPastOneMiB", Gzip(zeros, 9), Wrapper::Gzip, std::size_t{1} << 20,
                     "compressed data unpacks to more than 1 MiB"});
    // The limit is worded in whole MiB where it is one and in bytes otherwise, and the expected
    // texts pin down both forms.
    cases.push_back(
        {"BombPastAFewBytes", Zlib(zeros, 9), Wrapper::Zlib, 1000, "compressed data unpacks to more than 1000 bytes"});
    // Stored blocks are copied and not decoded, so this shows that the limit holds on that path
    // too.
    cases.push_back(
        {"StoredPastTheLimit", storedZlib, Wrapper::Zlib, 1000, "compressed data unpacks to more than 1000 bytes"});
    // Each member alone, at 700 bytes, stays under 1000. Only their sum, 1400, passes it, so the
    // limit counts the output of the whole call.
    cases.push_back({"MembersTogetherPastTheLimit", Cat(Gzip(Bytes(700, 1)), Gzip(Bytes(700, 2))), Wrapper::Gzip, 1000,
                     "compressed data unpacks to more than 1000 bytes"});
    return cases;
}

// gtest finds this overload by argument type and uses it to describe the parameter. Without it, it
// would fall back to a dump of the object's raw bytes.
void PrintTo(const BrokenCase& c, std::ostream* os) {
    *os << c.Name << " (" << c.Packed.size() << " bytes)";
}

class Broken : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(Broken, IsRefusedWithItsReason) {
    const BrokenCase& c = GetParam();
    // Filled beforehand, so that the check for an empty result proves that a refusal clears the
    // output.
    Bytes out = {1, 2, 3};
    std::string why;
    EXPECT_FALSE(formats::Inflate(c.Packed, c.Wrap, out, why, c.Limit));
    EXPECT_EQ(why, c.Why);
    EXPECT_TRUE(out.empty());
    // ZlibInflate knows neither the gzip wrapper nor a reason for refusing, so only zlib-wrapped
    // cases are compared, and only the verdict. Cases with a small limit are left out, as their
    // streams are sound and only too long.
    if (c.Wrap == Wrapper::Zlib && c.Limit == formats::MaxInflatedSize) {
        EXPECT_FALSE(ZlibInflate(c.Packed, c.Limit).has_value()) << "zlib takes it";
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, Broken, ::testing::ValuesIn(BrokenCases()),
                         [](const ::testing::TestParamInfo<BrokenCase>& info) { return info.param.Name; });

TEST(Inflate, DefaultLimitIsSixtyFourMiB) {
    // One byte more than the default allows. The call passes no limit, so both the default value
    // and its wording are tested.
    const Bytes packed = Zlib(Bytes(formats::MaxInflatedSize + 1, 0), 9);
    Bytes out;
    std::string why;
    EXPECT_FALSE(formats::Inflate(packed, Wrapper::Zlib, out, why));
    EXPECT_EQ(why, "compressed data unpacks to more than 64 MiB");
}

// ---- The head of a stream from its first bytes ----

// Every cut of a stream, in each kind of block: the head is either refused or exactly the start of
// what the whole stream gives (never a byte decoded from beyond the cut), and once the cut holds
// enough of the stream it is given.
TEST(Inflate, AHeadFromACutStreamIsTheStreamsStartOrNothing) {
    // At 6000 bytes Mixed gives text only, since its first piece is longer than that.
    const Bytes original = Mixed(6000);
    struct Packing {
        const char* Name;
        Bytes Packed;
        Wrapper Kind;
    };
    const Packing packings[] = {
        {"zlib, dynamic", Deflate(original, 9, Z_DEFAULT_STRATEGY, 15), Wrapper::Zlib},
        {"zlib, fixed", Deflate(original, 9, Z_FIXED, 15), Wrapper::Zlib},
        {"zlib, stored", Deflate(original, 0, Z_DEFAULT_STRATEGY, 15), Wrapper::Zlib},
        {"gzip, dynamic", Deflate(original, 6, Z_DEFAULT_STRATEGY, 15 + 16), Wrapper::Gzip},
        {"gzip, stored", Deflate(original, 0, Z_DEFAULT_STRATEGY, 15 + 16), Wrapper::Gzip},
    };
    for (const Packing& p : packings) {
        // 120 and 4000 lie inside the data, while 9000 asks for more than the 6000 there are. In
        // that case the head is the entire output.
        for (const std::size_t want : {std::size_t{120}, std::size_t{4000}, std::size_t{9000}}) {
            const std::size_t expected = std::min(want, original.size());
            bool given = false;
            // Runs up to and including the full size, so the last round sees the intact stream.
            for (std::size_t size = 0; size <= p.Packed.size(); ++size) {
                Bytes head;
                if (!formats::InflateHead(Cut(p.Packed, size), p.Kind, want, head)) {
                    ASSERT_TRUE(head.empty());
                    // Once one cut has given the head, a longer one may not refuse it: more input
                    // never makes the answer worse.
                    ASSERT_FALSE(given) << p.Name << ", want " << want << ": given at a shorter cut, refused at "
                                        << size;
                    continue;
                }
                given = true;
                // Must come before the comparison below, which walks the length of `head` and
                // would run past `original` if the head were longer.
                ASSERT_EQ(head.size(), expected) << p.Name << ", want " << want << ", cut " << size;
                ASSERT_TRUE(std::equal(head.begin(), head.end(), original.begin()))
                    << p.Name << ", want " << want << ", cut " << size;
            }
            EXPECT_TRUE(given) << p.Name << ", want " << want;  // the whole stream at the least
        }
    }
    const std::string text = "plain text, no stream";
    const Bytes plain(text.begin(), text.end());
    Bytes head;
    // 'p' is 0x70, whose low four bits are 0 and not deflate's 8, and it is not gzip's 0x1F
    // either. Both wrappers turn the text away at the header.
    EXPECT_FALSE(formats::InflateHead(plain, Wrapper::Zlib, 10, head));
    EXPECT_FALSE(formats::InflateHead(plain, Wrapper::Gzip, 10, head));
}

// ---- Every cut and every flipped bit of a small stream: the same verdict as zlib ----

TEST(Inflate, EveryCutAndFlippedBitAgreesWithZlib) {
    // Small on purpose of cost: a packed stream of n bytes gives n cuts and 8n flips, and each of
    // these is unpacked twice.
    const Bytes original = Mixed(3000);
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_RLE}) {
        const Bytes packed = Deflate(original, 9, strategy, 15);
        std::vector<Bytes> variants;
        // The cuts come first and stop short of the intact stream. In a failure message, variant i
        // below the packed size n is the cut to i bytes. From n on it is the flip of bit (i - n) %
        // 8 in byte (i - n) / 8.
        for (std::size_t size = 0; size < packed.size(); ++size) {
            variants.push_back(Cut(packed, size));
        }
        for (std::size_t at = 0; at < packed.size(); ++at) {
            for (unsigned bit = 0; bit < 8; ++bit) {
                variants.push_back(Flip(packed, at, static_cast<std::uint8_t>(1u << bit)));
            }
        }
        for (std::size_t i = 0; i < variants.size(); ++i) {
            Bytes out;
            std::string why;
            const bool ours = formats::Inflate(variants[i], Wrapper::Zlib, out, why, std::size_t{1} << 20);
            const std::optional<Bytes> theirs = ZlibInflate(variants[i], std::size_t{1} << 20);
            ASSERT_EQ(ours, theirs.has_value()) << "variant " << i << " of strategy " << strategy << ": " << why;
            // Not every flip is a fault: the padding bits between the last block and the Adler-32
            // carry no data. Where both accept the stream, the bytes must match as well.
            if (ours) {
                ASSERT_TRUE(out == *theirs) << "variant " << i;
            } else {
                ASSERT_FALSE(why.empty());
            }
        }
    }
}

}  // namespace
