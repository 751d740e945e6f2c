// The player's renders: the same bytes however they are pulled, after a reopen and in a second
// player; Length() equal to what renders; exact seeks; loops and the fade-out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Songs.h"
#include "ymplay/Player.hpp"

namespace {

using songs::Bytes;
using ymplay::OutputFormat;
using ymplay::Player;
using ymplay::SampleType;
using ymplay::TimeBase;

// Renders the rest with request sizes from a fixed pseudo-random sequence (1 to 9000 frames).
Bytes RenderRandomSizes(Player& player, std::uint32_t seed) {
    // The seed fixes the draw, so a failure repeats on the next run with the same standard
    // library.
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> size(1, 9000);
    const std::size_t frameBytes = songs::FrameBytes(player.Format());
    Bytes out;
    // Sized for the largest possible draw, so one buffer serves every request.
    std::vector<std::uint8_t> buffer(9000 * frameBytes);
    for (;;) {
        const std::size_t want = size(random);
        const std::size_t got = player.Render(buffer.data(), want);
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got * frameBytes));
        // A short count is the only sign of the end. If the song ends exactly on a request's edge,
        // the next call returns 0, which is still less than `want` because the smallest draw is 1.
        if (got < want) {
            // The end: nothing more, however often asked.
            EXPECT_EQ(player.Render(buffer.data(), want), 0U);
            return out;
        }
    }
}

// The parameter is an index into songs::All(), so a song added to that table is tested here
// without further changes.
class RenderEveryway : public ::testing::TestWithParam<std::size_t> {};

// One render in requests of 4096 frames serves as the reference; every other way of pulling the
// song is compared with it byte for byte.
TEST_P(RenderEveryway, EveryRequestSizeReopenAndSecondPlayerGiveTheSameBytes) {
    const songs::Song& song = songs::All()[GetParam()];
    for (const OutputFormat& format : songs::EightFormats()) {
        SCOPED_TRACE(songs::FormatName(format));
        Player player;
        ASSERT_TRUE(songs::OpenIn(player, song, format));
        // Asked before anything renders, so the length has to come from the song and the settings,
        // not from counting output.
        const std::optional<std::uint64_t> length = player.Length();
        ASSERT_TRUE(length.has_value());
        const Bytes reference = songs::RenderRest(player, 4096);
        const std::size_t frameBytes = songs::FrameBytes(format);
        // Without this, a player that renders nothing would pass every comparison below.
        ASSERT_GT(reference.size(), 0U);
        EXPECT_EQ(reference.size() % frameBytes, 0U);
        // Length() and Position() count sample frames, not bytes: 400 bytes of stereo S16 are 100
        // frames.
        EXPECT_EQ(*length, reference.size() / frameBytes) << "Length() differs from what renders";
        EXPECT_EQ(player.Position(), reference.size() / frameBytes);

        // One frame per call puts a call boundary at every possible place, and 7 puts them at odd
        // ones. 1 << 20 frames is about 23.8 s at 44100 Hz, so any shorter song arrives in a
        // single call.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
            // The render before left the player at the end; without the rewind the next one would
            // be empty.
            ASSERT_TRUE(player.Seek(0));
            EXPECT_EQ(songs::RenderRest(player, chunk), reference) << "requests of " << chunk << " frames";
        }
        ASSERT_TRUE(player.Seek(0));
        EXPECT_EQ(RenderRandomSizes(player, 12345), reference) << "pseudo-random request sizes";

        // The noise generator starts afresh with every open, in this player and in any other.
        ASSERT_TRUE(player.Open(song.Data.data(), song.Data.size(), song.Name)) << player.LastError();
        EXPECT_EQ(songs::RenderRest(player, 4096), reference) << "second open in the same player";
        // Opened while the first player still exists, so state shared between the two would show
        // up as differing bytes.
        Player second;
        ASSERT_TRUE(songs::OpenIn(second, song, format));
        EXPECT_EQ(songs::RenderRest(second, 1000), reference) << "second player";

        // Runs only for S16, whose values the float output is defined against here. The format
        // changes on the open player with no Seek, and the size check below then demands the whole
        // song, so the change itself has to restart it.
        if (format.Type == SampleType::S16) {
            OutputFormat asFloat = format;
            asFloat.Type = SampleType::F32;
            ASSERT_TRUE(player.SetOutputFormat(asFloat)) << player.LastError();
            EXPECT_EQ(player.Length(), length);
            const Bytes floats = songs::RenderRest(player, 777);
            // A float takes four bytes where an S16 value takes two. The test stops here on a
            // mismatch because the loop reads `floats` at offsets computed from the size of
            // `reference`.
            ASSERT_EQ(floats.size(), reference.size() * 2);
            std::size_t differing = 0;
            for (std::size_t v = 0; v < reference.size() / 2; ++v) {
                std::int16_t s = 0;
                float f = 0.0f;
                // The renders are plain bytes, so values are copied out rather than read through a
                // cast pointer, which would break the aliasing rules.
                std::memcpy(&s, reference.data() + 2 * v, 2);
                std::memcpy(&f, floats.data() + 4 * v, 4);
                // Exact comparison is sound: a float holds every 16-bit integer, and dividing by a
                // power of two only changes the exponent, so -16384 gives exactly -0.5. Mismatches
                // are counted so that a failure prints one line instead of thousands.
                differing += f != static_cast<float>(s) / 32768.0f ? 1 : 0;
            }
            EXPECT_EQ(differing, 0U) << "F32 values that are not the S16 value / 32768";
        }
    }
}

// Range leaves out its end value, so the indices stop at the last song. The table is built on the
// first call to songs::All(), which lets it be used here before any test runs.
INSTANTIATE_TEST_SUITE_P(Songs, RenderEveryway, ::testing::Range<std::size_t>(0, songs::All().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "ym5-linear-1MHz-60Hz" becomes "ym5_linear_1MHz_60Hz".
                             // Song names must stay distinct after this replacement.
                             std::string name = songs::All()[info.param].Name;
                             for (char& c : name) {
                                 // The cast matters because isalnum is undefined for negative
                                 // values, which a plain char can have.
                                 c = std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
                             }
                             return name;
                         });

TEST(Render, SongsWithNoiseDifferFromTheSameSongWithoutIt) {
    // The noise must really play in the tables above, or "same noise" proves nothing.
    std::vector<songs::Regs> noisy = songs::BusyFrames(30);
    std::vector<songs::Regs> quiet = noisy;
    for (songs::Regs& r : quiet) {
        // Bits 3 to 5 of register 7 switch noise off when set, one bit per channel. BusyFrame's
        // 0x2A has the bit for B clear; 0x2A | 0x38 = 0x3A silences it and leaves the tone bits as
        // they were.
        r[7] |= 0x38;
    }
    // Both songs share these options, so register 7 is the only difference between them.
    songs::Ym56Options o;
    Player a;
    Player b;
    const Bytes withNoise = songs::Ym56(noisy, o);
    const Bytes without = songs::Ym56(quiet, o);
    ASSERT_TRUE(a.Open(withNoise.data(), withNoise.size()));
    ASSERT_TRUE(b.Open(without.data(), without.size()));
    EXPECT_NE(songs::RenderRest(a), songs::RenderRest(b));
}

// Sample frames of `songFrames` song frames at the player's rate and frame rate, to the nearest.
std::uint64_t SamplesOf(const Player& player, double songFrames) {
    // FrameRate is in thousandths of a hertz: at 50000 and 44100 Hz, song frame 3.37 is 2972.34,
    // so 2972. Converting from the song's start each time keeps rounding errors from adding up
    // over frames.
    return static_cast<std::uint64_t>(
        std::llround(songFrames * 1000.0 / player.Format().FrameRate * player.Format().SampleRate));
}

// `Song` must match a name in songs::All(); songs::Named reports a failure otherwise.
struct SeekCase {
    const char* Song;
    OutputFormat Format;
};

class Seek : public ::testing::TestWithParam<SeekCase> {};

// Fields not set here keep OutputFormat's defaults. SamplesOf takes the frame rate from the open
// player, not from this value.
OutputFormat Fmt(std::uint32_t channels, SampleType type, TimeBase base, std::uint32_t rate = 44100) {
    OutputFormat f;
    f.SampleRate = rate;
    f.Channels = channels;
    f.Type = type;
    f.Base = base;
    return f;
}

// The song is rendered whole once, and after each seek the output must equal the same stretch of
// that render. Equal bytes mean that the seek restored everything that shapes the sound, not just
// the position.
TEST_P(Seek, WhatFollowsASeekIsTheTailOfAWholeRender) {
    const SeekCase& c = GetParam();
    const songs::Song& song = songs::Named(c.Song);
    Player player;
    ASSERT_TRUE(songs::OpenIn(player, song, c.Format));
    // Set before the whole render, so that `whole` contains the jump back to the loop frame that
    // several targets sit on.
    ASSERT_TRUE(player.SetLoops(1));
    const std::size_t fb = songs::FrameBytes(c.Format);
    const Bytes whole = songs::RenderRest(player);
    const std::uint64_t length = whole.size() / fb;
    ASSERT_EQ(player.Length(), length);
    const auto frames = static_cast<double>(player.Info().Frames);
    const auto loop = static_cast<double>(player.Info().LoopFrame);
    // The second pass starts at the song's end in time and plays from the loop frame on.
    const std::uint64_t loopAgain = SamplesOf(player, frames);
    // In the first "ym6" case, with 50 frames looping to 20, the second pass starts at sample
    // 44100. The target in its middle is song frame 50 + 15 + 0.61 = 65.61, which is sample 57868.
    const std::vector<std::uint64_t> targets = {
        0,
        1,
        SamplesOf(player, 3.37),  // inside a frame (inside an effect in the effect songs)
        SamplesOf(player, 5),     // a frame boundary
        SamplesOf(player, 5) - 1,
        SamplesOf(player, 5) + 1,
        SamplesOf(player, loop),  // the loop frame, first pass
        SamplesOf(player, loop + 0.5),
        loopAgain - 1,  // just before, at and after the loop starts again
        loopAgain,
        loopAgain + 1,
        SamplesOf(player, frames + (frames - loop) / 2 + 0.61),
        length - 1,
        length,
        length + 12345,  // past the end: at the end
    };
    for (const std::uint64_t t : targets) {
        SCOPED_TRACE("seek to " + std::to_string(t) + " of " + std::to_string(length));
        ASSERT_TRUE(player.Seek(t)) << player.LastError();
        // A seek past the end succeeds and stops at the end. The tail is then empty, and the size
        // check is what proves it.
        const std::uint64_t at = std::min(t, length);
        EXPECT_EQ(player.Position(), at);
        const Bytes tail = songs::RenderRest(player, 3000);
        // Must come before the comparison: std::equal reads as many bytes of `whole` as `tail`
        // has, so a tail that is too long would run past its end.
        ASSERT_EQ(tail.size(), (length - at) * fb);
        EXPECT_TRUE(std::equal(tail.begin(), tail.end(), whole.begin() + static_cast<std::ptrdiff_t>(at * fb)));
    }
    // Backwards, then forwards again, without rendering to the end in between.
    const std::uint64_t late = loopAgain + 7;
    const std::uint64_t early = SamplesOf(player, 2.5);
    ASSERT_TRUE(player.Seek(late));
    // Stops after 500 frames to leave the player in the middle of the second pass, so the next
    // seek goes backwards from a running state.
    Bytes some = songs::RenderRest(player, 1000, 500);
    ASSERT_TRUE(player.Seek(early));
    some = songs::RenderRest(player, 1000, 2000);
    EXPECT_TRUE(std::equal(some.begin(), some.end(), whole.begin() + static_cast<std::ptrdiff_t>(early * fb)));
    ASSERT_TRUE(player.Seek(late));
    some = songs::RenderRest(player);
    EXPECT_TRUE(std::equal(some.begin(), some.end(), whole.begin() + static_cast<std::ptrdiff_t>(late * fb)));
    // std::equal only looks at the bytes `some` holds, so a render that ends early is caught here.
    EXPECT_EQ(some.size(), (length - late) * fb);

    // Seconds and song frames land on the sample frame they name (times chosen off the half frames,
    // which may round either way).
    const double rate = c.Format.SampleRate;
    // At 44100 Hz a third of a second is sample 14700, and 0.9999 s is 44095.59, rounded to 44096.
    for (const double seconds : {0.0, 0.3, 1.0 / 3.0, 0.9999}) {
        ASSERT_TRUE(player.SeekSeconds(seconds));
        EXPECT_EQ(player.Position(), static_cast<std::uint64_t>(std::llround(seconds * rate))) << seconds << " s";
        const Bytes a = songs::RenderRest(player, 1000, 1500);
        // The same place reached by sample number must give the same bytes as by time.
        ASSERT_TRUE(player.Seek(static_cast<std::uint64_t>(std::llround(seconds * rate))));
        EXPECT_EQ(songs::RenderRest(player, 1000, 1500), a) << seconds << " s";
    }
    // Info().Frames is a valid target because one loop is set: it is where the second pass begins,
    // not the end of the render.
    for (const std::uint32_t songFrame : {0U, 1U, 7U, player.Info().Frames}) {
        ASSERT_TRUE(player.SeekSongFrame(songFrame));
        EXPECT_EQ(player.Position(), SamplesOf(player, songFrame)) << "song frame " << songFrame;
        const Bytes a = songs::RenderRest(player, 1000, 1500);
        ASSERT_TRUE(player.Seek(SamplesOf(player, songFrame)));
        EXPECT_EQ(songs::RenderRest(player, 1000, 1500), a) << "song frame " << songFrame;
    }
}

// Tests are named by index because songs appear here more than once, and test names must be
// unique.
INSTANTIATE_TEST_SUITE_P(Songs, Seek,
                         ::testing::Values(SeekCase{"ym6", Fmt(2, SampleType::S16, TimeBase::Cycle)},
                                           SeekCase{"ym6", Fmt(1, SampleType::U8, TimeBase::Sample, 22050)},
                                           SeekCase{"ym5-linear-1MHz-60Hz",
                                                    Fmt(2, SampleType::F32, TimeBase::Cycle, 48000)},
                                           SeekCase{"ym3b", Fmt(1, SampleType::S16, TimeBase::Sample)},
                                           SeekCase{"builtin", Fmt(2, SampleType::S16, TimeBase::Cycle)},
                                           SeekCase{"builtin", Fmt(2, SampleType::U8, TimeBase::Sample)},
                                           SeekCase{"buzzsid", Fmt(2, SampleType::S16, TimeBase::Cycle)},
                                           SeekCase{"buzzsid", Fmt(1, SampleType::S16, TimeBase::Sample, 96000)},
                                           SeekCase{"noisedrums", Fmt(2, SampleType::S16, TimeBase::Cycle)}),
                         [](const ::testing::TestParamInfo<SeekCase>& info) { return std::to_string(info.index); });

// Loops: the length in time, the count that renders, what plays before the end left alone.
class Loops : public ::testing::TestWithParam<std::size_t> {};

// For "ym3b", 45 frames looping to 12, two loops last 45 + 2 * 33 = 111 song frames.
TEST_P(Loops, TwoLoopsLastTheSongPlusTwiceItsLoopedPart) {
    const songs::Song& song = songs::All()[GetParam()];
    for (const OutputFormat& format :
         {Fmt(2, SampleType::S16, TimeBase::Cycle), Fmt(1, SampleType::U8, TimeBase::Sample)}) {
        SCOPED_TRACE(songs::FormatName(format));
        Player player;
        ASSERT_TRUE(songs::OpenIn(player, song, format));
        const std::size_t fb = songs::FrameBytes(format);
        const Bytes once = songs::RenderRest(player);
        // No Seek follows, although the player is at its end: the comparisons below need SetLoops
        // itself to go back to the start.
        ASSERT_TRUE(player.SetLoops(2));
        const auto frames = static_cast<double>(player.Info().Frames);
        const auto loop = static_cast<double>(player.Info().LoopFrame);
        const std::uint64_t expected = SamplesOf(player, frames + 2 * (frames - loop));
        ASSERT_EQ(player.Length(), expected);
        const Bytes looped = songs::RenderRest(player, 5000);
        EXPECT_EQ(looped.size(), expected * fb);
        // Up to the last song frame, a looping render is the single one.
        const std::size_t before = (once.size() / fb - SamplesOf(player, 1)) * fb;
        ASSERT_GE(looped.size(), before);
        EXPECT_TRUE(std::equal(once.begin(), once.begin() + static_cast<std::ptrdiff_t>(before), looped.begin()));

        ASSERT_TRUE(player.SetLoops(-1));
        EXPECT_FALSE(player.Length().has_value());
        // A limit is needed, as an endless song would never let RenderRest return. Three times the
        // two-loop length takes the player well past the point where that render stopped.
        const std::size_t lots = looped.size() / fb * 3;
        const Bytes forever = songs::RenderRest(player, 65536, lots);
        EXPECT_EQ(forever.size(), lots * fb) << "a song looped for ever stopped";
        EXPECT_TRUE(std::equal(looped.begin(), looped.begin() + static_cast<std::ptrdiff_t>(before), forever.begin()));
    }
}

INSTANTIATE_TEST_SUITE_P(Songs, Loops, ::testing::Range<std::size_t>(0, songs::All().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) { return std::to_string(info.param); });

// The value of sample v of a render as a signed distance from silence.
double Level(const Bytes& b, std::size_t v, SampleType type) {
    // Unsigned 8-bit silence is 128, so the range becomes -128 to 127.
    if (type == SampleType::U8) {
        return b[v] - 128.0;
    }
    if (type == SampleType::S16) {
        std::int16_t s = 0;
        std::memcpy(&s, b.data() + 2 * v, 2);
        return s;
    }
    float f = 0.0f;
    std::memcpy(&f, b.data() + 4 * v, 4);
    // Scaled to S16 steps, so that a tolerance of 1.0 means the same for F32 as for S16.
    return f * 32768.0;
}

// `Seconds` must be shorter than the whole render, loops included; the test asserts this.
struct FadeCase {
    const char* Song;
    OutputFormat Format;
    std::int32_t Loops;
    double Seconds;
};

class Fade : public ::testing::TestWithParam<FadeCase> {};

// The same player renders without and then with the fade, and the two are compared value by value,
// split at the point where the fade should begin.
TEST_P(Fade, TheLastSecondsDecayToSilenceAndNothingBeforeChanges) {
    const FadeCase& c = GetParam();
    Player player;
    ASSERT_TRUE(songs::OpenIn(player, songs::Named(c.Song), c.Format));
    ASSERT_TRUE(player.SetLoops(c.Loops));
    const Bytes plain = songs::RenderRest(player);
    const std::optional<std::uint64_t> length = player.Length();
    ASSERT_TRUE(player.SetFade(c.Seconds));
    EXPECT_EQ(player.Length(), length) << "a fade changes no length";
    const Bytes faded = songs::RenderRest(player, 3333);
    ASSERT_EQ(faded.size(), plain.size());
    const std::size_t channels = c.Format.Channels;
    const std::size_t values = plain.size() / (songs::FrameBytes(c.Format) / channels);
    // Rounded to whole sample frames before multiplying by the channels, so the fade starts on a
    // frame boundary: 1.5 s at 44100 Hz in stereo is 66150 * 2 = 132300 values.
    const auto fadeValues = static_cast<std::size_t>(std::llround(c.Seconds * c.Format.SampleRate)) * channels;
    // Also keeps the unsigned subtraction below from wrapping, and leaves something before the
    // fade to check.
    ASSERT_LT(fadeValues, values);
    const std::size_t fadeStart = values - fadeValues;
    std::size_t changedBefore = 0;
    std::size_t louder = 0;
    std::size_t changedInFade = 0;
    for (std::size_t v = 0; v < values; ++v) {
        const double p = Level(plain, v, c.Format.Type);
        const double f = Level(faded, v, c.Format.Type);
        if (v < fadeStart) {
            changedBefore += p != f ? 1 : 0;
        } else {
            louder += std::abs(f) > std::abs(p) ? 1 : 0;
            changedInFade += p != f ? 1 : 0;
        }
    }
    EXPECT_EQ(changedBefore, 0U) << "values before the fade changed";
    EXPECT_EQ(louder, 0U) << "faded values louder than unfaded";
    // Not every value can change: silence stays silence, and small values may round back to
    // themselves.
    EXPECT_GT(changedInFade, fadeValues / 2) << "the fade changed little";
    // The halfway point is at about half the level.
    for (std::size_t ch = 0; ch < channels; ++ch) {
        // Rounds down to the start of a sample frame before adding the channel. With 66150 stereo
        // values half is 33075, a right-channel value; dividing and multiplying by 2 gives 33074,
        // the left one of that frame.
        const std::size_t mid = fadeStart + fadeValues / 2 / channels * channels + ch;
        const double p = Level(plain, mid, c.Format.Type);
        // The tolerance is one step of the output type, for rounding.
        EXPECT_NEAR(Level(faded, mid, c.Format.Type), p / 2, 1.0) << "halfway into the fade";
    }
}

// Here the fade is set before anything renders, unlike in the test above.
TEST_P(Fade, TheLastSampleFrameIsSilence) {
    const FadeCase& c = GetParam();
    Player player;
    ASSERT_TRUE(songs::OpenIn(player, songs::Named(c.Song), c.Format));
    ASSERT_TRUE(player.SetLoops(c.Loops));
    ASSERT_TRUE(player.SetFade(c.Seconds));
    const Bytes faded = songs::RenderRest(player, 4096);
    const std::size_t channels = c.Format.Channels;
    const std::size_t values = faded.size() / (songs::FrameBytes(c.Format) / channels);
    // Keeps `values - channels` from wrapping below zero.
    ASSERT_GE(values, channels);
    for (std::size_t ch = 0; ch < channels; ++ch) {
        // Silence must be exact: for U8 the last byte has to be 128.
        EXPECT_EQ(Level(faded, values - channels + ch, c.Format.Type), 0.0) << "channel " << ch;
    }
}

// The cases cover all three sample types, no loops, one and two, and a rate as low as 8000 Hz.
INSTANTIATE_TEST_SUITE_P(Songs, Fade,
                         ::testing::Values(FadeCase{"builtin", Fmt(2, SampleType::S16, TimeBase::Cycle), 0, 1.5},
                                           FadeCase{"builtin", Fmt(1, SampleType::U8, TimeBase::Sample), 0, 0.5},
                                           FadeCase{"ym6", Fmt(2, SampleType::F32, TimeBase::Cycle), 2, 0.75},
                                           FadeCase{"buzzsid", Fmt(2, SampleType::S16, TimeBase::Sample, 8000), 1, 2.0},
                                           FadeCase{"ym3b", Fmt(1, SampleType::S16, TimeBase::Cycle), 1, 0.25}),
                         [](const ::testing::TestParamInfo<FadeCase>& info) { return std::to_string(info.index); });

}  // namespace
