// ymtool info and render end to end: the WAV holds exactly the engine's FillBlock sequence, in each
// output configuration; failures name the file and the reason and leave no output file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "SongBuilder.h"
#include "ToolRun.h"

namespace {

using namespace tooltest;

// Runs ymtool as a child process on songs written to temporary files and checks its exit code,
// both output streams and the files it leaves. The song built here has 30 frames with a moving
// level and pitch on voice A and an effect in every third frame, so 10 frames carry one, a number
// the info tests rely on. For rendering, EngineBytes plays the same song in this process, and its
// bytes must equal the WAV's data. Exit code 0 means success, even with a warning; 1 means a song
// could not be read or rendered; 2 means the command line was refused.
std::vector<songs::Frame16> EffectSong() {
    std::vector<songs::Frame16> frames;
    for (int f = 0; f < 30; ++f) {
        songs::Frame16 frame = songs::LevelFrame16(static_cast<std::uint8_t>(f % 16));
        // The low byte of voice A's tone period, different in each frame, so a repeated, dropped
        // or swapped frame changes the output.
        frame[0] = static_cast<std::uint8_t>(40 + f);
        // Mixer bits switch a source off when set: 0x3E leaves voice A's tone as the one source
        // switched on.
        frame[7] = 0x3E;
        if (f % 3 == 0) {
            frame[1] = 0x20;  // SID voice on B
            // The top three bits of register 6 choose the effect timer's divider and register 14
            // holds its count, so these two set the effect's speed, while register 9 is voice B's
            // level.
            frame[6] = 1 << 5;
            frame[9] = 11;
            frame[14] = 120;
        }
        frames.push_back(frame);
    }
    return frames;
}

// The bytes of the engine's own FillBlock sequence, at most `maxValues` values.
std::vector<std::uint8_t> EngineBytes(const std::vector<std::uint8_t>& song, std::int32_t channels, std::uint8_t bits,
                                      bool cycle, bool loop, std::size_t maxValues) {
    songs::EngineHolder engine;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns one.
    EXPECT_TRUE(songs::Load(engine.Engine, song));
    engine->SetOutputFormat(channels, bits, cycle);
    engine->SetLoop(loop);
    engine->Rewind();
    std::vector<std::uint8_t> bytes;
    const std::size_t width = bits / 8;
    // A looping song does not run out, so with `loop` set this limit is what ends the rendering;
    // `maxValues` must then be a real count.
    while (bytes.size() / width < maxValues) {
        // Points the engine at the buffer that is read below, before each block is filled.
        engine->Chip.BlockBuffer = engine->Buffer1;
        engine->FillBlock(*engine.Engine);
        // An empty block marks the end of a song that does not loop.
        if (engine->Chip.BlockFill == 0) {
            break;
        }
        // BlockFill counts values, not bytes, hence the multiplication by `width` when copying.
        // The last block is cut to what is still wanted; the loop condition keeps the difference
        // above zero.
        const std::size_t take = std::min<std::size_t>(engine->Chip.BlockFill, maxValues - bytes.size() / width);
        bytes.insert(bytes.end(), engine->Buffer1, engine->Buffer1 + take * width);
    }
    return bytes;
}

}  // namespace

TEST(YmtoolRender, WritesExactlyTheEngineOutput) {
    struct Case {
        const char* Options;
        std::int32_t Channels;
        std::uint8_t Bits;
        bool Cycle;
        bool Loop;
        // Counted over both channels: 1.5 s in stereo is 66150 × 2. All bits set means play to the
        // song's end.
        std::size_t MaxValues;
    };
    // The engine plays at 2 MHz and 50 Hz after a load, and ymtool at what the header states. The
    // two can match only because this song's header states those same values.
    const std::vector<std::uint8_t> song = songs::Ym56(EffectSong());
    const std::string songPath = TempPath("song.ym");
    // Set up before the files exist, so they are removed even when an ASSERT leaves the test
    // early.
    const Cleanup cleanup{{songPath, TempPath("out.wav")}};
    WriteFile(songPath, song);
    const Case cases[] = {
        {"", 2, 16, true, false, ~std::size_t{0}},
        {"--mono --bits 8 --timebase sample", 1, 8, false, false, ~std::size_t{0}},
        {"--mono", 1, 16, true, false, ~std::size_t{0}},
        {"--loop --seconds 1.5", 2, 16, true, true, 66150 * 2},
        {"--loop --frames 100 --bits 8", 2, 8, true, true, 88200 * 2},
        {"--seconds 0.25 --timebase sample", 2, 16, false, false, 11025 * 2},
    };
    for (const Case& c : cases) {
        const std::string wavPath = TempPath("out.wav");
        // Without this, a render that wrote nothing could be checked against the previous case's
        // file.
        std::remove(wavPath.c_str());
        const ToolRun run = Ymtool("render '" + songPath + "' -o '" + wavPath + "' " + c.Options);
        ASSERT_EQ(run.Code, 0) << c.Options << ": " << run.Err;
        const std::vector<std::uint8_t> wav = ReadFile(wavPath);
        // 44 bytes are the smallest usual WAV header: 12 for RIFF, 24 for the format chunk and 8
        // for the data chunk's own header. The fixed offsets below rely on it.
        ASSERT_GE(wav.size(), 44U);
        EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
        EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
        // Format 1 is uncompressed PCM.
        EXPECT_EQ(Le(wav, 20, 2), 1U);
        EXPECT_EQ(Le(wav, 22, 2), static_cast<std::uint32_t>(c.Channels));
        EXPECT_EQ(Le(wav, 24, 4), 44100U);
        EXPECT_EQ(Le(wav, 34, 2), c.Bits);
        const WavChunk data = FindWavData(wav);
        ASSERT_NE(data.Offset, 0U) << "no data chunk";
        // The samples must run to the very end of the file, with nothing after them; the
        // comparison below takes everything from the data offset on.
        EXPECT_EQ(data.Offset + data.Size, wav.size());
        // The RIFF size leaves out its own field and the four letters before it, 8 bytes in all.
        EXPECT_EQ(Le(wav, 4, 4), wav.size() - 8);
        const std::vector<std::uint8_t> expected = EngineBytes(song, c.Channels, c.Bits, c.Cycle, c.Loop, c.MaxValues);
        EXPECT_EQ(std::vector<std::uint8_t>(wav.begin() + static_cast<std::ptrdiff_t>(data.Offset), wav.end()),
                  expected)
            << c.Options;
        // Checks the reference itself: if the engine and ymtool both stopped early, their bytes
        // would still agree. For 1.5 s of 16-bit stereo this is 132300 × 2 = 264600 bytes.
        if (c.MaxValues != ~std::size_t{0}) {
            EXPECT_EQ(expected.size(), c.MaxValues * (c.Bits / 8U)) << c.Options;
        }
    }
}

TEST(YmtoolRender, FailuresNameTheFileAndLeaveNoOutput) {
    songs::Ym56Options badLoop;
    // Beyond the song's 30 frames, so the loader has to refuse the file.
    badLoop.Loop = 40;
    const std::string refused = TempPath("refused.ym");
    WriteFile(refused, songs::Ym56(EffectSong(), badLoop));
    const std::string junk = TempPath("junk.bin");
    WriteFile(junk,
              {'M', 'O', 'D', '!', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22});
    const std::string missing = TempPath("missing.ym");
    const Cleanup cleanup{{refused, junk}};
    std::remove(missing.c_str());
    struct Case {
        std::string Song;
        std::string Reason;
    };
    for (const Case& c : {Case{missing, "No such file or directory"}, Case{refused, "loop frame"},
                          Case{junk, "not a song of a format this player reads"}}) {
        const std::string wavPath = TempPath("fail.wav");
        std::remove(wavPath.c_str());
        const ToolRun run = Ymtool("render '" + c.Song + "' -o '" + wavPath + "'");
        EXPECT_EQ(run.Code, 1) << c.Song;
        // Searching backwards from position 0 can match nowhere but at the start, so this tests
        // the beginning of the message.
        EXPECT_EQ(run.Err.rfind("ymtool: " + c.Song + ": ", 0), 0U) << run.Err;
        EXPECT_NE(run.Err.find(c.Reason), std::string::npos) << run.Err;
        // One newline: a failure is reported on a single line.
        EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
        EXPECT_FALSE(Exists(wavPath)) << c.Song;
    }
    // The song would be refused with code 1. Code 2 shows that the missing length for an endless
    // loop is noticed first, from the options alone.
    const ToolRun loopOnly = Ymtool("render '" + refused + "' -o '" + TempPath("x.wav") + "' --loop");
    EXPECT_EQ(loopOnly.Code, 2);
    EXPECT_NE(loopOnly.Err.find("--loop needs"), std::string::npos);
}

TEST(YmtoolInfo, DescribesTheSong) {
    songs::Ym56Options options;
    options.Drums = {{1, 2, 3, 4}, {5, 6}};
    options.Clock = 1773400;
    options.Rate = 60;
    options.Loop = 7;
    options.Name = "Tune";
    options.Author = "Someone";
    // The blanks at both ends must be gone in the printed comment.
    options.Comment = "  hi  ";
    const std::string path = TempPath("info.ym");
    const Cleanup cleanup{{path}};
    WriteFile(path, songs::Ym56(EffectSong(), options));
    const ToolRun run = Ymtool("info '" + path + "'");
    ASSERT_EQ(run.Code, 0) << run.Err;
    // Each line is compared with its padding and newline, so a change to the column layout fails
    // here too. 30 frames at the stated 60 Hz last 500 ms.
    for (const char* line :
         {"Format:     YM6!\n", "Frames:     30\n", "Duration:   0:00.500 (500 ms)\n", "Loop frame: 7\n",
          "Name:       Tune\n", "Author:     Someone\n", "Comment:    hi\n",
          "Clock:      stated 1773400 Hz, plays at 1773400 Hz\n", "Rate:       stated 60 Hz, plays at 60 Hz\n",
          "Digidrums:  2 (sizes 4 2)\n", "Effects:    yes, in 10 frames\n"}) {
        EXPECT_NE(run.Out.find(line), std::string::npos) << line << "in:\n" << run.Out;
    }

    // Overwrites the same path with a format that has no header fields for timing or effects, so
    // info has to say so and fall back to 2 MHz.
    WriteFile(path, songs::Plain("YM2!", {songs::LevelFrame14(3)}));
    const ToolRun plain = Ymtool("info '" + path + "'");
    ASSERT_EQ(plain.Code, 0) << plain.Err;
    EXPECT_NE(plain.Out.find("Format:     YM2!\n"), std::string::npos);
    EXPECT_NE(plain.Out.find("Clock:      not stated, plays at 2000000 Hz\n"), std::string::npos);
    EXPECT_NE(plain.Out.find("Effects:    no (the format has none)\n"), std::string::npos);
}

TEST(YmtoolInfo, SeveralSongsOneBlockEachAndFailuresBetween) {
    songs::Ym56Options options;
    options.Drums = {{1, 2, 3}};
    options.Clock = 1773400;
    options.Rate = 60;
    options.Loop = 3;
    options.Name = "Quote \" back\\slash";
    // The Latin-1 byte E9 is followed by a letter that is not a hexadecimal digit, which ends the
    // escape. JSON must turn that byte into UTF-8 and leave the pair C3 A9 as it is.
    options.Author = std::string("Tab\tBell\a\xE9t\xC3\xA9");  // a control byte, Latin-1 and UTF-8
    const std::string first = TempPath("first.ym");
    const std::string second = TempPath("second.ym");
    const std::string missing = TempPath("nothing-here.ym");
    const Cleanup cleanup{{first, second}};
    WriteFile(first, songs::Ym56(EffectSong(), options));
    WriteFile(second, songs::Plain("YM3!", {songs::LevelFrame14(3), songs::LevelFrame14(4)}));
    std::remove(missing.c_str());

    const ToolRun text = Ymtool("info '" + first + "' '" + missing + "' '" + second + "'");
    // One unreadable file makes the exit code 1, yet the songs before and after it are still
    // described.
    EXPECT_EQ(text.Code, 1) << text.Err;
    EXPECT_EQ(text.Err, "ymtool: " + missing + ": cannot read the file: No such file or directory\n");
    const std::size_t firstBlock = text.Out.find("File:       " + first + "\nFormat:     YM6!\n");
    // The two leading newlines check the blank line between blocks; the missing file leaves
    // nothing on standard output.
    const std::size_t secondBlock = text.Out.find("\n\nFile:       " + second + "\nFormat:     YM3!\nFrames:     2\n");
    EXPECT_NE(firstBlock, std::string::npos) << text.Out;
    EXPECT_NE(secondBlock, std::string::npos) << text.Out;
    EXPECT_LT(firstBlock, secondBlock);
    EXPECT_NE(text.Out.find("Author:     Tab?Bell?"), std::string::npos) << "control bytes shown as ?\n" << text.Out;

    const ToolRun json = Ymtool("info --json '" + first + "' '" + missing + "' '" + second + "'");
    EXPECT_EQ(json.Code, 1) << json.Err;
    // One object per line, with the failed file as an object of its own in its place. The whole
    // text is compared, so adding, renaming or moving a field means changing this string.
    const std::string expected =
        "{\"file\": \"" + first +
        "\", \"format\": \"YM6!\", \"frames\": 30, \"duration_ms\": 500, \"loop_frame\": 3, "
        "\"name\": \"Quote \\\" back\\\\slash\", \"author\": \"Tab\\tBell\\u0007\xC3\xA9t\xC3\xA9\", \"comment\": \"Comment\", "
        "\"clock_hz\": 1773400, \"frame_rate_hz\": 60, \"clock_used_hz\": 1773400, \"frame_rate_used_hz\": 60, "
        "\"digidrums\": [3], \"effect_frames\": 10, \"texts\": [{\"key\": \"title\", \"value\": \"Quote \\\" "
        "back\\\\slash\", \"utf8\": true}, {\"key\": \"author\", \"value\": \"Tab\\tBell\\u0007\xC3\xA9t\xC3\xA9\", "
        "\"utf8\": true}, {\"key\": \"comment\", \"value\": \"Comment\", \"utf8\": true}], \"chip\": null, "
        "\"stereo\": null, \"year\": null, \"notes\": []}\n"
        "{\"file\": \"" +
        missing +
        "\", \"error\": \"cannot read the file: No such file or directory\"}\n"
        "{\"file\": \"" +
        second +
        "\", \"format\": \"YM3!\", \"frames\": 2, \"duration_ms\": 40, \"loop_frame\": 0, \"name\": \"\", "
        "\"author\": \"\", \"comment\": \"\", \"clock_hz\": null, \"frame_rate_hz\": null, \"clock_used_hz\": 2000000, "
        "\"frame_rate_used_hz\": 50, \"digidrums\": [], "
        "\"effect_frames\": 0, \"texts\": [], \"chip\": null, \"stereo\": null, \"year\": null, "
        "\"notes\": []}\n";
    EXPECT_EQ(json.Out, expected);
    // An extra check where python3 can be run; elsewhere it is skipped and the exact comparison
    // above stands alone.
    if (std::system("python3 -c '' 2>/dev/null") == 0) {
        const std::string lines = TempPath("info.jsonl");
        WriteFile(lines, std::vector<std::uint8_t>(json.Out.begin(), json.Out.end()));
        // The program sits in single quotes for the shell, so it uses double quotes inside and
        // takes the path as an argument.
        const std::string check =
            "python3 -c 'import json,sys; [json.loads(l) for l in open(sys.argv[1], encoding=\"utf-8\")]' '" + lines +
            "'";
        EXPECT_EQ(std::system(check.c_str()), 0) << "every line parses as JSON";
        // This file is not in the cleanup list, so it is removed here.
        std::remove(lines.c_str());
    }

    EXPECT_EQ(Ymtool("info").Code, 2);
    const ToolRun bogus = Ymtool("info --bogus '" + first + "'");
    EXPECT_EQ(bogus.Code, 2);
    EXPECT_NE(bogus.Err.find("unknown option '--bogus'"), std::string::npos) << bogus.Err;
}

TEST(YmtoolInfo, WarnsWhenASongWithoutAFrameCountIsNotWholeFrames) {
    const std::string path = TempPath("partial.ym");
    const Cleanup cleanup{{path}};
    const std::vector<std::uint8_t> ym3 = songs::Plain("YM3!", {songs::LevelFrame14(3), songs::LevelFrame14(5)});
    // This format ends with a 4-byte loop frame, so stray bytes have to be put before those four
    // to count as part of the frames.
    const std::vector<std::uint8_t> ym3b = songs::Ym3b({songs::LevelFrame14(3), songs::LevelFrame14(5)}, 1);
    // Takes the song by value, so the originals stay whole for the other cases. `at` is where the
    // extra bytes go; for the YM2! song, 18 is its end: 4 bytes of format name and one 14-byte
    // frame.
    const auto withExtra = [](std::vector<std::uint8_t> song, std::size_t extra, std::size_t at) {
        song.insert(song.begin() + static_cast<std::ptrdiff_t>(at), extra, 0x55);
        return song;
    };
    struct Case {
        const char* What;
        std::vector<std::uint8_t> Song;
        int Frames;
        std::string Warning;  // empty: none
    };
    const std::string warning = ": warning: the size is not a whole number of 14-byte frames (";
    const Case cases[] = {
        {"YM3! whole", ym3, 2, ""},
        {"YM3! and 1 byte", withExtra(ym3, 1, ym3.size()), 2, warning + "1 byte after the last frame, not played)\n"},
        {"YM2! and 13 bytes", withExtra(songs::Plain("YM2!", {songs::LevelFrame14(3)}), 13, 18), 1,
         warning + "13 bytes after the last frame, not played)\n"},
        {"YM3b whole", ym3b, 2, ""},
        {"YM3b and 5 bytes before its loop frame", withExtra(ym3b, 5, ym3b.size() - 4), 2,
         warning + "5 bytes after the last frame, not played)\n"},
    };
    for (const Case& c : cases) {
        WriteFile(path, c.Song);
        const ToolRun run = Ymtool("info '" + path + "'");
        EXPECT_EQ(run.Code, 0) << c.What << ": " << run.Err;
        // Compared whole: a song of complete frames must print nothing on the error stream, and
        // the others exactly one warning.
        EXPECT_EQ(run.Err, c.Warning.empty() ? "" : "ymtool: " + path + c.Warning) << c.What;
        EXPECT_NE(run.Out.find("Frames:     " + std::to_string(c.Frames) + "\n"), std::string::npos) << c.What << ":\n"
                                                                                                     << run.Out;
    }
}

TEST(YmtoolInfo, ShowsControlCharactersInTextsAsQuestionMarks) {
    songs::Ym56Options options;
    // A terminal would act on these bytes: the escape sequences set its title and clear its
    // screen, and the carriage return below moves back to the start of the line.
    options.Name = "Evil\x1b]2;owned\x07 tune";
    options.Author = "A\x1b[2Jb\x7f";
    options.Comment = "line\rover\x01!";
    const std::string path = TempPath("control.ym");
    const Cleanup cleanup{{path}};
    WriteFile(path, songs::Ym56(EffectSong(), options));
    const ToolRun run = Ymtool("info '" + path + "'");
    ASSERT_EQ(run.Code, 0) << run.Err;
    EXPECT_NE(run.Out.find("Name:       Evil?]2;owned? tune\n"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("Author:     A?[2Jb?\n"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("Comment:    line?over?!\n"), std::string::npos) << run.Out;
    // Searches the entire output, not just the three text lines. The newline is not listed, since
    // the report itself uses it.
    for (const char control : {'\x1b', '\x07', '\x7f', '\r', '\x01'}) {
        EXPECT_EQ(run.Out.find(control), std::string::npos) << static_cast<int>(control);
    }
}

TEST(YmtoolRender, MessagesNameWhatIsWrongWithAnOption) {
    const std::string songPath = TempPath("opt.ym");
    const std::string wavPath = TempPath("opt.wav");
    const Cleanup cleanup{{songPath, wavPath}};
    WriteFile(songPath, songs::Ym56(EffectSong()));
    struct Case {
        std::string Options;
        int Code;
        std::string Message;
    };
    const Case cases[] = {
        {"--frames 99999999999999999999", 2, "'99999999999999999999' is too large"},
        {"--frames=12x", 2, "'12x' is not a whole number"},
        {"--seconds 0x10", 2, "--seconds: '0x10' is not a time"},
        {"--seconds=1e3", 2, "--seconds: '1e3' is not a time"},
        {"--loops=2000000", 2, "--loops: '2000000' is too large (at most 1000000)"},
        {"-j 0", 2, "--jobs: '0' is too small; it takes 1 to 1024"},
        {"--bogus", 2, "unknown option '--bogus'"},
        {"--loop=1", 2, "option '--loop' takes no value"},
        {"-o '" + TempPath("out.mp3") + "'", 2, "cannot write '.mp3' files: name a .wav, .flac or .raw file"},
        {"--loop --seconds 30000", 1, "too long for a WAV file"},
    };
    // The last case has valid options and fails with 1 on its size: 30000 s × 44100 × 4 bytes is
    // about 5.3 billion, more than a WAV's 32-bit size field can hold.
    for (const Case& c : cases) {
        std::remove(wavPath.c_str());
        // The case that tests the file ending brings its own -o, so the usual one is left out.
        const std::string output = c.Options.rfind("-o ", 0) == 0 ? "" : " -o '" + wavPath + "'";
        const ToolRun run = Ymtool("render '" + songPath + "'" + output + " " + c.Options);
        EXPECT_EQ(run.Code, c.Code) << c.Options << ": " << run.Err;
        EXPECT_NE(run.Err.find(c.Message), std::string::npos) << c.Options << ": " << run.Err;
        EXPECT_FALSE(Exists(wavPath)) << c.Options;
    }
    // The GNU spellings reach the same options.
    const ToolRun gnu = Ymtool("render --seconds=0.5 --output='" + wavPath + "' -- '" + songPath + "'");
    ASSERT_EQ(gnu.Code, 0) << gnu.Err;
    // Half a second of 16-bit stereo, shorter than the song's 0.6 s, so the length shows that
    // --seconds= was obeyed. The -- ends the options before the path.
    EXPECT_EQ(FindWavData(ReadFile(wavPath)).Size, 22050U * 4U);
}

TEST(YmtoolInfo, UnknownOptionsAreCalledSo) {
    const ToolRun run = Ymtool("info --bogus x");
    // No file named x is set up; the option is refused on its own account, before any song
    // matters.
    EXPECT_EQ(run.Code, 2);
    EXPECT_EQ(run.Err.rfind("ymtool info: unknown option '--bogus'\n", 0), 0U) << run.Err;
}
