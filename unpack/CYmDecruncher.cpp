// CYmDecruncher: the archive walk and the window over the methods' decoders.
//
// The window is both the sliding dictionary and the buffer of one output piece: every piece but the
// last is a whole window and starts at index 0, so output byte k always lies at window index k mod
// the window's size. A method's decoder turns its stream into literals and matches; the matches are
// copied here and carried into the next piece when one ends inside them. Tables live in the decoder
// objects, so an unpack allocates only its output and the window.
#include "unpack/CYmDecruncher.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string_view>

#include "base/ByteOrder.h"
#include "platform/Resources.h"
#include "unpack/LhaArchive.h"
#include "unpack/LhaCrc16.h"
#include "unpack/LhaLzssDecoder.h"
#include "unpack/MacBinary.h"

namespace {

// An uninitialised byte buffer (what std::make_unique_for_overwrite gives, which emscripten's
// library lacks).
std::unique_ptr<std::uint8_t[]> MakeBytes(std::size_t size) {
    return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[size]);
}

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

// A size for a message: bytes, KiB or MiB, rounded.
std::string SizeText(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1024;
    constexpr std::uint64_t kMiB = kKiB * 1024;
    if (bytes >= kMiB) {
        return std::to_string((bytes + kMiB / 2) / kMiB) + " MiB";
    }
    if (bytes >= kKiB) {
        return std::to_string((bytes + kKiB / 2) / kKiB) + " KiB";
    }
    return std::to_string(bytes) + " bytes";
}

// Why a member that starts with the YM magic `magic` cannot hold a real song of the size it claims:
// more than 24 hours of 50 Hz frames, or (above 1 MiB) more than a thousand times its packed size,
// when songs pack to about a twentieth. Nothing when the claim is plausible.
std::optional<std::string> ImplausibleSongClaim(std::span<const std::uint8_t> magic, std::uint64_t claim,
                                                std::uint64_t packed) {
    const std::string_view head(reinterpret_cast<const char*>(magic.data()), 4);
    const std::uint64_t frameBytes = head == "YM5!" || head == "YM6!" ? 16 : 14;
    constexpr std::uint64_t kDayOfFrames = 24ULL * 3600 * 50;
    constexpr std::uint64_t kRatioFloor = 1ULL << 20;
    constexpr std::uint64_t kMaxRatio = 1000;
    if (claim <= kDayOfFrames * frameBytes && (claim <= kRatioFloor || claim <= kMaxRatio * packed)) {
        return std::nullopt;
    }
    return "claims " + SizeText(claim) + " unpacked from " + SizeText(packed) +
           " packed, more than any song; not decoded";
}

// The -lh5- family as literals and matches: a literal below 256, a match as its length plus 256.
struct Lh5Tokens {
    LhaBitReader& Bits;
    LhaHuffmanDecoder& Codes;
    int Next() {
        const int c = Codes.DecodeSymbol(Bits);
        return c < 256 ? c : c + 3;  // symbols 256 to 509 are lengths 3 to 256
    }
    // The window index the match at output index r copies from (before wrapping).
    std::uint32_t Source(int r) { return static_cast<std::uint32_t>(r - Codes.DecodeDistance(Bits) - 1); }
};

// -lh1- likewise: symbols 256 to 313 are lengths 3 to 60.
struct Lh1Tokens {
    LhaBitReader& Bits;
    LhaDynamicHuffman& Code;
    int Next() {
        const int c = Code.DecodeSymbol(Bits);
        return c < 256 ? c : c + 3;
    }
    std::uint32_t Source(int r) { return static_cast<std::uint32_t>(r - LhaDynamicHuffman::DecodeDistance(Bits) - 1); }
};

constexpr std::size_t kStoredPiece = 65536;

}  // namespace

struct CYmDecruncher::MethodChoice {
    Method Kind = Method::Unsupported;
    int WindowBits = 13;
    int DistanceCount = 14;  // symbols of the distance code (-lh5- family)
    int DistanceWidth = 4;   // bits of its count field
};

CYmDecruncher::MethodChoice CYmDecruncher::ChooseMethod(std::string_view id) {
    if (id == "-lh0-" || id == "-lz4-") {
        return {Method::Stored, 0, 0, 0};
    }
    if (id == "-lh1-") {
        return {Method::Lh1, LhaDynamicHuffman::kWindowBits, 0, 0};
    }
    if (id == "-lh4-") {
        return {Method::Lh5Family, 12, 14, 4};  // the -lh5- format over a 4 KiB window
    }
    if (id == "-lzs-") {
        return {Method::Lzs, LzsTokens::kWindowBits, 0, 0};
    }
    if (id == "-lz5-") {
        return {Method::Lz5, Lz5Tokens::kWindowBits, 0, 0};
    }
    if (id == "-lh5-") {
        return {Method::Lh5Family, 13, 14, 4};
    }
    if (id == "-lh6-") {
        return {Method::Lh5Family, 15, 16, 5};
    }
    if (id == "-lh7-") {
        return {Method::Lh5Family, 16, 17, 5};
    }
    return {};
}

CYmDecruncher::CYmDecruncher() = default;

CYmDecruncher::~CYmDecruncher() {
    CYmDecruncher::Destroy();
}

void CYmDecruncher::Destroy() {
    OutputBuffer.reset();
    Capacity = 0;
}

std::span<const std::uint8_t> CYmDecruncher::Output() const {
    if (!OutputBuffer || OriginalSize <= 0) {
        return {};
    }
    return {OutputBuffer.get(), static_cast<std::size_t>(OriginalSize)};
}

void CYmDecruncher::StartBudget() {
    BudgetLeft = DecodeBudget;
    OverBudget = false;
}

std::string CYmDecruncher::BudgetReason() const {
    return "decode budget of " + std::to_string(DecodeBudget) + " bytes exceeded";
}

bool CYmDecruncher::UnpackResource(const char* name) {
    OriginalSize = 0;
    StartBudget();

    std::string type;
    std::string resourceName;
    SplitResourceName(name != nullptr ? std::string_view(name) : std::string_view(), type, resourceName);
    const auto found = platform::FindResource(type, resourceName);
    if (!found) {
        return false;
    }
    const std::span<const std::uint8_t> resource = *found;

    // The header's sizes must fit the resource; one that does not is refused like a bad stream.
    OutputBuffer.reset();
    Capacity = 0;
    OutputPos = 0;
    if (resource.size() < sizeof Header) {
        return false;
    }
    std::memcpy(Header, resource.data(), sizeof Header);
    const std::uint32_t packedSize = bytes::ReadLe32(Header + 7);
    const std::uint32_t unpackedSize = bytes::ReadLe32(Header + 11);
    const std::size_t dataStart = static_cast<std::size_t>(Header[0]) + 2;
    constexpr auto kMax = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    if (dataStart > resource.size() || packedSize > resource.size() - dataStart || unpackedSize > kMax ||
        unpackedSize > BudgetLeft) {
        return false;
    }
    OriginalSize = static_cast<std::int32_t>(unpackedSize);
    // Resources are always -lh5-, whatever their header says, and read on as zero bits past their end.
    const MethodChoice lh5 = ChooseMethod("-lh5-");
    try {
        if (OriginalSize > 0) {
            OutputBuffer = MakeBytes(unpackedSize);
            Capacity = unpackedSize;
        }
        const DecodeEnd end = DecodeStream(lh5, resource.subspan(dataStart, packedSize), unpackedSize, false,
                                           [this](std::span<const std::uint8_t> piece) { return AppendOutput(piece); });
        if (end != DecodeEnd::Done) {
            OutputBuffer.reset();
            Capacity = 0;
            return false;
        }
    } catch (...) {
        OutputBuffer.reset();
        Capacity = 0;
        throw;
    }
    return true;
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
    OutputBuffer = MakeBytes(file.size());
    Capacity = file.size();
    std::memcpy(OutputBuffer.get(), file.data(), file.size());
    return true;
}

void CYmDecruncher::ClearOutput() {
    OutputBuffer.reset();
    Capacity = 0;
    OutputPos = 0;
    OriginalSize = 0;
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
    StartBudget();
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
            bool startedAsSong = false;
            if (UnpackMemberBytes(file, member, reason, true, startedAsSong)) {
                return true;
            }
            if (startedAsSong || OverBudget) {
                why = reason;  // the song itself is damaged, or the budget is spent
                return false;
            }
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
    StartBudget();
    return OutOfMemoryIsAnError(why, [&] {
        if (StartsWithYmMagic(file)) {
            return CopyPlainSong(file, why);
        }
        LhaMember member;
        bool startedAsSong = false;
        return FindFirstLhaFile(file, member, why) && UnpackMemberBytes(file, member, why, false, startedAsSong);
    });
}

bool CYmDecruncher::UnpackMember(std::span<const std::uint8_t> file, const LhaMember& member, std::string& why) {
    StartBudget();
    bool startedAsSong = false;
    return OutOfMemoryIsAnError(why, [&] { return UnpackMemberBytes(file, member, why, false, startedAsSong); });
}

bool CYmDecruncher::UnpackSong(std::span<const std::uint8_t> file, const LhaMember& member, std::string& why,
                               bool& isSong) {
    StartBudget();
    isSong = false;
    return OutOfMemoryIsAnError(why, [&] { return UnpackMemberBytes(file, member, why, true, isSong); });
}

bool CYmDecruncher::CheckMember(std::span<const std::uint8_t> file, const LhaMember& member, std::uint64_t sizeLimit,
                                std::string& why) {
    if (ChooseMethod(member.Method).Kind == Method::Unsupported) {
        why = "method " + Printable(member.Method) + " is not supported";
        return false;
    }
    if (member.OriginalSize > sizeLimit) {
        why = "member unpacks to " + std::to_string(member.OriginalSize) + " bytes, more than the " +
              std::to_string(sizeLimit) + " allowed";
        return false;
    }
    if (member.DataOffset > file.size() || member.PackedSize > file.size() - member.DataOffset ||
        member.HeaderOffset > file.size()) {
        why = "truncated archive";
        return false;
    }
    return true;
}

template <typename PieceSink>
bool CYmDecruncher::DecodeMember(std::span<const std::uint8_t> file, const LhaMember& member, std::uint64_t sizeLimit,
                                 bool whole, PieceSink&& sink, std::string& why) {
    if (!CheckMember(file, member, sizeLimit, why)) {
        return false;
    }
    if (whole && member.OriginalSize > BudgetLeft) {
        OverBudget = true;
        why = BudgetReason();
        return false;
    }
    const MethodChoice method = ChooseMethod(member.Method);
    const std::span<const std::uint8_t> packed = file.subspan(member.DataOffset, member.PackedSize);
    std::uint16_t crc = 0;
    const auto checked = [&](std::span<const std::uint8_t> piece) {
        if (piece.size() > BudgetLeft) {
            OverBudget = true;  // the call has used its budget up: nothing more is decoded
            BudgetLeft = 0;
            return false;
        }
        BudgetLeft -= piece.size();
        crc = LhaCrc16(piece, crc);
        return sink(piece);
    };
    DecodeEnd end = DecodeEnd::Done;
    if (method.Kind == Method::Stored) {
        if (member.PackedSize != member.OriginalSize) {
            why = "damaged header";
            return false;
        }
        for (std::size_t at = 0; at < packed.size() && end == DecodeEnd::Done; at += kStoredPiece) {
            if (!checked(packed.subspan(at, std::min(kStoredPiece, packed.size() - at)))) {
                end = DecodeEnd::Stopped;
            }
        }
    } else {
        end = DecodeStream(method, packed, member.OriginalSize, true, checked);
    }
    if (end == DecodeEnd::Stopped) {
        why = OverBudget ? BudgetReason() : "output refused";
        return false;
    }
    if (end == DecodeEnd::Failed) {
        why = Bits.EndedEarly() ? "packed data ends early" : "damaged packed data";
        why += LhArkHint(member.Method);
        return false;
    }
    if (crc != member.Crc) {
        why = "CRC mismatch" + LhArkHint(member.Method);
        return false;
    }
    return true;
}

// LHark writes a coding of its own under the -lh7- name; read as the standard -lh7- it fails in the
// codes or at the CRC, which would otherwise look like plain damage.
std::string CYmDecruncher::LhArkHint(std::string_view method) {
    return method == "-lh7-" ? " (or the -lh7- variant LHark writes, which this unpacker does not read)" : "";
}

bool CYmDecruncher::UnpackMemberBytes(std::span<const std::uint8_t> file, const LhaMember& member, std::string& why,
                                      bool songOnly, bool& startedAsSong) {
    startedAsSong = false;
    ClearOutput();
    if (!CheckMember(file, member, MaxUnpackedSize, why)) {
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
    OriginalSize = static_cast<std::int32_t>(member.OriginalSize);
    if (OriginalSize > 0) {
        // A file's header is believed only as far as its packed data could plausibly reach (songs
        // pack to about a twentieth); beyond that the output grows as it is decoded.
        constexpr std::size_t kGuessPerPackedByte = 32;
        constexpr std::size_t kFirstCapacity = 65536;
        const std::size_t claim = member.OriginalSize;
        const std::size_t capacity = std::min(claim, std::max(kFirstCapacity, kGuessPerPackedByte * member.PackedSize));
        OutputBuffer = MakeBytes(capacity);
        Capacity = capacity;
    }
    // Looking for a song, a member is decoded no further than its first piece unless that begins
    // with a YM magic (or, for a member MacLHA made, its MacBinary data fork does). The piece is at
    // least 2 KiB or the whole member, so a container's header and the start of its fork are in it.
    bool notASong = false;
    std::string implausible;  // why the member's claim is beyond any song
    const auto keep = [&](std::span<const std::uint8_t> piece) {
        if (songOnly && OutputPos == 0) {
            std::size_t at = 0;
            if (mac) {
                if (const auto fork = MacBinaryDataFork(piece, member.OriginalSize, member.Name)) {
                    at = fork->Offset;
                }
            }
            if (at >= piece.size() || !StartsWithYmMagic(piece.subspan(at))) {
                notASong = true;
                return false;
            }
            startedAsSong = true;
            // The first piece names the format; a claim beyond any song of it is not decoded further.
            if (auto problem = ImplausibleSongClaim(piece.subspan(at), member.OriginalSize, member.PackedSize)) {
                implausible = std::move(*problem);
                return false;
            }
        }
        return AppendOutput(piece);
    };
    if (!DecodeMember(file, member, MaxUnpackedSize, !songOnly, keep, why)) {
        if (notASong) {
            why = Printable(member.Name) + " is not a YM song";
        } else if (!implausible.empty()) {
            why = Printable(member.Name) + " " + implausible;
        }
        ClearOutput();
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

bool CYmDecruncher::StreamMember(std::span<const std::uint8_t> file, const LhaMember& member, const Sink& sink,
                                 std::string& why) {
    StartBudget();
    // A MacBinary container gives its data fork: the part of each piece that lies inside it.
    const bool mac = (member.Level == 1 || member.Level == 2) && member.OsType == 'm';
    std::optional<MacBinaryFork> fork;
    std::uint64_t at = 0;
    const auto forward = [&](std::span<const std::uint8_t> piece) {
        const std::uint64_t begin = at;
        const std::uint64_t end = at + piece.size();
        at = end;
        if (mac && begin == 0) {
            fork = MacBinaryDataFork(piece, member.OriginalSize, member.Name);
        }
        if (!fork) {
            return sink(piece);
        }
        const std::uint64_t from = std::max<std::uint64_t>(begin, fork->Offset);
        const std::uint64_t to = std::min<std::uint64_t>(end, fork->Offset + fork->Size);
        return from >= to || sink(piece.subspan(from - begin, to - from));
    };
    try {
        return DecodeMember(file, member, std::numeric_limits<std::uint32_t>::max(), true, forward, why);
    } catch (const std::bad_alloc&) {
        why = "out of memory";
        return false;
    }
}

bool CYmDecruncher::UnpackBareStream(std::span<const std::uint8_t> packed, std::uint32_t size, std::string& why) {
    StartBudget();
    ClearOutput();
    if (size > MaxUnpackedSize) {
        why = "unpacked size of " + SizeText(size) + " over the limit of " + SizeText(MaxUnpackedSize);
        return false;
    }
    if (size > BudgetLeft) {
        OverBudget = true;
        why = BudgetReason();
        return false;
    }
    return OutOfMemoryIsAnError(why, [&] {
        OriginalSize = static_cast<std::int32_t>(size);
        if (size > 0) {
            // As for a file's member: the claim is believed only as far as the packed bytes could
            // plausibly reach; beyond that the output grows as it is decoded.
            constexpr std::size_t kGuessPerPackedByte = 32;
            constexpr std::size_t kFirstCapacity = 65536;
            const std::size_t capacity =
                std::min<std::size_t>(size, std::max(kFirstCapacity, kGuessPerPackedByte * packed.size()));
            OutputBuffer = MakeBytes(capacity);
            Capacity = capacity;
        }
        const DecodeEnd end = DecodeStream(ChooseMethod("-lh5-"), packed, size, true,
                                           [this](std::span<const std::uint8_t> piece) { return AppendOutput(piece); });
        if (end != DecodeEnd::Done) {
            // No CRC tells damage from a cut: codes that went wrong on the zeros after the end are a cut.
            why = Bits.EndedEarly() || Bits.ReadPastEnd() ? "packed data ends early" : "damaged packed data";
            ClearOutput();
            return false;
        }
        return true;
    });
}

template <typename PieceSink>
CYmDecruncher::DecodeEnd CYmDecruncher::DecodeStream(const MethodChoice& method, std::span<const std::uint8_t> packed,
                                                     std::uint64_t size, bool strictEnd, PieceSink&& sink) {
    WindowSize = 1 << method.WindowBits;
    // A match that reaches before the first byte reads spaces, as lhasa gives (no packer makes one).
    auto window = MakeBytes(static_cast<std::size_t>(WindowSize));
    std::memset(window.get(), ' ', static_cast<std::size_t>(WindowSize));
    Bits.Start(packed, strictEnd);
    MatchRemaining = 0;
    MatchSource = 0;
    switch (method.Kind) {
        case Method::Lh1: {
            DynamicCode.Start();
            Lh1Tokens tokens{Bits, DynamicCode};
            return DecodePieces(tokens, size, window.get(), sink);
        }
        case Method::Lzs: {
            LzsTokens tokens{Bits};
            return DecodePieces(tokens, size, window.get(), sink);
        }
        case Method::Lz5: {
            Lz5Tokens::FillWindow(window.get());
            Lz5Tokens tokens{Bits};
            return DecodePieces(tokens, size, window.get(), sink);
        }
        default: {
            Codes.Start(method.DistanceCount, method.DistanceWidth);
            Lh5Tokens tokens{Bits, Codes};
            return DecodePieces(tokens, size, window.get(), sink);
        }
    }
}

template <typename Tokens, typename PieceSink>
CYmDecruncher::DecodeEnd CYmDecruncher::DecodePieces(Tokens& tokens, std::uint64_t size, std::uint8_t* window,
                                                     PieceSink&& sink) {
    std::uint64_t left = size;
    while (left > 0) {
        const int n = static_cast<int>(std::min<std::uint64_t>(left, static_cast<std::uint64_t>(WindowSize)));
        if (!DecodeChunk(tokens, n, window)) {
            return DecodeEnd::Failed;
        }
        if (!sink(std::span<const std::uint8_t>(window, static_cast<std::size_t>(n)))) {
            return DecodeEnd::Stopped;
        }
        left -= static_cast<std::uint64_t>(n);
    }
    return DecodeEnd::Done;
}

bool CYmDecruncher::AppendOutput(std::span<const std::uint8_t> piece) {
    const std::size_t needed = OutputPos + piece.size();
    if (needed > Capacity) {
        GrowOutput(needed);
    }
    std::memcpy(OutputBuffer.get() + OutputPos, piece.data(), piece.size());
    OutputPos += piece.size();
    return true;
}

void CYmDecruncher::GrowOutput(std::size_t needed) {
    // Doubling keeps the copying to about the output's size; the header's size is only the limit,
    // since a damaged stream may fail long before it.
    std::size_t capacity = std::max(needed, 2 * Capacity);
    capacity = std::max(needed, std::min(capacity, static_cast<std::size_t>(OriginalSize)));
    auto bigger = MakeBytes(capacity);
    if (OutputPos > 0) {
        std::memcpy(bigger.get(), OutputBuffer.get(), OutputPos);
    }
    OutputBuffer = std::move(bigger);
    Capacity = capacity;
}

template <typename Tokens>
bool CYmDecruncher::DecodeChunk(Tokens& tokens, int n, std::uint8_t* window) {
    int r = 0;
    // Copies the pending match byte by byte in effect, in runs that stop at the window's end and the
    // piece's end. Returns true when the piece is full.
    const auto copyMatch = [&]() {
        while (MatchRemaining > 0) {
            const int run = std::min({MatchRemaining, n - r, WindowSize - static_cast<int>(MatchSource)});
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
            MatchSource = (MatchSource + static_cast<std::uint32_t>(run)) & static_cast<std::uint32_t>(WindowSize - 1);
            MatchRemaining -= run;
            if (r == n) {
                return true;
            }
        }
        return false;
    };
    if (copyMatch()) {
        return true;
    }
    for (;;) {
        const int c = tokens.Next();
        if (Bits.Failed) {
            return false;
        }
        if (c < 256) {
            window[r] = static_cast<std::uint8_t>(c);
            if (++r == n) {
                return true;
            }
        } else {
            MatchRemaining = c - 256;
            const std::uint32_t source = tokens.Source(r);
            if (Bits.Failed) {
                MatchRemaining = 0;
                return false;
            }
            MatchSource = source & static_cast<std::uint32_t>(WindowSize - 1);
            if (copyMatch()) {
                return true;
            }
        }
    }
}
