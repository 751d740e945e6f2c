// LhaHuffmanDecoder: the block codes of the -lh4- to -lh7- methods. Each block opens with three
// length lists (the code-length code, the literal/length code and the distance code); symbols then
// resolve with one table lookup for short codes and a walk down the trees for longer ones.
#pragma once

#include <cstdint>
#include <span>

#include "unpack/LhaBitReader.h"

class LhaHuffmanDecoder {
public:
    static constexpr int kCharCount = 510;  // 256 literals and match lengths 3 to 256

    // Before a stream: the distance code has `distanceCount` symbols, its count field `distanceWidth`
    // bits; no block is open.
    void Start(int distanceCount, int distanceWidth) {
        DistanceCount = distanceCount;
        DistanceWidth = distanceWidth;
        BlockRemaining = 0;
    }

    // The next literal/length symbol (0 to 509), reading a block's codes first when one starts. On a
    // bad stream sets bits.Failed and the value means nothing.
    std::uint16_t DecodeSymbol(LhaBitReader& bits) {
        if (BlockRemaining == 0 && !StartBlock(bits)) {
            return 0;
        }
        // A block-size field of 0 wraps here to 65535 more: a block of 65536 symbols.
        BlockRemaining = static_cast<std::uint16_t>(BlockRemaining - 1);
        return Decode(bits, CharTable, 12, kCharCount, CharLengths);
    }

    // The distance of a match less one (0 is the byte just written).
    std::uint16_t DecodeDistance(LhaBitReader& bits) {
        const int p = Decode(bits, SmallTable, 8, DistanceCount, SmallLengths);
        if (p <= 1) {
            return static_cast<std::uint16_t>(p);
        }
        return static_cast<std::uint16_t>((1u << (p - 1)) + bits.GetBits(p - 1));
    }

private:
    static constexpr int kNodeLimit = 1019;  // entries of LeftChild / RightChild
    static constexpr int kCodeLengthCount = 19;

    std::uint16_t Decode(LhaBitReader& bits, const std::uint16_t* table, int tableBits, int symbolCount,
                         const std::uint8_t* lengths) {
        std::uint16_t symbol = table[bits.Peek() >> (16 - tableBits)];
        if (symbol >= symbolCount) {
            symbol = Walk(bits.Peek(), symbol, tableBits, symbolCount);
            if (symbol >= symbolCount) {
                bits.Failed = true;
                return 0;
            }
        }
        bits.FillBits(lengths[symbol]);
        return symbol;
    }
    std::uint16_t Walk(std::uint16_t look, std::uint16_t node, int tableBits, int symbolCount) const;
    bool StartBlock(LhaBitReader& bits);
    void BuildTable(LhaBitReader& bits, int symbolCount, const std::uint8_t* lengths, int tableBits,
                    std::uint16_t* table);
    int OpenLengthList(LhaBitReader& bits, int width, std::span<std::uint8_t> lengths, std::span<std::uint16_t> table);
    void ReadSmallLengths(LhaBitReader& bits, int symbolCount, int width, int specialPosition);
    void ReadCharLengths(LhaBitReader& bits);

    std::uint16_t LeftChild[kNodeLimit] = {};  // tree links shared by the three codes
    std::uint16_t RightChild[kNodeLimit] = {};
    std::uint16_t SmallTable[256] = {};  // 8-bit lookup of the code-length code, then the distance code
    std::uint8_t SmallLengths[19] = {};
    std::uint16_t CharTable[4096] = {};  // 12-bit lookup of the literal/length code
    std::uint8_t CharLengths[kCharCount] = {};
    std::uint16_t BlockRemaining = 0;  // symbols left in the current block
    int DistanceCount = 14;
    int DistanceWidth = 4;
};
