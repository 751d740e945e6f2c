// The composer behind `ymtool compose`: register bytes of given frames for small scores made here,
// the YM6! file layout as the player reads it, the effect timer choice, the drums, and the errors
// (with line numbers) for malformed scores.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player/CYmPlayer.h"
#include "player/EngineHandle.h"
#include "tools/compose/Composer.h"
#include "tools/compose/Digidrums.h"

namespace {

using compose::ComposedSong;
using compose::Frame;

// Every score needs a name and an author; these take lines 1 and 2 of each score below.
const std::string kHeader = "name \"Test\"\nauthor \"Korvel\"\n";

ComposedSong Compose(const std::string& body) {
    return compose::SequenceScore(compose::ParseScore(kHeader + body));
}

std::uint16_t TonePeriodOf(const Frame& frame, int voice) {
    return static_cast<std::uint16_t>(frame[2 * voice] | ((frame[2 * voice + 1] & 0x0F) << 8));
}

// ---- plain notes: pitch, arpeggio, volume and release sequences, speed, note-off and cut -------------

TEST(ComposerFrames, NotesFollowTheirInstrumentFrameByFrame) {
    const ComposedSong song = Compose(R"(
speed 2
instrument sq
  volume 15 12 | 10
  release 6 3 0
  arp 0 4 7
end
pattern p
  A-4:sq ... === ... C-5 ---
end
order
  p - - -
end
)");
    ASSERT_EQ(song.Frames.size(), 12u);  // 6 rows of 2 frames
    EXPECT_EQ(song.LoopFrame, 0u);
    struct Row {
        std::size_t Frame;
        std::uint16_t Period;  // voice A
        std::uint8_t Volume;   // R8
        std::uint8_t Mixer;    // R7
    };
    // A-4 = 440 Hz is period 284 at 2 MHz; the arpeggio adds C#5 (225) and E-5 (190) and then holds.
    const Row rows[] = {
        {0, 284, 15, 0x3E}, {1, 225, 12, 0x3E}, {2, 190, 10, 0x3E}, {3, 190, 10, 0x3E},  // loop after '|'
        {4, 190, 6, 0x3E},  {5, 190, 3, 0x3E},  {6, 190, 0, 0x3E},  {7, 190, 0, 0x3E},   // the release
        {8, 239, 15, 0x3E}, {9, 190, 12, 0x3E},  // C-5 restarts every sequence: C-5, then E-5
        {10, 190, 0, 0x3F}, {11, 190, 0, 0x3F},  // cut: silent at once, the period left as it was
    };
    for (const Row& row : rows) {
        const Frame& frame = song.Frames[row.Frame];
        EXPECT_EQ(TonePeriodOf(frame, 0), row.Period) << "frame " << row.Frame;
        EXPECT_EQ(frame[8], row.Volume) << "frame " << row.Frame;
        EXPECT_EQ(frame[7], row.Mixer) << "frame " << row.Frame;
        EXPECT_EQ(frame[13], 0xFF) << "frame " << row.Frame << ": no envelope restart";
        EXPECT_EQ(frame[1] & 0xF0, 0) << "frame " << row.Frame << ": no effect";
        EXPECT_EQ(frame[3] & 0xF0, 0) << "frame " << row.Frame << ": no effect";
    }
}

TEST(ComposerFrames, OrderRowsTransposeAndChangeSpeedAndTheLoopMarkSetsTheLoopFrame) {
    const ComposedSong song = Compose(R"(
instrument sq
  mix both
  noise 7
end
pattern p
  A-4:sq ...
end
order
  speed 3
  - - p -
  loop
  speed 1
  - - p+12 -
  - - p-12 - x2
end
)");
    ASSERT_EQ(song.Frames.size(), 6u + 2u + 2u * 2u);
    EXPECT_EQ(song.LoopFrame, 6u);
    EXPECT_EQ(TonePeriodOf(song.Frames[0], 2), 284);
    EXPECT_EQ(TonePeriodOf(song.Frames[6], 2), 142);  // an octave up
    EXPECT_EQ(TonePeriodOf(song.Frames[8], 2), 568);  // an octave down
    EXPECT_EQ(TonePeriodOf(song.Frames[10], 2), 568);
    EXPECT_EQ(song.Frames[0][7], 0x1B);  // tone and noise of C on, A and B off
    EXPECT_EQ(song.Frames[0][6], 7);
    EXPECT_TRUE(song.Warnings.empty());
}

// ---- the hardware envelope ---------------------------------------------------------------------------

TEST(ComposerFrames, AFixedEnvelopeRestartsOnlyAtEachNote) {
    const ComposedSong song = Compose(R"(
speed 2
instrument pluck
  volume e
  envelope 0 3000
end
pattern p
  C-3:pluck ... C-3
end
order
  - p - -
end
)");
    ASSERT_EQ(song.Frames.size(), 6u);
    const std::uint8_t shapes[6] = {0, 0xFF, 0xFF, 0xFF, 0, 0xFF};
    for (std::size_t f = 0; f < 6; ++f) {
        EXPECT_EQ(song.Frames[f][13], shapes[f]) << "frame " << f;
        EXPECT_EQ(song.Frames[f][9], 0x10) << "frame " << f << ": voice B follows the envelope";
        EXPECT_EQ(song.Frames[f][11] | (song.Frames[f][12] << 8), 3000) << "frame " << f;
    }
}

TEST(ComposerFrames, ABuzzerRunsTheEnvelopeAtTheNotesPitchWithTheToneLockedToIt) {
    const ComposedSong song = Compose(R"(
instrument bass
  volume e
  buzzer 8
end
instrument tri
  volume e
  buzzer 10
end
pattern p
  A-1:bass ... A-2 ... A-1:tri ...
end
order
  speed 1
  - p - -
end
)");
    ASSERT_EQ(song.Frames.size(), 6u);
    struct Row {
        std::size_t Frame;
        std::uint16_t Envelope;
        std::uint16_t Tone;
        std::uint8_t Shape;
    };
    // A saw takes 32 envelope periods per cycle: 55 Hz is 250000 / (55 * 32) = 142 ticks, and the
    // tone's half-period of 16 envelope periods keeps the two in step. A triangle takes 64.
    const Row rows[] = {
        {0, 142, 2272, 8}, {1, 142, 2272, 0xFF}, {2, 71, 1136, 8}, {3, 71, 1136, 0xFF}, {4, 71, 2272, 10},
    };
    for (const Row& row : rows) {
        const Frame& frame = song.Frames[row.Frame];
        EXPECT_EQ(frame[11] | (frame[12] << 8), row.Envelope) << "frame " << row.Frame;
        EXPECT_EQ(TonePeriodOf(frame, 1), row.Tone) << "frame " << row.Frame;
        EXPECT_EQ(frame[13], row.Shape) << "frame " << row.Frame;
        EXPECT_EQ(frame[9], 0x10) << "frame " << row.Frame;
    }
}

// ---- effects: SID voice, digidrum, sync buzzer -------------------------------------------------------

TEST(ComposerFrames, SidLeadTakesTheFirstSlotAndADrumTheSecondWhileItPlays) {
    const ComposedSong song = Compose(R"(
speed 3
drumrate 10000
drum k kick
instrument lead
  volume 12
  sid
end
instrument sq
  volume 9
end
pattern a
  A-4:lead ... ... ...
end
pattern c
  E-5:sq ... ... ...
end
pattern d
  k ... ... ...
end
order
  a - c d
end
)");
    ASSERT_EQ(song.Frames.size(), 12u);
    ASSERT_EQ(song.Drums.size(), 1u);
    ASSERT_EQ(song.Drums[0].size(), 1500u);  // 0.15 s at 10000 Hz: 200 samples a frame, 8 frames

    const Frame& start = song.Frames[0];
    // First slot: SID voice on A (voice 1, kind 0), toggling at twice 440 Hz: 2500000 / 880 timer
    // cycles is nearest as predivisor 16 (index 3) times 178.
    EXPECT_EQ(start[1], 0x11);
    EXPECT_EQ(start[6] >> 5, 3);
    EXPECT_EQ(start[14], 178);
    EXPECT_EQ(start[8] & 0x1F, 12) << "the SID level";
    // Second slot: digidrum on C (voice 3, kind 1), drum number 0 in R10, 10000 Hz = 10 x 25 cycles.
    EXPECT_EQ(start[3] & 0xF0, 0x70);
    EXPECT_EQ(start[8] >> 5, 2);
    EXPECT_EQ(start[15], 25);
    EXPECT_EQ(start[10], 0);
    EXPECT_EQ(start[7] & 0x24, 0x24) << "the drum's voice has tone and noise off";

    for (std::size_t f = 1; f < 8; ++f) {
        EXPECT_EQ(song.Frames[f][1], 0x11) << "frame " << f << ": the SID command goes on";
        EXPECT_EQ(song.Frames[f][3] & 0xF0, 0) << "frame " << f << ": the drum plays on without a command";
        EXPECT_EQ(song.Frames[f][15], 0) << "frame " << f;
        EXPECT_EQ(song.Frames[f][7] & 0x24, 0x24) << "frame " << f << ": the melody on C waits";
    }
    // After the drum the melody underneath comes back, in the middle of its note.
    EXPECT_EQ(song.Frames[8][7] & 0x24, 0x20);
    EXPECT_EQ(song.Frames[8][10], 9);
    EXPECT_EQ(TonePeriodOf(song.Frames[8], 2), 190);
}

TEST(ComposerFrames, ADrumPlaysOnItsOwnVoiceAndTheNextDrumTakesOver) {
    const ComposedSong song = Compose(R"(
speed 2
drum k kick B
drum s snare
instrument sq
  volume 9
end
pattern b
  A-2:sq ... ...
end
pattern d
  k s ...
end
order
  - b - d
end
)");
    ASSERT_EQ(song.Frames.size(), 6u);
    // The kick on B (drum 0), then the snare on the score's drum voice C (drum 1), which cuts the
    // kick short: B has its tone back in the same frame.
    EXPECT_EQ(song.Frames[0][3] & 0xF0, 0x60);
    EXPECT_EQ(song.Frames[0][9], 0);
    EXPECT_EQ(song.Frames[0][7] & 0x12, 0x12);
    EXPECT_EQ(song.Frames[2][3] & 0xF0, 0x70);
    EXPECT_EQ(song.Frames[2][10], 1);
    EXPECT_EQ(song.Frames[2][7] & 0x12, 0x10);
    EXPECT_EQ(song.Frames[2][9], 9);
    EXPECT_EQ(song.Frames[3][7] & 0x24, 0x24);
}

TEST(ComposerFrames, SyncBuzzerRestartsTheEnvelopeFromTheTimerNotFromR13) {
    const ComposedSong song = Compose(R"(
instrument sync
  volume 1 1 0
  mix off
  syncbuzzer 12
end
pattern p
  A-2:sync ... ...
end
order
  speed 1
  - p - -
end
)");
    ASSERT_EQ(song.Frames.size(), 3u);
    const Frame& frame = song.Frames[0];
    EXPECT_EQ(frame[1] & 0xF0, 0xE0);  // voice 2, kind 3
    EXPECT_EQ(frame[6] >> 5, 6);       // 2500000 / 110 cycles: 100 x 227
    EXPECT_EQ(frame[14], 227);
    EXPECT_EQ(frame[9], 0x1C);  // follow the envelope, shape 12 as the effect's parameter
    EXPECT_EQ(frame[13], 0xFF);
    EXPECT_EQ(frame[11] | (frame[12] << 8), 72) << "32 steps outlast one 2273-tick cycle";
    EXPECT_EQ(song.Frames[2][1] & 0xF0, 0) << "volume 0: no command, the effect stops";
    EXPECT_EQ(song.Frames[2][9], 0);
}

TEST(ComposerFrames, ANoteCarriedAcrossTheLoopPointIsWarnedAbout) {
    const ComposedSong song = Compose(R"(
instrument sq
end
pattern p
  A-4:sq ...
end
pattern q
  ... ...
end
order
  p - - -
  loop
  q - - -
end
)");
    ASSERT_EQ(song.Warnings.size(), 1u);
    EXPECT_NE(song.Warnings[0].find("voice A"), std::string::npos) << song.Warnings[0];
}

TEST(ComposerFrames, AnEffectPitchTheTimerCannotReachIsWarnedAbout) {
    // A sync buzzer needs one timer period per cycle: 200 x 255 cycles of 2.5 MHz is 49 Hz at the
    // slowest, so F-1 (43.7 Hz) plays too high; G-1 (49.0 Hz) still fits. One warning per line.
    const ComposedSong song = Compose(R"(
instrument sync
  syncbuzzer
end
pattern p
  G-1:sync F-1 F-1
end
order
  - p - -
end
)");
    ASSERT_EQ(song.Warnings.size(), 1u);
    EXPECT_EQ(song.Warnings[0].rfind("line 8: the effect timer of voice B", 0), 0u) << song.Warnings[0];
    EXPECT_EQ(song.Frames[6][14], 255);
}

// ---- the YM6! file, read back by the player ----------------------------------------------------------

TEST(ComposerFile, ThePlayerLoadsTheWrittenSongWithItsTextsDrumsLoopAndFrames) {
    const std::string score = kHeader + R"(comment "  tiny  "
speed 2
drum k kick
drum h hat
instrument sq
  volume 15 14 13
end
pattern p
  A-4:sq C-5 E-5
end
pattern d
  k h ...
end
order
  p - - d
  loop
  p - - -
end
)";
    ComposedSong song;
    std::vector<std::uint8_t> file;
    std::string error;
    ASSERT_TRUE(compose::ComposeSong(score, song, file, error)) << error;
    ASSERT_EQ(song.Frames.size(), 12u);

    const EngineHandle engine = MakeEngine();
    std::string why;
    ASSERT_TRUE(engine->LoadSongBytes(file, "tiny.ym", why)) << why;
    ASSERT_TRUE(engine->Loaded) << DescribeSongProblem(engine->Problem);
    EXPECT_EQ(engine->Format, FormatYm6);
    EXPECT_EQ(engine->FrameCount, 12u);
    EXPECT_EQ(engine->LoopFrame, 6);
    EXPECT_EQ(engine->Song->Name, "Test");
    EXPECT_EQ(engine->Song->Author, "Korvel");
    EXPECT_EQ(engine->Song->Comment, "tiny");
    EXPECT_EQ(engine->Song->Clock, 2000000);
    EXPECT_EQ(engine->Song->FrameRate, 50000);
    ASSERT_EQ(engine->Digidrums.size(), 2u);
    EXPECT_EQ(engine->Digidrums[0].Size, static_cast<std::int32_t>(song.Drums[0].size()));
    EXPECT_EQ(engine->Digidrums[1].Size, static_cast<std::int32_t>(song.Drums[1].size()));
    const std::span<std::uint8_t> bytes = engine->SongBytes();
    EXPECT_EQ(bytes[19] & 7, 1) << "interleaved, unsigned 8-bit drum samples";
    for (std::uint32_t f = 0; f < 12; ++f) {
        for (std::uint32_t r = 0; r < 16; ++r) {
            ASSERT_EQ(bytes[engine->DataOffset + r * 12 + f], song.Frames[f][r]) << "frame " << f << " R" << r;
        }
    }
}

// ---- timers and drums --------------------------------------------------------------------------------

TEST(ComposerTimer, PicksThePredivisorAndCountNearestTheWantedPeriod) {
    struct Case {
        double Cycles;
        int Prediv;
        int Count;
    };
    const Case cases[] = {
        {250.0, 2, 25},     // exact as 10 x 25 and as 50 x 5: the finer predivisor wins
        {2840.9, 3, 178},   // 16 x 178 = 2848
        {22727.3, 6, 227},  // 100 x 227 = 22700
        {1e6, 7, 255},      // slower than the timer can go: its slowest setting
        {1.0, 1, 1},        // faster than it can go: its fastest
    };
    for (const Case& c : cases) {
        const compose::TimerSetting timer = compose::PickTimer(c.Cycles);
        EXPECT_EQ(timer.Prediv, c.Prediv) << c.Cycles;
        EXPECT_EQ(timer.Count, c.Count) << c.Cycles;
    }
}

TEST(ComposerDrums, EachDrumIsAudibleAndEndsOnSilence) {
    for (const compose::DrumSound sound :
         {compose::DrumSound::Kick, compose::DrumSound::Snare, compose::DrumSound::Hat}) {
        const std::vector<std::uint8_t> samples = compose::SynthesizeDrum(sound, 10000.0);
        ASSERT_GT(samples.size(), 300u);
        EXPECT_EQ(samples.back(), 0) << "a drum ending above 0 would leave its voice at a level";
        std::uint8_t peak = 0;
        for (std::size_t i = 0; i < samples.size() / 4; ++i) {
            peak = std::max(peak, samples[i]);
        }
        EXPECT_GE(peak, 128) << "the attack reaches at least half the range";
        EXPECT_EQ(samples, compose::SynthesizeDrum(sound, 10000.0)) << "the same every time";
    }
}

// ---- malformed scores --------------------------------------------------------------------------------

struct BadScore {
    const char* Body;  // follows kHeader, so its first line is line 3
    int Line;
    const char* Message;
};

void PrintTo(const BadScore& bad, std::ostream* out) {
    *out << "score body \"" << bad.Body << "\"";
}

class ComposerErrors : public ::testing::TestWithParam<BadScore> {};

TEST_P(ComposerErrors, NameTheLineAndTheProblem) {
    const BadScore& bad = GetParam();
    ComposedSong song;
    std::vector<std::uint8_t> file;
    std::string error;
    ASSERT_FALSE(compose::ComposeSong(kHeader + bad.Body, song, file, error));
    EXPECT_EQ(error.rfind("line " + std::to_string(bad.Line) + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(bad.Message), std::string::npos) << error;
    EXPECT_TRUE(file.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ComposerErrors,
    ::testing::Values(
        BadScore{"tempo 6\n", 3, "unknown word 'tempo'"}, BadScore{"speed 0\n", 3, "speed 0 is outside 1..255"},
        BadScore{"speed fast\n", 3, "'fast' is not a whole number"},
        BadScore{"comment \"unclosed\n", 3, "closing quote"}, BadScore{"comment unquoted\n", 3, "double quotes"},
        BadScore{"drumvoice D\n", 3, "A, B or C"}, BadScore{"drum k cowbell\n", 3, "unknown drum sound 'cowbell'"},
        BadScore{"drum k kick D\n", 3, "a drum's voice is A, B or C"},
        BadScore{"instrument a\n  volume 16\nend\n", 4, "volume value 16 is outside 0..15"},
        BadScore{"instrument a\n  volume 1 |\nend\n", 4, "no values after its loop mark"},
        BadScore{"instrument a\n  volume 15 e\nend\n", 5, "volume e without an envelope"},
        BadScore{"instrument a\n  mix loud\nend\n", 4, "mix value 'loud'"},
        BadScore{"instrument a\n  buzzer 9\nend\n", 4, "does not repeat"},
        BadScore{"instrument a\n  sid 9\nend\n", 4, "ratio '9' is outside 0.125..8"},
        BadScore{"instrument a\n  sid\n  syncbuzzer\nend\n", 5, "already plays through an effect"},
        BadScore{"instrument a\n  envelope 0 100\n  sid\nend\n", 5, "cannot use the envelope"},
        BadScore{"instrument a\n  flange 3\nend\n", 4, "unknown instrument setting 'flange'"},
        BadScore{"instrument a\n", 3, "has no 'end'"},
        BadScore{"instrument a\nend\ninstrument a\nend\n", 5, "defined twice"},
        BadScore{"pattern p\n  C-4 H-4\nend\n", 4, "'H-4' is not a note"},
        BadScore{"pattern p\n  C-9\nend\n", 4, "octave outside 0..8"},
        BadScore{"pattern p\n  E#4\nend\n", 4, "does not exist"}, BadScore{"pattern p\nend\n", 4, "has no rows"},
        BadScore{"pattern p\n\n  C-4:lead\nend\norder\n  p - - -\nend\n", 5, "unknown instrument 'lead'"},
        BadScore{"pattern p\n  C-4 snare\nend\norder\n  p - - -\nend\n", 4, "unknown drum 'snare'"},
        BadScore{"pattern p\n  C-4\nend\norder\n  p - - -\nend\n", 4, "no instrument yet"},
        BadScore{"pattern p\n  ...\nend\norder\n  p - - q\nend\n", 7, "unknown pattern 'q'"},
        BadScore{"pattern p\n  ...\nend\npattern q\n  ... ...\nend\norder\n  p q - -\nend\n", 10,
                 "differ in length (1 and 2 rows)"},
        BadScore{"drum k kick\npattern d\n  k\nend\norder\n  d - - -\nend\n", 8, "holds drums"},
        BadScore{"drum k kick\npattern d\n  k\nend\norder\n  - - - d+2\nend\n", 8, "cannot be transposed"},
        BadScore{"pattern p\n  ...\nend\norder\n  p - -\nend\n", 7, "names 4 patterns"},
        BadScore{"pattern p\n  ...\nend\norder\n  p - - -\n  loop\nend\n", 8, "after the last order row"},
        BadScore{"pattern p\n  ...\nend\n", 5, "no order rows"},  // the last line
        BadScore{"instrument b\n  volume e\n  buzzer 8\nend\npattern p\n  A-2:b\nend\npattern q\n  C-3:b\nend\n"
                 "order\n  p q - -\nend\n",
                 11, "voice B needs the hardware envelope while voice A uses it (line 8)"},
        BadScore{"instrument s\n  sid\nend\npattern p\n  A-4:s\nend\npattern q\n  C-5:s\nend\n"
                 "order\n  p q q -\nend\n",
                 10, "voice C asks for an effect while both effect slots are busy"},
        BadScore{"pattern p\n  ...*1024 ...\nend\n", 4, "longer than 1024 rows"},
        BadScore{"pattern p\n  ...*1024\nend\norder\n  speed 255\n  p - - - x256\nend\n", 8, "longer than two hours"}));

}  // namespace
