// The songs of the neighbour formats (VTX, PSG, EPSG, VGM/VGZ, RSF, FYM) as one model: a table of
// register frames or a log of register writes at exact times, with what the file states about the
// machine (clock, frame rate, chip type, stereo layout) and its texts. The readers fill it; the
// player turns it into what the engine plays.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace formats {

// The chip a file names, if it names one.
enum class ChipType : std::uint8_t { Unstated, Ay, Ym };

// How a file places the voices: left, centre (both), right, or every voice on both sides.
enum class StereoLayout : std::uint8_t { Unstated, Mono, Abc, Acb, Bac, Bca, Cab, Cba };
const char* StereoLayoutName(StereoLayout layout);  // "mono", "ABC", ...; "" for Unstated

// One text of the file. Keys: "title", "author", "comment", "source", "tracker", "game", "system",
// "date", "maker", "notes" (each at most once, in the file's order). Utf8 tells whether Value is
// UTF-8 (converted from a known encoding); otherwise Value is the file's bytes, encoding unknown.
struct SongText {
    std::string Key;
    std::string Value;
    bool Utf8 = false;
};

// R0..R13 of one frame, masked to the register widths; R13 0xFF = not written in this frame (a
// logged write is stored as value & 0x0F, so it is never 0xFF).
using RegisterFrame = std::array<std::uint8_t, 14>;

// One write of a timed log: register 0..13 (the ports 14 and 15 are dropped), masked value, at a
// time in samples of the log's own rate (VGM: 44100 Hz) from the song's start.
struct RegisterWrite {
    std::uint64_t Time = 0;
    std::uint8_t Register = 0;
    std::uint8_t Value = 0;
};

// The most frames (or writes) a reader builds: about 23 hours of 50 Hz frames, 59 MiB of table. A
// longer song is refused, so that a small file can never cost gigabytes.
inline constexpr std::size_t MaxFrames = std::size_t{1} << 22;
inline constexpr std::size_t MaxWrites = std::size_t{1} << 24;

struct RegisterSong {
    std::string Format;            // "VTX", "PSG", "EPSG", "VGM", "VGZ", "RSF", "FYM"
    std::uint32_t Clock = 0;       // chip clock in Hz, after the format's own fallback rules
    std::uint32_t FrameRate = 50;  // frames per second (frame-based songs; VGM: its stated rate or 50)
    ChipType Chip = ChipType::Unstated;
    std::string ChipModel;  // the model a file names ("AY-3-8912", "YMZ294", ...), else empty
    StereoLayout Stereo = StereoLayout::Unstated;
    std::uint16_t Year = 0;  // 0: unknown
    std::vector<SongText> Texts;
    std::vector<std::string> Notes;  // what the reader met and decided (a clamped loop, skipped chips), for info

    // A frame-based song (everything but VGM): Frames played from 0, looping at LoopFrame.
    std::vector<RegisterFrame> Frames;
    std::uint32_t LoopFrame = 0;

    // A timed log (VGM): the writes in time order (equal times in file order), the song's length in
    // samples of WriteRate, and where a loop goes on (nothing: the song does not loop).
    std::vector<RegisterWrite> Writes;
    std::uint32_t WriteRate = 0;  // samples per second of the write times; 0 for frame-based songs
    std::uint64_t TotalSamples = 0;
    std::optional<std::uint64_t> LoopSample;

    bool Timed() const { return WriteRate != 0; }
    const SongText* FindText(const std::string& key) const;
};

// What a look at a file's first bytes says it is, in the order the formats are told apart.
enum class Kind : std::uint8_t { Unknown, Lha, Ym, Ym4, Vtx, Psg, Epsg, Psg2, Vgm, Gzip, Rsf, Zlib };
Kind Identify(std::span<const std::uint8_t> bytes);

enum class ReadResult : std::uint8_t {
    NotOurs,  // none of these formats (an LHA archive, a YM song, or nothing known)
    Read,     // `song` holds the song
    Refused,  // one of these formats, but broken or unsupported: `why` says how, in a few words
};
// Reads a VTX, PSG, EPSG, VGM, VGZ, RSF or FYM song, recognised by content. YM4! and PSG2 are
// refused as formats this player does not read.
ReadResult ReadRegisterSong(std::span<const std::uint8_t> bytes, RegisterSong& song, std::string& why);

// The readers behind ReadRegisterSong, each for bytes Identify gave to it.
ReadResult ReadVtx(std::span<const std::uint8_t> bytes, RegisterSong& song, std::string& why);
ReadResult ReadPsg(std::span<const std::uint8_t> bytes, RegisterSong& song, std::string& why);
ReadResult ReadEpsg(std::span<const std::uint8_t> bytes, RegisterSong& song, std::string& why);
ReadResult ReadVgm(std::span<const std::uint8_t> bytes, RegisterSong& song, std::string& why);  // also gzip
ReadResult ReadRsf(std::span<const std::uint8_t> bytes, RegisterSong& song, std::string& why);
ReadResult ReadFym(std::span<const std::uint8_t> bytes, RegisterSong& song, std::string& why);

}  // namespace formats
