// The -lh1- method of LHarc: LZ77 over a 4 KiB window whose literals and match lengths (3 to 60)
// take an adaptive Huffman code, rebuilt after every symbol, and whose distances take a fixed code
// for their top 6 bits followed by the low 6 bits as they are.
#pragma once

#include <cstdint>

#include "unpack/LhaBitReader.h"

class LhaDynamicHuffman {
public:
    static constexpr int kSymbolCount = 314;  // 256 literals and match lengths 3 to 60
    static constexpr int kWindowBits = 12;

    // Every symbol weighs 1 again.
    void Start();

    // The next literal/length symbol (0 to 313); the code then adapts to it.
    std::uint16_t DecodeSymbol(LhaBitReader& bits);
    // The distance of a match less one (0 to 4095).
    static std::uint16_t DecodeDistance(LhaBitReader& bits);

    // The code the symbol has now, its first bit in bit `length` - 1 (for writing streams). The code
    // adapts only when Update is called.
    struct Code {
        std::uint32_t Bits = 0;
        int Length = 0;
    };
    Code CodeOf(int symbol) const;
    // Counts one more of the symbol and keeps the tree ordered by weight.
    void Update(int symbol);

private:
    static constexpr int kNodeCount = 2 * kSymbolCount - 1;  // 627; leaves are kNodeCount + symbol
    static constexpr int kRoot = kNodeCount - 1;
    static constexpr std::uint16_t kMaxWeight = 0x8000;

    void Rebuild();

    // Nodes in order of weight. Weight[kNodeCount] is a sentinel above every weight. Child[n] is the
    // first of node n's two children (the second is Child[n] + 1), or kNodeCount + symbol for a leaf;
    // Parent is indexed by node, and by kNodeCount + symbol for the leaves.
    std::uint16_t Weight[kNodeCount + 1] = {};
    std::uint16_t Parent[kNodeCount + kSymbolCount] = {};
    std::uint16_t Child[kNodeCount] = {};
};
