// Recognising YM songs and LHA archives that hold one by their first bytes (see YmSniff.h).
#include "YmSniff.h"

#include "formats/Inflate.h"

#include <cstring>
#include <span>
#include <vector>

namespace ymsniff {
namespace {

bool HasPlainMagic(const std::uint8_t* data, std::size_t size, Match& match) {
    if (size < 4) {
        return false;
    }
    const auto is = [data](const char* magic) { return std::memcmp(data, magic, 4) == 0; };
    if (is("YM5!") || is("YM6!")) {
        if (size >= 12 && std::memcmp(data + 4, "LeOnArD!", 8) == 0) {
            match = Match::Certain;
            return true;
        }
        return false;
    }
    if (is("YM2!") || is("YM3!") || is("YM3b")) {
        match = Match::Likely;
        return true;
    }
    return false;
}

bool EndsWithYm(std::string_view name) {
    if (name.size() < 3) {
        return false;
    }
    const std::string_view tail = name.substr(name.size() - 3);
    return tail[0] == '.' && (tail[1] == 'y' || tail[1] == 'Y') && (tail[2] == 'm' || tail[2] == 'M');
}

std::uint16_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// The first member's name, and where its data starts (0 when not known from these bytes).
bool ReadFirstLhaHeader(const std::uint8_t* data, std::size_t size, std::string_view& method, std::string_view& name,
                        std::size_t& dataOffset) {
    if (size < 22 || data[2] != '-' || data[3] != 'l' || data[6] != '-') {
        return false;
    }
    method = std::string_view(reinterpret_cast<const char*>(data + 2), 5);
    const std::uint8_t level = data[20];
    dataOffset = 0;
    if (level == 0 || level == 1) {
        // The base header's size (after its first two bytes) and an 8-bit sum of those bytes.
        const std::size_t headerSize = data[0];
        if (headerSize < 22 || static_cast<std::size_t>(headerSize) + 2 > size) {
            return false;
        }
        std::uint8_t sum = 0;
        for (std::size_t i = 2; i < headerSize + 2; ++i) {
            sum = static_cast<std::uint8_t>(sum + data[i]);
        }
        const std::size_t nameLength = data[21];
        if (sum != data[1] || 22 + nameLength > headerSize + 2) {
            return false;
        }
        name = std::string_view(reinterpret_cast<const char*>(data + 22), nameLength);
        if (level == 0) {
            dataOffset = headerSize + 2;
        }
        return true;
    }
    if (level == 2) {
        // Extension headers from byte 26: each its size (2 bytes, counted from its type byte), a type
        // (1: the file name), the data, and the next one's size in its last two bytes.
        const std::size_t total = Le16(data);
        if (total < 26 || size < 26) {
            return false;
        }
        std::size_t at = 24;
        std::size_t next = Le16(data + at);
        at += 2;
        name = {};
        while (next != 0) {
            if (next < 3 || at + next > size || at + next > total) {
                return false;  // beyond what was read, or damaged
            }
            if (data[at] == 0x01) {
                name = std::string_view(reinterpret_cast<const char*>(data + at + 1), next - 3);
            }
            at += next;
            next = Le16(data + at - 2);
        }
        dataOffset = total;
        return true;
    }
    return false;
}

std::uint32_t Le32(const std::uint8_t* p) {
    return Le16(p) | static_cast<std::uint32_t>(Le16(p + 2)) << 16;
}

// The register-dump formats of other machines that the player reads, where their first bytes say
// enough: a VGM that names an AY-3-8910 or YM2149 clock, the PSG and RSF magics, and a VTX header
// whose numbers are sane and whose five texts end within the bytes read.
bool HasOtherFormatMagic(const std::uint8_t* data, std::size_t size, Match& match) {
    const auto is = [&](const char* magic) {
        const std::size_t length = std::strlen(magic);
        return size >= length && std::memcmp(data, magic, length) == 0;
    };
    if (is("Vgm ")) {
        // The AY clock is at 0x74 from version 1.51; the header must reach it.
        if (size >= 0x78 && Le32(data + 8) >= 0x151 && (Le32(data + 0x74) & 0x3FFFFFFF) != 0) {
            match = Match::Certain;
            return true;
        }
        return false;
    }
    if (is("PSG\x1A") || is("EPSG\x1A") || (is("RSF\x03"))) {
        match = Match::Likely;
        return true;
    }
    if ((is("ay") || is("ym")) && size >= 21) {
        const std::uint32_t clock = Le32(data + 5);
        const std::uint32_t unpacked = Le32(data + 12);
        if (clock < 100000 || clock > 10000000 || unpacked == 0 || unpacked > (64U << 20)) {
            return false;
        }
        std::size_t at = 16;
        for (int text = 0; text < 5; ++text) {
            const void* end = at < size ? std::memchr(data + at, 0, size - at) : nullptr;
            if (end == nullptr) {
                return false;
            }
            at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - data) + 1;
        }
        match = Match::Likely;
        return true;
    }
    return false;
}

// The compressed ones: a gzip file whose first member starts as an AY VGM (VGZ), and a zlib stream
// that starts with a sane FYM header. Only the head of the stream is inflated.
bool HasCompressedSongMagic(const std::uint8_t* data, std::size_t size, Match& match) {
    const std::span<const std::uint8_t> packed(data, size);
    std::vector<std::uint8_t> head;
    if (size >= 3 && data[0] == 0x1F && data[1] == 0x8B && data[2] == 8) {
        constexpr std::size_t kVgmHeader = 0x78;
        Match inner = Match::None;
        if (formats::InflateHead(packed, formats::Wrapper::Gzip, kVgmHeader, head) && head.size() >= 4 &&
            std::memcmp(head.data(), "Vgm ", 4) == 0 && HasOtherFormatMagic(head.data(), head.size(), inner)) {
            match = inner;
            return true;
        }
        return false;
    }
    const bool zlib = size >= 2 && (data[0] & 0x0F) == 8 && (data[0] >> 4) <= 7 && (data[1] & 0x20) == 0 &&
                      ((data[0] << 8) | data[1]) % 31 == 0;
    if (!zlib) {
        return false;
    }
    // The header: its size (20 bytes and the texts), frames, loop, clock and rate, each as a reader
    // takes it (a clock or rate of 0 stands for the usual one).
    constexpr std::size_t kFymFixed = 20;
    constexpr std::size_t kFymHead = 32;
    constexpr std::uint32_t kMostTextBytes = 4096;
    constexpr std::uint32_t kMostFrames = 1U << 22;
    if (!formats::InflateHead(packed, formats::Wrapper::Zlib, kFymHead, head) || head.size() < kFymFixed) {
        return false;
    }
    const std::uint32_t headerSize = Le32(head.data());
    const std::uint32_t frames = Le32(head.data() + 4);
    const std::uint32_t clock = Le32(head.data() + 12);
    const std::uint32_t rate = Le32(head.data() + 16);
    if (headerSize < kFymFixed || headerSize > kFymFixed + kMostTextBytes || frames == 0 || frames > kMostFrames ||
        (clock != 0 && (clock < 100000 || clock > 10000000)) || rate > 1000) {
        return false;
    }
    match = Match::Likely;
    return true;
}

}  // namespace

Match Sniff(const std::uint8_t* data, std::size_t size) {
    Match match = Match::None;
    if (HasPlainMagic(data, size, match) || HasOtherFormatMagic(data, size, match) ||
        HasCompressedSongMagic(data, size, match)) {
        return match;
    }
    std::string_view method;
    std::string_view name;
    std::size_t dataOffset = 0;
    if (!ReadFirstLhaHeader(data, size, method, name, dataOffset)) {
        return Match::None;
    }
    if (method == "-lh5-" || method == "-lh6-" || method == "-lh7-") {
        return EndsWithYm(name) ? Match::Likely : Match::None;
    }
    if ((method == "-lh0-" || method == "-lz4-") && dataOffset != 0 && dataOffset < size) {
        Match stored = Match::None;
        if (HasPlainMagic(data + dataOffset, size - dataOffset, stored)) {
            return Match::Likely;
        }
    }
    return Match::None;
}

std::string Latin1ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (const char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 0x80) {
            out.push_back(c);
        } else {
            out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return out;
}

}  // namespace ymsniff
