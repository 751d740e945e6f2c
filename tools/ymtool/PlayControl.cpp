// Keys, playlist moves and the progress line of `ymtool play`.
#include "tools/ymtool/PlayControl.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "tools/ymtool/Terminal.h"
#include "tools/ymtool/TimeText.h"

namespace ymtool {

// Turns terminal bytes into player actions, keeps the position in a list of songs some of which
// may have failed, and lays out a status line. Key bytes pass through a small state machine whose
// state outlives each call, so a sequence cut between two reads is still recognised; the keys
// found are then folded into one batch. The playlist moves share the failure marks, the index and
// the last direction, which decides where a failure leads. The status line is computed from the
// progress values alone, with the loop count choosing between a percentage and a position within
// the loop.
std::vector<PlayKey> KeyDecoder::Feed(std::string_view bytes) {
    std::vector<PlayKey> keys;
    for (const char c : bytes) {
        switch (At) {
            case State::Plain:
                switch (c) {
                    case '\033': At = State::Escape; break;
                    case ' ': keys.push_back(PlayKey::PauseResume); break;
                    case 'n':
                    case 'N': keys.push_back(PlayKey::Next); break;
                    case 'p':
                    case 'P': keys.push_back(PlayKey::Previous); break;
                    case 'q':
                    case 'Q': keys.push_back(PlayKey::Quit); break;
                    default: break;
                }
                break;
            case State::Escape:
                if (c == '[') {
                    // The count restarts with each sequence, since it bounds how many bytes may
                    // come before the final one.
                    At = State::Csi;
                    CsiLength = 0;
                } else if (c == 'O') {
                    At = State::Ss3;
                } else if (c == '\033') {
                    At = State::Escape;  // a lone Escape press, then the next sequence
                } else {
                    // The byte is swallowed with the Escape before it, so Escape followed by q
                    // does not quit.
                    At = State::Plain;  // Alt+key: not ours
                }
                break;
            case State::Csi:
                // Parameters and intermediates, then one final byte in 0x40..0x7E.
                if (c >= 0x40 && c <= 0x7E) {
                    // The bytes before the final one are not looked at, so an arrow with modifiers
                    // seeks like a plain one.
                    if (c == 'C') {
                        keys.push_back(PlayKey::SeekForward);
                    }
                    if (c == 'D') {
                        keys.push_back(PlayKey::SeekBack);
                    }
                    At = State::Plain;
                } else if (c < 0x20 || ++CsiLength > 16) {
                    At = State::Plain;  // not a sequence after all
                }
                break;
            case State::Ss3:
                if (c == 'C') {
                    keys.push_back(PlayKey::SeekForward);
                }
                if (c == 'D') {
                    keys.push_back(PlayKey::SeekBack);
                }
                At = State::Plain;
                break;
        }
    }
    return keys;
}

KeyBatch FoldKeys(const std::vector<PlayKey>& keys) {
    KeyBatch batch;
    for (const PlayKey key : keys) {
        switch (key) {
            case PlayKey::SeekForward: ++batch.SeekSteps; break;
            case PlayKey::SeekBack: --batch.SeekSteps; break;
            // Two spaces in one batch cancel out, and three act as one.
            case PlayKey::PauseResume: batch.TogglePause = !batch.TogglePause; break;
            case PlayKey::Next:
            case PlayKey::Previous:
            case PlayKey::Quit:
                batch.Stops = true;
                batch.Stop = key;
                // Seeks gathered so far are dropped, but a pause toggle stays set beside the stop.
                batch.SeekSteps = 0;
                return batch;
        }
    }
    return batch;
}

void Playlist::Next() {
    Backwards = false;
    // A finished list stays finished even with Repeat on; wrapping happens only on the step that
    // leaves the last song.
    if (Done()) {
        return;
    }
    do {
        ++Index;
    } while (Index < Failures.size() && Failures[Index]);
    if (Done() && Repeat) {
        // With three songs of which the first failed, stepping on from index 2 reaches 3 and wraps
        // to 1. A sole playable song wraps to itself.
        const auto first = std::find(Failures.begin(), Failures.end(), false);
        Index = static_cast<std::size_t>(first - Failures.begin());  // past the end when all failed
    }
}

void Playlist::Previous() {
    // Set even when no earlier song is found, because Failed() reads it to choose its direction.
    Backwards = true;
    // Index may equal the size once the list is done; the search then starts at the last song.
    for (std::size_t at = std::min(Index, Failures.size()); at > 0; --at) {
        if (!Failures[at - 1]) {
            Index = at - 1;
            return;
        }
    }
    // Nothing playable before: the current song again (or, past the end, nothing).
}

void Playlist::Failed() {
    if (Done()) {
        return;
    }
    // Marked before moving, so that neither search can land on this song again.
    Failures[Index] = true;
    if (Backwards) {
        const std::size_t was = Index;
        Previous();
        // An unchanged index means nothing playable lies before, so the move falls through to
        // Next(), which also turns the direction forwards.
        if (Index != was) {
            return;
        }
    }
    Next();
}

std::size_t Playlist::FailedCount() const {
    return static_cast<std::size_t>(std::count(Failures.begin(), Failures.end(), true));
}

std::vector<std::size_t> ShuffledOrder(std::size_t count, std::uint64_t seed) {
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i) {
        order[i] = i;
    }
    // splitmix64: a fixed sequence for a seed; the modulo's bias is nothing against 64 bits.
    std::uint64_t state = seed;
    const auto next = [&state] {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    };
    // Fisher-Yates from the end: the draw covers 0 to i-1, so an entry may stay where it is. With
    // fewer than two entries nothing is drawn.
    for (std::size_t i = count; i > 1; --i) {
        const auto j = static_cast<std::size_t>(next() % i);
        std::swap(order[i - 1], order[j]);
    }
    return order;
}

std::uint64_t LoopsDone(const Progress& progress) {
    if (!progress.Looping || progress.Played < progress.Total || progress.Total == 0) {
        return 0;
    }
    // With Total 1000, LoopStart 400 and Played 2200, the loop is 600 bytes and the result is 1 +
    // 1200 / 600 = 3. Reaching Total exactly already counts as 1.
    const std::uint64_t loop = progress.Total - std::min(progress.LoopStart, progress.Total);
    // A loop start at or past the end leaves no length to divide by.
    if (loop == 0) {
        return 1;
    }
    return 1 + (progress.Played - progress.Total) / loop;
}

std::string ProgressLine(const Progress& progress, std::size_t width) {
    // A rate of zero would divide by zero below.
    const std::uint64_t perSecond = std::max<std::uint64_t>(1, progress.BytesPerSecond);
    const std::string times =
        "  " + ClockText(progress.Played / perSecond) + " / " + ClockText(progress.Total / perSecond);
    const std::uint64_t loops = LoopsDone(progress);
    double fraction = 1.0;
    std::string amount;
    if (loops > 0) {
        // Once round, the bar shows the way through the looping part.
        const std::uint64_t loop = progress.Total - std::min(progress.LoopStart, progress.Total);
        // With Total 1000, LoopStart 400 and Played 1900, 900 % 600 = 300 bytes into a loop of
        // 600, so the bar is half full.
        const std::uint64_t into = loop == 0 ? 0 : (progress.Played - progress.Total) % loop;
        fraction = loop == 0 ? 1.0 : static_cast<double>(into) / static_cast<double>(loop);
        amount = " looped " + std::to_string(loops) + "x";
    } else {
        if (progress.Total > 0) {
            fraction = std::min(1.0, static_cast<double>(progress.Played) / static_cast<double>(progress.Total));
        }
        char percent[8];
        // The cast rounds down, so 99.9 shows as 99%. An empty total keeps the fraction at 1.0 and
        // shows 100%.
        std::snprintf(percent, sizeof percent, " %3d%%", static_cast<int>(fraction * 100.0));
        amount = percent;
    }
    std::string state;
    if (progress.Paused) {
        state = "  paused";
    } else if (progress.Looping) {
        state = "  (looping)";
    }

    constexpr std::size_t kBarWidth = 32;
    constexpr std::size_t kShortestBar = 8;
    const auto withBar = [&](const std::string& tail) -> std::string {
        const std::size_t fixed = times.size() + 2 + tail.size();
        // Passing this test also keeps width - fixed from wrapping below zero. With 20 fixed
        // columns, a width of 28 leaves the shortest bar of 8, and 52 or more gives the full 32.
        if (fixed + kShortestBar > width) {
            return {};
        }
        return times + "  " + ProgressBar(fraction, std::min(kBarWidth, width - fixed), '#', '-') + tail;
    };
    // The state word is given up before the bar is.
    for (const std::string& tail : {amount + state, amount}) {
        std::string line = withBar(tail);
        if (!line.empty()) {
            return line;
        }
    }
    // No room for a bar: the times and what fits of the rest.
    std::string line = times + amount + state;
    if (line.size() > width) {
        line = times + amount;
    }
    if (line.size() > width) {
        // Takes only as many of the two leading spaces as the line is over by.
        line.erase(0, std::min<std::size_t>(2, line.size() - width));  // the indent
    }
    if (line.size() > width) {
        line.resize(width);
    }
    return line;
}

}  // namespace ymtool
