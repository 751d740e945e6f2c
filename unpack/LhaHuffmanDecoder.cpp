// The block headers of the -lh4- to -lh7- methods: their length lists and the tables built from them.
// Damaged lists are caught where they could reach outside a table (counts, runs, code lengths,
// over-full or looping codes); a damaged list that stays inside them decodes to whatever it says.
#include "unpack/LhaHuffmanDecoder.h"

#include <algorithm>
#include <array>
#include <iterator>

std::uint16_t LhaHuffmanDecoder::Walk(std::uint16_t look, std::uint16_t node, int tableBits, int symbolCount) const {
    // A walk longer than the bits below the table (or to a node that cannot exist) only happens in a
    // damaged stream whose tables were left from an earlier code; it gives a value >= symbolCount.
    unsigned mask = 1u << (15 - tableBits);
    do {
        if (mask == 0 || node >= kNodeLimit) {
            return static_cast<std::uint16_t>(symbolCount);
        }
        node = (look & mask) != 0 ? RightChild[node] : LeftChild[node];
        mask >>= 1;
    } while (node >= symbolCount);
    return node;
}

bool LhaHuffmanDecoder::StartBlock(LhaBitReader& bits) {
    BlockRemaining = bits.GetBits(16);
    ReadSmallLengths(bits, kCodeLengthCount, 5, 3);
    if (bits.Failed) {
        return false;
    }
    ReadCharLengths(bits);
    if (bits.Failed) {
        return false;
    }
    ReadSmallLengths(bits, DistanceCount, DistanceWidth, -1);
    return !bits.Failed;
}

void LhaHuffmanDecoder::BuildTable(LhaBitReader& bits, int symbolCount, const std::uint8_t* lengths, int tableBits,
                                   std::uint16_t* table) {
    std::array<std::uint16_t, 17> count{};
    std::array<std::uint16_t, 18> start{};
    std::array<std::uint16_t, 17> weight{};
    for (int i = 0; i < symbolCount; ++i) {
        ++count[lengths[i]];  // lengths are at most 16 here
    }
    std::uint32_t total = 0;  // the same sum without the 16-bit wrap
    for (int len = 1; len <= 16; ++len) {
        start[len + 1] = static_cast<std::uint16_t>(start[len] + (count[len] << (16 - len)));
        total += static_cast<std::uint32_t>(count[len]) << (16 - len);
    }
    // An incomplete list fails the 16-bit test; an over-full one that wraps to 0 would make codes
    // overlap and run off the table, so it is refused too.
    if (start[17] != 0 || total > 65536) {
        bits.Failed = true;
        return;
    }
    const int shift = 16 - tableBits;
    for (int len = 1; len <= tableBits; ++len) {
        start[len] = static_cast<std::uint16_t>(start[len] >> shift);
        weight[len] = static_cast<std::uint16_t>(1u << (tableBits - len));
    }
    for (int len = tableBits + 1; len <= 16; ++len) {
        weight[len] = static_cast<std::uint16_t>(1u << (16 - len));
    }
    const int tableSize = 1 << tableBits;
    const int i = start[tableBits + 1] >> shift;
    if (i != 0) {
        std::fill(table + i, table + tableSize, std::uint16_t{0});
    }

    int nextNode = symbolCount;
    const unsigned mask = 1u << (15 - tableBits);
    for (int symbol = 0; symbol < symbolCount; ++symbol) {
        const int len = lengths[symbol];
        if (len == 0) {
            continue;
        }
        std::uint16_t k = start[len];
        const auto next = static_cast<std::uint16_t>(k + weight[len]);
        if (len <= tableBits) {
            std::fill(table + k, table + k + weight[len], static_cast<std::uint16_t>(symbol));
        } else {
            std::uint16_t* entry = &table[k >> shift];
            for (int depth = len - tableBits; depth > 0; --depth) {
                if (*entry == 0) {
                    if (nextNode >= kNodeLimit) {
                        bits.Failed = true;
                        return;
                    }
                    LeftChild[nextNode] = 0;
                    RightChild[nextNode] = 0;
                    *entry = static_cast<std::uint16_t>(nextNode++);
                }
                entry = (k & mask) != 0 ? &RightChild[*entry] : &LeftChild[*entry];
                k = static_cast<std::uint16_t>(k << 1);
            }
            *entry = static_cast<std::uint16_t>(symbol);
        }
        start[len] = next;
    }
}

// Every length list opens with the count of lengths it sends, `width` bits. A count of 0 is followed
// by the one symbol the code has: every length is 0 and every table entry decodes to that symbol,
// and the list is complete. Returns the count to read, or 0 when the list is complete or refused
// (a count above `lengths`' size fails the stream).
int LhaHuffmanDecoder::OpenLengthList(LhaBitReader& bits, int width, std::span<std::uint8_t> lengths,
                                      std::span<std::uint16_t> table) {
    const int n = bits.GetBits(width);
    if (n == 0) {
        const std::uint16_t only = bits.GetBits(width);
        std::fill(lengths.begin(), lengths.end(), std::uint8_t{0});
        std::fill(table.begin(), table.end(), only);
        return 0;
    }
    if (static_cast<std::size_t>(n) > lengths.size()) {
        bits.Failed = true;
        return 0;
    }
    return n;
}

void LhaHuffmanDecoder::ReadSmallLengths(LhaBitReader& bits, int symbolCount, int width, int specialPosition) {
    const int n =
        OpenLengthList(bits, width, std::span(SmallLengths, static_cast<std::size_t>(symbolCount)), SmallTable);
    if (n == 0) {
        return;
    }
    int i = 0;
    while (i < n) {
        int c = bits.Peek() >> 13;
        if (c == 7) {
            for (unsigned bit = 1u << 12; (bits.Peek() & bit) != 0; bit >>= 1) {
                ++c;
            }
        }
        if (c > 16) {
            bits.Failed = true;
            return;
        }
        bits.FillBits(c < 7 ? 3 : c - 3);
        SmallLengths[i++] = static_cast<std::uint8_t>(c);
        if (i == specialPosition) {
            const int zeros = bits.GetBits(2);
            if (i + zeros > symbolCount) {
                bits.Failed = true;
                return;
            }
            std::fill(SmallLengths + i, SmallLengths + i + zeros, std::uint8_t{0});
            i += zeros;
        }
    }
    std::fill(SmallLengths + i, SmallLengths + symbolCount, std::uint8_t{0});
    BuildTable(bits, symbolCount, SmallLengths, 8, SmallTable);
}

void LhaHuffmanDecoder::ReadCharLengths(LhaBitReader& bits) {
    const int n = OpenLengthList(bits, 9, CharLengths, CharTable);
    if (n == 0) {
        return;
    }
    int i = 0;
    while (i < n) {
        const int c = Decode(bits, SmallTable, 8, kCodeLengthCount, SmallLengths);
        if (bits.Failed) {
            return;
        }
        if (c <= 2) {
            const int zeros = c == 0 ? 1 : c == 1 ? bits.GetBits(4) + 3 : bits.GetBits(9) + 20;
            if (i + zeros > kCharCount) {
                bits.Failed = true;
                return;
            }
            std::fill(CharLengths + i, CharLengths + i + zeros, std::uint8_t{0});
            i += zeros;
        } else {
            CharLengths[i++] = static_cast<std::uint8_t>(c - 2);
        }
    }
    std::fill(CharLengths + i, std::end(CharLengths), std::uint8_t{0});
    BuildTable(bits, kCharCount, CharLengths, 12, CharTable);
}
