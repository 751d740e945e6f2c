// The VTX reader: a 16-byte header, five NUL-terminated texts, then the 14 register runs of a YM3
// song as a bare -lh5- stream (an archive with its header cut off) that runs to the end of the file.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "base/ByteOrder.h"
#include "formats/RegisterSong.h"
#include "unpack/CYmDecruncher.h"

namespace formats {

namespace {

constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kRegisters = 14;
constexpr std::uint32_t kDefaultRate = 50;
constexpr std::uint32_t kAyClock = 1773400;  // the ZX Spectrum's, for "ay" files
constexpr std::uint32_t kYmClock = 2000000;  // the Atari ST's, for "ym" files
constexpr std::uint32_t kLowestClock = 100000;
constexpr std::uint32_t kHighestClock = 10000000;

// The bits each register has; R13 is handled apart (0xFF = not written).
constexpr std::array<std::uint8_t, kRegisters> kRegisterMask = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F,
                                                                0xFF, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F};

// The texts in the order the file holds them.
constexpr std::array<const char*, 5> kTextKeys = {"title", "author", "source", "tracker", "comment"};

// Register data packs to about a twentieth; a claim above 1 MiB and a thousand times the packed
// bytes is no song, though a one-symbol -lh5- block can expand a few bytes into 16 MiB.
constexpr std::uint64_t kRatioFloor = std::uint64_t{1} << 20;
constexpr std::uint64_t kMaxRatio = 1000;

// The stereo field's low three bits in the order the format numbers them; 7 is not a layout.
constexpr std::array<StereoLayout, 7> kLayouts = {StereoLayout::Mono, StereoLayout::Abc, StereoLayout::Acb,
                                                  StereoLayout::Bac,  StereoLayout::Bca, StereoLayout::Cab,
                                                  StereoLayout::Cba};

bool HasLh5HeaderLeftIn(std::span<const std::uint8_t> data) {
    return data.size() >= 7 && std::memcmp(data.data() + 2, "-lh5-", 5) == 0;
}

}  // namespace

ReadResult ReadVtx(std::span<const std::uint8_t> bytes, RegisterSong& song, std::string& why) {
    if (bytes.size() < 2 || !((bytes[0] == 'a' && bytes[1] == 'y') || (bytes[0] == 'y' && bytes[1] == 'm'))) {
        why = "not a VTX song";
        return ReadResult::NotOurs;
    }
    if (bytes.size() < kHeaderBytes) {
        why = "header cut short";
        return ReadResult::Refused;
    }
    RegisterSong read;
    read.Format = "VTX";
    read.Chip = bytes[0] == 'a' ? ChipType::Ay : ChipType::Ym;

    const unsigned stereo = bytes[2] & 7u;
    if (stereo < kLayouts.size()) {
        read.Stereo = kLayouts[stereo];
    } else {
        read.Stereo = StereoLayout::Abc;
        read.Notes.emplace_back("stereo value 7 is no layout; ABC taken");
    }

    const std::uint16_t loop = bytes::ReadLe16(bytes, 3);
    const std::uint32_t clock = bytes::ReadLe32(bytes, 5);
    const std::uint32_t fallbackClock = read.Chip == ChipType::Ay ? kAyClock : kYmClock;
    if (clock < kLowestClock || clock > kHighestClock) {
        read.Clock = fallbackClock;
        read.Notes.push_back("chip clock of " + std::to_string(clock) + " Hz out of range; " +
                             std::to_string(fallbackClock) + " Hz taken");
    } else {
        read.Clock = clock;
    }
    read.FrameRate = bytes[9];
    if (read.FrameRate == 0) {
        read.FrameRate = kDefaultRate;
        read.Notes.emplace_back("frame rate 0; 50 Hz taken");
    }
    read.Year = bytes::ReadLe16(bytes, 10);

    const std::uint32_t size = bytes::ReadLe32(bytes, 12);
    if (size == 0) {
        why = "unpacked size 0";
        return ReadResult::Refused;
    }
    const std::size_t frames = size / kRegisters;
    if (frames == 0) {
        why = "no whole frame";
        return ReadResult::Refused;
    }
    if (frames > MaxFrames) {
        why = "more than " + std::to_string(MaxFrames) + " frames";
        return ReadResult::Refused;
    }

    std::size_t at = kHeaderBytes;
    for (const char* key : kTextKeys) {
        const auto* begin = bytes.data() + at;
        const auto* end = bytes.data() + bytes.size();
        const auto* nul = std::find(begin, end, std::uint8_t{0});
        if (nul == end) {
            why = std::string(key) + " not terminated";
            return ReadResult::Refused;
        }
        if (nul != begin) {
            read.Texts.push_back({key, std::string(begin, nul), false});
        }
        at += static_cast<std::size_t>(nul - begin) + 1;
    }

    std::span<const std::uint8_t> packed = bytes.subspan(at);
    // Files packed without cutting the archive header off still play: skip it as the recipe would.
    if (HasLh5HeaderLeftIn(packed)) {
        const std::size_t headerBytes = static_cast<std::size_t>(packed[0]) + 2;
        if (headerBytes > packed.size()) {
            why = "left-in archive header cut short";
            return ReadResult::Refused;
        }
        packed = packed.subspan(headerBytes);
        read.Notes.emplace_back("an LHA header left before the packed data was skipped");
    }
    if (size > kRatioFloor && size > kMaxRatio * packed.size()) {
        why = "claims " + std::to_string(size) + " bytes unpacked from " + std::to_string(packed.size()) +
              " packed, more than any song";
        return ReadResult::Refused;
    }

    CYmDecruncher decruncher;
    decruncher.SetDecodeBudget(size);
    std::string unpackWhy;
    if (!decruncher.UnpackBareStream(packed, size, unpackWhy)) {
        why = unpackWhy;
        return ReadResult::Refused;
    }
    const std::span<const std::uint8_t> block = decruncher.Output();

    // Register-major as in YM3: register r of frame f is block[r * frames + f].
    read.Frames.resize(frames);
    for (std::size_t r = 0; r < kRegisters; ++r) {
        const std::uint8_t* run = block.data() + r * frames;
        const std::uint8_t mask = kRegisterMask[r];
        for (std::size_t f = 0; f < frames; ++f) {
            const std::uint8_t value = run[f];
            read.Frames[f][r] = (r == 13 && value == 0xFF) ? value : static_cast<std::uint8_t>(value & mask);
        }
    }
    if (size % kRegisters != 0) {
        read.Notes.push_back(std::to_string(size % kRegisters) + " bytes after the last whole frame ignored");
    }
    if (loop >= frames) {
        read.Notes.push_back("loop frame " + std::to_string(loop) + " past the end; song start taken");
    } else {
        read.LoopFrame = loop;
    }

    song = std::move(read);
    return ReadResult::Read;
}

}  // namespace formats
