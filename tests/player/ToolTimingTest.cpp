// ymtool plays each song at the chip clock and frame rate it states, at the sample rate asked for:
// pitch and tempo measured in the files `ymtool render` writes, what `ymtool info` reports, and the
// values the options refuse.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "SongBuilder.h"
#include "ToolRun.h"

namespace {

using namespace tooltest;

// A 16-bit WAV file's sample rate, channel count and sample values.
struct Wav {
    // Stays 0 when the file is missing, is not RIFF or has no format chunk, so a test that checks
    // the rate also notices a failed render.
    std::uint32_t Rate = 0;
    std::uint32_t Channels = 0;
    // In file order, so a stereo file alternates left and right and its length in time is half the
    // count.
    std::vector<std::int16_t> Values;
};

// Walks the chunks instead of assuming fixed offsets, so extra chunks before or after the samples
// do no harm. The sample size is not checked: the values are read as 16-bit whatever the header
// says.
Wav ReadWav(const std::string& path) {
    const std::vector<std::uint8_t> bytes = ReadFile(path);
    Wav wav;
    // 12 bytes are the RIFF header; the first chunk starts right after it. The length is tested
    // first, so the comparison has four bytes to read.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) {
        return wav;
    }
    // Goes on while a full 8-byte chunk header, four letters and a size, still fits.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint32_t size = Le(bytes, at + 4, 4);
        const std::size_t body = at + 8;
        // The fields read here lie within the chunk's first 16 bytes, so those must be in the
        // file.
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && body + 16 <= bytes.size()) {
            wav.Channels = Le(bytes, body + 2, 2);
            wav.Rate = Le(bytes, body + 4, 4);
        } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
            // Bounded by both the file's end and the chunk's stated size; half a value at the end
            // is dropped.
            for (std::size_t i = body; i + 1 < bytes.size() && i + 1 < body + size; i += 2) {
                wav.Values.push_back(static_cast<std::int16_t>(Le(bytes, i, 2)));
            }
        }
        // A chunk of odd size is followed by one padding byte that its size does not count: 5
        // bytes of content move on by 6.
        at = body + size + (size & 1);
    }
    return wav;
}

// Renders `song` with `options` and reads the WAV back; fails the test when the render fails.
Wav Render(const std::vector<std::uint8_t>& song, const std::string& options) {
    const std::string songPath = TempPath("song.ym");
    const std::string wavPath = TempPath("out.wav");
    // Runs when the function returns, after ReadWav has the values in memory. Each call therefore
    // starts without a file left by the call before.
    const Cleanup cleanup{{songPath, wavPath}};
    WriteFile(songPath, song);
    const ToolRun run = Ymtool("render -q '" + songPath + "' -o '" + wavPath + "' " + options);
    // EXPECT, since the function returns a value. After a failure it goes on to return what
    // ReadWav finds, and callers check the rate before they measure.
    EXPECT_EQ(run.Code, 0) << options << ": " << run.Err;
    return ReadWav(wavPath);
}

// One tone on voice A, period `period`, in each format the player reads. YM2!/YM3! state no timing.
std::vector<std::uint8_t> PlainToneSong(std::size_t frames, std::uint16_t period) {
    songs::Frame14 frame{};
    // The period is split over two registers: 284 is 0x11C, so 0x1C goes here and 0x01 into the
    // next.
    frame[0] = static_cast<std::uint8_t>(period & 0xFF);
    frame[1] = static_cast<std::uint8_t>(period >> 8);
    // Clear bits switch a source on: voice A's tone alone.
    frame[7] = 0x3E;
    frame[8] = 15;
    // In these formats 0xFF in register 13 means that the envelope shape is not written in this
    // frame.
    frame[13] = 0xFF;
    return songs::Plain("YM3!", std::vector<songs::Frame14>(frames, frame));
}

std::vector<std::uint8_t> Ym5ToneSong(std::size_t frames, std::uint16_t period, std::uint32_t clock) {
    std::vector<std::uint8_t> song = songs::ToneSong(frames, period, clock);
    // Turns the YM6! at the start into YM5!. The rest of the song is left as ToneSong built it, so
    // the same header fields state the timing.
    song[2] = '5';
    return song;
}

// 60 frames whose level alternates from frame to frame, so the output steps where each frame begins.
std::vector<songs::Frame16> AlternatingFrames() {
    std::vector<songs::Frame16> frames;
    for (std::size_t i = 0; i < 60; ++i) {
        frames.push_back(songs::LevelFrame16(i % 2 == 0 ? 6 : 12));
    }
    return frames;
}

// `rate` is in whole hertz as the header states it, unlike the thousandths the engine works in. 0
// is a legal argument and gives a header whose rate cannot be played.
std::vector<std::uint8_t> AlternatingSong(std::uint16_t rate, std::uint32_t clock = 2000000) {
    songs::Ym56Options options;
    options.Rate = rate;
    options.Clock = clock;
    return songs::Ym56(AlternatingFrames(), options);
}

// The same levels in a format without timing fields, so the player's default or an option has to
// supply the rate.
std::vector<std::uint8_t> AlternatingPlainSong() {
    std::vector<songs::Frame14> frames;
    for (std::size_t i = 0; i < 60; ++i) {
        frames.push_back(songs::LevelFrame14(i % 2 == 0 ? 6 : 12));
    }
    return songs::Plain("YM3!", frames);
}

// The sample frames where the left channel crosses its mean level, either way.
std::vector<std::size_t> LevelSteps(const std::vector<std::int16_t>& values) {
    // Half of the frames have each level, so the mean lies about midway between the two and serves
    // as the threshold.
    double mean = 0.0;
    for (std::size_t i = 0; i < values.size(); i += 2) {
        mean += values[i];
    }
    mean /= static_cast<double>(values.size() / 2);
    std::vector<std::size_t> steps;
    // Begins at the second sample frame, as each left value is compared with the one before it.
    // The start of frame 0 is therefore not reported, and 60 frames give 59 steps.
    for (std::size_t i = 2; i < values.size(); i += 2) {
        // True when the two values lie on different sides of the mean. A sample that mixes both
        // levels falls on one side or the other, so a step is still counted once, at most one
        // sample off.
        if ((values[i - 2] < mean) != (values[i] < mean)) {
            steps.push_back(i / 2);
        }
    }
    return steps;
}

}  // namespace

TEST(YmtoolTiming, PitchFollowsTheClockTheSongStatesUnlessOverridden) {
    // Tone period 252: clock / (16 × 252) Hz, 496.0 Hz at 2 MHz, 439.8 Hz at 1773400 Hz.
    constexpr std::uint16_t kPeriod = 252;
    struct Case {
        const char* Name;
        std::vector<std::uint8_t> Song;
        const char* Options;
        double Clock;  // expected
        // The start of the expected warning; nullptr means that the error stream must stay empty.
        const char* Warning;
    };
    // A stated clock within 1000000 to 3000000 Hz is used, an option takes precedence over it, and
    // a stated clock outside the range gives way to 2 MHz with a warning. 999999 Hz is just below
    // the limit.
    const Case cases[] = {
        {"YM6! Spectrum", songs::ToneSong(50, kPeriod, 1773400), "", 1773400, nullptr},
        {"YM6! Spectrum at 2 MHz", songs::ToneSong(50, kPeriod, 1773400), "--clock 2000000", 2000000, nullptr},
        {"intro's timing", songs::ToneSong(50, kPeriod, 1773400, 60), "--clock 2000000 --frame-rate 50", 2000000,
         nullptr},
        {"YM6! Atari ST", songs::ToneSong(50, kPeriod, 2000000), "", 2000000, nullptr},
        {"YM6! Atari ST at Spectrum clock", songs::ToneSong(50, kPeriod, 2000000), "--clock 1773400", 1773400, nullptr},
        {"YM5! Amstrad CPC", Ym5ToneSong(50, kPeriod, 1000000), "", 1000000, nullptr},
        {"YM5! Amstrad CPC, sample time base", Ym5ToneSong(50, kPeriod, 1000000), "--timebase sample", 1000000,
         nullptr},
        {"YM3! states none", PlainToneSong(50, kPeriod), "", 2000000, nullptr},
        {"YM3! at 1 MHz", PlainToneSong(50, kPeriod), "--clock 1000000", 1000000, nullptr},
        {"YM6! stating 4 GHz", songs::ToneSong(50, kPeriod, 4000000000U), "", 2000000,
         "the song states a clock of 4000000000 Hz, outside 1000000 to 3000000 Hz; it plays at 2000000 Hz"},
        {"YM6! stating 999999 Hz", songs::ToneSong(50, kPeriod, 999999), "", 2000000,
         "the song states a clock of 999999 Hz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string songPath = TempPath("pitch.ym");
        const std::string wavPath = TempPath("pitch.wav");
        const Cleanup cleanup{{songPath, wavPath}};
        WriteFile(songPath, c.Song);
        // Not done through Render, because the warning on the error stream is needed too. The -q
        // leaves warnings in place, so a silent run means there were none.
        const ToolRun run = Ymtool("render -q '" + songPath + "' -o '" + wavPath + "' " + c.Options);
        ASSERT_EQ(run.Code, 0) << run.Err;
        if (c.Warning != nullptr) {
            EXPECT_NE(run.Err.find("ymtool: warning: " + songPath + ": " + c.Warning), std::string::npos) << run.Err;
        } else {
            EXPECT_EQ(run.Err, "");
        }
        const Wav wav = ReadWav(wavPath);
        // Checked first: the measurement needs the real rate, and 0 would mean that no WAV was
        // read.
        ASSERT_EQ(wav.Rate, 44100U);
        const double expected = c.Clock / (16.0 * kPeriod);
        // The clocks in the table differ by 11 % or more, far beyond this 0.2 %, so playing at the
        // wrong one is caught.
        EXPECT_NEAR(songs::MeasuredFrequency(wav.Values, wav.Rate), expected, expected * 0.002);
    }
}

TEST(YmtoolTiming, TempoFollowsTheFrameRateTheSongStatesUnlessOverridden) {
    struct Case {
        const char* Name;
        std::vector<std::uint8_t> Song;
        const char* Options;
        double FrameRate;   // expected, Hz
        double SampleRate;  // expected, Hz
        // YM2!/YM3! frames last a whole number of ticks in the chip-cycle time base: at 60 Hz,
        // 4167 ticks of the 2 MHz chip's 250000 a second instead of 4166.67.
        bool WholeTicks = false;
    };
    // The pairs with the sample rate changed or the clock at 1773400 Hz show that neither of these
    // moves the tempo. A stated 0 Hz cannot be played and gives 50 Hz.
    const Case cases[] = {
        {"YM6! at 60 Hz", AlternatingSong(60), "", 60, 44100},
        {"YM6! at 60 Hz, sample time base", AlternatingSong(60), "--timebase sample", 60, 44100},
        {"YM6! at 60 Hz played at 50 Hz", AlternatingSong(60), "--frame-rate 50", 50, 44100},
        {"YM6! at 50 Hz played at 60 Hz", AlternatingSong(50), "--frame-rate 60", 60, 44100},
        {"YM6! at 50 Hz played at 59.94 Hz", AlternatingSong(50), "--frame-rate 59.94", 59.94, 44100},
        {"YM6! at 60 Hz and 48000 Hz", AlternatingSong(60), "--samplerate 48000", 60, 48000},
        {"YM6! at 60 Hz, Spectrum clock, 22050 Hz", AlternatingSong(60, 1773400), "--samplerate 22050", 60, 22050},
        {"YM6! at 200 Hz", AlternatingSong(200), "", 200, 44100},
        {"YM6! stating 0 Hz", AlternatingSong(0), "", 50, 44100},
        {"YM3! states none", AlternatingPlainSong(), "", 50, 44100},
        {"YM3! at 60 Hz", AlternatingPlainSong(), "--frame-rate 60", 60, 44100, true},
        {"YM3! at 60 Hz, sample time base", AlternatingPlainSong(), "--frame-rate 60 --timebase sample", 60, 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const Wav wav = Render(c.Song, c.Options);
        ASSERT_EQ(wav.Rate, static_cast<std::uint32_t>(c.SampleRate));
        ASSERT_EQ(wav.Channels, 2U);
        // With whole ticks at 60 Hz a frame lasts 4167 / 250000 s, or 735.06 samples instead of
        // 735. Over 60 frames that adds about 3.5 samples, more than the tolerance below, so the
        // two kinds need separate expectations.
        const double perFrame =
            c.WholeTicks ? std::round(250000.0 / c.FrameRate) / 250000.0 * c.SampleRate : c.SampleRate / c.FrameRate;
        // The song's length: 60 frames, the last one in full.
        EXPECT_NEAR(static_cast<double>(wav.Values.size() / 2), 60.0 * perFrame, 2.0);
        // Each frame's start, where the level steps (a sample straddling it may fall on either side).
        const std::vector<std::size_t> steps = LevelSteps(wav.Values);
        // Stops on a wrong count, as a missing or extra step would put every later frame against
        // the wrong start.
        ASSERT_EQ(steps.size(), 59U);
        for (std::size_t k = 0; k < steps.size(); ++k) {
            // Each start is measured from the beginning of the song, not from the step before, so
            // a small error in the frame length would add up and show in the later frames.
            EXPECT_NEAR(static_cast<double>(steps[k]), perFrame * static_cast<double>(k + 1), 1.0) << "frame " << k + 1;
        }

        // info's duration is that of the frame rate the song plays at.
        const std::string songPath = TempPath("tempo.ym");
        const Cleanup cleanup{{songPath}};
        WriteFile(songPath, c.Song);
        // Of the render options, the frame rate is the one that affects info's duration, so it
        // alone is carried over. The inner read takes the value that follows the option's name.
        std::istringstream words(c.Options);
        std::string infoOptions;
        for (std::string word; words >> word;) {
            if (word == "--frame-rate" && words >> word) {
                infoOptions = "--frame-rate " + word;
            }
        }
        const ToolRun info = Ymtool("info --json '" + songPath + "' " + infoOptions);
        ASSERT_EQ(info.Code, 0) << info.Err;
        // 60 frames last 60000 / rate milliseconds: 1000 at 60 Hz and 1001 at 59.94 Hz. The comma
        // at the end keeps 1000 from matching a longer number such as 10000.
        const std::string duration = "\"duration_ms\": " + std::to_string(std::lround(60000.0 / c.FrameRate)) + ",";
        EXPECT_NE(info.Out.find(duration), std::string::npos) << duration << " in " << info.Out;
    }
}

TEST(YmtoolTiming, A440NoteStays440HzAtEverySampleRate) {
    // Period 284 at 2 MHz: 440.1 Hz; at 1773400 Hz: 390.3 Hz. 100 frames: 2 s at any rate.
    struct Case {
        std::uint32_t Rate;
        const char* Timebase;
        std::uint32_t Clock;
    };
    // Both time bases run at the lowest and the highest rate. 1773400 Hz gives 221675 ticks a
    // second, enough for the cycle time base at 96000 Hz.
    const Case cases[] = {
        {8000, "cycle", 2000000},   {22050, "cycle", 2000000},  {44100, "cycle", 2000000},   {48000, "cycle", 2000000},
        {96000, "cycle", 2000000},  {192000, "cycle", 2000000}, {8000, "sample", 2000000},   {22050, "sample", 2000000},
        {48000, "sample", 2000000}, {96000, "sample", 2000000}, {192000, "sample", 2000000}, {96000, "cycle", 1773400},
        {22050, "sample", 1773400},
    };
    for (const Case& c : cases) {
        // Names the case in any failure below, including one reported inside Render.
        SCOPED_TRACE(std::to_string(c.Rate) + " Hz, " + c.Timebase + " time base, clock " + std::to_string(c.Clock));
        const Wav wav = Render(songs::ToneSong(100, 284, c.Clock),
                               "--samplerate " + std::to_string(c.Rate) + " --timebase " + c.Timebase);
        ASSERT_EQ(wav.Rate, c.Rate);
        // Two sample frames of slack, because the ticks per sample are rounded in the cycle time
        // base and the end may shift slightly.
        EXPECT_NEAR(static_cast<double>(wav.Values.size() / 2), 2.0 * c.Rate, 2.0);
        const double expected = c.Clock / (16.0 * 284.0);
        EXPECT_NEAR(songs::MeasuredFrequency(wav.Values, c.Rate), expected, expected * 0.002);
    }
    // The default is 44100 Hz.
    EXPECT_EQ(Render(songs::ToneSong(5, 284), "").Rate, 44100U);
}

TEST(YmtoolTiming, TheCycleTimeBaseNeedsATickPerSample) {
    // 1 MHz gives 125000 ticks a second: too few for 192000 samples a second, tick by tick.
    const std::string songPath = TempPath("cpc.ym");
    const std::string wavPath = TempPath("cpc.wav");
    const Cleanup cleanup{{songPath, wavPath}};
    // States 1 MHz in its header, so the first set of options below meets the bound without naming
    // a clock.
    WriteFile(songPath, Ym5ToneSong(50, 142, 1000000));
    // Clears the path, so that the check for no output file cannot be upset by an older one.
    std::remove(wavPath.c_str());
    // The first line leaves the clock to the song and the time base to the default, the second
    // spells both out; the outcome must be the same.
    for (const char* options : {"--samplerate 192000", "--samplerate 192000 --clock 1000000 --timebase cycle"}) {
        SCOPED_TRACE(options);
        const ToolRun run = Ymtool("render '" + songPath + "' -o '" + wavPath + "' " + options);
        // Code 1, not 2: each option is valid by itself, and it is the combination with the clock
        // the song plays at that fails.
        EXPECT_EQ(run.Code, 1);
        // The whole error text is compared. The clock it asks for is 8 cycles a tick × 192000
        // samples = 1536000 Hz.
        EXPECT_EQ(run.Err, "ymtool: " + songPath +
                               ": at 192000 Hz the chip-cycle time base needs a clock of at least 1536000 Hz, and the "
                               "song plays at 1000000 Hz: choose a lower --samplerate or a higher --clock, or "
                               "--timebase sample\n");
        EXPECT_FALSE(std::ifstream(wavPath).good()) << "no output file";
    }
    // A higher clock, the other time base or a lower rate play it.
    struct Case {
        const char* Options;
        // The clock the song should play at, which sets the expected pitch.
        double Clock;
        std::uint32_t Rate;
    };
    // The first and last cases sit exactly on the bound, with one tick per sample: 1536000 / 8 =
    // 192000 and 1000000 / 8 = 125000.
    const Case playable[] = {
        {"--samplerate 192000 --clock 1536000", 1536000, 192000},
        {"--samplerate 192000 --timebase sample", 1000000, 192000},
        {"--samplerate 125000", 1000000, 125000},
    };
    for (const Case& c : playable) {
        SCOPED_TRACE(c.Options);
        const Wav wav = Render(Ym5ToneSong(50, 142, 1000000), c.Options);
        ASSERT_EQ(wav.Rate, c.Rate);
        // Period 142 gives 440.1 Hz at 1 MHz and 676.1 Hz at 1536000 Hz, so the raised clock has
        // to be heard in the pitch as well.
        const double expected = c.Clock / (16.0 * 142.0);
        EXPECT_NEAR(songs::MeasuredFrequency(wav.Values, c.Rate), expected, expected * 0.002);
    }
}

TEST(YmtoolTiming, ValuesOutsideTheirRangeAreRefusedNamingTheRange) {
    const std::string songPath = TempPath("range.ym");
    const std::string wavPath = TempPath("range.wav");
    const Cleanup cleanup{{songPath, wavPath}};
    // Two frames keep each run short; the table starts ymtool many times.
    WriteFile(songPath, songs::ToneSong(2, 284));
    // These texts are matched word for word, so a change to a range or its wording in ymtool has
    // to be made here as well.
    const std::string clockRange = "--clock takes a whole number of Hz from 1000000 to 3000000";
    const std::string frameRange = "--frame-rate takes a number of Hz from 10 to 1000 (at most three decimals)";
    const std::string rateRange = "--samplerate takes a whole number of Hz from 8000 to 192000";
    struct Case {
        const char* Option;
        const char* Value;  // nullptr: none given
        bool Accepted;
    };
    // Each option is tried at both limits, just outside them, and with text that is nearly a
    // number: signs, exponents, hexadecimal, a leading blank, a bare point, an empty value.
    // 60.0001 lies within the range and fails on its fourth decimal.
    const Case cases[] = {
        {"--clock", "1000000", true},
        {"--clock", "3000000", true},
        {"--clock", "999999", false},
        {"--clock", "3000001", false},
        {"--clock", "0", false},
        {"--clock", "-2000000", false},
        {"--clock", "2e6", false},
        {"--clock", "2000000.5", false},
        {"--clock", "0x1E8480", false},
        {"--clock", "", false},
        {"--clock", "99999999999999999999", false},
        {"--clock", " 2000000", false},
        {"--clock", nullptr, false},
        {"--frame-rate", "10", true},
        {"--frame-rate", "1000", true},
        {"--frame-rate", "59.94", true},
        {"--frame-rate", "50.125", true},
        {"--frame-rate", "9.999", false},
        {"--frame-rate", "1000.001", false},
        {"--frame-rate", "60.0001", false},
        {"--frame-rate", "60.", false},
        {"--frame-rate", ".", false},
        {"--frame-rate", "0", false},
        {"--frame-rate", "-50", false},
        {"--frame-rate", "abc", false},
        {"--frame-rate", "", false},
        {"--frame-rate", nullptr, false},
        {"--samplerate", "8000", true},
        {"--samplerate", "192000", true},
        {"--samplerate", "7999", false},
        {"--samplerate", "192001", false},
        {"--samplerate", "0", false},
        {"--samplerate", "44100.0", false},
        {"--samplerate", "44.1k", false},
        {"--samplerate", "", false},
        {"--samplerate", nullptr, false},
    };
    for (const Case& c : cases) {
        const std::string option = c.Option;
        // The quotes make the shell pass an empty value or one with a leading blank as a single
        // argument. With nullptr nothing follows the option, which is a different error.
        const std::string value = c.Value == nullptr ? "" : " '" + std::string(c.Value) + "'";
        const std::string& range = option == "--clock" ? clockRange : option == "--frame-rate" ? frameRange : rateRange;
        std::vector<std::string> commands = {"render -q '" + songPath + "' -o '" + wavPath + "'",
                                             "play '" + songPath + "'"};
        // The info command takes no sample rate, so it is tried with the two options that can
        // change what it reports.
        if (option != "--samplerate") {
            commands.push_back("info '" + songPath + "'");
        }
        for (const std::string& command : commands) {
            SCOPED_TRACE(command + " " + option + value);
            // Refused values are still tried with play, where the expected outcome is an exit with
            // code 2 instead of playing.
            if (c.Accepted && command.rfind("play", 0) == 0) {
                continue;  // would play through a device
            }
            // The option goes last on the line, so that in the nullptr cases no later word can be
            // taken for its value.
            const ToolRun run = Ymtool(command + " " + option + value);
            if (c.Accepted) {
                EXPECT_EQ(run.Code, 0) << run.Err;
                continue;
            }
            EXPECT_EQ(run.Code, 2) << run.Err;
            // A missing value is reported by the option's name; a wrong one with the range and the
            // value as it was typed.
            const std::string expected = c.Value == nullptr ? "option '" + option + "' needs a value"
                                                            : range + ", not '" + std::string(c.Value) + "'";
            EXPECT_NE(run.Err.find(expected), std::string::npos) << run.Err;
        }
    }
    // Every help text names the options.
    for (const char* command : {"render", "play", "info"}) {
        const ToolRun help = Ymtool(std::string(command) + " --help");
        // Help that was asked for is a success and goes to standard output, not to the error
        // stream.
        EXPECT_EQ(help.Code, 0);
        EXPECT_NE(help.Out.find("--clock HZ"), std::string::npos) << command;
        EXPECT_NE(help.Out.find("--frame-rate HZ"), std::string::npos) << command;
        // Compares two truths: the option must appear for render and play and must be absent for
        // info.
        EXPECT_EQ(help.Out.find("--samplerate HZ") != std::string::npos, std::string(command) != "info") << command;
    }
}

TEST(YmtoolInfo, ShowsTheStatedTimingAndWhatTheSongPlaysAt) {
    const std::string path = TempPath("timing.ym");
    const Cleanup cleanup{{path}};
    struct Case {
        const char* Name;
        std::vector<std::uint8_t> Song;
        const char* Options;
        std::vector<std::string> Lines;  // in the text block
        // A run of neighbouring fields, so it checks their order as well as their values.
        std::string Json;                // part of the JSON object
    };
    // A value set by an option is marked with that option's name, and a stated value that cannot
    // be played is still shown, marked as out of range. JSON keeps the two apart in fields of
    // their own: null for not stated, and the stated number even when it is not used.
    const Case cases[] = {
        {"Spectrum at 60 Hz",
         AlternatingSong(60, 1773400),
         "",
         {"Duration:   0:01.000 (1000 ms)\n", "Clock:      stated 1773400 Hz, plays at 1773400 Hz\n",
          "Rate:       stated 60 Hz, plays at 60 Hz\n"},
         "\"duration_ms\": 1000, \"loop_frame\": 0, \"name\": \"Song\", \"author\": \"Author\", \"comment\": "
         "\"Comment\", \"clock_hz\": 1773400, \"frame_rate_hz\": 60, \"clock_used_hz\": 1773400, "
         "\"frame_rate_used_hz\": 60, "},
        {"as the intro plays it",
         AlternatingSong(60, 1773400),
         "--clock 2000000 --frame-rate 50",
         {"Duration:   0:01.200 (1200 ms)\n", "Clock:      stated 1773400 Hz, plays at 2000000 Hz (--clock)\n",
          "Rate:       stated 60 Hz, plays at 50 Hz (--frame-rate)\n"},
         "\"duration_ms\": 1200, \"loop_frame\": 0, \"name\": \"Song\", \"author\": \"Author\", \"comment\": "
         "\"Comment\", \"clock_hz\": 1773400, \"frame_rate_hz\": 60, \"clock_used_hz\": 2000000, "
         "\"frame_rate_used_hz\": 50, "},
        {"a fractional frame rate",
         AlternatingSong(50),
         "--frame-rate 59.94",
         {"Duration:   0:01.001 (1001 ms)\n", "Rate:       stated 50 Hz, plays at 59.94 Hz (--frame-rate)\n"},
         "\"duration_ms\": 1001, "},
        {"YM3! states none",
         AlternatingPlainSong(),
         "",
         {"Duration:   0:01.200 (1200 ms)\n", "Clock:      not stated, plays at 2000000 Hz\n",
          "Rate:       not stated, plays at 50 Hz\n"},
         "\"clock_hz\": null, \"frame_rate_hz\": null, \"clock_used_hz\": 2000000, \"frame_rate_used_hz\": 50, "},
        {"YM3! overridden",
         AlternatingPlainSong(),
         "--frame-rate 60 --clock 1773400",
         {"Duration:   0:01.000 (1000 ms)\n", "Clock:      not stated, plays at 1773400 Hz (--clock)\n",
          "Rate:       not stated, plays at 60 Hz (--frame-rate)\n"},
         "\"clock_hz\": null, \"frame_rate_hz\": null, \"clock_used_hz\": 1773400, \"frame_rate_used_hz\": 60, "},
        {"a header stating what cannot be played",
         AlternatingSong(0, 4000000000U),
         "",
         {"Duration:   0:01.200 (1200 ms)\n", "Clock:      stated 4000000000 Hz (out of range), plays at 2000000 Hz\n",
          "Rate:       stated 0 Hz (out of range), plays at 50 Hz\n"},
         "\"clock_hz\": 4000000000, \"frame_rate_hz\": 0, \"clock_used_hz\": 2000000, \"frame_rate_used_hz\": 50, "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Every case writes to the same path, replacing the song before it; one cleanup at the end
        // is enough.
        WriteFile(path, c.Song);
        const ToolRun text = Ymtool("info " + std::string(c.Options) + " '" + path + "'");
        // Holds for the header with unplayable timing too: info describes such a song and does not
        // fail.
        ASSERT_EQ(text.Code, 0) << text.Err;
        for (const std::string& line : c.Lines) {
            EXPECT_NE(text.Out.find(line), std::string::npos) << line << text.Out;
        }
        // The options stand after the path here and before it above, so both orders have to work.
        const ToolRun json = Ymtool("info --json '" + path + "' " + c.Options);
        ASSERT_EQ(json.Code, 0) << json.Err;
        EXPECT_NE(json.Out.find(c.Json), std::string::npos) << c.Json << "\nin " << json.Out;
    }
}

TEST(YmtoolTiming, LengthsInFramesAreFramesOfTheRateTheSongPlaysAt) {
    // 60 frames stating 60 Hz, looping from frame 30.
    songs::Ym56Options options;
    options.Rate = 60;
    // Half the song: after the first pass of 60 frames, each repeat plays frames 30 to 59.
    options.Loop = 30;
    const std::vector<std::uint8_t> song = songs::Ym56(AlternatingFrames(), options);
    struct Case {
        const char* Options;
        double Seconds;
    };
    // An option that changes the frame rate stretches the same count of frames: 90 frames last 1.5
    // s at 60 Hz and 1.8 s at 50 Hz. In the last case 120 frames exceed the song's 60, so --loop
    // has to supply the rest.
    const Case cases[] = {
        {"--frames 30", 0.5},                  // 30 frames at 60 Hz
        {"--frames 30 --frame-rate 50", 0.6},  // ... at 50 Hz
        {"--loops 1", 1.5},                    // 60 frames, then 30 from the loop frame
        {"--loops 1 --frame-rate 50", 1.8},
        {"--loop --frames 120 --samplerate 48000", 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Options);
        const Wav wav = Render(song, c.Options);
        // A failed render gives a rate of 0 and no values, and the length check below would then
        // compare 0 with 0 and pass.
        ASSERT_GT(wav.Rate, 0U);
        // The expected length is worked out from the rate in the file, so the 48000 Hz case needs
        // no separate number: 2 s are 96000 sample frames.
        EXPECT_NEAR(static_cast<double>(wav.Values.size() / 2), c.Seconds * wav.Rate, 2.0);
    }
}
