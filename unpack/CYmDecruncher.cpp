// CYmDecruncher: the -lh5- decoder over a built-in resource or a file's bytes.
//
// The decoder keeps every table inside the instance and allocates only the output and the 8192-byte
// window, which is both the sliding dictionary and the buffer of one output piece. Damaged streams are
// caught where they could reach outside a table (counts, runs, code lengths, over-full or looping codes);
// a damaged stream that stays inside them decodes to whatever it says.
#include "unpack/CYmDecruncher.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "base/ByteOrder.h"
#include "platform/Resources.h"
#include "unpack/LhaArchive.h"
#include "unpack/LhaCrc16.h"
#include "unpack/MacBinary.h"

namespace {

constexpr int kWindowSize = 8192;  // the -lh5- window, the only one resources use
constexpr int kInputBufferSize = 8192;
constexpr int kNodeLimit = 1019;  // entries of LeftChild / RightChild
constexpr int kCharCount = 510;
constexpr int kCodeLengthCount = 19;
constexpr int kDistanceCount = 14;

// "MUSIC.YM" -> type "YM", name "MUSIC". The extension follows the last dot after any \ or :.
void SplitResourceName(std::string_view full, std::string& type, std::string& name) {
    const std::size_t separator = full.find_last_of("\\:");
    const std::size_t dot = full.rfind('.');
    if (dot == std::string_view::npos || (separator != std::string_view::npos && dot < separator)) {
        type.clear();
        name.assign(full);
        return;
    }
    type.assign(full.substr(dot + 1));
    for (char& c : type) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    name.assign(full.substr(0, dot));
}

// A method id or member name as text for a message, control characters shown as '?'.
std::string Printable(std::string_view text) {
    std::string shown(text);
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = '?';
        }
    }
    return shown;
}

bool StartsWithYmMagic(std::span<const std::uint8_t> file) {
    if (file.size() < 4) {
        return false;
    }
    const std::string_view head(reinterpret_cast<const char*>(file.data()), 4);
    return head == "YM2!" || head == "YM3!" || head == "YM3b" || head == "YM5!" || head == "YM6!";
}

}  // namespace

CYmDecruncher::CYmDecruncher() = default;

CYmDecruncher::~CYmDecruncher() {
    CYmDecruncher::Destroy();
}

void CYmDecruncher::Destroy() {
    OutputBuffer.reset();
}

std::span<const std::uint8_t> CYmDecruncher::Output() const {
    if (!OutputBuffer || OriginalSize <= 0) {
        return {};
    }
    return {OutputBuffer.get(), static_cast<std::size_t>(OriginalSize)};
}

bool CYmDecruncher::UnpackResource(const char* name) {
    Failed = true;
    PackedRemaining = 0;
    OriginalSize = 0;

    std::string type;
    std::string resourceName;
    SplitResourceName(name != nullptr ? std::string_view(name) : std::string_view(), type, resourceName);
    const auto found = platform::FindResource(type, resourceName);
    if (!found) {
        return false;
    }
    const std::span<const std::uint8_t> resource = *found;

    // The header's sizes must fit the resource; one that does not is refused like a bad stream.
    if (resource.size() < sizeof Header) {
        OutputBuffer.reset();
        return false;
    }
    std::memcpy(Header, resource.data(), sizeof Header);
    const std::uint32_t packedSize = bytes::ReadLe32(Header + 7);
    const std::uint32_t unpackedSize = bytes::ReadLe32(Header + 11);
    const std::size_t dataStart = static_cast<std::size_t>(Header[0]) + 2;
    constexpr auto kMax = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    if (dataStart > resource.size() || packedSize > resource.size() - dataStart || packedSize > kMax ||
        unpackedSize > kMax) {
        OutputBuffer.reset();
        return false;
    }

    Source = resource.data();
    PackedRemaining = static_cast<std::int32_t>(packedSize);
    OriginalSize = static_cast<std::int32_t>(unpackedSize);
    ReadPos = static_cast<std::int32_t>(dataStart);
    ReadEnd = ReadPos + PackedRemaining;
    return DecodeInto(false);
}

bool CYmDecruncher::CopyPlainSong(std::span<const std::uint8_t> file, std::string& why) {
    if (file.size() > MaxUnpackedSize) {
        why = "file of " + std::to_string(file.size()) + " bytes, more than the " + std::to_string(MaxUnpackedSize) +
              " a song may have";
        return false;
    }
    std::memset(Header, 0, sizeof Header);
    std::memcpy(Header, file.data(), std::min(file.size(), sizeof Header));
    OriginalSize = static_cast<std::int32_t>(file.size());
    OutputBuffer = std::unique_ptr<std::uint8_t[]>(new std::uint8_t[file.size()]);
    OutputCapacity = file.size();
    std::memcpy(OutputBuffer.get(), file.data(), file.size());
    Failed = false;
    return true;
}

void CYmDecruncher::ClearOutput() {
    OutputBuffer.reset();
    OutputCapacity = 0;
    OriginalSize = 0;
    Failed = true;
}

template <typename Step>
bool CYmDecruncher::OutOfMemoryIsAnError(std::string& why, Step&& step) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        ClearOutput();
        why = "out of memory";
        return false;
    }
}

bool CYmDecruncher::UnpackArchive(std::span<const std::uint8_t> file, std::string& why) {
    ClearOutput();
    PackedRemaining = 0;
    return OutOfMemoryIsAnError(why, [&] {
        if (StartsWithYmMagic(file)) {
            return CopyPlainSong(file, why);
        }
        // The song is the first member that unpacks to one: archives may carry a text file before it.
        // When none is a song, a member that could not be unpacked may have been it, so its reason is
        // given; otherwise there was no song to find.
        std::string skipped;
        std::size_t files = 0;
        std::size_t offset = 0;
        LhaMember member;
        for (;;) {
            const LhaHeaderResult result = ReadLhaHeader(file, offset, member, why);
            if (result == LhaHeaderResult::Error) {
                return false;
            }
            if (result == LhaHeaderResult::End) {
                break;
            }
            offset = member.DataOffset + member.PackedSize;
            if (IsLhaFolder(member)) {
                continue;
            }
            ++files;
            std::string reason;
            if (UnpackMemberBytes(file, member, reason, true)) {
                return true;
            }
            if (SongStarted) {
                why = reason;  // the song itself is damaged
                return false;
            }
            ClearOutput();
            if (skipped.empty()) {
                skipped = reason;
            }
        }
        if (files == 0) {
            why = offset == 0 ? "not an LHA archive" : "archive holds no file";
        } else if (files == 1) {
            why = skipped;
        } else {
            why = "archive holds no YM song (first failure: " + skipped + ")";
        }
        return false;
    });
}

bool CYmDecruncher::UnpackFirstFile(std::span<const std::uint8_t> file, std::string& why) {
    ClearOutput();
    PackedRemaining = 0;
    return OutOfMemoryIsAnError(why, [&] {
        if (StartsWithYmMagic(file)) {
            return CopyPlainSong(file, why);
        }
        LhaMember member;
        return FindFirstLhaFile(file, member, why) && UnpackMemberBytes(file, member, why, false);
    });
}

bool CYmDecruncher::UnpackMember(std::span<const std::uint8_t> file, const LhaMember& member, std::string& why) {
    return OutOfMemoryIsAnError(why, [&] { return UnpackMemberBytes(file, member, why, false); });
}

bool CYmDecruncher::UnpackMemberBytes(std::span<const std::uint8_t> file, const LhaMember& member, std::string& why,
                                      bool songOnly) {
    SongStarted = false;
    ClearOutput();
    PackedRemaining = 0;
    const bool stored = member.Method == "-lh0-" || member.Method == "-lz4-";
    int windowBits = 0;
    if (member.Method == "-lh5-") {
        windowBits = 13;
    } else if (member.Method == "-lh6-") {
        windowBits = 15;
    } else if (member.Method == "-lh7-") {
        windowBits = 16;
    } else if (!stored) {
        why = "method " + Printable(member.Method) + " is not supported";
        return false;
    }
    if (member.OriginalSize > MaxUnpackedSize) {
        why = "member unpacks to " + std::to_string(member.OriginalSize) + " bytes, more than the " +
              std::to_string(MaxUnpackedSize) + " allowed";
        return false;
    }
    constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    if (member.PackedSize > kMax || member.DataOffset > file.size() ||
        member.PackedSize > file.size() - member.DataOffset || member.HeaderOffset > file.size()) {
        why = "truncated archive";
        return false;
    }
    if (songOnly && member.OriginalSize < 4) {
        why = Printable(member.Name) + " is not a YM song";
        return false;
    }
    const std::size_t headerBytes = std::min<std::size_t>(sizeof Header, file.size() - member.HeaderOffset);
    std::memset(Header, 0, sizeof Header);
    std::memcpy(Header, file.data() + member.HeaderOffset, headerBytes);

    // MacLHA keeps a Mac file as a MacBinary container; the file itself is its data fork. Its header
    // is the container's first 128 bytes, whose position the header's sizes already fix.
    const bool mac = (member.Level == 1 || member.Level == 2) && member.OsType == 'm';
    if (stored) {
        if (member.PackedSize != member.OriginalSize) {
            why = "damaged header";
            return false;
        }
        const std::span<const std::uint8_t> bytes = file.subspan(member.DataOffset, member.PackedSize);
        const auto fork = mac ? MacBinaryDataFork(bytes, bytes.size(), member.Name) : std::nullopt;
        if (songOnly && !StartsWithYmMagic(fork ? bytes.subspan(fork->Offset) : bytes)) {
            why = Printable(member.Name) + " is not a YM song";
            return false;
        }
        SongStarted = songOnly;
        OriginalSize = static_cast<std::int32_t>(member.OriginalSize);
        if (OriginalSize > 0) {
            OutputBuffer = std::unique_ptr<std::uint8_t[]>(new std::uint8_t[member.OriginalSize]);
            OutputCapacity = member.OriginalSize;
            std::memcpy(OutputBuffer.get(), file.data() + member.DataOffset, member.OriginalSize);
        }
        Failed = false;
    } else {
        Source = file.data();
        PackedRemaining = static_cast<std::int32_t>(member.PackedSize);
        OriginalSize = static_cast<std::int32_t>(member.OriginalSize);
        ReadPos = static_cast<std::int32_t>(member.DataOffset);
        ReadEnd = ReadPos + PackedRemaining;
        WindowSize = 1 << windowBits;
        DistanceCount = windowBits + 1;
        DistanceWidth = windowBits == 13 ? 4 : 5;
        StrictEnd = true;
        SongOnly = songOnly;
        NotASong = false;
        SongMacName = mac ? member.Name : std::string();
        const bool ok = DecodeInto(true);
        WindowSize = kWindowSize;
        DistanceCount = kDistanceCount;
        DistanceWidth = 4;
        StrictEnd = false;
        SongOnly = false;
        if (!ok) {
            why = NotASong              ? Printable(member.Name) + " is not a YM song"
                  : NeededBitsPastEnd() ? "packed data ends early"
                                        : "damaged packed data";
            return false;
        }
    }
    if (LhaCrc16(Output()) != member.Crc) {
        OutputBuffer.reset();
        OutputCapacity = 0;
        Failed = true;
        why = "CRC mismatch";
        return false;
    }
    if (mac) {
        if (const auto fork = MacBinaryDataFork(Output(), Output().size(), member.Name)) {
            std::memmove(OutputBuffer.get(), OutputBuffer.get() + fork->Offset, fork->Size);
            OriginalSize = static_cast<std::int32_t>(fork->Size);
        }
    }
    return true;
}

bool CYmDecruncher::DecodeInto(bool grow) {
    OutputBuffer.reset();
    OutputCapacity = 0;
    BytesPastEnd = 0;
    if (OriginalSize > 0) {
        // A file's header is believed only as far as its packed data could plausibly reach (songs
        // pack to about a twentieth); beyond that the output grows as it is decoded.
        constexpr std::size_t kGuessPerPackedByte = 32;
        constexpr std::size_t kFirstCapacity = 65536;
        const auto claim = static_cast<std::size_t>(OriginalSize);
        const auto packed = static_cast<std::size_t>(ReadEnd - ReadPos);
        const std::size_t capacity =
            grow ? std::min(claim, std::max(kFirstCapacity, kGuessPerPackedByte * packed)) : claim;
        OutputBuffer = std::unique_ptr<std::uint8_t[]>(new std::uint8_t[capacity]);
        OutputCapacity = capacity;
    }
    try {
        Unpack();
    } catch (...) {
        Source = nullptr;
        OutputBuffer.reset();
        OutputCapacity = 0;
        throw;
    }
    Source = nullptr;
    if (Failed) {
        OutputBuffer.reset();
        OutputCapacity = 0;
        return false;
    }
    return true;
}

void CYmDecruncher::Unpack() {
    Failed = false;
    InputIndex = 0;
    OutputPos = 0;
    // A match that reaches before the first byte reads spaces, as lhasa gives (no packer makes one).
    auto window = std::unique_ptr<std::uint8_t[]>(new std::uint8_t[static_cast<std::size_t>(WindowSize)]);
    std::memset(window.get(), ' ', static_cast<std::size_t>(WindowSize));
    InitBitReader();
    BlockRemaining = 0;
    MatchRemaining = 0;
    MatchSource = 0;
    std::int32_t left = OriginalSize;
    while (left > 0) {
        const int n = std::min<std::int32_t>(left, WindowSize);
        DecodeChunk(n, window.get());
        if (Failed) {
            break;
        }
        AppendOutput(window.get(), n);
        left -= n;
        // A member that does not start as a song is not decoded further when only a song is wanted.
        if (SongOnly && OutputPos == n) {
            const std::span<const std::uint8_t> start(OutputBuffer.get(), static_cast<std::size_t>(OutputPos));
            std::size_t at = 0;
            if (!SongMacName.empty()) {
                // The piece is at least 8192 bytes, so a container's header and the start of its data
                // fork are both in it.
                if (const auto fork = MacBinaryDataFork(start, static_cast<std::uint64_t>(OriginalSize), SongMacName)) {
                    at = fork->Offset;
                }
            }
            if (at >= start.size() || !StartsWithYmMagic(start.subspan(at))) {
                NotASong = true;
                Failed = true;
                break;
            }
            SongStarted = true;
        }
    }
}

void CYmDecruncher::AppendOutput(const std::uint8_t* window, int n) {
    const std::size_t needed = static_cast<std::size_t>(OutputPos) + static_cast<std::size_t>(n);
    if (needed > OutputCapacity) {
        GrowOutput(needed);
    }
    std::memcpy(OutputBuffer.get() + OutputPos, window, static_cast<std::size_t>(n));
    OutputPos += n;
}

void CYmDecruncher::GrowOutput(std::size_t needed) {
    // Doubling keeps the copying to about the output's size; the header's size is only the limit,
    // since a damaged stream may fail long before it.
    std::size_t capacity = std::max(needed, 2 * OutputCapacity);
    capacity = std::max(needed, std::min(capacity, static_cast<std::size_t>(OriginalSize)));
    auto bigger = std::unique_ptr<std::uint8_t[]>(new std::uint8_t[capacity]);
    if (OutputPos > 0) {
        std::memcpy(bigger.get(), OutputBuffer.get(), static_cast<std::size_t>(OutputPos));
    }
    OutputBuffer = std::move(bigger);
    OutputCapacity = capacity;
}

std::uint8_t CYmDecruncher::ReadPackedByte() {
    if (InputIndex == 0) {
        const std::int32_t count = std::min<std::int32_t>(kInputBufferSize, ReadEnd - ReadPos);
        if (count > 0) {
            std::memcpy(InputBuffer, Source + ReadPos, static_cast<std::size_t>(count));
            ReadPos += count;
        }
    }
    const std::uint8_t value = InputBuffer[InputIndex];
    InputIndex = static_cast<std::uint16_t>((InputIndex + 1) & (kInputBufferSize - 1));
    return value;
}

void CYmDecruncher::FillBits(int n) {
    BitBuffer = static_cast<std::uint16_t>(BitBuffer << n);
    while (n > BitCount) {
        n -= BitCount;
        BitBuffer = static_cast<std::uint16_t>(BitBuffer | (SubBitBuffer << n));
        if (PackedRemaining != 0) {
            --PackedRemaining;
            SubBitBuffer = ReadPackedByte();
        } else {
            SubBitBuffer = 0;
            ++BytesPastEnd;
        }
        BitCount = 8;
    }
    BitCount = static_cast<std::uint16_t>(BitCount - n);
    BitBuffer = static_cast<std::uint16_t>(BitBuffer | (SubBitBuffer >> BitCount));
    // The reader holds 16 + BitCount bits it has not handed out, so it has handed out bits past the
    // end once more than that came from past it. The last code may end up to 16 bits past the end
    // (a stream cut short of its padding, read as zeros as LHA's own decoder reads it); more means
    // the data is gone, and decoding on would make zero bytes for as long as the header claims.
    if (BytesPastEnd != 0 && StrictEnd && NeededBitsPastEnd()) {
        Failed = true;
    }
}

bool CYmDecruncher::NeededBitsPastEnd() const {
    return 8 * static_cast<std::uint64_t>(BytesPastEnd) > 16u + 16u + BitCount;
}

std::uint16_t CYmDecruncher::GetBits(int n) {
    const auto value = static_cast<std::uint16_t>(n == 0 ? 0 : BitBuffer >> (16 - n));
    FillBits(n);
    return value;
}

void CYmDecruncher::InitBitReader() {
    BitBuffer = 0;
    SubBitBuffer = 0;
    BitCount = 0;
    FillBits(16);
}

void CYmDecruncher::BuildTable(int symbolCount, const std::uint8_t* lengths, int tableBits, std::uint16_t* table) {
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
        Failed = true;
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
    int i = start[tableBits + 1] >> shift;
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
                        Failed = true;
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

std::uint16_t CYmDecruncher::DecodeWithTable(const std::uint16_t* table, int tableBits, int symbolCount,
                                             const std::uint8_t* lengths) {
    std::uint16_t symbol = table[BitBuffer >> (16 - tableBits)];
    if (symbol >= symbolCount) {
        // A walk longer than the bits below the table (or to a node that cannot exist) only happens
        // in a damaged stream whose tables were left from an earlier code.
        unsigned mask = 1u << (15 - tableBits);
        do {
            if (mask == 0 || symbol >= kNodeLimit) {
                Failed = true;
                return 0;
            }
            symbol = (BitBuffer & mask) != 0 ? RightChild[symbol] : LeftChild[symbol];
            mask >>= 1;
        } while (symbol >= symbolCount);
    }
    FillBits(lengths[symbol]);
    return symbol;
}

// Every length list opens with the count of lengths it sends, `width` bits. A count of 0 is followed
// by the one symbol the code has: every length is 0 and every table entry decodes to that symbol,
// and the list is complete. Returns the count to read, or 0 when the list is complete or refused
// (a count above `lengths`' size sets Failed).
int CYmDecruncher::OpenLengthList(int width, std::span<std::uint8_t> lengths, std::span<std::uint16_t> table) {
    const int n = GetBits(width);
    if (n == 0) {
        const std::uint16_t only = GetBits(width);
        std::fill(lengths.begin(), lengths.end(), std::uint8_t{0});
        std::fill(table.begin(), table.end(), only);
        return 0;
    }
    if (static_cast<std::size_t>(n) > lengths.size()) {
        Failed = true;
        return 0;
    }
    return n;
}

void CYmDecruncher::ReadSmallLengths(int symbolCount, int width, int specialPosition) {
    const int n = OpenLengthList(width, std::span(SmallLengths, static_cast<std::size_t>(symbolCount)), SmallTable);
    if (n == 0) {
        return;
    }
    int i = 0;
    while (i < n) {
        int c = BitBuffer >> 13;
        if (c == 7) {
            for (unsigned bit = 1u << 12; (BitBuffer & bit) != 0; bit >>= 1) {
                ++c;
            }
        }
        if (c > 16) {
            Failed = true;
            return;
        }
        FillBits(c < 7 ? 3 : c - 3);
        SmallLengths[i++] = static_cast<std::uint8_t>(c);
        if (i == specialPosition) {
            const int zeros = GetBits(2);
            if (i + zeros > symbolCount) {
                Failed = true;
                return;
            }
            std::fill(SmallLengths + i, SmallLengths + i + zeros, std::uint8_t{0});
            i += zeros;
        }
    }
    std::fill(SmallLengths + i, SmallLengths + symbolCount, std::uint8_t{0});
    BuildTable(symbolCount, SmallLengths, 8, SmallTable);
}

void CYmDecruncher::ReadCharLengths() {
    const int n = OpenLengthList(9, CharLengths, CharTable);
    if (n == 0) {
        return;
    }
    int i = 0;
    while (i < n) {
        const int c = DecodeWithTable(SmallTable, 8, kCodeLengthCount, SmallLengths);
        if (Failed) {
            return;
        }
        if (c <= 2) {
            const int zeros = c == 0 ? 1 : c == 1 ? GetBits(4) + 3 : GetBits(9) + 20;
            if (i + zeros > kCharCount) {
                Failed = true;
                return;
            }
            std::fill(CharLengths + i, CharLengths + i + zeros, std::uint8_t{0});
            i += zeros;
        } else {
            CharLengths[i++] = static_cast<std::uint8_t>(c - 2);
        }
    }
    std::fill(CharLengths + i, std::end(CharLengths), std::uint8_t{0});
    BuildTable(kCharCount, CharLengths, 12, CharTable);
}

std::uint16_t CYmDecruncher::DecodeSymbol() {
    if (BlockRemaining == 0) {
        BlockRemaining = GetBits(16);
        ReadSmallLengths(kCodeLengthCount, 5, 3);
        if (Failed) {
            return 0;
        }
        ReadCharLengths();
        if (Failed) {
            return 0;
        }
        ReadSmallLengths(DistanceCount, DistanceWidth, -1);
        if (Failed) {
            return 0;
        }
    }
    // A block-size field of 0 wraps here to 65535 more: a block of 65536 symbols.
    BlockRemaining = static_cast<std::uint16_t>(BlockRemaining - 1);
    return DecodeWithTable(CharTable, 12, kCharCount, CharLengths);
}

std::uint16_t CYmDecruncher::DecodeDistance() {
    const int p = DecodeWithTable(SmallTable, 8, DistanceCount, SmallLengths);
    if (p == 0) {
        return 0;
    }
    return static_cast<std::uint16_t>((1u << (p - 1)) + GetBits(p - 1));
}

void CYmDecruncher::DecodeChunk(int n, std::uint8_t* window) {
    int r = 0;
    // Copies the pending match byte by byte in effect, in runs that stop at the window's end and the
    // piece's end. Returns true when the piece is full.
    const auto copyMatch = [&]() {
        while (MatchRemaining > 0) {
            const int run = std::min({static_cast<int>(MatchRemaining), n - r, WindowSize - MatchSource});
            std::uint8_t* to = window + r;
            const std::uint8_t* from = window + MatchSource;
            if (from > to || from + run <= to) {
                // A forward byte copy reads every source byte before it is overwritten.
                std::memmove(to, from, static_cast<std::size_t>(run));
            } else {
                // The source trails the destination closely: the copy repeats the bytes it has just made.
                for (int i = 0; i < run; ++i) {
                    to[i] = from[i];
                }
            }
            r += run;
            MatchSource = static_cast<std::uint16_t>((MatchSource + run) & (WindowSize - 1));
            MatchRemaining = static_cast<std::int16_t>(MatchRemaining - run);
            if (r == n) {
                return true;
            }
        }
        return false;
    };
    if (copyMatch()) {
        return;
    }
    for (;;) {
        const std::uint16_t c = DecodeSymbol();
        if (Failed) {
            return;
        }
        if (c <= 255) {
            window[r] = static_cast<std::uint8_t>(c);
            if (++r == n) {
                return;
            }
        } else {
            MatchRemaining = static_cast<std::int16_t>(c - 253);
            const int distance = DecodeDistance();
            if (Failed) {
                MatchRemaining = 0;
                return;
            }
            MatchSource = static_cast<std::uint16_t>((r - distance - 1) & (WindowSize - 1));
            if (copyMatch()) {
                return;
            }
        }
    }
}
