// The pieces of `ymtool play` that need no device: the keys a terminal sends, the playlist's moves,
// and the progress line fitted to the terminal's width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ymtool {

enum class PlayKey { PauseResume, Next, Previous, SeekBack, SeekForward, Quit };

// Turns the bytes a terminal sends into keys. The arrows come as escape sequences (ESC [ C, ESC O D,
// with modifiers ESC [ 1 ; 2 C), which may arrive split over several reads; other sequences and keys
// are passed over.
class KeyDecoder {
public:
    std::vector<PlayKey> Feed(std::string_view bytes);

private:
    enum class State { Plain, Escape, Csi, Ss3 };
    State At = State::Plain;
    std::size_t CsiLength = 0;
};

// What the keys of one read ask for, taken together: a burst of arrows seeks by all of them (three
// Left arrows go back three steps), spaces toggle the pause as often as they came, and n, p or q ends
// the batch (the keys after it are not acted on; a seek before it no longer matters).
struct KeyBatch {
    std::int64_t SeekSteps = 0;  // forward when positive, back when negative
    bool TogglePause = false;
    bool Stops = false;  // Stop says how the song ends
    PlayKey Stop = PlayKey::Quit;
};
KeyBatch FoldKeys(const std::vector<PlayKey>& keys);

// Which song plays: the songs of the command line in order, n and p moving over them, and songs that
// fail to load passed over in the direction of travel.
class Playlist {
public:
    explicit Playlist(std::size_t songs) : Failures(songs, false) {}
    // Past the last song the playlist starts again from the first one that has not failed (it is done
    // only when every song has failed).
    void SetRepeat(bool repeat) { Repeat = repeat; }
    std::size_t Current() const { return Index; }
    std::size_t Size() const { return Failures.size(); }
    // True once the playlist has moved past its last song.
    bool Done() const { return Index >= Failures.size(); }
    // The next song that has not failed; past the last one the playlist is done.
    void Next();
    // The song before that has not failed; at the first one the current song starts again.
    void Previous();
    // The current song could not be played: it is passed over from now on, and the playlist moves on
    // the way it was going (backwards from p; forwards otherwise, and when nothing before is left).
    void Failed();
    std::size_t FailedCount() const;

private:
    std::vector<bool> Failures;
    std::size_t Index = 0;
    bool Backwards = false;
    bool Repeat = false;
};

// The indexes 0..count-1 in a random order that `seed` decides, the same for the same seed on every
// machine (its own generator and draws, nothing implementation-defined).
std::vector<std::size_t> ShuffledOrder(std::size_t count, std::uint64_t seed);

// What the progress line shows, in bytes of the stream.
struct Progress {
    std::uint64_t Played = 0;
    std::uint64_t Total = 0;      // the song once through
    std::uint64_t LoopStart = 0;  // where a looping song starts again
    std::uint64_t BytesPerSecond = 1;
    bool Looping = false;
    bool Paused = false;
};

// Times the song has started again from its loop point, at `played` bytes.
std::uint64_t LoopsDone(const Progress& progress);

// "  1:02 / 2:15  [#########-----]  45%", with "looped 2x" instead of a percentage once a looping song
// has come round, and the state after it ("(looping)", "paused"). Fitted to `width` columns: the bar
// narrows first, then the words go, then the times; never longer than `width`.
std::string ProgressLine(const Progress& progress, std::size_t width);

}  // namespace ymtool
