// ymplay::Player: the YM music player as a library - open a song from memory, read its description,
// choose the output, and pull rendered sample frames into your own buffer.
//
// Threads: distinct players may be used at the same time from different threads; one player must be
// used from one thread at a time (or under the caller's own lock). Nothing process-wide is touched
// by a player: each owns its emulated chip, its unpacker and its buffers, and a song renders the same
// bytes every time, in any process, beside any number of other players. No call blocks on anything
// but its own work, and none starts a thread. Errors are reported by return values (false, 0) with
// the reason in LastError(); no exception leaves a call except std::bad_alloc where noted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(YMPLAY_BUILDING)
#define YMPLAY_API __attribute__((visibility("default")))
#else
#define YMPLAY_API
#endif

namespace ymplay {

// How each sample value is stored: 16-bit signed little-endian (native order), 8-bit unsigned
// (128 = silence), or 32-bit float (the 16-bit value / 32768). Channels are interleaved L, R.
enum class SampleType : std::uint8_t { S16, U8, F32 };

// How the chip's time maps onto samples: each sample the average of the chip's 8-cycle ticks in it
// (Cycle, the default), or the generators stepped once per sample (Sample).
enum class TimeBase : std::uint8_t { Cycle, Sample };

struct OutputFormat {
    std::uint32_t SampleRate = 44100;  // 8000..192000; Cycle needs Clock / 8 >= SampleRate
    std::uint32_t Channels = 2;        // 1 or 2
    SampleType Type = SampleType::S16;
    TimeBase Base = TimeBase::Cycle;
    std::uint32_t Clock = 0;      // chip master clock, 1000000..3000000 Hz; 0: the song's (else 2 MHz)
    std::uint32_t FrameRate = 0;  // song frames per second in millihertz, 10000..1000000; 0: the song's
};

// One text of a song: Key "title", "author", "comment", "source", "tracker", "game", "system",
// "date", "maker" or "notes"; Value UTF-8 when Utf8 (converted from a known encoding), else the
// file's bytes in an encoding the file does not state.
struct SongText {
    std::string Key;
    std::string Value;
    bool Utf8 = false;
};

// A song's description. Texts are the bytes the file holds (Latin-1 for songs made on an Atari ST).
struct SongInfo {
    // The file's format: "YM2!", "YM3!", "YM3b", "YM5!" or "YM6!", or "VTX", "PSG", "EPSG", "VGM",
    // "VGZ", "RSF", "FYM" for the songs of other formats (played as the YM6! song made of them).
    std::string Format;
    std::string Name, Author, Comment;  // title, author, comment (of a YM6! song made of another format)
    std::uint32_t Frames = 0;     // song frames
    std::int32_t LoopFrame = 0;   // where a loop starts again
    std::uint64_t DurationMs = 0; // the frames once, at the frame rate used
    std::optional<std::int32_t> StatedClock;      // Hz as the header states it (maybe out of range)
    std::optional<std::int32_t> StatedFrameRate;  // millihertz as the header states it
    std::uint32_t Clock = 0;            // Hz the song plays at
    std::uint32_t FrameRate = 0;        // millihertz the song plays at
    std::uint32_t Digidrums = 0;
    std::vector<std::uint32_t> DigidrumSizes;  // samples of each
    std::uint32_t EffectFrames = 0;     // frames carrying an effect command (YM5!/YM6!)
    std::uint32_t PartialFrameBytes = 0; // bytes after a YM2!/YM3!/YM3b song's last whole frame
    // Every text of the file in its order (for a YM song: name, author and comment, where not empty).
    std::vector<SongText> Texts;
    // What the file states about the machine: its chip ("AY-3-8910", "YM2149", or the model a VGM
    // names: "AY-3-8912", "AY-3-8913", "AY8930", "YM3439", "YMZ284", "YMZ294") or ""; "mono", "ABC", "ACB",
    // "BAC", "BCA", "CAB", "CBA" or "" (the voices left, centre, right); the year, 0 if not stated.
    std::string Chip, Stereo;
    std::uint32_t Year = 0;
    // What the reader decided about the file (a loop frame past the end taken as 0, ...).
    std::vector<std::string> Notes;
};

// The chip's level curve: its own (the default), or one measured on a real YM2149 or AY-3-8910;
// Measured: the measured curve of the chip the song names (a VTX's "ay", a VGM's AY type), the
// YM2149's when it names none.
enum class LevelCurve : std::uint8_t { Chip, Ym2149, Ay8910, Measured };

// How the chip's voices reach the output; the default is the chip exactly as it is.
struct SoundSettings {
    LevelCurve Curve = LevelCurve::Chip;  // a digidrum's levels follow it too
    std::uint8_t Voices = 7;              // bit 0 A, bit 1 B, bit 2 C: the voices that sound
    // Each voice's weight (0..255) on the left and right outputs, A, B, C.
    std::uint8_t PanLeft[3] = {255, 170, 13};
    std::uint8_t PanRight[3] = {13, 170, 255};
    bool DcFree = false;     // a 3 Hz high-pass, and 5 ms ramps where the sound starts, seeks and ends
    bool BandLimit = false;  // the chip's steps band-limited (the chip then runs in the cycle time base)
};

class Player;
namespace detail {
// For this repository's own ymtool, which band-limits in an output stage of its own: not part of the
// library's interface, and not exported.
bool HandOutTicks(Player& player);
}  // namespace detail

class YMPLAY_API Player {
public:
    Player();
    ~Player();
    Player(Player&&) noexcept;
    Player& operator=(Player&&) noexcept;
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Opens a plain YM song or an LHA archive holding one (the bytes are copied; `name` is only for
    // messages). Afterwards the output format is the last one set (44100 Hz stereo 16-bit at first),
    // at the song's own clock and frame rate unless the format names them, at the start; loops and
    // fade stay as set. Where the song's clock is too slow for the rate in the chip-cycle time base,
    // it plays in the output-sample time base (Format() says so). A refused song leaves the song that
    // was open as it was.
    bool Open(const void* data, std::size_t size, std::string_view name = {});
    bool OpenFile(const std::string& path);  // reads at most 256 MiB
    bool IsOpen() const;
    const SongInfo& Info() const;  // empty until a song is open

    // Sets rate, channels, sample type, time base, clock and frame rate together, checked as a whole:
    // false (nothing changes) when one is out of range or they cannot play together. Rewinds.
    bool SetOutputFormat(const OutputFormat& format);
    const OutputFormat& Format() const;  // with Clock and FrameRate as used

    // Loops: 0 plays the song once (the default), n plays it to its end and n more times from its
    // loop frame, -1 for ever. Fade: the last `seconds` of a finite render fade to silence.
    // Both take effect from the start: they rewind.
    bool SetLoops(std::int32_t loops);
    bool SetFade(double seconds);

    // Sets how the voices reach the output (curve, voices, pan weights, DC removal, band limiting),
    // checked with the output format: false, nothing changed, when band limiting would need the
    // chip's tick rate to reach the sample rate. Rewinds; a new curve loads the song again (its
    // digidrums are converted to the curve's levels). With the default pan weights, a song that
    // states its stereo layout (Info().Stereo) plays in that layout; other weights are used as set.
    bool SetSound(const SoundSettings& sound);
    const SoundSettings& Sound() const;
    // Sample values the DC removal or the band limiting held at full scale since the start.
    std::uint64_t ClippedValues() const;

    // Ends the render at a sample frame before the song's own end (nothing: at the song's end); a
    // DC-free sound ramps down to silence there. Rewinds.
    bool SetStop(std::optional<std::uint64_t> sampleFrame);

    // Renders up to `frames` sample frames (Channels values each) into `buffer`; returns how many it
    // wrote: fewer only at the end, 0 after it or when no song is open.
    std::size_t Render(void* buffer, std::size_t frames);

    // Sample frames of the whole render (with loops and fade), computed without rendering; nothing
    // when it plays for ever.
    std::optional<std::uint64_t> Length() const;
    // Moves to a sample frame, a time in seconds, or the start of a song frame. The samples that
    // follow are exactly those of a render from the start. A position past the end goes to the end.
    bool Seek(std::uint64_t sampleFrame);
    bool SeekSeconds(double seconds);
    bool SeekSongFrame(std::uint32_t songFrame);
    std::uint64_t Position() const;  // sample frames rendered (or sought) from the start

    const std::string& LastError() const;

private:
    friend bool detail::HandOutTicks(Player& player);
    struct Impl;
    std::unique_ptr<Impl> M;
};

// "1.0.0"
YMPLAY_API const char* Version();

}  // namespace ymplay
