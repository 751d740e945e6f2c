// Song loading: unpacking through the Decruncher, recognising YM2!, YM3!, YM3b, YM5! and YM6! songs,
// checking every length against the unpacked size, converting digidrums to chip levels, and setting
// up playback (block-fill procedure, 2 MHz clock, level tables, duration).
#include <array>
#include <cmath>
#include <cstring>

#include "base/ByteOrder.h"
#include "chip/CYmGlobals.h"
#include "player/CYmPlayer.h"
#include "unpack/CYmDecruncher.h"

namespace {

using bytes::ReadBe16;
using bytes::ReadBe32;
using bytes::ReadLe32;

// For each sample value 0..255, the nearest fixed level 0..15 of the chip's level curve.
std::array<std::uint8_t, 256> MakeDrumLevels() {
    std::array<std::uint8_t, 256> levels{};
    for (int v = 0; v < 256; ++v) {
        const auto x = static_cast<std::int32_t>(std::nearbyint(v / 255.0 * 65535.0));
        int j = 1;
        while (j < 31 && chip::VolumeCurve[j] < x) {
            j += 2;
        }
        if (j > 1 && x - chip::VolumeCurve[j - 2] < chip::VolumeCurve[j] - x) {
            j -= 2;
        }
        levels[v] = static_cast<std::uint8_t>(j / 2);
    }
    return levels;
}

std::string Trim(std::string text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) {
        ++begin;
    }
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) {
        --end;
    }
    return text.substr(begin, end - begin);
}

}  // namespace

const char* DescribeSongProblem(SongProblem problem) {
    switch (problem) {
        case SongProblem::None: return "no problem";
        case SongProblem::UnknownFormat: return "not a YM song (unknown format)";
        case SongProblem::HeaderTruncated: return "the song's header reaches past its end";
        case SongProblem::NegativeDrumSize: return "a digidrum's sample count is negative";
        case SongProblem::DrumsTruncated: return "the digidrum samples reach past the song's end";
        case SongProblem::TextsTruncated: return "the name, author or comment is not terminated";
        case SongProblem::FramesTruncated: return "the register data reaches past the song's end";
        case SongProblem::LoopOutOfRange: return "the loop frame is not below the frame count";
    }
    return "unknown problem";
}

void CYmEngine::BeginLoad() {
    Stop();
    Song->Clear();
    Digidrums.clear();
    Format = 0;
    Loaded = false;
    FillBlock = nullptr;
    Problem = SongProblem::None;
}

void CYmEngine::FinishLoad(const std::string& name) {
    Song->FileName = name;
    ParseSong();
    Loaded = Format != FormatUnknown && Problem == SongProblem::None;
}

bool CYmEngine::LoadSong(const std::string& name) {
    BeginLoad();
    const bool ok = Decruncher->UnpackResource(name.c_str());
    if (ok) {
        FinishLoad(name);
    }
    return ok;
}

bool CYmEngine::LoadSongBytes(std::span<const std::uint8_t> file, const std::string& name, std::string& why) {
    BeginLoad();
    const bool ok = Decruncher->UnpackArchive(file, why);
    if (ok) {
        FinishLoad(name);
    }
    return ok;
}

void CYmEngine::ParseSong() {
    const std::span<std::uint8_t> bytes = SongBytes();
    const std::uint64_t size = bytes.size();
    std::uint8_t* const data = bytes.data();
    auto reject = [&](SongProblem problem) { Problem = problem; };

    const auto magicIs = [&](const char* magic) { return size >= 4 && std::memcmp(data, magic, 4) == 0; };
    std::int32_t storedLoop = -1;  // the loop frame the file states; negative: none
    std::uint64_t dataEnd = 0;     // end of the register data the frame count implies
    std::vector<CYmDigidrum> drums;
    std::uint8_t attributes = 0;

    if (magicIs("YM2!") || magicIs("YM3!")) {
        Format = Song->Format = FormatYm2;
        FrameCount = static_cast<std::uint32_t>((size - 4) / 14);
        DataOffset = 4;
        dataEnd = DataOffset + 14ULL * FrameCount;
    } else if (magicIs("YM3b")) {
        Format = Song->Format = FormatYm3b;
        if (size < 8) {
            return reject(SongProblem::HeaderTruncated);  // no room for the loop frame
        }
        FrameCount = static_cast<std::uint32_t>((size - 8) / 14);
        storedLoop = static_cast<std::int32_t>(ReadLe32(data + size - 4));
        LoopFrame = Song->LoopFrame = storedLoop;
        DataOffset = 4;
        dataEnd = DataOffset + 14ULL * FrameCount;
    } else if (magicIs("YM5!") || magicIs("YM6!")) {
        Format = Song->Format = data[2] == '5' ? FormatYm5 : FormatYm6;
        if (size < SongHeaderSize) {
            return reject(SongProblem::HeaderTruncated);
        }
        std::memcpy(SongHeader, data, sizeof SongHeader);
        FrameCount = ReadBe32(SongHeader + 12);
        attributes = SongHeader[19];
        const std::uint32_t drumCount = ReadBe16(SongHeader + 20);
        storedLoop = static_cast<std::int32_t>(ReadBe32(SongHeader + 28));
        LoopFrame = Song->LoopFrame = storedLoop;
        Song->Clock = static_cast<std::int32_t>(ReadBe32(SongHeader + 22));
        Song->FrameRate = static_cast<std::int32_t>(ReadBe16(SongHeader + 26) * 1000);
        std::uint64_t offset = SongHeaderSize + ReadBe16(SongHeader + 32);
        if (offset > size) {
            return reject(SongProblem::HeaderTruncated);
        }
        for (std::uint32_t d = 0; d < drumCount; ++d) {
            if (offset + 4 > size) {
                return reject(SongProblem::DrumsTruncated);
            }
            const auto drumSize = static_cast<std::int32_t>(ReadBe32(data + offset));
            if (drumSize < 0) {
                return reject(SongProblem::NegativeDrumSize);
            }
            if (offset + 4 + static_cast<std::uint64_t>(drumSize) > size) {
                return reject(SongProblem::DrumsTruncated);
            }
            drums.push_back({drumSize, data + offset + 4});
            offset += 4 + static_cast<std::uint64_t>(drumSize);
        }
        std::string texts[3];
        for (std::string& text : texts) {
            const void* zero = offset < size ? std::memchr(data + offset, 0, size - offset) : nullptr;
            if (zero == nullptr) {
                return reject(SongProblem::TextsTruncated);
            }
            const auto length = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(zero) - (data + offset));
            text.assign(reinterpret_cast<const char*>(data + offset), length);
            offset += length + 1;
        }
        Song->Name = texts[0];
        Song->Author = texts[1];
        Song->Comment = Trim(texts[2]);
        DataOffset = static_cast<std::uint32_t>(offset);
        dataEnd = offset + 16ULL * FrameCount;
    } else {
        Format = Song->Format = FormatUnknown;
        return reject(SongProblem::UnknownFormat);
    }

    if (dataEnd > size) {
        return reject(SongProblem::FramesTruncated);
    }
    const std::int32_t loop = storedLoop >= 0 ? storedLoop : 0;
    // A song without frames never wraps, so only a loop frame of 0 is meaningful for it.
    if (static_cast<std::uint32_t>(loop) >= FrameCount && !(FrameCount == 0 && loop == 0)) {
        return reject(SongProblem::LoopOutOfRange);
    }

    // Everything lies inside the song: convert the digidrums in place.
    if ((attributes & 0x04) == 0) {
        static const std::array<std::uint8_t, 256> levels = MakeDrumLevels();
        const std::uint8_t flip = (attributes & 0x02) != 0 ? 0x80 : 0x00;  // signed: v = byte + 128
        for (const CYmDigidrum& drum : drums) {
            for (std::int32_t i = 0; i < drum.Size; ++i) {
                drum.Samples[i] = levels[drum.Samples[i] ^ flip];
            }
        }
    }
    Digidrums = std::move(drums);

    switch (Format) {
        case FormatYm5: FillBlock = FillBlockYm5; break;
        case FormatYm6: FillBlock = FillBlockYm6; break;
        default: FillBlock = FillBlockPlain; break;
    }
    // Every load plays at 2 MHz and 50 frames per second, whatever the header states; a frame rate
    // a tool set for the song before is not carried over.
    SetMasterClock(LoadMasterClock);
    SetFrameRate(LoadFrameRate);
    BuildLevelTables();
    ComputeDuration();
    LoopFrame = loop;
    Song->LoopFrame = LoopFrame;
    Song->FramesToPlay = FramesToPlay;
}

void CYmEngine::ComputeDuration() {
    LoopFrame = 0;
    FramesToPlay = FrameCount;
    DurationMs = SongDurationMs();
}
