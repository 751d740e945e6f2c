// The text score that `ymtool compose` turns into a YM6! song: its parsed form and the parser.
// The format is described for authors in docs/song.md.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace compose {

// A malformed score (or one that cannot be played as written). Line is the score's line, from 1;
// what() reads "line N: <why>".
class ScoreError : public std::runtime_error {
public:
    ScoreError(int line, const std::string& why);
    int Line;
    std::string Why;
};

// A per-frame value list. Past its end it holds its last value, or, with a loop mark '|', repeats
// the values from the mark on.
template <class T>
struct FrameSequence {
    std::vector<T> Values;
    int LoopStart = -1;  // index of the first value after '|', -1 = no loop

    T At(std::uint32_t frame) const {
        const std::uint32_t size = static_cast<std::uint32_t>(Values.size());
        if (frame < size) {
            return Values[frame];
        }
        if (LoopStart < 0) {
            return Values.back();
        }
        const std::uint32_t start = static_cast<std::uint32_t>(LoopStart);
        return Values[start + (frame - size) % (size - start)];
    }
};

enum class Mixing : std::uint8_t { Off, Tone, Noise, Both };

// What an instrument does with the hardware envelope.
enum class EnvelopeUse : std::uint8_t {
    None,
    Fixed,   // a given shape and period, restarted at each note
    Buzzer,  // a repeating shape whose period follows the note's pitch
};

// The special effect an instrument plays through (drums have their own track).
enum class InstrumentEffect : std::uint8_t { None, Sid, SinusSid, SyncBuzzer };

constexpr int kEnvelopeLevel = 16;  // a volume value that means "follow the hardware envelope"

struct Instrument {
    std::string Name;
    int Line = 0;
    FrameSequence<int> Volume{{15}, -1};   // 0..15, or kEnvelopeLevel
    FrameSequence<int> Release{{0}, -1};   // volume after a note-off
    FrameSequence<int> Arpeggio{{0}, -1};  // semitones
    FrameSequence<int> Pitch{{0}, -1};     // cents
    FrameSequence<Mixing> Mix{{Mixing::Tone}, -1};
    FrameSequence<int> NoisePeriod{{1}, -1};  // 0..31
    int VibratoDelay = 0;                     // frames
    int VibratoPeriod = 0;                    // frames per cycle, 0 = no vibrato
    int VibratoDepth = 0;                     // cents
    EnvelopeUse Envelope = EnvelopeUse::None;
    int EnvelopeShape = 0;
    int EnvelopePeriod = 0;  // Fixed only
    int BuzzerOctave = 0;    // Buzzer: the envelope runs this many octaves above the note
    InstrumentEffect Effect = InstrumentEffect::None;
    double EffectRatio = 1.0;  // Sid/SinusSid: the gate runs at the note's frequency times this
    int EffectDetune = 0;      // Sid/SinusSid: cents added to the gate's frequency
    int SyncShape = 8;         // SyncBuzzer: the shape that every timer event restarts
};

// Digidrum sounds the composer synthesises.
enum class DrumSound : std::uint8_t { Kick, Snare, Hat };

struct Drum {
    std::string Name;
    DrumSound Sound = DrumSound::Kick;
    int Voice = 0;  // 1 = A, 2 = B, 3 = C; 0 = the score's drum voice
    int Line = 0;
};

enum class CellKind : std::uint8_t { Continue, Note, NoteOff, Cut, Drum };

// One row of one track.
struct Cell {
    CellKind Kind = CellKind::Continue;
    int Note = 0;         // Note: semitone number, C-0 = 12 (so A-4 = 69)
    int Instrument = -1;  // Note: index into Score::Instruments, -1 = the voice's last instrument
    int DrumIndex = -1;   // Drum: index into Score::Drums
    int Line = 0;
};

struct Pattern {
    std::string Name;
    int Line = 0;
    std::vector<Cell> Rows;
};

constexpr int kTracks = 4;  // voices A, B, C and the drum track

// One line of the order list: a pattern (or none) per track, played together.
struct OrderRow {
    int Line = 0;
    int Speed = 6;  // frames per row while this order row plays
    int Pattern[kTracks] = {-1, -1, -1, -1};
    int Transpose[kTracks] = {};
};

struct Score {
    std::string Name;
    std::string Author;
    std::string Comment;
    int DrumVoice = 3;          // 1 = A, 2 = B, 3 = C: where drums without a voice of their own play
    double DrumRate = 10000.0;  // Hz asked for the digidrum samples
    std::vector<Instrument> Instruments;
    std::vector<Drum> Drums;
    std::vector<Pattern> Patterns;
    std::vector<OrderRow> Order;
    int LoopRow = 0;   // order row where playback continues after the end
    int LoopLine = 0;  // line of the loop mark, 0 = none given
};

// Parses a whole score; throws ScoreError for anything malformed.
Score ParseScore(std::string_view text);

}  // namespace compose
