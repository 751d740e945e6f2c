// The composer behind `ymtool compose`: a parsed score becomes YM6! song frames (16 register bytes
// each, effect commands in the spare bits), and the frames become a YM6! file with interleaved
// registers, a 2 MHz clock and 50 frames per second.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/compose/Score.h"

namespace compose {

constexpr std::uint32_t kMasterClock = 2000000;
constexpr std::uint32_t kTimerClock = kMasterClock * 5 / 4;  // the effect timers' input clock
constexpr std::uint32_t kFrameRate = 50;
constexpr double kTicksPerFrame = kMasterClock / 8.0 / kFrameRate;

using Frame = std::array<std::uint8_t, 16>;

struct ComposedSong {
    std::string Name;
    std::string Author;
    std::string Comment;
    std::vector<Frame> Frames;
    std::uint32_t LoopFrame = 0;
    std::vector<std::vector<std::uint8_t>> Drums;  // unsigned 8-bit samples, in drum-number order
    std::vector<std::string> Warnings;             // things that play, but maybe not as meant
};

// An effect timer setting: predivisor index 1..7 and count 1..255.
struct TimerSetting {
    std::uint8_t Prediv = 1;
    std::uint8_t Count = 1;
};
// The setting whose period comes nearest to `timerCycles` cycles of the timer clock (the finer
// predivisor on a tie).
TimerSetting PickTimer(double timerCycles);
double TimerCycles(TimerSetting timer);

// Tone period for a frequency at the 2 MHz clock, 1..4095.
std::uint16_t TonePeriod(double frequency);

// Plays the score through frame by frame; throws ScoreError where the score asks for something the
// chip cannot do at once (two envelopes, three effects).
ComposedSong SequenceScore(const Score& score);

// The YM6! file: header, digidrums, texts, then the 16 registers interleaved (register-major).
std::vector<std::uint8_t> WriteYm6(const ComposedSong& song);

// One line per frame, "frame: R0 .. R15" in hex, for reading and diffing what a score made.
std::string DumpFrames(const ComposedSong& song);

// Parse, sequence and write in one go. On failure returns false and sets `error` to "line N: why".
bool ComposeSong(std::string_view scoreText, ComposedSong& song, std::vector<std::uint8_t>& file, std::string& error);

}  // namespace compose
