// The timing ymtool plays a song at: the chip clock and frame rate a YM5!/YM6! song states (unless
// --clock or --frame-rate override them) and the output rate of --samplerate. The intro plays every
// song at 2 MHz and 50 Hz; `--clock 2000000 --frame-rate 50` gives that here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/ymtool/Options.h"
#include "ymplay/Player.hpp"

namespace ymtool {

// What the options asked for; nothing given means the song's own value.
struct TimingOptions {
    std::optional<std::int32_t> Clock;       // Hz
    std::optional<std::uint32_t> FrameRate;  // millihertz
    std::uint32_t SampleRate = 44100;        // Hz
};

// The help lines of --clock and --frame-rate (and --samplerate), their texts from `column` on.
std::string TimingHelp(std::size_t column, bool withSampleRate);

// The parser's specs of --clock and --frame-rate, and of --samplerate.
inline const OptionSpec kClockOption{"clock", 0, true};
inline const OptionSpec kFrameRateOption{"frame-rate", 0, true};
inline const OptionSpec kSampleRateOption{"samplerate", 0, true};

// Reads those of --clock, --frame-rate and --samplerate that were given into `options`. On a bad
// value returns the usage message, which names the option and its range.
std::optional<std::string> ReadTimingOptions(const ArgParser& parser, TimingOptions& options);

// Where a value ymtool plays at comes from.
enum class TimingSource : std::uint8_t {
    Stated,      // the song's header
    Option,      // --clock or --frame-rate
    NotStated,   // the format states none: 2 MHz or 50 Hz
    OutOfRange,  // the header states a value the engine cannot play: 2 MHz or 50 Hz
};

// A loaded song's clock and frame rate as ymtool plays it, and where each came from.
struct SongTiming {
    std::int32_t Clock = 2000000;     // Hz
    std::uint32_t FrameRate = 50000;  // millihertz
    TimingSource ClockFrom = TimingSource::NotStated;
    TimingSource FrameRateFrom = TimingSource::NotStated;
    std::vector<std::string> Warnings;  // a stated value that cannot be played, and what plays instead
};

// The clock (Hz) and frame rate (millihertz) a song's header states; -2 where it states none.
struct StatedTiming {
    std::int32_t Clock = -2;
    std::int32_t FrameRate = -2;
};
StatedTiming StatedOf(const ymplay::SongInfo& info);

// The option, else the stated value when the engine can play it, else the 2 MHz / 50 Hz that every
// load sets.
SongTiming ChooseTiming(const StatedTiming& stated, const TimingOptions& options);

// Why the timing cannot play at the sample rate in the time base, if it cannot: in the chip-cycle
// time base a sample needs at least one tick, a clock of 8 × the sample rate.
std::optional<std::string> TimingProblem(const SongTiming& timing, std::uint32_t sampleRate, bool cycleMode);

// "1773400 Hz", "50 Hz", "50.080 Hz".
std::string DescribeClock(std::int32_t hz);
std::string DescribeFrameRate(std::uint32_t milliHertz);

// The stated and the played value in words, as info shows them:
// "stated 1773400 Hz, plays at 1773400 Hz", "not stated, plays at 50 Hz",
// "stated 1773400 Hz, plays at 2000000 Hz (--clock)".
std::string ClockSummary(const StatedTiming& song, const SongTiming& timing);
std::string FrameRateSummary(const StatedTiming& song, const SongTiming& timing);

// A frame rate as a JSON number of Hz: 50, 59.94.
std::string FrameRateNumber(std::uint32_t milliHertz);

}  // namespace ymtool
