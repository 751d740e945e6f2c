// Our own DEFLATE decoder with the zlib and gzip wrappers around it: table-driven Huffman decoding
// (a first-level lookup with second-level tables for the long codes), the whole output kept as the
// window, and the limit checked before the output buffer grows.
#include "formats/Inflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace formats {

namespace {

const char* const kCutShort = "compressed data cut short";
const char* const kBroken = "compressed data broken";
const char* const kChecksum = "checksum mismatch";

// ---- Checksums ----

// CRC-32 (the gzip trailer), eight bytes a step with eight tables.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr CrcTables MakeCrcTables() {
    CrcTables tables{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
        tables[0][i] = crc;
    }
    for (std::size_t t = 1; t < 8; ++t) {
        for (std::size_t i = 0; i < 256; ++i) {
            const std::uint32_t previous = tables[t - 1][i];
            tables[t][i] = (previous >> 8) ^ tables[0][previous & 0xFF];
        }
    }
    return tables;
}

constexpr CrcTables kCrc = MakeCrcTables();

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
    crc = ~crc;
    while (size >= 8) {
        const std::uint32_t low = crc ^ (data[0] | (std::uint32_t{data[1]} << 8) | (std::uint32_t{data[2]} << 16) |
                                         (std::uint32_t{data[3]} << 24));
        crc = kCrc[7][low & 0xFF] ^ kCrc[6][(low >> 8) & 0xFF] ^ kCrc[5][(low >> 16) & 0xFF] ^ kCrc[4][low >> 24] ^
              kCrc[3][data[4]] ^ kCrc[2][data[5]] ^ kCrc[1][data[6]] ^ kCrc[0][data[7]];
        data += 8;
        size -= 8;
    }
    while (size-- > 0) {
        crc = (crc >> 8) ^ kCrc[0][(crc ^ *data++) & 0xFF];
    }
    return ~crc;
}

// Adler-32 (the zlib trailer): the sums are reduced every 5552 bytes, the most that cannot overflow.
std::uint32_t Adler32(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint32_t kBase = 65521;
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    while (size > 0) {
        std::size_t run = size < 5552 ? size : 5552;
        size -= run;
        while (run-- > 0) {
            a += *data++;
            b += a;
        }
        a %= kBase;
        b %= kBase;
    }
    return (b << 16) | a;
}

// ---- Huffman tables ----
//
// An entry: bits 0-7 the bits it takes (in a second-level table, the bits after the first level),
// bits 8-11 the extra bits of a length or distance (or, for a link, the second level's index bits),
// bits 12-15 the kind, bits 16-31 the value (literal, base of a length or distance, code-length
// symbol, or where the second-level table starts).
enum Kind : std::uint32_t { kValue = 0, kBase = 1, kEnd = 2, kLink = 3, kInvalid = 4 };

constexpr std::uint32_t Entry(std::uint32_t value, Kind kind, std::uint32_t extra, std::uint32_t bits) {
    return (value << 16) | (std::uint32_t{kind} << 12) | (extra << 8) | bits;
}
constexpr std::uint32_t EntryBits(std::uint32_t e) {
    return e & 0xFF;
}
constexpr std::uint32_t EntryExtra(std::uint32_t e) {
    return (e >> 8) & 0xF;
}
constexpr std::uint32_t EntryKind(std::uint32_t e) {
    return (e >> 12) & 0xF;
}
constexpr std::uint32_t EntryValue(std::uint32_t e) {
    return e >> 16;
}

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistBase = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                     33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                     1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

enum class Alphabet : std::uint8_t { CodeLengths, LitLen, Distance };

std::uint32_t SymbolEntry(Alphabet alphabet, unsigned symbol, std::uint32_t bits) {
    switch (alphabet) {
        case Alphabet::CodeLengths: return Entry(symbol, kValue, 0, bits);
        case Alphabet::LitLen:
            if (symbol < 256) {
                return Entry(symbol, kValue, 0, bits);
            }
            if (symbol == 256) {
                return Entry(0, kEnd, 0, bits);
            }
            if (symbol < 286) {
                return Entry(kLengthBase[symbol - 257], kBase, kLengthExtra[symbol - 257], bits);
            }
            return Entry(0, kInvalid, 0, bits);  // 286 and 287 take part in the fixed code only
        case Alphabet::Distance:
            if (symbol < 30) {
                return Entry(kDistBase[symbol], kBase, kDistExtra[symbol], bits);
            }
            return Entry(0, kInvalid, 0, bits);  // 30 and 31, likewise
    }
    return Entry(0, kInvalid, 0, bits);
}

constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kLitLenBits = 10;
constexpr unsigned kDistBits = 8;
constexpr unsigned kCodeLengthBits = 7;

struct Table {
    std::vector<std::uint32_t> Entries;
    unsigned Bits = 0;  // index bits of the first level
};

// Builds the canonical code of `lengths`. Refuses over-subscribed codes, and incomplete ones except a
// single code of one bit (a stream may use just one distance or one symbol); an empty distance code
// is taken (a block of literals only) and refuses any distance that is asked of it.
bool BuildTable(const std::uint8_t* lengths, unsigned count, Alphabet alphabet, unsigned bits, Table& table) {
    std::array<unsigned, kMaxCodeBits + 1> perLength{};
    for (unsigned s = 0; s < count; ++s) {
        ++perLength[lengths[s]];
    }
    perLength[0] = 0;
    unsigned longest = 0;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
        if (perLength[len] != 0) {
            longest = len;
        }
    }
    table.Bits = bits;
    table.Entries.assign(std::size_t{1} << bits, Entry(0, kInvalid, 0, 0));
    if (longest == 0) {
        return alphabet == Alphabet::Distance;
    }
    int left = 1;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
        left = left * 2 - static_cast<int>(perLength[len]);
        if (left < 0) {
            return false;
        }
    }
    if (left > 0 && (alphabet == Alphabet::CodeLengths || longest != 1)) {
        return false;
    }

    std::array<unsigned, kMaxCodeBits + 2> next{};
    unsigned code = 0;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
        code = (code + perLength[len - 1]) << 1;
        next[len] = code;
    }
    // Codes reversed, as the bits come first-bit-lowest from the stream.
    std::array<std::uint16_t, 320> reversed{};
    for (unsigned s = 0; s < count; ++s) {
        const unsigned len = lengths[s];
        if (len == 0) {
            continue;
        }
        unsigned c = next[len]++;
        unsigned r = 0;
        for (unsigned i = 0; i < len; ++i) {
            r = (r << 1) | (c & 1);
            c >>= 1;
        }
        reversed[s] = static_cast<std::uint16_t>(r);
    }

    const unsigned mask = (1u << bits) - 1;
    // Second-level tables: as many index bits as the longest code under the same first-level bits.
    std::array<std::uint8_t, 1u << kLitLenBits> subBits{};
    for (unsigned s = 0; s < count; ++s) {
        if (lengths[s] > bits) {
            const unsigned prefix = reversed[s] & mask;
            subBits[prefix] = static_cast<std::uint8_t>(std::max<unsigned>(subBits[prefix], lengths[s] - bits));
        }
    }
    for (unsigned prefix = 0; prefix <= mask; ++prefix) {
        if (subBits[prefix] != 0) {
            const std::size_t start = table.Entries.size();
            table.Entries[prefix] = Entry(static_cast<std::uint32_t>(start), kLink, subBits[prefix], bits);
            table.Entries.resize(start + (std::size_t{1} << subBits[prefix]), Entry(0, kInvalid, 0, 0));
        }
    }
    for (unsigned s = 0; s < count; ++s) {
        const unsigned len = lengths[s];
        if (len == 0) {
            continue;
        }
        if (len <= bits) {
            const std::uint32_t e = SymbolEntry(alphabet, s, len);
            for (unsigned i = reversed[s]; i <= mask; i += 1u << len) {
                table.Entries[i] = e;
            }
        } else {
            const unsigned prefix = reversed[s] & mask;
            const std::size_t start = EntryValue(table.Entries[prefix]);
            const unsigned size = 1u << subBits[prefix];
            const std::uint32_t e = SymbolEntry(alphabet, s, len - bits);
            for (unsigned i = reversed[s] >> bits; i < size; i += 1u << (len - bits)) {
                table.Entries[start + i] = e;
            }
        }
    }
    return true;
}

struct FixedTables {
    Table LitLen;
    Table Distance;
    FixedTables() {
        std::array<std::uint8_t, 288> lengths{};
        for (unsigned s = 0; s < 288; ++s) {
            lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        }
        BuildTable(lengths.data(), 288, Alphabet::LitLen, kLitLenBits, LitLen);
        std::array<std::uint8_t, 32> distances{};
        distances.fill(5);
        BuildTable(distances.data(), 32, Alphabet::Distance, kDistBits, Distance);
    }
};

const FixedTables& Fixed() {
    static const FixedTables tables;
    return tables;
}

// ---- The decoder ----

class Decoder {
public:
    Decoder(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out, std::size_t limit)
        : in_(in), out_(out), limit_(limit) {}

    // Inflates one raw DEFLATE stream from byte `offset`, appending to the output; `offset` ends on
    // the byte after the stream's last block.
    bool Stream(std::size_t& offset, std::string& why) {
        pos_ = offset;
        bitBuf_ = 0;
        bitCount_ = 0;
        padded_ = 0;
        start_ = size_;
        bool last = false;
        while (!last) {
            Refill();
            last = (bitBuf_ & 1) != 0;
            const unsigned type = (bitBuf_ >> 1) & 3;
            Drop(3);
            bool ok = false;
            if (type == 0) {
                ok = Stored();
            } else if (type == 1) {
                ok = Codes(Fixed().LitLen, Fixed().Distance);
            } else if (type == 2) {
                ok = Dynamic();
            } else {
                error_ = kBroken;
            }
            if (!ok || Overrun()) {
                if (Overrun()) {
                    why = kCutShort;
                } else {
                    why = error_ != nullptr ? error_ : TooBig();
                }
                return false;
            }
        }
        if (!ToByte()) {
            why = kCutShort;
            return false;
        }
        offset = pos_;
        return true;
    }

    // Drops the bytes the buffer took beyond the output (only the final size is kept).
    void Finish() { out_.resize(size_); }

    std::size_t Size() const { return size_; }
    // True when the last failure was the limit, reached on bits of the input alone.
    bool StoppedAtLimit() const { return error_ == nullptr && !Overrun(); }
    std::size_t StreamStart() const { return start_; }
    const std::uint8_t* Data() const { return out_.data(); }
    std::string TooBig() const {
        if (limit_ >= (std::size_t{1} << 20)) {
            return "compressed data unpacks to more than " + std::to_string(limit_ >> 20) + " MiB";
        }
        return "compressed data unpacks to more than " + std::to_string(limit_) + " bytes";
    }

private:
    // The bit buffer holds at least 56 bits after a refill; past the end of the input it is filled
    // with zeros, counted in padded_, so that a stream cut short is told apart from a broken one.
    void Refill() {
        if (pos_ + 8 <= in_.size()) {
            std::uint64_t word = 0;
            std::memcpy(&word, in_.data() + pos_, 8);
            if constexpr (std::endian::native == std::endian::big) {
                word = __builtin_bswap64(word);
            }
            const unsigned bytes = (63 - bitCount_) >> 3;
            bitBuf_ |= word << bitCount_;
            pos_ += bytes;
            bitCount_ += bytes * 8;
            return;
        }
        while (bitCount_ <= 56) {
            std::uint64_t byte = 0;
            if (pos_ < in_.size()) {
                byte = in_[pos_++];
            } else {
                padded_ += 8;
            }
            bitBuf_ |= byte << bitCount_;
            bitCount_ += 8;
        }
    }
    void Drop(unsigned n) {
        bitBuf_ >>= n;
        bitCount_ -= n;
    }
    std::uint32_t Take(unsigned n) {
        const auto value = static_cast<std::uint32_t>(bitBuf_ & ((std::uint64_t{1} << n) - 1));
        Drop(n);
        return value;
    }
    // True once a bit from beyond the input has been used.
    bool Overrun() const { return padded_ > bitCount_; }

    // Leaves the bit buffer at a byte boundary and gives back the whole bytes it holds to the input.
    bool ToByte() {
        Drop(bitCount_ & 7);
        if (Overrun()) {
            return false;
        }
        pos_ -= (bitCount_ - padded_) / 8;
        bitBuf_ = 0;
        bitCount_ = 0;
        padded_ = 0;
        return true;
    }

    static std::uint32_t Lookup(const Table& table, std::uint64_t& buf, unsigned& count) {
        std::uint32_t e = table.Entries[buf & ((1u << table.Bits) - 1)];
        if (EntryKind(e) == kLink) {
            buf >>= table.Bits;
            count -= table.Bits;
            e = table.Entries[EntryValue(e) + (buf & ((1u << EntryExtra(e)) - 1))];
        }
        buf >>= EntryBits(e);
        count -= EntryBits(e);
        return e;
    }

    // Makes room for `n` more bytes; the buffer grows by doubling, never past the limit.
    bool Room(std::size_t n) {
        if (out_.size() - size_ >= n) {
            return true;
        }
        if (n > limit_ - size_) {
            error_ = nullptr;
            return false;
        }
        std::size_t grown = std::max({size_ + n, out_.size() * 2, std::size_t{1} << 16});
        out_.resize(std::min(grown, limit_));
        return true;
    }
    bool Fail(const char* reason) {
        error_ = reason;
        return false;
    }

    bool Stored() {
        if (!ToByte()) {
            return Fail(kCutShort);
        }
        if (in_.size() - pos_ < 4) {
            pos_ = in_.size();
            return Fail(kCutShort);
        }
        const unsigned len = in_[pos_] | (unsigned{in_[pos_ + 1]} << 8);
        const unsigned nlen = in_[pos_ + 2] | (unsigned{in_[pos_ + 3]} << 8);
        pos_ += 4;
        if (len != (~nlen & 0xFFFF)) {
            return Fail(kBroken);
        }
        if (in_.size() - pos_ < len) {
            // What the input holds of the block is certain: a head (InflateHead) may end inside it.
            const std::size_t held = std::min<std::size_t>(in_.size() - pos_, limit_ - size_);
            if (held == limit_ - size_ && held < len) {
                CopyStored(held);
                error_ = nullptr;
                return false;
            }
            return Fail(kCutShort);
        }
        if (!Room(len)) {
            CopyStored(limit_ - size_);  // the part below the limit, for a head; Inflate drops it all
            return false;
        }
        if (len != 0) {
            std::memcpy(out_.data() + size_, in_.data() + pos_, len);
        }
        size_ += len;
        pos_ += len;
        return true;
    }

    // The next `n` stored bytes, up to the limit (the limit has been checked).
    void CopyStored(std::size_t n) {
        if (n == 0) {
            return;
        }
        if (out_.size() < size_ + n) {
            out_.resize(size_ + n);
        }
        std::memcpy(out_.data() + size_, in_.data() + pos_, n);
        size_ += n;
        pos_ += n;
    }

    bool Dynamic() {
        Refill();
        const unsigned litLenCount = Take(5) + 257;
        const unsigned distCount = Take(5) + 1;
        const unsigned codeLengthCount = Take(4) + 4;
        if (litLenCount > 286 || distCount > 30) {
            return Fail(kBroken);
        }
        static constexpr std::array<std::uint8_t, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                11, 4,  12, 3, 13, 2, 14, 1, 15};
        std::array<std::uint8_t, 19> codeLengths{};
        for (unsigned i = 0; i < codeLengthCount; ++i) {
            if (bitCount_ < 3) {
                Refill();
            }
            codeLengths[kOrder[i]] = static_cast<std::uint8_t>(Take(3));
        }
        if (Overrun()) {
            return Fail(kCutShort);
        }
        if (!BuildTable(codeLengths.data(), 19, Alphabet::CodeLengths, kCodeLengthBits, codeTable_)) {
            return Fail(kBroken);
        }
        std::array<std::uint8_t, 286 + 30> lengths{};
        const unsigned total = litLenCount + distCount;
        unsigned n = 0;
        while (n < total) {
            if (Overrun()) {
                return Fail(kCutShort);
            }
            Refill();
            const std::uint32_t e = Lookup(codeTable_, bitBuf_, bitCount_);
            const unsigned symbol = EntryValue(e);
            if (symbol < 16) {
                lengths[n++] = static_cast<std::uint8_t>(symbol);
                continue;
            }
            unsigned repeat = 0;
            std::uint8_t value = 0;
            if (symbol == 16) {
                if (n == 0) {
                    return Fail(kBroken);
                }
                value = lengths[n - 1];
                repeat = 3 + Take(2);
            } else if (symbol == 17) {
                repeat = 3 + Take(3);
            } else {
                repeat = 11 + Take(7);
            }
            if (repeat > total - n) {
                return Fail(kBroken);
            }
            std::memset(lengths.data() + n, value, repeat);
            n += repeat;
        }
        if (Overrun()) {
            return Fail(kCutShort);
        }
        if (lengths[256] == 0) {
            return Fail(kBroken);  // no end of block
        }
        if (!BuildTable(lengths.data(), litLenCount, Alphabet::LitLen, kLitLenBits, litLenTable_) ||
            !BuildTable(lengths.data() + litLenCount, distCount, Alphabet::Distance, kDistBits, distTable_)) {
            return Fail(kBroken);
        }
        return Codes(litLenTable_, distTable_);
    }

    // The compressed data of a block: literals and matches until the end-of-block code. Everything
    // the loop touches is a local: the output is written through a byte pointer, which may alias
    // anything, so members would be read again after every byte.
    bool Codes(const Table& litLen, const Table& dist) {
        std::uint64_t buf = bitBuf_;
        unsigned count = bitCount_;
        std::size_t pos = pos_;
        unsigned padded = padded_;
        const std::uint8_t* const in = in_.data();
        const std::size_t inSize = in_.size();
        std::uint8_t* base = out_.data();
        std::size_t capacity = out_.size();
        std::size_t size = size_;
        const std::size_t start = start_;
        const std::uint32_t* const litTable = litLen.Entries.data();
        const std::uint32_t litMask = (1u << litLen.Bits) - 1;
        const unsigned litBits = litLen.Bits;
        const std::uint32_t* const distTable = dist.Entries.data();
        const std::uint32_t distMask = (1u << dist.Bits) - 1;
        const unsigned distBits = dist.Bits;
        const char* error = nullptr;
        bool ok = true;

        auto lookup = [&](const std::uint32_t* table, std::uint32_t mask, unsigned bits) {
            std::uint32_t e = table[buf & mask];
            if (EntryKind(e) == kLink) {
                buf >>= bits;
                count -= bits;
                e = table[EntryValue(e) + (buf & ((1u << EntryExtra(e)) - 1))];
            }
            buf >>= EntryBits(e);
            count -= EntryBits(e);
            return e;
        };
        // Output grows by doubling, never past the limit; `base` and `capacity` follow it.
        auto room = [&](std::size_t n) {
            size_ = size;
            if (!Room(n)) {
                return false;
            }
            base = out_.data();
            capacity = out_.size();
            return true;
        };

        for (;;) {
            if (padded > count) {
                break;  // Stream() reports it as cut short
            }
            // At least 48 bits: a length code, its extra bits, a distance code and its extra bits.
            if (count < 48) {
                if (pos + 8 <= inSize) {
                    std::uint64_t word = 0;
                    std::memcpy(&word, in + pos, 8);
                    if constexpr (std::endian::native == std::endian::big) {
                        word = __builtin_bswap64(word);
                    }
                    const unsigned bytes = (63 - count) >> 3;
                    buf |= word << count;
                    pos += bytes;
                    count += bytes * 8;
                } else {
                    while (count <= 56) {
                        std::uint64_t byte = 0;
                        if (pos < inSize) {
                            byte = in[pos++];
                        } else {
                            padded += 8;
                        }
                        buf |= byte << count;
                        count += 8;
                    }
                }
            }
            std::uint32_t e = lookup(litTable, litMask, litBits);
            const std::uint32_t kind = EntryKind(e);
            if (kind == kValue) {
                if (size == capacity && !room(1)) {
                    ok = false;
                    break;
                }
                base[size++] = static_cast<std::uint8_t>(EntryValue(e));
                continue;
            }
            if (kind != kBase) {
                ok = kind == kEnd;
                error = kBroken;
                break;
            }
            const unsigned extra = EntryExtra(e);
            const std::size_t length = EntryValue(e) + (buf & ((1u << extra) - 1));
            buf >>= extra;
            count -= extra;
            e = lookup(distTable, distMask, distBits);
            if (EntryKind(e) != kBase) {
                ok = false;
                error = kBroken;
                break;
            }
            const unsigned distExtra = EntryExtra(e);
            const std::size_t distance = EntryValue(e) + (buf & ((1u << distExtra) - 1));
            buf >>= distExtra;
            count -= distExtra;
            if (padded > count) {
                break;
            }
            if (distance > size - start) {
                ok = false;
                error = kBroken;  // reaches back before the stream began
                break;
            }
            if (capacity - size < length && !room(length)) {
                ok = false;
                break;
            }
            std::uint8_t* to = base + size;
            const std::uint8_t* from = to - distance;
            if (distance >= 8 && capacity - size >= length + 8) {
                // Eight bytes at a time, possibly a few past the match (inside the buffer).
                std::uint8_t* const end = to + length;
                do {
                    std::memcpy(to, from, 8);
                    to += 8;
                    from += 8;
                } while (to < end);
            } else if (distance == 1) {
                std::memset(to, *from, length);
            } else {
                for (std::size_t i = 0; i < length; ++i) {
                    to[i] = from[i];
                }
            }
            size += length;
        }
        bitBuf_ = buf;
        bitCount_ = count;
        pos_ = pos;
        padded_ = padded;
        size_ = size;
        if (!ok) {
            error_ = error;  // nullptr: past the limit
        }
        return ok;
    }

    std::span<const std::uint8_t> in_;
    std::vector<std::uint8_t>& out_;
    std::size_t limit_;
    std::size_t size_ = 0;   // bytes of output so far (out_ may be larger)
    std::size_t start_ = 0;  // where the current stream's output began
    std::size_t pos_ = 0;
    std::uint64_t bitBuf_ = 0;
    unsigned bitCount_ = 0;
    unsigned padded_ = 0;
    const char* error_ = kBroken;  // nullptr: past the limit
    Table codeTable_;
    Table litLenTable_;
    Table distTable_;
};

std::uint32_t Big32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint32_t Little32(const std::uint8_t* p) {
    return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

bool ZlibStream(std::span<const std::uint8_t> packed, Decoder& decoder, std::string& why) {
    if (packed.size() < 2) {
        why = kCutShort;
        return false;
    }
    const unsigned cmf = packed[0];
    const unsigned flg = packed[1];
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0) {
        why = kBroken;
        return false;
    }
    if ((flg & 0x20) != 0) {
        why = "compressed data needs a preset dictionary";
        return false;
    }
    std::size_t offset = 2;
    if (!decoder.Stream(offset, why)) {
        return false;
    }
    if (packed.size() - offset < 4) {
        why = kCutShort;
        return false;
    }
    if (Adler32(decoder.Data() + decoder.StreamStart(), decoder.Size() - decoder.StreamStart()) !=
        Big32(packed.data() + offset)) {
        why = kChecksum;
        return false;
    }
    return true;
}

// Skips a zero-terminated field of a gzip header.
bool SkipString(std::span<const std::uint8_t> packed, std::size_t& offset) {
    while (offset < packed.size()) {
        if (packed[offset++] == 0) {
            return true;
        }
    }
    return false;
}

bool GzipMember(std::span<const std::uint8_t> packed, std::size_t& offset, Decoder& decoder, std::string& why) {
    const std::size_t header = offset;
    // What follows a member and is not a member's start is refused as broken, however short.
    const std::size_t left = packed.size() - offset;
    if ((left >= 1 && packed[offset] != 0x1F) || (left >= 2 && packed[offset + 1] != 0x8B)) {
        why = kBroken;
        return false;
    }
    if (left < 10) {
        why = kCutShort;
        return false;
    }
    const std::uint8_t* h = packed.data() + offset;
    if (h[0] != 0x1F || h[1] != 0x8B || h[2] != 8 || (h[3] & 0xE0) != 0) {
        why = kBroken;
        return false;
    }
    const unsigned flags = h[3];
    offset += 10;
    if ((flags & 0x04) != 0) {  // FEXTRA
        if (packed.size() - offset < 2) {
            why = kCutShort;
            return false;
        }
        const std::size_t extra = packed[offset] | (std::size_t{packed[offset + 1]} << 8);
        offset += 2;
        if (packed.size() - offset < extra) {
            why = kCutShort;
            return false;
        }
        offset += extra;
    }
    if (((flags & 0x08) != 0 && !SkipString(packed, offset)) ||  // FNAME
        ((flags & 0x10) != 0 && !SkipString(packed, offset))) {  // FCOMMENT
        why = kCutShort;
        return false;
    }
    if ((flags & 0x02) != 0) {  // FHCRC: the low half of the header's CRC-32
        if (packed.size() - offset < 2) {
            why = kCutShort;
            return false;
        }
        const unsigned stored = packed[offset] | (unsigned{packed[offset + 1]} << 8);
        if ((Crc32(packed.data() + header, offset - header) & 0xFFFF) != stored) {
            why = kChecksum;
            return false;
        }
        offset += 2;
    }
    if (!decoder.Stream(offset, why)) {
        return false;
    }
    if (packed.size() - offset < 8) {
        why = kCutShort;
        return false;
    }
    const std::size_t size = decoder.Size() - decoder.StreamStart();
    if (Crc32(decoder.Data() + decoder.StreamStart(), size) != Little32(packed.data() + offset) ||
        static_cast<std::uint32_t>(size) != Little32(packed.data() + offset + 4)) {
        why = kChecksum;
        return false;
    }
    offset += 8;
    return true;
}

}  // namespace

bool InflateHead(std::span<const std::uint8_t> packed, Wrapper wrapper, std::size_t want,
                 std::vector<std::uint8_t>& out) {
    out.clear();
    constexpr std::size_t kLongestMatch = 258;  // what one symbol may write past the limit's check
    Decoder decoder(packed, out, want + kLongestMatch);
    std::string why;
    std::size_t offset = 0;
    const bool whole =
        wrapper == Wrapper::Zlib ? ZlibStream(packed, decoder, why) : GzipMember(packed, offset, decoder, why);
    const bool head = !whole && decoder.StoppedAtLimit() && decoder.Size() >= want;
    decoder.Finish();
    if (!whole && !head) {
        out.clear();
        return false;
    }
    out.resize(std::min(out.size(), want));
    return true;
}

bool Inflate(std::span<const std::uint8_t> packed, Wrapper wrapper, std::vector<std::uint8_t>& out, std::string& why,
             std::size_t limit) {
    out.clear();
    Decoder decoder(packed, out, limit);
    bool ok = true;
    if (wrapper == Wrapper::Zlib) {
        ok = ZlibStream(packed, decoder, why);
    } else {
        std::size_t offset = 0;
        do {
            ok = GzipMember(packed, offset, decoder, why);
            // Bytes after a member: another member, or padding of zeros some tools leave.
            while (ok && offset < packed.size() && packed[offset] == 0) {
                ++offset;
            }
        } while (ok && offset < packed.size());
    }
    decoder.Finish();
    if (!ok) {
        out.clear();
    }
    return ok;
}

}  // namespace formats
