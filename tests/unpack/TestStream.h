// A tiny hand-made -lh5- writer for tests: fixed, simple codes that make the special cases of the
// format (one-symbol codes, block sizes, damaged length lists, matches at exact places) easy to write
// bit by bit, plus the level-0 wrapper a resource holds.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "unpack/LhaPacker.h"

namespace unpack_test {

class TestStream {
public:
    // The window of the method written: 12 bits (-lh4-), 13 (-lh5-), 15 (-lh6-) or 16 (-lh7-); it
    // fixes the distance code's symbol count (bits + 1, but 14 for -lh4- as for -lh5-) and the width
    // of its count field.
    explicit TestStream(int windowBits = 13) : WindowBits(windowBits) {}

    void Put(int bits, std::uint32_t value) {
        BitsWritten += static_cast<std::size_t>(bits);
        for (int i = bits - 1; i >= 0; --i) {
            Current = static_cast<std::uint8_t>(Current << 1 | ((value >> i) & 1));
            if (++Filled == 8) {
                Bytes.push_back(Current);
                Current = 0;
                Filled = 0;
            }
        }
    }
    std::vector<std::uint8_t> Done() {
        const std::size_t written = BitsWritten;
        while (Filled != 0) {
            Put(1, 0);
        }
        BitsWritten = written;
        return Bytes;
    }

    // Canonical codes of a length list, in the order the format defines.
    static std::vector<std::uint16_t> Codes(std::span<const std::uint8_t> lengths) {
        std::vector<std::uint16_t> codes(lengths.size());
        std::uint32_t code = 0;
        for (int len = 1; len <= 16; ++len) {
            for (std::size_t s = 0; s < lengths.size(); ++s) {
                if (lengths[s] == len) {
                    codes[s] = static_cast<std::uint16_t>(code >> (16 - len));
                    code += 1u << (16 - len);
                }
            }
        }
        return codes;
    }

    // A small length list (code-length or distance code) as the format spells it: count, then each
    // length in 3 bits or as 7 plus a unary tail; the code-length list skips zeros after index 2.
    void SmallList(std::span<const std::uint8_t> lengths, int width, bool codeLengthList) {
        Put(width, static_cast<std::uint32_t>(lengths.size()));
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            PutSmallLength(lengths[i]);
            if (codeLengthList && i == 2) {
                Put(2, 0);
            }
        }
    }
    void PutSmallLength(int len) {
        if (len <= 6) {
            Put(3, static_cast<std::uint32_t>(len));
        } else {
            Put(len - 3, (1u << (len - 3)) - 2);
        }
    }

    // The standard test codes: a complete code-length code (symbols 0..12 four bits, 13..18 five),
    // literals nine bits, match symbols 256 and 257 eight bits and the rest nine, distances 0 and 1
    // three bits and the rest four.
    static std::array<std::uint8_t, 19> StandardCodeLengthLengths() {
        std::array<std::uint8_t, 19> l{};
        for (int i = 0; i < 19; ++i) {
            l[static_cast<std::size_t>(i)] = i < 13 ? 4 : 5;
        }
        return l;
    }
    static std::array<std::uint8_t, 510> StandardCharLengths() {
        std::array<std::uint8_t, 510> l{};
        for (int i = 0; i < 510; ++i) {
            l[static_cast<std::size_t>(i)] = (i == 256 || i == 257) ? 8 : 9;
        }
        return l;
    }
    static std::array<std::uint8_t, 14> StandardDistanceLengths() {
        std::array<std::uint8_t, 14> l{};
        for (int i = 0; i < 14; ++i) {
            l[static_cast<std::size_t>(i)] = i < 2 ? 3 : 4;
        }
        return l;
    }
    // For -lh6- (16 symbols) all four bits; for -lh7- (17) symbol 16 takes five, as does one other.
    std::vector<std::uint8_t> DistanceLengthsForWindow() const {
        if (WindowBits <= 13) {
            const auto l = StandardDistanceLengths();
            return {l.begin(), l.end()};
        }
        std::vector<std::uint8_t> l(static_cast<std::size_t>(WindowBits) + 1, 4);
        if (WindowBits == 16) {
            l[15] = 5;
            l[16] = 5;
        }
        return l;
    }
    int DistanceWidth() const { return WindowBits <= 13 ? 4 : 5; }

    // Block header with the standard codes (or the given literal/length list, spelt one entry per
    // code-length symbol: 0 for a zero length, length + 2 otherwise).
    void StandardBlock(std::uint16_t symbols, std::span<const std::uint8_t> charLengths = {}) {
        Put(16, symbols);
        const auto cl = StandardCodeLengthLengths();
        SmallList(cl, 5, true);
        const auto clCodes = Codes(cl);
        const auto standard = StandardCharLengths();
        CharLengths.assign(standard.begin(), standard.end());
        if (!charLengths.empty()) {
            CharLengths.assign(charLengths.begin(), charLengths.end());
        }
        Put(9, static_cast<std::uint32_t>(CharLengths.size()));
        for (std::uint8_t len : CharLengths) {
            const int c = len == 0 ? 0 : len + 2;
            Put(cl[static_cast<std::size_t>(c)], clCodes[static_cast<std::size_t>(c)]);
        }
        CharLengths.resize(510);
        CharCodes = Codes(CharLengths);
        const auto dl = DistanceLengthsForWindow();
        SmallList(dl, DistanceWidth(), false);
        DistanceLengths.assign(dl.begin(), dl.end());
        DistanceCodes = Codes(DistanceLengths);
    }

    void Literal(std::uint8_t byte) { Put(CharLengths[byte], CharCodes[byte]); }
    // A match of `length` bytes that starts `offset` bytes back (offset 1 repeats the last byte).
    void Match(int length, int offset) {
        const int c = length + 253;
        Put(CharLengths[static_cast<std::size_t>(c)], CharCodes[static_cast<std::size_t>(c)]);
        const int d = offset - 1;
        int p = 0;
        for (int v = d; v != 0; v >>= 1) {
            ++p;
        }
        Put(DistanceLengths[static_cast<std::size_t>(p)], DistanceCodes[static_cast<std::size_t>(p)]);
        if (p > 1) {
            Put(p - 1, static_cast<std::uint32_t>(d - (1 << (p - 1))));
        }
    }

    // Block header whose three codes each have one symbol and so take no bits per symbol.
    void OneSymbolBlock(std::uint16_t symbols, int charSymbol, int distanceSymbol) {
        Put(16, symbols);
        Put(5, 0);
        Put(5, 0);
        Put(9, 0);
        Put(9, static_cast<std::uint32_t>(charSymbol));
        Put(DistanceWidth(), 0);
        Put(DistanceWidth(), static_cast<std::uint32_t>(distanceSymbol));
        CharLengths.assign(510, 0);
        DistanceLengths.assign(static_cast<std::size_t>(std::max(WindowBits, 13)) + 1, 0);
        CharCodes.assign(510, 0);
        DistanceCodes.assign(static_cast<std::size_t>(std::max(WindowBits, 13)) + 1, 0);
    }

    std::vector<std::uint8_t> CharLengths = std::vector<std::uint8_t>(510);
    std::vector<std::uint16_t> CharCodes = std::vector<std::uint16_t>(510);
    std::vector<std::uint8_t> DistanceLengths = std::vector<std::uint8_t>(14);
    std::vector<std::uint16_t> DistanceCodes = std::vector<std::uint16_t>(14);

    // Bits written so far, padding not counted.
    std::size_t BitsWritten = 0;

private:
    int WindowBits;
    std::vector<std::uint8_t> Bytes;
    std::uint8_t Current = 0;
    int Filled = 0;
};

// A level-0 archive around a packed stream, as the built-in resource holds it.
inline std::vector<std::uint8_t> Level0Archive(std::span<const std::uint8_t> packed, std::uint32_t unpackedSize,
                                               std::uint16_t crc, std::string_view name = "TEST.YM",
                                               std::string_view method = "-lh5-") {
    // Sized for the whole archive first: growing the 2-byte start trips a false -Warray-bounds in
    // g++ 12 -O3.
    std::vector<std::uint8_t> a;
    a.reserve(24 + name.size() + packed.size() + 1);
    a.push_back(static_cast<std::uint8_t>(22 + name.size()));
    a.push_back(0);
    a.insert(a.end(), method.begin(), method.end());
    for (std::uint32_t v : {static_cast<std::uint32_t>(packed.size()), unpackedSize, kDefaultDosTime}) {
        for (int i = 0; i < 4; ++i) {
            a.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    a.push_back(0x20);
    a.push_back(0);
    a.push_back(static_cast<std::uint8_t>(name.size()));
    a.insert(a.end(), name.begin(), name.end());
    a.push_back(static_cast<std::uint8_t>(crc));
    a.push_back(static_cast<std::uint8_t>(crc >> 8));
    std::uint8_t sum = 0;
    for (std::size_t i = 2; i < a.size(); ++i) {
        sum = static_cast<std::uint8_t>(sum + a[i]);
    }
    a[1] = sum;
    a.insert(a.end(), packed.begin(), packed.end());
    a.push_back(0);
    return a;
}

// Deterministic test data of a few kinds.
inline std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return v;
}

inline std::vector<std::uint8_t> TextBytes(std::size_t n) {
    static constexpr std::string_view kWords[] = {"the ",     "chip ", "plays ",   "a ",         "song ",   "of ",
                                                  "frames, ", "each ", "sixteen ", "registers ", "long.\n", "envelope ",
                                                  "noise ",   "tone ", "and ",     "buzzer "};
    std::vector<std::uint8_t> v;
    std::uint32_t seed = 7;
    while (v.size() < n) {
        seed = seed * 1103515245u + 12345u;
        const std::string_view w = kWords[(seed >> 16) % std::size(kWords)];
        v.insert(v.end(), w.begin(), w.end());
    }
    v.resize(n);
    return v;
}

// Interleaved register dumps as YM songs store them: per register, a slowly changing series of values.
inline std::vector<std::uint8_t> SongLikeBytes(std::size_t n) {
    std::vector<std::uint8_t> v;
    v.reserve(n);
    std::uint32_t seed = 99;
    const std::size_t perRegister = n / 16 + 1;
    for (int reg = 0; reg < 16 && v.size() < n; ++reg) {
        for (std::size_t frame = 0; frame < perRegister && v.size() < n; ++frame) {
            seed = seed * 1664525u + 1013904223u;
            const std::size_t pattern = (frame / 4) % 64;
            std::uint8_t value = static_cast<std::uint8_t>((pattern * (reg + 3) * 37) >> (reg & 3));
            if ((seed >> 28) == 0) {
                value = static_cast<std::uint8_t>(seed >> 20);  // an occasional odd value
            }
            if (reg >= 8 && reg <= 10) {
                value = static_cast<std::uint8_t>(15 - (frame % 16));  // volume decays
            }
            v.push_back(value);
        }
    }
    return v;
}

}  // namespace unpack_test
