// The adaptive code of -lh1-: a tree whose nodes are kept in order of weight, so that swapping a
// node whose weight has grown with the last node of its old weight keeps every code a Huffman code.
// Weights are halved (and the tree rebuilt) when the root's reaches 0x8000.
#include "unpack/LhaDynamicHuffman.h"

#include <algorithm>

namespace {

// The fixed code of a distance's top 6 bits: 1 value of 3 bits, 3 of 4, 8 of 5, 12 of 6, 24 of 7 and
// 16 of 8, canonical, looked up by the next 8 bits of the stream.
struct DistanceTable {
    std::uint8_t High[256] = {};
    std::uint8_t Length[256] = {};
    constexpr DistanceTable() {
        constexpr int kCounts[] = {1, 3, 8, 12, 24, 16};  // lengths 3 to 8
        int entry = 0;
        int value = 0;
        for (int len = 3; len <= 8; ++len) {
            for (int i = 0; i < kCounts[len - 3]; ++i, ++value) {
                for (int k = 0; k < 1 << (8 - len); ++k, ++entry) {
                    High[entry] = static_cast<std::uint8_t>(value);
                    Length[entry] = static_cast<std::uint8_t>(len);
                }
            }
        }
    }
};
constexpr DistanceTable kDistances;

}  // namespace

void LhaDynamicHuffman::Start() {
    for (int s = 0; s < kSymbolCount; ++s) {
        Weight[s] = 1;
        Child[s] = static_cast<std::uint16_t>(s + kNodeCount);
        Parent[s + kNodeCount] = static_cast<std::uint16_t>(s);
    }
    for (int i = 0, j = kSymbolCount; j <= kRoot; i += 2, ++j) {
        Weight[j] = static_cast<std::uint16_t>(Weight[i] + Weight[i + 1]);
        Child[j] = static_cast<std::uint16_t>(i);
        Parent[i] = Parent[i + 1] = static_cast<std::uint16_t>(j);
    }
    Weight[kNodeCount] = 0xFFFF;
    Parent[kRoot] = 0;
}

void LhaDynamicHuffman::Rebuild() {
    // The leaves, in their order, with halved weights (rounded up) ...
    int j = 0;
    for (int i = 0; i < kNodeCount; ++i) {
        if (Child[i] >= kNodeCount) {
            Weight[j] = static_cast<std::uint16_t>((Weight[i] + 1) / 2);
            Child[j] = Child[i];
            ++j;
        }
    }
    // ... then each pair of lightest nodes joined, the new node placed after those of its weight or
    // less.
    for (int i = 0, node = kSymbolCount; node < kNodeCount; i += 2, ++node) {
        const auto w = static_cast<std::uint16_t>(Weight[i] + Weight[i + 1]);
        int k = node - 1;
        while (w < Weight[k]) {
            --k;
        }
        ++k;
        std::copy_backward(Weight + k, Weight + node, Weight + node + 1);
        Weight[k] = w;
        std::copy_backward(Child + k, Child + node, Child + node + 1);
        Child[k] = static_cast<std::uint16_t>(i);
    }
    for (int i = 0; i < kNodeCount; ++i) {
        const int k = Child[i];
        if (k >= kNodeCount) {
            Parent[k] = static_cast<std::uint16_t>(i);
        } else {
            Parent[k] = Parent[k + 1] = static_cast<std::uint16_t>(i);
        }
    }
}

void LhaDynamicHuffman::Update(int symbol) {
    if (Weight[kRoot] == kMaxWeight) {
        Rebuild();
    }
    int c = Parent[symbol + kNodeCount];
    do {
        const std::uint16_t w = ++Weight[c];
        // A node heavier than the next one changes places with the last node lighter than it.
        int l = c + 1;
        if (w > Weight[l]) {
            while (w > Weight[++l]) {}
            --l;
            Weight[c] = Weight[l];
            Weight[l] = w;
            const int i = Child[c];
            Parent[i] = static_cast<std::uint16_t>(l);
            if (i < kNodeCount) {
                Parent[i + 1] = static_cast<std::uint16_t>(l);
            }
            const int k = Child[l];
            Child[l] = static_cast<std::uint16_t>(i);
            Parent[k] = static_cast<std::uint16_t>(c);
            if (k < kNodeCount) {
                Parent[k + 1] = static_cast<std::uint16_t>(c);
            }
            Child[c] = static_cast<std::uint16_t>(k);
            c = l;
        }
        c = Parent[c];
    } while (c != 0);
}

std::uint16_t LhaDynamicHuffman::DecodeSymbol(LhaBitReader& bits) {
    int c = Child[kRoot];
    while (c < kNodeCount) {
        c += bits.Peek() >> 15;
        bits.FillBits(1);
        c = Child[c];
    }
    c -= kNodeCount;
    Update(c);
    return static_cast<std::uint16_t>(c);
}

std::uint16_t LhaDynamicHuffman::DecodeDistance(LhaBitReader& bits) {
    const unsigned head = bits.Peek() >> 8;
    bits.FillBits(kDistances.Length[head]);
    return static_cast<std::uint16_t>(kDistances.High[head] << 6 | bits.GetBits(6));
}

LhaDynamicHuffman::Code LhaDynamicHuffman::CodeOf(int symbol) const {
    // A node's place says which child it is: the first child sits at an even index.
    Code code;
    for (int k = Parent[symbol + kNodeCount]; k != kRoot; k = Parent[k]) {
        code.Bits |= static_cast<std::uint32_t>(k & 1) << code.Length;
        ++code.Length;
    }
    return code;
}
