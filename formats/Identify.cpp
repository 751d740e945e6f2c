// Telling the formats apart by their first bytes, in a fixed order, and handing the bytes to the
// reader of the format found.
#include "formats/Inflate.h"
#include "formats/RegisterSong.h"

#include <cstring>

namespace formats {

namespace {

// The size test runs before memcmp, so input shorter than the magic gives false and nothing is
// read past its end. The length comes from strlen, so a magic cannot contain a zero byte.
bool StartsWith(std::span<const std::uint8_t> bytes, std::size_t offset, const char* magic) {
    const std::size_t length = std::strlen(magic);
    return bytes.size() >= offset + length && std::memcmp(bytes.data() + offset, magic, length) == 0;
}

// Matches an LHA method id such as "-lh5-" at bytes 2 to 6. Byte 5, the method itself, is not
// checked, so "-lz" ids pass too.
bool LhaMethodAt2(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 7 || bytes[2] != '-' || bytes[6] != '-' || bytes[3] != 'l') {
        return false;
    }
    return bytes[4] == 'h' || bytes[4] == 'z';
}

}  // namespace

const char* StereoLayoutName(StereoLayout layout) {
    switch (layout) {
        case StereoLayout::Unstated: return "";
        case StereoLayout::Mono: return "mono";
        case StereoLayout::Abc: return "ABC";
        case StereoLayout::Acb: return "ACB";
        case StereoLayout::Bac: return "BAC";
        case StereoLayout::Bca: return "BCA";
        case StereoLayout::Cab: return "CAB";
        case StereoLayout::Cba: return "CBA";
    }
    return "";
}

// The first text with the key wins, and null means there is none. The pointer leads into Texts, so
// it must not be used after that vector changes.
const SongText* RegisterSong::FindText(const std::string& key) const {
    for (const SongText& text : Texts) {
        if (text.Key == key) {
            return &text;
        }
    }
    return nullptr;
}

// The tests are case-sensitive: "YM3!" is Ym, while a lowercase "ym" is Vtx. Longer signatures
// mostly come first, and the two-byte zlib test comes last because it matches by chance most
// easily.
Kind Identify(std::span<const std::uint8_t> bytes) {
    if (LhaMethodAt2(bytes)) {
        return Kind::Lha;
    }
    for (const char* magic : {"YM2!", "YM3!", "YM3b", "YM5!", "YM6!"}) {
        if (StartsWith(bytes, 0, magic)) {
            return Kind::Ym;
        }
    }
    if (StartsWith(bytes, 0, "YM4!")) {
        return Kind::Ym4;
    }
    if (StartsWith(bytes, 0, "ay") || StartsWith(bytes, 0, "ym")) {
        return Kind::Vtx;
    }
    if (StartsWith(bytes, 0, "PSG\x1A")) {
        return Kind::Psg;
    }
    if (StartsWith(bytes, 0, "EPSG\x1A")) {
        return Kind::Epsg;
    }
    if (StartsWith(bytes, 0, "PSG2")) {
        return Kind::Psg2;
    }
    if (StartsWith(bytes, 0, "Vgm ")) {
        return Kind::Vgm;
    }
    if (bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) {
        return Kind::Gzip;
    }
    // RSF counts only with a fourth byte of 1 to 3; the size test guards that read.
    if (StartsWith(bytes, 0, "RSF") && bytes.size() >= 4 && bytes[3] >= 1 && bytes[3] <= 3) {
        return Kind::Rsf;
    }
    // A zlib header read as a big-endian number is a multiple of 31: 0x78 0x9C gives 30876 = 31 *
    // 996.
    if (bytes.size() >= 2 && bytes[0] == 0x78 && ((bytes[0] * 256U + bytes[1]) % 31U) == 0) {
        return Kind::Zlib;
    }
    return Kind::Unknown;
}

namespace {

// Gzip data goes to the VGM reader and a bare zlib stream to the FYM reader, as the wrapper alone
// does not show what is inside.
ReadResult ReadKnown(Kind kind, std::span<const std::uint8_t> bytes, RegisterSong& song, std::string& why) {
    switch (kind) {
        case Kind::Vtx: return ReadVtx(bytes, song, why);
        case Kind::Psg: return ReadPsg(bytes, song, why);
        case Kind::Epsg: return ReadEpsg(bytes, song, why);
        case Kind::Vgm:
        case Kind::Gzip: return ReadVgm(bytes, song, why);
        case Kind::Rsf: return ReadRsf(bytes, song, why);
        case Kind::Zlib: return ReadFym(bytes, song, why);
        default: return ReadResult::NotOurs;
    }
}

// What a refusal names the file as.
const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::Vtx: return "VTX";
        case Kind::Psg: return "PSG";
        case Kind::Epsg: return "EPSG";
        case Kind::Vgm: return "VGM";
        case Kind::Gzip: return "VGZ";
        case Kind::Rsf: return "RSF";
        case Kind::Zlib: return "FYM";
        default: return "";
    }
}

}  // namespace

// The song is cleared first, so the caller's old content is gone even when the result is NotOurs.
ReadResult ReadRegisterSong(std::span<const std::uint8_t> bytes, RegisterSong& song, std::string& why) {
    song = RegisterSong{};
    const Kind kind = Identify(bytes);
    switch (kind) {
        case Kind::Unknown:
        case Kind::Lha:
        case Kind::Ym: return ReadResult::NotOurs;
        case Kind::Ym4: why = "a YM4! song, a YM version this player does not read"; return ReadResult::Refused;
        case Kind::Psg2: why = "a PSG2 song, a PSG version this player does not read"; return ReadResult::Refused;
        default: break;
    }
    const ReadResult result = ReadKnown(kind, bytes, song, why);
    // Puts the format before the reader's reason, as in "FYM song refused: compressed data cut
    // short". The refusals in the switch above return earlier and go without this prefix.
    if (result == ReadResult::Refused) {
        why = std::string(KindName(kind)) + " song refused: " + why;
    }
    return result;
}

}  // namespace formats
