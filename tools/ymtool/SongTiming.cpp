// Choosing the clock, frame rate and sample rate ymtool plays a song at.
#include "tools/ymtool/SongTiming.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "player/CYmPlayer.h"

namespace ymtool {

// Settles the clock and frame rate a song plays at and words the result for the user. Option texts
// are parsed into numbers within the engine's limits, and the song's own values are reduced to a
// pair in which -2 means not stated. The choice then takes, for each value by itself, the option,
// else the song's playable value, else the default, and records which it was. The summaries read
// that record, so they need the same song values the choice was made from. Frame rates are held in
// thousandths of a hertz throughout.
std::string TimingHelp(std::size_t column, bool withSampleRate) {
    const std::pair<const char*, const char*> options[] = {
        {"--clock HZ", "the chip's master clock, 1000000 to 3000000 (default: what the song states,"},
        {"", "2000000 when it states none)"},
        {"--frame-rate HZ", "song frames per second, 10 to 1000, fractions allowed (default: what"},
        {"", "the song states, 50 when it states none); --clock 2000000 --frame-rate 50"},
        {"", "plays every song as the intro does"},
        {"--samplerate HZ", "output samples per second, 8000 to 192000 (default 44100)"},
    };
    std::string text;
    for (const auto& [name, line] : options) {
        // Leaves the loop rather than skipping one row, so the sample rate has to stay the last
        // entry of the table.
        if (!withSampleRate && std::string_view(name) == "--samplerate HZ") {
            break;
        }
        std::string start = std::string("  ") + name;
        // Pads the name to `column`, but keeps at least one space before the text: "  --clock HZ"
        // is 12 characters, so a column of 10 still gives 13.
        start.resize(std::max(column, start.size() + 1), ' ');
        text += start + line + "\n";
    }
    return text;
}

namespace {

// Digits only, up to `max`; nothing for anything else (signs, spaces, hex, too large).
std::optional<std::uint64_t> Whole(std::string_view text, std::uint64_t max) {
    // Twelve digits at most keep the sum below far from overflowing 64 bits. Leading zeros count
    // towards the twelve.
    if (text.empty() || text.size() > 12) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value <= max ? std::optional<std::uint64_t>(value) : std::nullopt;
}

// "60", "50.08", "59.94": whole digits and an optional fraction of up to three, in thousandths.
std::optional<std::uint64_t> Thousandths(std::string_view text) {
    // Splits at the first dot. A second one, as in "1.2.3", lands in the fraction, where Whole
    // refuses it.
    const std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    // A dot needs one to three digits after it, so "50." and "50.1234" are refused rather than
    // rounded.
    if (dot != std::string_view::npos && (fraction.empty() || fraction.size() > 3)) {
        return std::nullopt;
    }
    // A missing whole part counts as 0 when a fraction follows: ".5" becomes 500 thousandths.
    // Empty text has neither and fails in Whole.
    const auto units = whole.empty() && !fraction.empty() ? std::optional<std::uint64_t>(0) : Whole(whole, 1000000);
    if (!units) {
        return std::nullopt;
    }
    std::uint64_t parts = 0;
    if (!fraction.empty()) {
        const auto digits = Whole(fraction, 999);
        if (!digits) {
            return std::nullopt;
        }
        parts = *digits;
        // Scales by the number of digits written, not by their value, so leading zeros keep their
        // place: "50.08" gives 8, then 80, and 50080 in all.
        for (std::size_t i = fraction.size(); i < 3; ++i) {
            parts *= 10;
        }
    }
    return *units * 1000 + parts;
}

// Takes a signed 64-bit value so that one test serves both the options and the song's signed
// field: a negative clock fails the lower limit instead of wrapping to a large one.
bool ClockPlayable(std::int64_t hz) {
    return hz >= CYmEngine::MinMasterClock && hz <= CYmEngine::MaxMasterClock;
}

bool FrameRatePlayable(std::int64_t milliHertz) {
    return milliHertz >= CYmEngine::MinFrameRate && milliHertz <= CYmEngine::MaxFrameRate;
}

std::optional<std::string> ParseClock(std::string_view text, TimingOptions& options) {
    const auto hz = Whole(text, 0xFFFFFFFFULL);
    if (!hz || !ClockPlayable(static_cast<std::int64_t>(*hz))) {
        return "--clock takes a whole number of Hz from 1000000 to 3000000, not '" + std::string(text) + "'";
    }
    // The narrowing comes after the range check, and a refused text leaves `options` as it was.
    options.Clock = static_cast<std::int32_t>(*hz);
    return std::nullopt;
}

std::optional<std::string> ParseFrameRate(std::string_view text, TimingOptions& options) {
    const auto milliHertz = Thousandths(text);
    if (!milliHertz || !FrameRatePlayable(static_cast<std::int64_t>(*milliHertz))) {
        return "--frame-rate takes a number of Hz from 10 to 1000 (at most three decimals), not '" + std::string(text) +
               "'";
    }
    options.FrameRate = static_cast<std::uint32_t>(*milliHertz);
    return std::nullopt;
}

std::optional<std::string> ParseSampleRate(std::string_view text, TimingOptions& options) {
    const auto hz = Whole(text, 0xFFFFFFFFULL);
    if (!hz || *hz < CYmEngine::MinSampleRate || *hz > CYmEngine::MaxSampleRate) {
        return "--samplerate takes a whole number of Hz from 8000 to 192000, not '" + std::string(text) + "'";
    }
    options.SampleRate = static_cast<std::uint32_t>(*hz);
    return std::nullopt;
}

// The header's 32 bits as unsigned: a hostile file may state anything.
std::string StatedClock(const StatedTiming& song) {
    // For example, a field of -1 is shown as 4294967295 Hz.
    return std::to_string(static_cast<std::uint32_t>(song.Clock)) + " Hz";
}

std::string StatedFrameRate(const StatedTiming& song) {
    return std::to_string(static_cast<std::uint32_t>(song.FrameRate) / 1000) + " Hz";
}

// Says what the song states, then what it plays at, and names the option if one decided: "stated
// 1773400 Hz, plays at 2000000 Hz (--clock)".
std::string Summary(TimingSource from, const std::string& stated, const std::string& used, const char* option) {
    std::string text;
    switch (from) {
        case TimingSource::NotStated: text = "not stated"; break;
        case TimingSource::OutOfRange: text = "stated " + stated + " (out of range)"; break;
        case TimingSource::Stated:
        // An option may override a song that states nothing, so `stated` can be empty here. A
        // value out of range is not marked as such when an option replaces it.
        case TimingSource::Option: text = stated.empty() ? "not stated" : "stated " + stated; break;
    }
    text += ", plays at " + used;
    if (from == TimingSource::Option) {
        text += std::string(" (") + option + ")";
    }
    return text;
}

}  // namespace

// Stops at the first bad value and returns its message; values parsed before it are already in
// `options`. No message means all went well, and an option that was not given leaves its field
// alone.
std::optional<std::string> ReadTimingOptions(const ArgParser& parser, TimingOptions& options) {
    if (const auto value = parser.Value(kClockOption.Long)) {
        if (auto bad = ParseClock(*value, options)) {
            return bad;
        }
    }
    if (const auto value = parser.Value(kFrameRateOption.Long)) {
        if (auto bad = ParseFrameRate(*value, options)) {
            return bad;
        }
    }
    if (const auto value = parser.Value(kSampleRateOption.Long)) {
        if (auto bad = ParseSampleRate(*value, options)) {
            return bad;
        }
    }
    return std::nullopt;
}

std::string DescribeClock(std::int32_t hz) {
    return std::to_string(hz) + " Hz";
}

std::string FrameRateNumber(std::uint32_t milliHertz) {
    std::string text = std::to_string(milliHertz / 1000);
    if (milliHertz % 1000 != 0) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%03u", milliHertz % 1000);
        std::string digits = fraction;
        // Ends before the dot, because the remainder is not zero and so has a digit other than 0:
        // 50080 gives ".080", then ".08", and the text "50.08".
        while (digits.back() == '0') {
            digits.pop_back();
        }
        text += digits;
    }
    return text;
}

std::string DescribeFrameRate(std::uint32_t milliHertz) {
    return FrameRateNumber(milliHertz) + " Hz";
}

std::string ClockSummary(const StatedTiming& song, const SongTiming& timing) {
    // -2 is passed on as an empty text, which Summary words as "not stated" when the clock came
    // from the option.
    return Summary(timing.ClockFrom, song.Clock == -2 ? std::string() : StatedClock(song), DescribeClock(timing.Clock),
                   "--clock");
}

std::string FrameRateSummary(const StatedTiming& song, const SongTiming& timing) {
    return Summary(timing.FrameRateFrom, song.FrameRate == -2 ? std::string() : StatedFrameRate(song),
                   DescribeFrameRate(timing.FrameRate), "--frame-rate");
}

StatedTiming StatedOf(const ymplay::SongInfo& info) {
    return {info.StatedClock.value_or(-2), info.StatedFrameRate.value_or(-2)};
}

SongTiming ChooseTiming(const StatedTiming& song, const TimingOptions& options) {
    SongTiming timing;
    if (options.Clock) {
        timing.Clock = *options.Clock;
        timing.ClockFrom = TimingSource::Option;
    } else if (song.Clock == -2) {
        // `Clock` is left at the default it was built with. This test must come before the range
        // check, which -2 would also fail, giving a warning about a clock the song never stated.
        timing.ClockFrom = TimingSource::NotStated;
    } else if (ClockPlayable(song.Clock)) {
        timing.Clock = song.Clock;
        timing.ClockFrom = TimingSource::Stated;
    } else {
        timing.ClockFrom = TimingSource::OutOfRange;
        // Only this branch warns, so giving --clock also silences the warning. The rate named in
        // the text has to match the default that `timing` keeps.
        timing.Warnings.push_back("the song states a clock of " + StatedClock(song) +
                                  ", outside 1000000 to 3000000 Hz; it plays at 2000000 Hz");
    }
    if (options.FrameRate) {
        timing.FrameRate = *options.FrameRate;
        timing.FrameRateFrom = TimingSource::Option;
    } else if (song.FrameRate == -2) {
        timing.FrameRateFrom = TimingSource::NotStated;
    } else if (FrameRatePlayable(song.FrameRate)) {
        timing.FrameRate = static_cast<std::uint32_t>(song.FrameRate);
        timing.FrameRateFrom = TimingSource::Stated;
    } else {
        timing.FrameRateFrom = TimingSource::OutOfRange;
        timing.Warnings.push_back("the song states a frame rate of " + StatedFrameRate(song) +
                                  ", outside 10 to 1000 Hz; it plays at 50 Hz");
    }
    return timing;
}
std::optional<std::string> TimingProblem(const SongTiming& timing, std::uint32_t sampleRate, bool cycleMode) {
    // An eighth of the clock must reach the sample rate. A clock of 1000000 gives 125000, enough
    // for 96000 Hz but not for 192000, which needs 1536000. Dividing by 8.0 keeps the fraction, so
    // the limit named in the message is exact.
    if (cycleMode && static_cast<std::uint32_t>(timing.Clock) / 8.0 < sampleRate) {
        return "at " + std::to_string(sampleRate) + " Hz the chip-cycle time base needs a clock of at least " +
               std::to_string(8ULL * sampleRate) + " Hz, and the song plays at " + DescribeClock(timing.Clock) +
               ": choose a lower --samplerate or a higher --clock";
    }
    return std::nullopt;
}

}  // namespace ymtool
