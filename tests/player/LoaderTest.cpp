// Song loading: the headers of every format, digidrum conversion, texts, and the songs that are refused.
#include <gtest/gtest.h>

#include "SongBuilder.h"
#include "platform/Resources.h"
#include "unpack/LhaPacker.h"

using songs::EngineHolder;
using songs::Frame14;
using songs::Frame16;

namespace {

// Asks for level i % 16 in frame i, so neighbouring frames are built from different levels; with
// more than 16 frames the levels start again at 0.
std::vector<Frame14> PlainFrames(int count) {
    std::vector<Frame14> frames;
    for (int i = 0; i < count; ++i) {
        frames.push_back(songs::LevelFrame14(static_cast<std::uint8_t>(i % 16)));
    }
    return frames;
}

std::vector<Frame16> Frames16(int count) {
    std::vector<Frame16> frames;
    for (int i = 0; i < count; ++i) {
        frames.push_back(songs::LevelFrame16(static_cast<std::uint8_t>(i % 16)));
    }
    return frames;
}

}  // namespace

TEST(LoadPlain, Ym2OfFourBytesHasNoFrames) {
    EngineHolder engine;
    // Four bytes are the magic alone, which leaves no room for register data. A song of zero
    // frames is accepted, not refused, and still gets its block function chosen.
    ASSERT_TRUE(songs::Load(engine.Engine, {'Y', 'M', '2', '!'}));
    EXPECT_EQ(engine->Format, FormatYm2);
    EXPECT_EQ(engine->FrameCount, 0U);
    EXPECT_EQ(engine->DurationMs, 0);
    EXPECT_EQ(engine->FillBlock, &CYmEngine::FillBlockPlain);
}

TEST(LoadPlain, Ym3WithTrailingBytes) {
    EngineHolder engine;
    std::vector<std::uint8_t> bytes = songs::Plain("YM3!", PlainFrames(3));
    // Five bytes are less than a frame of 14, so the division rounds down: (3 * 14 + 5) / 14 is
    // still 3 frames.
    bytes.insert(bytes.end(), 5, 0xEE);  // ignored
    ASSERT_TRUE(songs::Load(engine.Engine, bytes, "three.ym"));
    // YM3! songs report the same format value as YM2!; the format does not tell the two apart
    // after loading.
    EXPECT_EQ(engine->Format, FormatYm2);
    EXPECT_EQ(engine->FrameCount, 3U);
    EXPECT_EQ(engine->FramesToPlay, 3U);
    EXPECT_EQ(engine->DataOffset, 4U);
    EXPECT_EQ(engine->LoopFrame, 0);
    EXPECT_EQ(engine->DurationMs, 60);
    EXPECT_EQ(engine->MasterClock, 2000000U);
    // 5000 cycles at 50 frames a second make 250000 cycles a second, one eighth of the 2000000
    // master clock.
    EXPECT_EQ(engine->CyclesPerFrame, 5000);
    EXPECT_EQ(engine->Song->FileName, "three.ym");
    EXPECT_EQ(engine->Song->LoopFrame, 0);
    EXPECT_EQ(engine->Song->FramesToPlay, 3U);
    // These headers state no clock, and the song information says so with -2. It does not repeat
    // the 2000000 that the engine plays with.
    EXPECT_EQ(engine->Song->Clock, -2);
}

TEST(LoadPlain, Ym3bLoopFrame) {
    struct Case {
        std::uint32_t Stored;
        std::int32_t Loop;
    };
    // A stored value with the top bit set is negative as a signed number and becomes loop frame 0,
    // so the song still loads. A positive value that is too large is treated differently:
    // LoadRejects expects LoopOutOfRange for it.
    for (const Case c : {Case{2, 2}, Case{0, 0}, Case{0x80000001U, 0}, Case{0xFFFFFFFFU, 0}}) {
        EngineHolder engine;
        ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym3b(PlainFrames(4), c.Stored)));
        EXPECT_EQ(engine->Format, FormatYm3b);
        EXPECT_EQ(engine->Song->Format, FormatYm3b);
        EXPECT_EQ(engine->FrameCount, 4U);
        EXPECT_EQ(engine->LoopFrame, c.Loop) << std::hex << c.Stored;
        EXPECT_EQ(engine->Song->LoopFrame, c.Loop);
    }
}

TEST(LoadYm56, HeaderClockAndRateAreStatedButNotPlayed) {
    for (const char* magic : {"YM5!", "YM6!"}) {
        EngineHolder engine;
        songs::Ym56Options options;
        options.Magic = magic;
        // Clock and rate both differ from what the engine plays with (2000000 and 50), so a header
        // value that leaks into playback shows up in the checks below.
        options.Clock = 1773400;
        options.Rate = 60;
        options.Loop = 1;
        ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(Frames16(3), options)));
        // The character at index 2 is the digit of the magic, which selects both the format and
        // the block function expected.
        EXPECT_EQ(engine->Format, magic[2] == '5' ? FormatYm5 : FormatYm6);
        EXPECT_EQ(engine->FillBlock, magic[2] == '5' ? &CYmEngine::FillBlockYm5 : &CYmEngine::FillBlockYm6);
        // The song information repeats the header, with the rate in thousandths: 60 becomes 60000.
        // The engine's own fields below keep 2000000 and 50000 all the same.
        EXPECT_EQ(engine->Song->Clock, 1773400);
        EXPECT_EQ(engine->Song->FrameRate, 60000);
        EXPECT_EQ(engine->MasterClock, 2000000U);
        EXPECT_EQ(engine->FrameRate, 50000U);
        EXPECT_EQ(engine->CyclesPerFrame, 5000);
        EXPECT_DOUBLE_EQ(engine->CyclesPerFrameExact, 5000.0);
        EXPECT_EQ(engine->TimerClock, 2500000U);
        EXPECT_EQ(engine->DurationMs, 60);  // 20 ms a frame, not 1/60 s
        EXPECT_EQ(engine->LoopFrame, 1);
        EXPECT_EQ(std::memcmp(engine->SongHeader, magic, 4), 0);
    }
}

TEST(LoadYm56, OffsetsTextsAndTrimming) {
    EngineHolder engine;
    songs::Ym56Options options;
    options.Additional = {1, 2, 3};
    // Each drum is stored as a four-byte size followed by its samples, so these two take 6 and 7
    // bytes.
    options.Drums = {{0, 0}, {255, 255, 255}};
    options.Name = "Name  ";
    options.Author = " Author";
    // Space, tab, line ends and the control character \x01 are all cut from the ends of the
    // comment, while the space inside it stays. Name and author keep their spaces.
    options.Comment = " \t\r\n Hello there \x01 ";
    ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(Frames16(2), options)));
    // 34 + 3 additional + (4 + 2) + (4 + 3) drums + texts "Name  \0 Author\0" + comment.
    const std::uint32_t texts = 6 + 1 + 7 + 1 + static_cast<std::uint32_t>(options.Comment.size()) + 1;
    // The stored comment counts with its full 19 characters, not the 11 left after trimming. The
    // texts are 6 + 1 + 7 + 1 + 19 + 1 = 35 bytes, and the register data starts at 34 + 3 + 6 + 7
    // + 35 = 85.
    EXPECT_EQ(engine->DataOffset, 34U + 3U + 6U + 7U + texts);
    EXPECT_EQ(engine->Song->Name, "Name  ");
    EXPECT_EQ(engine->Song->Author, " Author");
    EXPECT_EQ(engine->Song->Comment, "Hello there");
    ASSERT_EQ(engine->Digidrums.size(), 2U);
    EXPECT_EQ(engine->Digidrums[0].Size, 2);
    EXPECT_EQ(engine->Digidrums[1].Size, 3);
    // Samples points into the song's own bytes, so the pointer is good just as long as that buffer
    // stays in place. The offset skips the header, the additional data, the whole first drum and
    // the second drum's size field.
    EXPECT_EQ(engine->Digidrums[1].Samples, engine->SongBytes().data() + 34 + 3 + 6 + 4);
}

TEST(LoadYm56, CommentOfSpacesBecomesEmpty) {
    EngineHolder engine;
    songs::Ym56Options options;
    // With nothing but spaces, trimming from the front and from the back meet; the result has to
    // be an empty text.
    options.Comment = "     ";
    ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(Frames16(1), options)));
    EXPECT_EQ(engine->Song->Comment, "");
}

TEST(LoadYm56, DigidrumConversion) {
    struct Case {
        std::uint8_t ExtraAttributes;
        std::vector<std::uint8_t> Samples;
        std::vector<std::uint8_t> Levels;
    };
    // Signed samples land where the unsigned ones do once 128 is added: -128, 0 and 127 become 0,
    // 128 and 255, which give levels 0, 8 and 15. With bit 2 set the bytes stay as they are, even
    // those above 15 such as 0x13 and 0xFF.
    const Case cases[] = {
        {0x00, {0, 4, 5, 127, 128, 255}, {0, 0, 1, 8, 8, 15}},  // unsigned
        {0x02, {0x80, 0x00, 0x7F}, {0, 8, 15}},                 // signed: -128, 0, 127
        {0x04, {0x00, 0x07, 0xFF}, {0x00, 0x07, 0xFF}},         // already levels
        {0x06, {0x13, 0x80}, {0x13, 0x80}},                     // bit 2 wins
    };
    for (const Case& c : cases) {
        EngineHolder engine;
        songs::Ym56Options options;
        options.ExtraAttributes = c.ExtraAttributes;
        options.Drums = {c.Samples};
        ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(Frames16(1), options)));
        ASSERT_EQ(engine->Digidrums.size(), 1U);
        const CYmDigidrum& drum = engine->Digidrums[0];
        // The conversion is already done when Load returns. Comparing whole vectors also checks
        // that the drum kept its size.
        EXPECT_EQ(std::vector<std::uint8_t>(drum.Samples, drum.Samples + drum.Size), c.Levels)
            << "attributes " << int{c.ExtraAttributes};
    }
}

TEST(LoadYm56, EveryUnsignedSampleGoesToTheNearestLevel) {
    EngineHolder engine;
    songs::Ym56Options options;
    std::vector<std::uint8_t> all(256);
    for (int v = 0; v < 256; ++v) {
        all[v] = static_cast<std::uint8_t>(v);
    }
    options.Drums = {all};
    ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(Frames16(1), options)));
    const std::uint8_t* levels = engine->Digidrums[0].Samples;
    for (int v = 0; v < 256; ++v) {
        // Multiplying by 257 stretches 0..255 to 0..65535 (255 * 257 = 65535), so that a sample
        // can be compared with the entries of VolumeCurve. Level n stands at the odd index 2n + 1,
        // so level 15 uses entry 31.
        const int x = 257 * v;
        const int level = levels[v];
        // This must stop the test at once, because a larger level would index past the part of the
        // curve used here.
        ASSERT_LE(level, 15);
        const int here = std::abs(x - chip::VolumeCurve[2 * level + 1]);
        if (level > 0) {
            // On integers "less than b + 1" is the same as "at most b", so a sample exactly
            // between two levels may go to either. Testing the two neighbours is enough as long as
            // the curve rises from level to level.
            EXPECT_LT(here, std::abs(x - chip::VolumeCurve[2 * level - 1]) + 1) << v;
        }
        if (level < 15) {
            EXPECT_LE(here, std::abs(x - chip::VolumeCurve[2 * level + 3])) << v;
        }
        if (v > 0) {
            EXPECT_GE(level, levels[v - 1]);
        }
    }
}

TEST(LoadSong, BuiltInNameGoesThroughTheResourceLookup) {
    const std::vector<std::uint8_t> song = songs::Ym56(Frames16(5));
    // The resource is registered without an extension and in capitals, while the load below asks
    // for "TestSong.ym"; the lookup has to bridge both differences. FileName keeps the spelling
    // that the caller gave.
    platform::RegisterResource("YM", "TESTSONG", PackLh5Archive(song, "TESTSONG.YM"));
    EngineHolder engine;
    EXPECT_TRUE(engine->LoadSong("TestSong.ym"));
    EXPECT_TRUE(engine->Loaded);
    EXPECT_EQ(engine->Format, FormatYm6);
    EXPECT_EQ(engine->FrameCount, 5U);
    EXPECT_EQ(engine->Song->FileName, "TestSong.ym");
    // Registered resources outlive the engine, so the test takes its own away. The checks above
    // are EXPECTs, which carry on after a failure, so this line is still reached.
    platform::UnregisterResource("YM", "TESTSONG");

    EXPECT_FALSE(engine->LoadSong("TestSong.ym"));  // gone: cleared, not loaded
    EXPECT_FALSE(engine->Loaded);
    EXPECT_EQ(engine->Song->FileName, "");
}

TEST(LoadSong, UnknownMagicUnpacksButDoesNotLoad) {
    std::vector<std::uint8_t> junk = {'M', 'O', 'D', '!', 1, 2, 3};
    platform::RegisterResource("YM", "JUNK", PackLh5Archive(junk, "JUNK.YM"));
    EngineHolder engine;
    // LoadSong returning true means that the song was found and unpacked. Whether it can be played
    // is told by Loaded, and the reason why not by Problem.
    EXPECT_TRUE(engine->LoadSong("JUNK.YM"));
    EXPECT_FALSE(engine->Loaded);
    EXPECT_EQ(engine->Format, FormatUnknown);
    EXPECT_EQ(engine->Song->Format, FormatUnknown);
    EXPECT_EQ(engine->Problem, SongProblem::UnknownFormat);
    platform::UnregisterResource("YM", "JUNK");
}

TEST(LoadSong, ANewLoadKeepsNothingOfThePreviousSong) {
    EngineHolder engine;
    songs::Ym56Options options;
    options.Drums = {{1, 2, 3}};
    options.Name = "First";
    ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(Frames16(2), options)));
    // Makes sure that there is a drum to lose; otherwise the empty list after the second load
    // would prove nothing.
    ASSERT_EQ(engine->Digidrums.size(), 1U);
    ASSERT_TRUE(songs::Load(engine.Engine, songs::Plain("YM2!", PlainFrames(2))));
    EXPECT_TRUE(engine->Digidrums.empty());
    EXPECT_EQ(engine->Song->Name, "");
    EXPECT_EQ(engine->Song->Clock, -2);
    EXPECT_EQ(engine->FillBlock, &CYmEngine::FillBlockPlain);
}

TEST(LoadRejects, SongsThatReachPastTheirEnd) {
    auto withFrames = [](std::vector<std::uint8_t> song, std::size_t cut) {
        song.resize(song.size() - cut);
        return song;
    };
    // The song is taken by value, so the shared originals stay intact for the other cases. The
    // copy overwrites bytes and does not grow the song: offset plus the number of bytes must lie
    // within it.
    auto patched = [](std::vector<std::uint8_t> song, std::size_t offset, std::vector<std::uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), song.begin() + static_cast<std::ptrdiff_t>(offset));
        return song;
    };
    songs::Ym56Options drums;
    drums.Drums = {{1, 2, 3, 4}};
    const std::vector<std::uint8_t> drumSong = songs::Ym56(Frames16(2), drums);
    songs::Ym56Options loopPast;
    // Frames count from 0, so in a song of two frames loop frame 2 is the first that does not
    // exist.
    loopPast.Loop = 2;

    struct Case {
        const char* What;
        std::vector<std::uint8_t> Song;
        SongProblem Problem;
    };
    const std::vector<std::uint8_t> ym6 = songs::Ym56(Frames16(2));
    // The patched fields are big-endian. Offset 12 holds the frame count, where {0, 0, 1, 0} asks
    // for 256 frames of a song that has 2. Offset 20 holds the number of drums, 32 the size of the
    // additional data, and 34 is the first drum's size when there is no additional data, where {0,
    // 1, 0, 0} means 65536 bytes. The largest frame count times 16 no longer fits in 32 bits.
    const Case cases[] = {
        {"header shorter than 34 bytes", std::vector<std::uint8_t>(ym6.begin(), ym6.begin() + 33),
         SongProblem::HeaderTruncated},
        {"additional data past the end", patched(ym6, 32, {0x7F, 0xFF}), SongProblem::HeaderTruncated},
        {"YM3b without room for its loop frame", {'Y', 'M', '3', 'b', 0, 0}, SongProblem::HeaderTruncated},
        {"negative drum size", patched(drumSong, 34, {0x80, 0, 0, 0}), SongProblem::NegativeDrumSize},
        {"drum past the end", patched(drumSong, 34, {0, 1, 0, 0}), SongProblem::DrumsTruncated},
        {"more drums than the song holds", patched(ym6, 20, {0x01, 0x00}), SongProblem::DrumsTruncated},
        {"texts without terminator", std::vector<std::uint8_t>(ym6.begin(), ym6.begin() + 36),
         SongProblem::TextsTruncated},
        {"register data cut short", withFrames(ym6, 1), SongProblem::FramesTruncated},
        {"frame count beyond the data", patched(ym6, 12, {0, 0, 1, 0}), SongProblem::FramesTruncated},
        {"huge frame count", patched(ym6, 12, {0xFF, 0xFF, 0xFF, 0xFF}), SongProblem::FramesTruncated},
        {"loop frame at the frame count", songs::Ym56(Frames16(2), loopPast), SongProblem::LoopOutOfRange},
        {"YM3b loop frame beyond", songs::Ym3b(PlainFrames(3), 3), SongProblem::LoopOutOfRange},
        {"empty song with a loop frame", songs::Ym56({}, loopPast), SongProblem::LoopOutOfRange},
    };
    for (const Case& c : cases) {
        EngineHolder engine;
        std::string why;
        // A refused song still returns true here, as the bytes themselves were taken; the refusal
        // shows in Loaded and Problem. No block function may remain set for it.
        ASSERT_TRUE(engine->LoadSongBytes(c.Song, "bad.ym", why)) << c.What << ": " << why;
        EXPECT_FALSE(engine->Loaded) << c.What;
        EXPECT_EQ(engine->Problem, c.Problem) << c.What;
        EXPECT_EQ(engine->FillBlock, nullptr) << c.What;
    }
}

TEST(LoadYm56, EmptyTextsAndNoFramesStillLoad) {
    EngineHolder engine;
    songs::Ym56Options options;
    options.Name = "";
    options.Author = "";
    options.Comment = "";
    ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56({}, options)));
    EXPECT_EQ(engine->FrameCount, 0U);
    // The 34 header bytes and three terminators, one for each empty text, make 37.
    EXPECT_EQ(engine->DataOffset, 37U);
}

TEST(LoadSong, TheBuiltInSong) {
    if (!platform::FindResource("YM", "MUSIC")) {
        GTEST_SKIP() << "no built-in song in this build";
    }
    EngineHolder engine;
    ASSERT_TRUE(engine->LoadSong("MUSIC.YM"));
    ASSERT_TRUE(engine->Loaded) << DescribeSongProblem(engine->Problem);
    EXPECT_EQ(engine->Format, FormatYm6);
    EXPECT_EQ(engine->FillBlock, &CYmEngine::FillBlockYm6);
    EXPECT_EQ(engine->MasterClock, 2000000U);
    EXPECT_EQ(engine->CyclesPerFrame, 5000);
    EXPECT_EQ(engine->FramesToPlay, engine->FrameCount);
    // The cast turns a negative loop frame into a huge number, so one comparison checks both ends
    // of the range.
    EXPECT_LT(static_cast<std::uint32_t>(engine->LoopFrame), engine->FrameCount);
    EXPECT_EQ(engine->DurationMs, static_cast<std::int32_t>(engine->FrameCount * 20));
    // The ULL factor makes the sum 64 bits wide, so a large frame count cannot wrap and pass by
    // mistake.
    EXPECT_LE(engine->DataOffset + 16ULL * engine->FrameCount, engine->SongBytes().size());
    EXPECT_NE(engine->SongBytes()[19] & 0x01, 0);  // interleaved, the path that plays
}
