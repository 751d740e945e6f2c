// ymtool play's keys, playlist moves and progress line, without a device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/ymtool/PlayControl.h"

namespace {

using ymtool::FoldKeys;
using ymtool::KeyBatch;
using ymtool::KeyDecoder;
using ymtool::PlayKey;
using ymtool::Playlist;
using ymtool::Progress;
using ymtool::ProgressLine;

TEST(PlayKeys, TerminalBytesBecomeKeys) {
    struct Case {
        const char* What;
        // Split into reads because a terminal may deliver one escape sequence in pieces; the
        // decoder has to remember where it was between calls.
        std::vector<std::string> Reads;  // what each read of the terminal brought
        std::vector<PlayKey> Keys;
    };
    // \033 is the Escape byte. Sequences start with ESC [ or ESC O and run to a final letter or
    // '~': in ESC [ 1 ; 2 C the 1, ; and 2 are parameters and C decides the key, so the modifier
    // makes no difference.
    const Case cases[] = {
        {"letters", {" npq"}, {PlayKey::PauseResume, PlayKey::Next, PlayKey::Previous, PlayKey::Quit}},
        {"capitals", {"NPQ"}, {PlayKey::Next, PlayKey::Previous, PlayKey::Quit}},
        {"arrows", {"\033[C\033[D"}, {PlayKey::SeekForward, PlayKey::SeekBack}},
        {"application-mode arrows", {"\033OC\033OD"}, {PlayKey::SeekForward, PlayKey::SeekBack}},
        {"arrow with a modifier", {"\033[1;2C"}, {PlayKey::SeekForward}},
        {"an arrow split over reads", {"\033", "[", "D"}, {PlayKey::SeekBack}},
        {"up and down are not ours", {"\033[A\033[Bq"}, {PlayKey::Quit}},
        // The letters inside a sequence are not keys: ESC [ 1 ; 5 D holds no n, p or q, but
        // ESC [ 2 ~ (Insert) and function keys must not leak a 'q' or 'p' either.
        {"sequences swallow their letters", {"\033[2~\033OP\033[15~"}, {}},
        {"Alt+q is not q", {"\033q"}, {}},
        {"a lone Escape, then an arrow", {"\033\033[C"}, {PlayKey::SeekForward}},
        {"other keys", {"x1\r\n\t"}, {}},
        {"a broken sequence ends at a control byte", {"\033[1\nq"}, {PlayKey::Quit}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Made anew for each row but kept across the reads of a row: an unfinished sequence must
        // carry over to the next read and not to the next case.
        KeyDecoder decoder;
        std::vector<PlayKey> keys;
        for (const std::string& read : c.Reads) {
            for (const PlayKey key : decoder.Feed(read)) {
                keys.push_back(key);
            }
        }
        EXPECT_EQ(keys, c.Keys);
    }
}

TEST(PlayKeys, AnOverlongSequenceDoesNotSwallowWhatFollows) {
    KeyDecoder decoder;
    // Forty parameter digits and no final byte. The decoder must give up on its own before the
    // next Feed, because 'q' is a valid final byte and would otherwise be swallowed as the end of
    // the sequence.
    EXPECT_TRUE(decoder.Feed("\033[" + std::string(40, '1')).empty());
    EXPECT_EQ(decoder.Feed("q"), std::vector<PlayKey>{PlayKey::Quit});
}

// The keys of each read taken together, as play acts on them: a burst of arrows seeks by all of them.
TEST(PlayKeys, EveryKeyOfAReadCounts) {
    struct Case {
        const char* What;
        std::vector<std::string> Reads;
        std::vector<KeyBatch> Batches;  // one per read
    };
    // Steps are signed, Left counting down and Right counting up. seek(0) stands for a read that
    // asks for nothing.
    const auto seek = [](std::int64_t steps) {
        KeyBatch batch;
        batch.SeekSteps = steps;
        return batch;
    };
    // SeekSteps stays as in a new batch, so a row expecting this also says that arrows pressed
    // before the stopping key are dropped.
    const auto stop = [](PlayKey key) {
        KeyBatch batch;
        batch.Stops = true;
        batch.Stop = key;
        return batch;
    };
    KeyBatch pause;
    pause.TogglePause = true;
    KeyBatch pauseAndBack = seek(-1);
    pauseAndBack.TogglePause = true;
    // For " q " the space before q counts and the one after it does not; if both did, the pause
    // would toggle back to false.
    KeyBatch pauseStop = stop(PlayKey::Quit);
    pauseStop.TogglePause = true;
    // Spaces toggle, so two in one read cancel out. Arrows add up: right, left, right is +1 - 1 +
    // 1 = 1. In the split case the first read holds one whole arrow and a lone Escape, and the
    // second read completes it, giving -1 each time.
    const Case cases[] = {
        {"three Left arrows in one read", {"\033[D\033[D\033[D"}, {seek(-3)}},
        {"three Right arrows in one read", {"\033[C\033[C\033[C"}, {seek(3)}},
        {"application-mode arrows in one read", {"\033OC\033OC"}, {seek(2)}},
        {"right and left cancel", {"\033[C\033[D\033[C"}, {seek(1)}},
        {"an arrow split across reads", {"\033[D\033", "[D"}, {seek(-1), seek(-1)}},
        {"a split arrow then a whole one", {"\033", "[C\033[C"}, {seek(0), seek(2)}},
        {"two spaces leave the pause as it was", {"  "}, {seek(0)}},
        {"a space and an arrow", {" \033[D"}, {pauseAndBack}},
        {"a space", {"x "}, {pause}},
        {"n ends the batch, the arrows after it are not acted on", {"\033[Cn\033[D\033[D"}, {stop(PlayKey::Next)}},
        {"p after arrows", {"\033[D\033[Dp"}, {stop(PlayKey::Previous)}},
        {"a pause, then q", {" q "}, {pauseStop}},
        {"modified arrows and other sequences mixed in", {"\033[1;2D\033[A\033[2~\033[D"}, {seek(-2)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        KeyDecoder decoder;
        // Both lists are walked with one index, so a row with unequal lengths has to stop the test
        // here.
        ASSERT_EQ(c.Reads.size(), c.Batches.size());
        for (std::size_t i = 0; i < c.Reads.size(); ++i) {
            SCOPED_TRACE("read " + std::to_string(i));
            const KeyBatch got = FoldKeys(decoder.Feed(c.Reads[i]));
            EXPECT_EQ(got.SeekSteps, c.Batches[i].SeekSteps);
            EXPECT_EQ(got.TogglePause, c.Batches[i].TogglePause);
            EXPECT_EQ(got.Stops, c.Batches[i].Stops);
            // Stop has a meaning only when Stops is set; otherwise its value is not compared.
            if (c.Batches[i].Stops) {
                EXPECT_EQ(got.Stop, c.Batches[i].Stop);
            }
        }
    }
}

// A sequence of moves over a playlist of five songs, some of which fail, and the songs visited.
TEST(PlaylistMoves, NextPreviousAndFailuresVisitTheSongsInOrder) {
    struct Case {
        const char* What;
        const char* Moves;         // n next, p previous, f the current song fails
        std::vector<int> Visited;  // the song after each move; 5 = done
    };
    // After a failure the list goes on in the direction of the last move. In "nnnpf" the songs are
    // 1, 2, 3, back to 2, and when 2 fails, 1. In "fpf" song 0 has failed, so going back from 1
    // finds nothing and stays at 1; when 1 fails too, the only way left is forwards, to 2.
    const Case cases[] = {
        {"to the end", "nnnnn", {1, 2, 3, 4, 5}},
        {"repeating: past the end to the top", "Rnnnnnn", {1, 2, 3, 4, 0, 1}},
        {"repeating: over the failed first song", "Rfnnnn", {1, 2, 3, 4, 1}},
        {"repeating: the last song failing goes to the top", "Rnnnnf", {1, 2, 3, 4, 0}},
        {"repeating: every song failing ends the playlist", "Rfffff", {1, 2, 3, 4, 5}},
        {"repeating: back at the first song starts it again", "Rp", {0}},
        {"past the end stays done", "nnnnnn", {1, 2, 3, 4, 5, 5}},
        {"back at the first song starts it again", "pnp", {0, 1, 0}},
        {"a failing song is passed over forwards", "nfn", {1, 2, 3}},
        {"and later moves pass over it", "nfpn", {1, 2, 0, 2}},
        {"backwards over a failing song", "nnnpf", {1, 2, 3, 2, 1}},
        {"backwards with nothing playable before goes forwards", "fpf", {1, 1, 2}},
        {"every song failing ends the playlist", "fffff", {1, 2, 3, 4, 5}},
        {"the last song failing ends it", "nnnnf", {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Five songs numbered from 0, so a Current of 5 is one past the last and means done.
        Playlist list(5);
        std::vector<int> visited;
        for (const char* move = c.Moves; *move != '\0'; ++move) {
            // R only switches repeating on. It is not a move, so it skips the recording below and
            // has no entry in Visited.
            if (*move == 'R') {
                list.SetRepeat(true);
                continue;
            }
            if (*move == 'n') {
                list.Next();
            }
            if (*move == 'p') {
                list.Previous();
            }
            if (*move == 'f') {
                list.Failed();
            }
            visited.push_back(static_cast<int>(list.Current()));
            // Checked after each move, so Done and Current cannot disagree anywhere along the way.
            EXPECT_EQ(list.Done(), list.Current() >= 5);
        }
        EXPECT_EQ(visited, c.Visited);
    }
}

TEST(PlaylistMoves, FailuresAreCounted) {
    Playlist list(3);
    list.Failed();
    // Song 0 failed and the list is at song 1, which is skipped by hand. Then song 2 fails, ending
    // the list with two failures: a song passed over with Next is not one of them.
    list.Next();
    list.Failed();
    EXPECT_TRUE(list.Done());
    EXPECT_EQ(list.FailedCount(), 2U);
}

// A shuffle is a permutation, the same for the same seed, another for another seed.
TEST(PlaylistMoves, AShuffleIsAPermutationItsSeedDecides) {
    // 0 and 1 are the sizes with nothing to exchange, where a shuffle can easily step outside its
    // range.
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{50}}) {
        SCOPED_TRACE(count);
        std::vector<std::size_t> order = ymtool::ShuffledOrder(count, 42);
        EXPECT_EQ(order, ymtool::ShuffledOrder(count, 42));
        // Sorted, a permutation of 0 to count - 1 has each number at its own index; a repeated or
        // lost song would shift one of them.
        std::sort(order.begin(), order.end());
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(order[i], i);
        }
    }
    EXPECT_NE(ymtool::ShuffledOrder(50, 1), ymtool::ShuffledOrder(50, 2));
    // Every song can come first: over many seeds each of four comes first some of the time.
    std::vector<int> firsts(4, 0);
    // With four songs and 400 seeds an even shuffle puts each first about 100 times. The bound of
    // 50 is loose, and since the seeds are fixed, the counts are the same on each run.
    for (std::uint64_t seed = 0; seed < 400; ++seed) {
        ++firsts[ymtool::ShuffledOrder(4, seed)[0]];
    }
    for (const int first : firsts) {
        EXPECT_GT(first, 50);
    }
}

// Turns seconds into the byte counts Progress holds, at one fixed rate: 2.5 s becomes 441000 bytes
// played. Played may exceed Total when the song loops.
Progress At(double seconds, double total, bool looping = false, double loopStart = 0) {
    Progress p;
    p.BytesPerSecond = 176400;
    p.Played = static_cast<std::uint64_t>(seconds * 176400);
    p.Total = static_cast<std::uint64_t>(total * 176400);
    p.LoopStart = static_cast<std::uint64_t>(loopStart * 176400);
    p.Looping = looping;
    return p;
}

TEST(PlayProgress, TheLineSaysWhereTheSongIs) {
    struct Case {
        const char* What;
        Progress At;
        const char* Line;
    };
    Progress paused = At(30, 120);
    paused.Paused = true;
    // The bar has 30 cells and rounds down: 25% is 7.5 cells, so 7 are filled. After the first
    // pass it covers only the looped part: with 2.5 s played, a length of 2 s and a loop from 1 s,
    // (2.5 - 1) / (2 - 1) = 1.5, which is one loop and half a bar, and a loop count replaces the
    // percentage.
    const Case cases[] = {
        {"start", At(0, 120), "  0:00 / 2:00  [------------------------------]   0%"},
        {"a quarter", At(30, 120), "  0:30 / 2:00  [#######-----------------------]  25%"},
        {"end", At(120, 120), "  2:00 / 2:00  [##############################] 100%"},
        {"paused", paused, "  0:30 / 2:00  [#######-----------------------]  25%  paused"},
        {"looping, first time through", At(1, 2, true),
         "  0:01 / 0:02  [###############---------------]  50%  (looping)"},
        // Frames 0..2 s, then 1..2 s again and again: at 4 s it has come round a third time.
        {"looped three times", At(4, 2, true, 1),
         "  0:04 / 0:02  [------------------------------] looped 3x  (looping)"},
        {"looped once, half way", At(2.5, 2, true, 1),
         "  0:02 / 0:02  [###############---------------] looped 1x  (looping)"},
        // 4 h 10 min of a song looping from its start: far past what a signed 32-bit count holds.
        {"hours of looping", At(15000, 60, true),
         "  250:00 / 1:00  [------------------------------] looped 250x  (looping)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // 200 columns are more than these lines need, so nothing is shortened here.
        EXPECT_EQ(ProgressLine(c.At, 200), c.Line);
    }
}

TEST(PlayProgress, TheLineFitsTheWidthItIsGiven) {
    const Progress looping = At(75, 120, true);
    const std::string full = ProgressLine(looping, 200);
    // Starts at 0, where only an empty line fits, and runs a little past the full length to show
    // that extra room adds no padding.
    for (std::size_t width = 0; width <= full.size() + 5; ++width) {
        SCOPED_TRACE(width);
        const std::string line = ProgressLine(looping, width);
        ASSERT_LE(line.size(), width);
        if (width >= full.size()) {
            EXPECT_EQ(line, full);
        }
        // The times stay as long as they fit.
        if (width >= 13) {
            EXPECT_NE(line.find("1:15 / 2:00"), std::string::npos) << line;
        }
    }
    // A narrow terminal: the bar narrows before anything else goes.
    EXPECT_EQ(ProgressLine(looping, 51), "  1:15 / 2:00  [###########-------]  62%  (looping)");
    EXPECT_EQ(ProgressLine(looping, 39), "  1:15 / 2:00  [###---]  62%  (looping)");
    // Without "  (looping)" the fixed part is 22 columns, which leaves 8 cells at a width of 30,
    // so this bar is longer than the one at 39.
    EXPECT_EQ(ProgressLine(looping, 30), "  1:15 / 2:00  [#####---]  62%");
    // The bar is gone altogether, and the times and the percentage take 18 of the 20 columns.
    EXPECT_EQ(ProgressLine(looping, 20), "  1:15 / 2:00  62%");
}

}  // namespace
