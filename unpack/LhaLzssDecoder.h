// The LZSS methods of LArc and early LHarc, as literals and matches for the window of CYmDecruncher:
// -lzs- (a 2 KiB ring, bit-coded items) and -lz5- (a 4 KiB ring, byte-coded items with flag bytes,
// and a ring that starts filled with a fixed pattern). Both name a match by its absolute position in
// the ring, whose writing starts F bytes before the ring's end (F the longest match); output byte k
// lies at ring index k - F, so ring index j is window index j + F.
#pragma once

#include <cstdint>
#include <cstring>

#include "unpack/LhaBitReader.h"

// -lzs-: per item a flag bit; 1 is followed by a literal byte, 0 by an 11-bit ring position and a
// 4-bit length less 2 (2 to 17 bytes). The ring starts as spaces.
struct LzsTokens {
    static constexpr int kWindowBits = 11;
    static constexpr std::uint32_t kLongest = 17;

    LhaBitReader& Bits;
    std::uint32_t Position = 0;

    // A literal below 256, a match as its length plus 256.
    int Next() {
        if (Bits.GetBits(1) != 0) {
            return Bits.GetBits(8);
        }
        Position = Bits.GetBits(11);
        return 256 + Bits.GetBits(4) + 2;
    }
    // The window index the last match copies from (before wrapping).
    std::uint32_t Source(int /*r*/) const { return Position + kLongest; }
};

// -lz5-: a flag byte gives the kinds of the next eight items, lowest bit first; 1 is a literal byte,
// 0 a match of two bytes: the ring position's low 8 bits, then its high 4 bits over the length less
// 3 (3 to 18 bytes).
struct Lz5Tokens {
    static constexpr int kWindowBits = 12;
    static constexpr std::uint32_t kLongest = 18;

    LhaBitReader& Bits;
    unsigned Flags = 0;  // the flag byte's bits not yet used, over a run of ones that marks its end
    std::uint32_t Position = 0;

    int Next() {
        Flags >>= 1;
        if ((Flags & 0x100) == 0) {
            Flags = Bits.GetBits(8) | 0xFF00u;
        }
        if ((Flags & 1) != 0) {
            return Bits.GetBits(8);
        }
        const unsigned low = Bits.GetBits(8);
        const unsigned high = Bits.GetBits(8);
        Position = low | (high & 0xF0) << 4;
        return static_cast<int>(256 + (high & 0x0F) + 3);
    }
    std::uint32_t Source(int /*r*/) const { return Position + kLongest; }

    // The ring as -lz5- starts it, given as window indices: each byte value 13 times, the values
    // rising, then falling, 128 zeros, and spaces to the end.
    static void FillWindow(std::uint8_t* window) {
        constexpr std::uint32_t kMask = (1u << kWindowBits) - 1;
        std::uint32_t j = 0;
        const auto put = [&](unsigned value) { window[(j++ + kLongest) & kMask] = static_cast<std::uint8_t>(value); };
        for (unsigned value = 0; value < 256; ++value) {
            for (int k = 0; k < 13; ++k) {
                put(value);
            }
        }
        for (unsigned value = 0; value < 256; ++value) {
            put(value);
        }
        for (unsigned value = 0; value < 256; ++value) {
            put(255 - value);
        }
        for (int k = 0; k < 128; ++k) {
            put(0);
        }
        while (j <= kMask) {
            put(' ');
        }
    }
};
