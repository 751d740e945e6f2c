// CRC-16 of LHA archives.
#include "unpack/LhaCrc16.h"

#include <array>
#include <cstddef>

// Folds the bytes into a running CRC, so long input can be fed in pieces by passing each result as
// the next call's `crc`; empty data returns `crc` unchanged.
std::uint16_t LhaCrc16(std::span<const std::uint8_t> data, std::uint16_t crc) {
    // Eight bytes per step through eight derived tables ("slicing by eight"); the same value as the
    // byte-at-a-time loop at the end.
    static const auto tables = [] {
        std::array<std::array<std::uint16_t, 256>, 8> t{};
        for (unsigned i = 0; i < 256; ++i) {
            unsigned v = i;
            for (int k = 0; k < 8; ++k) {
                // For i = 128, seven plain shifts leave 1 and the eighth gives 0xA001.
                v = (v & 1) != 0 ? (v >> 1) ^ 0xA001 : v >> 1;
            }
            t[0][i] = static_cast<std::uint16_t>(v);
        }
        // t[k][i] carries byte i past k zero bytes; t[0] must be complete first, as `prev & 0xFF`
        // can pick any entry.
        for (unsigned i = 0; i < 256; ++i) {
            for (std::size_t k = 1; k < 8; ++k) {
                const std::uint16_t prev = t[k - 1][i];
                t[k][i] = static_cast<std::uint16_t>((prev >> 8) ^ t[0][prev & 0xFF]);
            }
        }
        return t;
    }();
    const std::uint8_t* p = data.data();
    std::size_t left = data.size();
    while (left >= 8) {
        // The 16-bit CRC reaches only the first two bytes, and `lo >> 8` stays below 256.
        const unsigned lo = (p[0] | (p[1] << 8)) ^ crc;
        // p[0] has seven bytes after it, hence table 7; p[7] has none.
        crc = static_cast<std::uint16_t>(tables[7][lo & 0xFF] ^ tables[6][lo >> 8] ^ tables[5][p[2]] ^ tables[4][p[3]] ^
                                         tables[3][p[4]] ^ tables[2][p[5]] ^ tables[1][p[6]] ^ tables[0][p[7]]);
        p += 8;
        left -= 8;
    }
    for (; left > 0; --left, ++p) {
        crc = static_cast<std::uint16_t>((crc >> 8) ^ tables[0][(crc ^ *p) & 0xFF]);
    }
    return crc;
}
