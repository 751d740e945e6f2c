// Builders of LHA archives for tests: level-1 and level-2 headers with any extended headers and OS
// type, a member packed with our packer, and MacBinary containers as MacLHA stores a file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ByteOrder.h"
#include "tests/unpack/TestStream.h"
#include "unpack/LhaCrc16.h"
#include "unpack/LhaDynamicHuffman.h"
#include "unpack/LhaPacker.h"

namespace unpack_test {

using bytes::AppendLe16;
using bytes::AppendLe32;
inline void PutText(std::vector<std::uint8_t>& v, std::string_view s) {
    v.insert(v.end(), s.begin(), s.end());
}

struct Extension {
    std::uint8_t Type;
    std::string Body;
};

// Extended headers as a chain: each is type, body, then the size of the next one (0 ends the chain).
inline std::vector<std::uint8_t> Chain(const std::vector<Extension>& extensions) {
    std::vector<std::uint8_t> v;
    for (std::size_t i = 0; i < extensions.size(); ++i) {
        v.push_back(extensions[i].Type);
        PutText(v, extensions[i].Body);
        AppendLe16(v, i + 1 < extensions.size() ? extensions[i + 1].Body.size() + 3 : 0);
    }
    return v;
}

inline std::vector<std::uint8_t> Level1(std::span<const std::uint8_t> packed, std::uint32_t size, std::uint16_t crc,
                                        std::string_view name, const std::vector<Extension>& extensions,
                                        std::string_view method = "-lh5-", char os = 'U') {
    const std::vector<std::uint8_t> chain = Chain(extensions);
    std::vector<std::uint8_t> h;
    h.push_back(0);
    h.push_back(0);
    PutText(h, method);
    AppendLe32(h, static_cast<std::uint32_t>(packed.size() + chain.size()));
    AppendLe32(h, size);
    AppendLe32(h, kDefaultDosTime);
    h.push_back(0x20);
    h.push_back(1);
    h.push_back(static_cast<std::uint8_t>(name.size()));
    PutText(h, name);
    AppendLe16(h, crc);
    h.push_back(static_cast<std::uint8_t>(os));
    AppendLe16(h, extensions.empty() ? 0 : extensions.front().Body.size() + 3);
    h[0] = static_cast<std::uint8_t>(h.size() - 2);
    std::uint8_t sum = 0;
    for (std::size_t i = 2; i < h.size(); ++i) {
        sum = static_cast<std::uint8_t>(sum + h[i]);
    }
    h[1] = sum;
    h.insert(h.end(), chain.begin(), chain.end());
    h.insert(h.end(), packed.begin(), packed.end());
    return h;
}

// `os` 'K' writes the header length as LHA for OS-9/68k does: two bytes short.
inline std::vector<std::uint8_t> Level2(std::span<const std::uint8_t> packed, std::uint32_t size, std::uint16_t crc,
                                        const std::vector<Extension>& extensions, std::string_view method = "-lh5-",
                                        char os = 'U') {
    const std::vector<std::uint8_t> chain = Chain(extensions);
    std::vector<std::uint8_t> h;
    AppendLe16(h, 26 + chain.size() - (os == 'K' ? 2 : 0));
    PutText(h, method);
    AppendLe32(h, static_cast<std::uint32_t>(packed.size()));
    AppendLe32(h, size);
    AppendLe32(h, 0x5F000000);
    h.push_back(0x20);
    h.push_back(2);
    AppendLe16(h, crc);
    h.push_back(static_cast<std::uint8_t>(os));
    AppendLe16(h, extensions.empty() ? 0 : extensions.front().Body.size() + 3);
    h.insert(h.end(), chain.begin(), chain.end());
    h.insert(h.end(), packed.begin(), packed.end());
    return h;
}

struct Packed {
    std::vector<std::uint8_t> Data;
    std::vector<std::uint8_t> Stream;
    std::uint16_t Crc;
};
inline Packed MakePacked(std::vector<std::uint8_t> data) {
    Packed p{std::move(data), {}, 0};
    p.Stream = PackLh5Stream(p.Data);
    p.Crc = LhaCrc16(p.Data);
    return p;
}

inline std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A MacBinary container as MacLHA stores a file: header, data fork and resource fork, each padded.
inline std::vector<std::uint8_t> MacBinary(std::string_view name, std::span<const std::uint8_t> data,
                                           std::span<const std::uint8_t> resource) {
    std::vector<std::uint8_t> m(128, 0);
    m[1] = static_cast<std::uint8_t>(name.size());
    std::copy(name.begin(), name.end(), m.begin() + 2);
    std::copy_n("YMstYMpl", 8, m.begin() + 65);  // file type and creator
    const auto be32 = [&](std::size_t at, std::size_t v) {
        for (int i = 0; i < 4; ++i) {
            m[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
        }
    };
    be32(83, data.size());
    be32(87, resource.size());
    m[122] = 129;
    m[123] = 129;
    for (std::span<const std::uint8_t> fork : {data, resource}) {
        m.insert(m.end(), fork.begin(), fork.end());
        m.resize((m.size() + 127) / 128 * 128, 0);
    }
    return m;
}

// A level-0 member of the method with a window of 2^bits bytes (-lh4- to -lh7-): random bytes
// a little longer than the window, then copies from as far back as the window allows, from just
// inside it, from half-way and from the last byte.
struct WideCase {
    const char* Method;
    std::vector<std::uint8_t> Data;
    std::vector<std::uint8_t> Archive;
};
inline WideCase FarMatches(int bits) {
    const std::size_t window = std::size_t{1} << bits;
    const std::vector<std::uint8_t> data = RandomBytes(window + 1000, static_cast<std::uint32_t>(bits));
    TestStream s(bits);
    std::vector<std::uint8_t> expected = data;
    const auto w = static_cast<int>(window);
    const std::vector<std::pair<int, int>> matches = {{256, w}, {100, w - 1}, {3, w / 2 + 1}, {200, 1}};
    // Two blocks, as one holds at most 65535 symbols.
    const std::size_t firstBlock = data.size() / 2;
    s.StandardBlock(static_cast<std::uint16_t>(firstBlock));
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i == firstBlock) {
            s.StandardBlock(static_cast<std::uint16_t>(data.size() - firstBlock + matches.size()));
        }
        s.Literal(data[i]);
    }
    for (const auto& [length, offset] : matches) {
        s.Match(length, offset);
        for (int i = 0; i < length; ++i) {
            expected.push_back(expected[expected.size() - static_cast<std::size_t>(offset)]);
        }
    }
    const char* method = bits == 12 ? "-lh4-" : bits == 13 ? "-lh5-" : bits == 15 ? "-lh6-" : "-lh7-";
    std::vector<std::uint8_t> archive =
        Level0Archive(s.Done(), static_cast<std::uint32_t>(expected.size()), LhaCrc16(expected), "w.bin", method);
    return {method, std::move(expected), std::move(archive)};
}

// Random LZSS streams of `items` literals and matches to anywhere in the ring (its starting
// contents included), as -lzs- (bit-coded) or -lz5- (flag bytes) spells them; `size` is what they
// unpack to. What they unpack to is for lhasa to say.
struct LzssStream {
    std::vector<std::uint8_t> Bytes;
    std::uint32_t Size = 0;
};
inline LzssStream RandomLzsStream(int items, std::uint32_t seed) {
    TestStream s;
    LzssStream out;
    const auto next = [&](std::uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    for (int i = 0; i < items; ++i) {
        if (next(2) == 0) {
            s.Put(1, 1);
            s.Put(8, next(256));
            out.Size += 1;
        } else {
            const std::uint32_t length = next(16);
            s.Put(1, 0);
            s.Put(11, next(2048));
            s.Put(4, length);
            out.Size += length + 2;
        }
    }
    out.Bytes = s.Done();
    return out;
}
inline LzssStream RandomLz5Stream(int groups, std::uint32_t seed) {
    LzssStream out;
    const auto next = [&](std::uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    for (int g = 0; g < groups; ++g) {
        const std::uint32_t flags = next(256);
        out.Bytes.push_back(static_cast<std::uint8_t>(flags));
        for (int k = 0; k < 8; ++k) {
            if (((flags >> k) & 1) != 0) {
                out.Bytes.push_back(static_cast<std::uint8_t>(next(256)));
                out.Size += 1;
            } else {
                const std::uint32_t position = next(4096);
                const std::uint32_t length = next(16);
                out.Bytes.push_back(static_cast<std::uint8_t>(position));
                out.Bytes.push_back(static_cast<std::uint8_t>((position >> 8) << 4 | length));
                out.Size += length + 3;
            }
        }
    }
    return out;
}

// A random -lh1- member: literals and matches (3 to 60 bytes, up to 4096 back, the first ones
// reaching before the start, where the window holds spaces), written with the adaptive code as it
// stands at each symbol and the fixed distance code. Data is what the tokens make.
inline WideCase RandomLh1(int tokens, std::uint32_t seed) {
    const auto next = [&](std::uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    std::vector<std::uint8_t> distanceLengths(64);
    for (std::size_t v = 0; v < 64; ++v) {
        distanceLengths[v] = v < 1 ? 3 : v < 4 ? 4 : v < 12 ? 5 : v < 24 ? 6 : v < 48 ? 7 : 8;
    }
    const std::vector<std::uint16_t> distanceCodes = TestStream::Codes(distanceLengths);
    LhaDynamicHuffman code;
    code.Start();
    TestStream s;
    std::vector<std::uint8_t> data;
    const auto put = [&](int symbol) {
        const LhaDynamicHuffman::Code c = code.CodeOf(symbol);
        s.Put(c.Length, c.Bits);
        code.Update(symbol);
    };
    for (int t = 0; t < tokens; ++t) {
        // Text-like literals mostly, so the code's weights grow uneven and get halved in time.
        if (next(3) != 0) {
            const int literal = next(4) != 0 ? static_cast<int>('a' + next(6)) : static_cast<int>(next(256));
            put(literal);
            data.push_back(static_cast<std::uint8_t>(literal));
        } else {
            const int length = 3 + static_cast<int>(next(58));
            const std::uint32_t distance = next(4096);  // less one
            put(253 + length);
            s.Put(distanceLengths[distance >> 6], distanceCodes[distance >> 6]);
            s.Put(6, distance & 63);
            for (int i = 0; i < length; ++i) {
                const std::size_t back = distance + 1;
                data.push_back(data.size() >= back ? data[data.size() - back] : static_cast<std::uint8_t>(' '));
            }
        }
    }
    std::vector<std::uint8_t> archive =
        Level0Archive(s.Done(), static_cast<std::uint32_t>(data.size()), LhaCrc16(data), "h.bin", "-lh1-");
    return {"-lh1-", std::move(data), std::move(archive)};
}

}  // namespace unpack_test
