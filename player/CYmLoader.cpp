// Song loading: unpacking through the Decruncher, recognising YM2!, YM3!, YM3b, YM5! and YM6! songs,
// checking every length against the unpacked size, converting digidrums to chip levels, and setting
// up playback (block-fill procedure, 2 MHz clock, level tables, duration).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "base/ByteOrder.h"
#include "chip/Chip.h"
#include "formats/WriteFrames.h"
#include "formats/YmImage.h"
#include "player/CYmPlayer.h"
#include "unpack/CYmDecruncher.h"

namespace {

using bytes::ReadBe16;
using bytes::ReadBe32;
using bytes::ReadLe32;

// For each sample value 0..255, the nearest fixed level 0..15 of a level curve.
std::array<std::uint8_t, 256> MakeDrumLevels(const std::uint16_t* curve) {
    std::array<std::uint8_t, 256> levels{};
    for (int v = 0; v < 256; ++v) {
        const auto x = static_cast<std::int32_t>(std::nearbyint(v / 255.0 * 65535.0));
        int j = 1;
        while (j < 31 && curve[j] < x) {
            j += 2;
        }
        if (j > 1 && x - curve[j - 2] < curve[j] - x) {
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

// What a song's bytes say about it, read without touching the engine: the format, where the register
// data lies, the loop frame, the digidrums and the texts. Problem is set when a length reaches past
// the end of the song or the loop frame is out of range; the fields read so far are kept.
struct SongLayout {
    std::uint8_t Format = FormatUnknown;
    SongProblem Problem = SongProblem::None;
    std::uint32_t FrameCount = 0;
    std::uint32_t DataOffset = 0;
    std::uint64_t DataEnd = 0;     // end of the register data the frame count implies
    std::int32_t StoredLoop = -1;  // the loop frame the file states; negative: none
    // YM5!/YM6! only.
    bool HasHeader = false;
    std::uint8_t Attributes = 0;
    std::int32_t Clock = 0;
    std::int32_t FrameRate = 0;  // mHz
    std::vector<CYmDigidrum> Drums;
    std::string Name;
    std::string Author;
    std::string Comment;
};

bool MagicIs(std::span<const std::uint8_t> bytes, const char* magic) {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), magic, 4) == 0;
}

// YM5!/YM6!: the 34-byte header, the digidrums, the three zero-terminated texts, then the frames.
void ReadEffectSongLayout(std::span<std::uint8_t> bytes, SongLayout& layout) {
    const std::uint64_t size = bytes.size();
    std::uint8_t* const data = bytes.data();
    if (size < CYmEngine::SongHeaderSize) {
        layout.Problem = SongProblem::HeaderTruncated;
        return;
    }
    layout.HasHeader = true;
    layout.FrameCount = ReadBe32(data + 12);
    layout.Attributes = data[19];
    const std::uint32_t drumCount = ReadBe16(data + 20);
    layout.Clock = static_cast<std::int32_t>(ReadBe32(data + 22));
    layout.FrameRate = static_cast<std::int32_t>(ReadBe16(data + 26) * 1000);
    layout.StoredLoop = static_cast<std::int32_t>(ReadBe32(data + 28));
    std::uint64_t offset = CYmEngine::SongHeaderSize + ReadBe16(data + 32);
    if (offset > size) {
        layout.Problem = SongProblem::HeaderTruncated;
        return;
    }
    for (std::uint32_t d = 0; d < drumCount; ++d) {
        if (offset + 4 > size) {
            layout.Problem = SongProblem::DrumsTruncated;
            return;
        }
        const auto drumSize = static_cast<std::int32_t>(ReadBe32(data + offset));
        if (drumSize < 0) {
            layout.Problem = SongProblem::NegativeDrumSize;
            return;
        }
        if (offset + 4 + static_cast<std::uint64_t>(drumSize) > size) {
            layout.Problem = SongProblem::DrumsTruncated;
            return;
        }
        layout.Drums.push_back({drumSize, data + offset + 4});
        offset += 4 + static_cast<std::uint64_t>(drumSize);
    }
    std::string* const texts[3] = {&layout.Name, &layout.Author, &layout.Comment};
    for (std::string* text : texts) {
        const void* zero = offset < size ? std::memchr(data + offset, 0, size - offset) : nullptr;
        if (zero == nullptr) {
            layout.Problem = SongProblem::TextsTruncated;
            return;
        }
        const auto length = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(zero) - (data + offset));
        text->assign(reinterpret_cast<const char*>(data + offset), length);
        offset += length + 1;
    }
    layout.Comment = Trim(layout.Comment);  // the name and the author stay as they are
    layout.DataOffset = static_cast<std::uint32_t>(offset);
    layout.DataEnd = offset + 16ULL * layout.FrameCount;
}

SongLayout ReadSongLayout(std::span<std::uint8_t> bytes) {
    const std::uint64_t size = bytes.size();
    SongLayout layout;
    if (MagicIs(bytes, "YM2!") || MagicIs(bytes, "YM3!")) {
        layout.Format = FormatYm2;
        layout.FrameCount = static_cast<std::uint32_t>((size - 4) / 14);
        layout.DataOffset = 4;
        layout.DataEnd = layout.DataOffset + 14ULL * layout.FrameCount;
    } else if (MagicIs(bytes, "YM3b")) {
        layout.Format = FormatYm3b;
        if (size < 8) {
            layout.Problem = SongProblem::HeaderTruncated;  // no room for the loop frame
            return layout;
        }
        layout.FrameCount = static_cast<std::uint32_t>((size - 8) / 14);
        layout.StoredLoop = static_cast<std::int32_t>(ReadLe32(bytes.data() + size - 4));
        layout.DataOffset = 4;
        layout.DataEnd = layout.DataOffset + 14ULL * layout.FrameCount;
    } else if (MagicIs(bytes, "YM5!") || MagicIs(bytes, "YM6!")) {
        layout.Format = bytes[2] == '5' ? FormatYm5 : FormatYm6;
        ReadEffectSongLayout(bytes, layout);
        if (layout.Problem != SongProblem::None) {
            return layout;
        }
    } else {
        layout.Problem = SongProblem::UnknownFormat;
        return layout;
    }

    if (layout.DataEnd > size) {
        layout.Problem = SongProblem::FramesTruncated;
        return layout;
    }
    const std::int32_t loop = std::max(layout.StoredLoop, 0);
    // A song without frames never wraps, so only a loop frame of 0 is meaningful for it.
    if (static_cast<std::uint32_t>(loop) >= layout.FrameCount && !(layout.FrameCount == 0 && loop == 0)) {
        layout.Problem = SongProblem::LoopOutOfRange;
    }
    return layout;
}

// Replaces each digidrum sample, in place, by the nearest chip level 0..15, unless attribute bit 2
// says the samples are levels already; bit 1 says they are signed. `curve` is a chip::LevelCurve.
void ConvertDrumSamples(const std::vector<CYmDigidrum>& drums, std::uint8_t attributes, std::uint8_t curve) {
    if ((attributes & 0x04) != 0) {
        return;
    }
    static const std::array<std::array<std::uint8_t, 256>, 3> tables = {
        MakeDrumLevels(chip::LevelCurveValues(chip::LevelCurve::Chip)),
        MakeDrumLevels(chip::LevelCurveValues(chip::LevelCurve::Ym2149)),
        MakeDrumLevels(chip::LevelCurveValues(chip::LevelCurve::Ay8910))};
    const std::array<std::uint8_t, 256>& levels = tables[curve <= 2 ? curve : 0];
    const std::uint8_t flip = (attributes & 0x02) != 0 ? 0x80 : 0x00;  // signed: v = byte + 128
    for (const CYmDigidrum& drum : drums) {
        for (std::int32_t i = 0; i < drum.Size; ++i) {
            drum.Samples[i] = levels[drum.Samples[i] ^ flip];
        }
    }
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
    Source = nullptr;
    Problem = SongProblem::None;
    InsideWrites.clear();
    InsideStart.clear();
    InsideNext = InsideEnd = 0;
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
    formats::RegisterSong other;
    switch (formats::ReadRegisterSong(file, other, why)) {
        case formats::ReadResult::NotOurs: break;
        case formats::ReadResult::Refused: return false;
        case formats::ReadResult::Read: {
            // A timed log plays in frames of its stated rate, each write at its exact time: the
            // frames hold the registers at their starts, the writes inside them are events.
            formats::FramedWrites split;
            formats::RegisterSong framed;
            const formats::RegisterSong* frames = &other;
            if (other.Timed()) {
                const double samplesPerFrame = static_cast<double>(other.WriteRate) / other.FrameRate;
                split = formats::SplitWrites(other, samplesPerFrame);
                framed = other;
                framed.Writes.clear();
                framed.WriteRate = 0;
                framed.Frames = std::move(split.Frames);
                framed.LoopFrame = formats::LoopFrameFromSample(other, samplesPerFrame).value_or(0);
                frames = &framed;
            }
            formats::YmImage image = formats::MakeYm6(*frames);
            if (!Decruncher->AdoptSong(image.Bytes, why)) {
                return false;
            }
            FinishLoad(name);
            if (Loaded && !split.Writes.empty()) {
                InsideStart.assign(static_cast<std::size_t>(FrameCount) + 1, 0);
                InsideWrites.reserve(split.Writes.size());
                for (const formats::FramedWrites::Inside& write : split.Writes) {
                    InsideWrites.push_back({write.At, write.Register, write.Value});
                    ++InsideStart[write.Frame + 1];
                }
                for (std::size_t f = 1; f < InsideStart.size(); ++f) {
                    InsideStart[f] += InsideStart[f - 1];
                }
            }
            Song->SourceFormat = std::move(other.Format);
            Song->Texts = std::move(other.Texts);
            Song->StatedChip = other.Chip;
            Song->StatedChipModel = std::move(other.ChipModel);
            Song->StatedStereo = other.Stereo;
            Song->Year = other.Year;
            Song->Notes = std::move(other.Notes);
            return true;
        }
    }
    const bool ok = Decruncher->UnpackArchive(file, why);
    if (ok) {
        FinishLoad(name);
    }
    return ok;
}

void CYmEngine::ParseSong() {
    const std::span<std::uint8_t> bytes = SongBytes();
    SongLayout layout = ReadSongLayout(bytes);
    Format = Song->Format = layout.Format;
    if (layout.Problem != SongProblem::None) {
        Problem = layout.Problem;
        return;
    }
    // Everything lies inside the song.
    FrameCount = layout.FrameCount;
    DataOffset = layout.DataOffset;
    if (layout.HasHeader) {
        std::memcpy(SongHeader, bytes.data(), sizeof SongHeader);
        // Stated by the song; playback uses the engine's own clock and frame rate (below).
        Song->Clock = layout.Clock;
        Song->FrameRate = layout.FrameRate;
        Song->Name = std::move(layout.Name);
        Song->Author = std::move(layout.Author);
        Song->Comment = std::move(layout.Comment);
    }
    ConvertDrumSamples(layout.Drums, layout.Attributes, LevelCurve);
    Digidrums = std::move(layout.Drums);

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
    // ComputeDuration starts the loop at frame 0; a song that states a loop frame (0 or more) loops
    // there instead.
    ComputeDuration();
    LoopFrame = std::max(layout.StoredLoop, 0);
    Song->LoopFrame = LoopFrame;
    Song->FramesToPlay = FramesToPlay;
}

void CYmEngine::ComputeDuration() {
    LoopFrame = 0;
    FramesToPlay = FrameCount;
    DurationMs = SongDurationMs();
}
