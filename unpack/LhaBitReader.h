// LhaBitReader: the bit reader under every LHA method's decoder. Bits of a packed stream are taken
// most significant first, through a 16-bit look-ahead that the Huffman decoders index tables with.
#pragma once

#include <cstdint>
#include <span>

class LhaBitReader {
public:
    // Starts on `packed`. Past its end the stream goes on as zero bits; with `strictEnd` taking more of
    // them than the padding of a stream's last code explains fails the stream.
    void Start(std::span<const std::uint8_t> packed, bool strictEnd) {
        Next = packed.data();
        End = packed.data() + packed.size();
        StrictEnd = strictEnd;
        BytesPastEnd = 0;
        Failed = false;
        BitBuffer = 0;
        SubBitBuffer = 0;
        BitCount = 0;
        FillBits(16);
    }

    // The next 16 bits, the first in bit 15.
    std::uint16_t Peek() const { return BitBuffer; }

    // Drops n bits (0 to 16) from the look-ahead and refills it.
    void FillBits(int n) {
        BitBuffer = static_cast<std::uint16_t>(BitBuffer << n);
        while (n > BitCount) {
            n -= BitCount;
            BitBuffer = static_cast<std::uint16_t>(BitBuffer | (SubBitBuffer << n));
            if (Next != End) {
                SubBitBuffer = *Next++;
            } else {
                SubBitBuffer = 0;
                ++BytesPastEnd;
            }
            BitCount = 8;
        }
        BitCount = static_cast<std::uint16_t>(BitCount - n);
        BitBuffer = static_cast<std::uint16_t>(BitBuffer | (SubBitBuffer >> BitCount));
        if (BytesPastEnd != 0 && StrictEnd && EndedEarly()) {
            Failed = true;
        }
    }

    // The next n bits (0 to 16) as a number.
    std::uint16_t GetBits(int n) {
        const auto value = static_cast<std::uint16_t>(n == 0 ? 0 : BitBuffer >> (16 - n));
        FillBits(n);
        return value;
    }

    // The reader holds 16 + BitCount bits it has not handed out, so it has handed out bits past the
    // end once more than that came from past it. The last code may end up to 16 bits past the end (a
    // stream cut short of its padding, read as zeros as LHA's own decoder reads it); more means the
    // data is gone, and decoding on would make zero bytes for as long as the header claims.
    bool EndedEarly() const { return 8 * static_cast<std::uint64_t>(BytesPastEnd) > 16u + 16u + BitCount; }

    // Some bit handed out came from past the end: a stream found bad after that ran out of data.
    bool ReadPastEnd() const { return 8 * static_cast<std::uint64_t>(BytesPastEnd) > 16u + BitCount; }

    // The stream was found bad, by the reader or by the method decoding over it; decoding stops.
    bool Failed = false;

private:
    const std::uint8_t* Next = nullptr;
    const std::uint8_t* End = nullptr;
    std::uint16_t BitBuffer = 0;     // the next 16 bits of the packed stream, first bit in bit 15
    std::uint16_t SubBitBuffer = 0;  // the byte being shifted into BitBuffer
    std::uint16_t BitCount = 0;      // bits of SubBitBuffer not yet shifted in
    std::uint32_t BytesPastEnd = 0;  // zero bytes taken after the packed data
    bool StrictEnd = false;
};
