// `ymtool play` against `ymtool render`: with SDL's disk audio driver the device's output lands in a
// file, which must hold exactly the rendered samples (the device may add silence before the first
// buffer starts and after the last one). Also the failures a user sees without an audio device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "E2eSupport.h"

namespace {

using namespace e2e;

// One SDL callback period of the device that ymtool opens: 4096 stereo 16-bit frames.
constexpr std::size_t kCallbackBytes = 4096 * 4;

class PlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        Dir = ::testing::TempDir() + "ymtool_play_" + std::to_string(getpid()) + "/";
        ASSERT_EQ(std::system(("mkdir -p " + Quoted(Dir)).c_str()), 0);
    }
    void TearDown() override { std::system(("rm -rf " + Quoted(Dir)).c_str()); }
    std::string Dir;
};

TEST_F(PlayTest, PlayWritesTheRenderedSamplesToTheDevice) {
    const std::string song = Dir + "short.ym";
    WriteFile(song, MakeYm3(75));  // 1.5 s

    const ToolRun render =
        RunYmtool("", "render " + Quoted(song) + " -o " + Quoted(Dir + "render.wav"), Dir + "render.log");
    ASSERT_EQ(render.Status, 0) << render.Output;
    const std::vector<std::uint8_t> rendered = WavData(ReadFile(Dir + "render.wav"));
    ASSERT_GT(rendered.size(), 44100u * 4) << "at least a second of sound";

    const ToolRun play = RunYmtool("SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + Quoted(Dir + "device.raw"),
                                   "play " + Quoted(song), Dir + "play.log");
    ASSERT_EQ(play.Status, 0) << play.Output;
    const std::vector<std::uint8_t> device = ReadFile(Dir + "device.raw");

    // Where the rendered samples begin in the device's output: after whole frames of silence only.
    const auto firstSound = [](const std::vector<std::uint8_t>& bytes) {
        return static_cast<std::size_t>(
                   std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; }) - bytes.begin()) /
               4 * 4;
    };
    ASSERT_LT(firstSound(rendered), rendered.size()) << "the song is not silent";
    ASSERT_GE(firstSound(device), firstSound(rendered));
    const std::size_t start = firstSound(device) - firstSound(rendered);
    ASSERT_GE(device.size(), start + rendered.size()) << "the device played less than the song";
    EXPECT_TRUE(std::equal(rendered.begin(), rendered.end(), device.begin() + static_cast<std::ptrdiff_t>(start)))
        << "the device's output differs from the rendered samples";
    EXPECT_TRUE(std::all_of(device.begin() + static_cast<std::ptrdiff_t>(start + rendered.size()), device.end(),
                            [](std::uint8_t b) { return b == 0; }))
        << "only silence after the song";
    // Before the first buffer is queued the device runs paused and SDL writes whole callback periods
    // of silence (4096 frames of 4 bytes each); how many depends on the machine's load, not on us.
    // Once the stream has started, the song follows them at once: it begins on a period's boundary.
    EXPECT_EQ(start % kCallbackBytes, 0u) << "silence before the song other than SDL's whole periods: " << start;
}

// A YM6! song stating a ZX Spectrum's 1773400 Hz chip and 60 frames a second: voice A's tone rises
// every frame at full volume.
std::vector<std::uint8_t> MakeSpectrumYm6(std::uint32_t frames) {
    std::vector<std::uint8_t> song;
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) {
            song.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    };
    for (const char c : std::string("YM6!LeOnArD!")) {
        song.push_back(static_cast<std::uint8_t>(c));
    }
    put(frames, 4);
    put(1, 4);  // interleaved
    put(0, 2);  // no digidrums
    put(1773400, 4);
    put(60, 2);
    put(0, 4);  // loop frame
    put(0, 2);  // no additional data
    for (const char c : std::string("Spectrum\0Someone\0\0", 18)) {
        song.push_back(static_cast<std::uint8_t>(c));
    }
    const std::size_t data = song.size();
    song.resize(data + 16 * frames, 0);
    auto reg = [&](int r, std::uint32_t f) -> std::uint8_t& { return song[data + r * frames + f]; };
    for (std::uint32_t f = 0; f < frames; ++f) {
        const std::uint32_t period = 400 - f * 3;
        reg(0, f) = static_cast<std::uint8_t>(period & 0xFF);
        reg(1, f) = static_cast<std::uint8_t>(period >> 8);
        reg(7, f) = 0x3E;
        reg(8, f) = 0x0F;
    }
    return song;
}

// The song's own clock and frame rate, and another sample rate, reach the device as they reach a
// render's file.
TEST_F(PlayTest, PlayUsesTheSongsTimingAndTheSampleRateAsRenderDoes) {
    const std::string song = Dir + "spectrum.ym";
    WriteFile(song, MakeSpectrumYm6(90));  // 1.5 s at 60 Hz
    constexpr std::size_t kBytesPerSecond = 48000 * 4;

    const ToolRun render = RunYmtool(
        "", "render " + Quoted(song) + " --samplerate 48000 -o " + Quoted(Dir + "render.wav"), Dir + "render.log");
    ASSERT_EQ(render.Status, 0) << render.Output;
    const std::vector<std::uint8_t> wav = ReadFile(Dir + "render.wav");
    ASSERT_GE(wav.size(), 28u);
    EXPECT_EQ(Le32(wav, 24), 48000u);
    const std::vector<std::uint8_t> rendered = WavData(wav);
    EXPECT_NEAR(static_cast<double>(rendered.size()), 1.5 * kBytesPerSecond, 8.0) << "90 frames at 60 Hz";

    const ToolRun play = RunYmtool("SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + Quoted(Dir + "device.raw"),
                                   "play " + Quoted(song) + " --samplerate 48000", Dir + "play.log");
    ASSERT_EQ(play.Status, 0) << play.Output;
    EXPECT_NE(play.Output.find("Timing: 1773400 Hz clock, 60 Hz frames, 48000 Hz output\n"), std::string::npos)
        << play.Output;
    const std::vector<std::uint8_t> device = ReadFile(Dir + "device.raw");
    const auto firstSound = [](const std::vector<std::uint8_t>& bytes) {
        return static_cast<std::size_t>(
                   std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; }) - bytes.begin()) /
               4 * 4;
    };
    ASSERT_LT(firstSound(rendered), rendered.size());
    ASSERT_GE(firstSound(device), firstSound(rendered));
    const std::size_t start = firstSound(device) - firstSound(rendered);
    ASSERT_GE(device.size(), start + rendered.size()) << "the device played less than the song";
    EXPECT_TRUE(std::equal(rendered.begin(), rendered.end(), device.begin() + static_cast<std::ptrdiff_t>(start)))
        << "the device's output differs from the rendered samples";
}

// Render's output options on play: what reaches the device is what render writes with the same
// options, song after song without a gap.
TEST_F(PlayTest, OutputOptionsReachTheDeviceAsRenderWritesThem) {
    struct Case {
        const char* What;
        std::string Options;
        std::size_t FrameBytes;
        int Songs;  // the song, once or twice in the playlist
    };
    const Case cases[] = {
        {"gain, start, mono", "--gain -6 --start 1 --mono", 2, 1},
        {"loops with a fade and a gain that clips", "--loops 2 --fade 1.5 --gain 9", 4, 1},
        {"loops, a start and a fade at another rate", "--loops 1 --start 0.5 --fade 1 --samplerate 22050", 4, 1},
        {"two songs looped follow each other", "--loops 1 --fade 0.5", 4, 2},
        {"a fixed clock and frame rate", "--clock 1000000 --frame-rate 60 --gain -3", 4, 1},
    };
    const std::string song = Dir + "steady.ym";
    std::vector<std::uint8_t> bytes = MakeYm3(100);  // 2 s
    for (std::uint32_t f = 0; f < 100; ++f) {
        bytes[4 + 0 * 100 + f] = static_cast<std::uint8_t>(40 + f);  // voice A's tone falls
        bytes[4 + 7 * 100 + f] = 0x3E;
        bytes[4 + 8 * 100 + f] = 13;
    }
    WriteFile(song, bytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const ToolRun render = RunYmtool(
            "", "render " + Quoted(song) + " " + c.Options + " -o " + Quoted(Dir + "render.wav"), Dir + "render.log");
        ASSERT_EQ(render.Status, 0) << render.Output;
        std::vector<std::uint8_t> rendered = WavData(ReadFile(Dir + "render.wav"));
        ASSERT_GT(rendered.size(), 10000U);
        std::string songs = Quoted(song);
        if (c.Songs == 2) {
            const std::vector<std::uint8_t> once = rendered;
            rendered.insert(rendered.end(), once.begin(), once.end());
            songs += " " + Quoted(song);
        }
        const ToolRun play = RunYmtool("SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + Quoted(Dir + "device.raw"),
                                       "play " + songs + " " + c.Options, Dir + "play.log");
        ASSERT_EQ(play.Status, 0) << play.Output;
        const std::vector<std::uint8_t> device = ReadFile(Dir + "device.raw");
        const auto firstSound = [&](const std::vector<std::uint8_t>& data) {
            return static_cast<std::size_t>(
                       std::find_if(data.begin(), data.end(), [](std::uint8_t b) { return b != 0; }) - data.begin()) /
                   c.FrameBytes * c.FrameBytes;
        };
        ASSERT_LT(firstSound(rendered), rendered.size()) << "the render is not silent";
        ASSERT_GE(firstSound(device), firstSound(rendered));
        const std::size_t start = firstSound(device) - firstSound(rendered);
        ASSERT_GE(device.size(), start + rendered.size()) << "the device played less than the render";
        const auto differs =
            std::mismatch(rendered.begin(), rendered.end(), device.begin() + static_cast<std::ptrdiff_t>(start));
        EXPECT_EQ(differs.first, rendered.end()) << "the device's output differs from the render at byte "
                                                 << (differs.first - rendered.begin()) << " of " << rendered.size();
        EXPECT_TRUE(std::all_of(device.begin() + static_cast<std::ptrdiff_t>(start + rendered.size()), device.end(),
                                [](std::uint8_t b) { return b == 0; }))
            << "only silence after the render";
    }
}

// A start past the song's end (or past where --loops ends it) plays nothing: the song is over at once,
// and its line says so rather than a time beyond the end.
TEST_F(PlayTest, AStartPastTheEndPlaysNothingAndShowsTheSongOver) {
    const std::string song = Dir + "steady.ym";
    std::vector<std::uint8_t> bytes = MakeYm3(100);  // 2 s
    for (std::uint32_t f = 0; f < 100; ++f) {
        bytes[4 + 0 * 100 + f] = 60;
        bytes[4 + 7 * 100 + f] = 0x3E;
        bytes[4 + 8 * 100 + f] = 13;
    }
    WriteFile(song, bytes);
    struct Case {
        const char* Options;
        const char* Line;
    };
    for (const Case& c : {Case{"--start 5", "0:02 / 0:02"}, Case{"--loops 1 --start 9", "0:04 / 0:04"}}) {
        SCOPED_TRACE(c.Options);
        const ToolRun play = RunYmtool("SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + Quoted(Dir + "device.raw"),
                                       "play " + Quoted(song) + " " + c.Options, Dir + "play.log");
        ASSERT_EQ(play.Status, 0) << play.Output;
        EXPECT_NE(play.Output.find(c.Line), std::string::npos) << play.Output;
        const std::vector<std::uint8_t> device = ReadFile(Dir + "device.raw");
        EXPECT_TRUE(std::all_of(device.begin(), device.end(), [](std::uint8_t b) { return b == 0; }))
            << "nothing of the song reached the device";
    }
}

TEST_F(PlayTest, WithoutAnAudioDeviceTheDevicesReasonIsShown) {
    const std::string song = Dir + "short.ym";
    WriteFile(song, MakeYm3(10));
    const ToolRun run = RunYmtool("SDL_AUDIODRIVER=no-such-driver", "play " + Quoted(song), Dir + "play.log");
    EXPECT_EQ(run.Status, 1) << run.Output;
    // One line about the device with the audio system's reason: not the song, nor the engine's step.
    EXPECT_NE(run.Output.find("ymtool: audio device: Audio target 'no-such-driver' not available\n"), std::string::npos)
        << run.Output;
    EXPECT_EQ(run.Output.find("WaveOutOpen"), std::string::npos) << run.Output;
    EXPECT_EQ(run.Output.find(song + ":"), std::string::npos) << run.Output;

    // No sound card here: SDL's ALSA driver cannot open the default device and says why.
    const ToolRun alsa = RunYmtool("SDL_AUDIODRIVER=alsa", "play " + Quoted(song), Dir + "alsa.log");
    if (alsa.Status == 0) {
        GTEST_SKIP() << "this machine has a sound card";
    }
    EXPECT_EQ(alsa.Status, 1) << alsa.Output;
    EXPECT_NE(alsa.Output.find("ymtool: audio device: ALSA: Couldn't open audio device"), std::string::npos)
        << alsa.Output;
    EXPECT_EQ(alsa.Output.find("WaveOutOpen"), std::string::npos) << alsa.Output;
    EXPECT_EQ(alsa.Output.find("ALSA lib "), std::string::npos) << "the library's own lines stay off\n" << alsa.Output;
}

// Ctrl-C (and a termination request) stop a looping song cleanly: the stream is stopped, the final
// line says so, and the exit status tells the shell it was interrupted.
TEST_F(PlayTest, InterruptStopsALoopingSongCleanly) {
    const std::string song = Dir + "short.ym";
    WriteFile(song, MakeYm3(25));
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const std::string log = Dir + "interrupt.log";
        std::remove((Dir + "interrupt.raw").c_str());  // the device file of the signal before
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("SDL_AUDIODRIVER", "disk", 1);
            setenv("SDL_DISKAUDIOFILE", (Dir + "interrupt.raw").c_str(), 1);
            freopen("/dev/null", "r", stdin);
            freopen(log.c_str(), "w", stdout);
            freopen(log.c_str(), "a", stderr);
            execl(YMTOOL_PATH, YMTOOL_PATH, "play", song.c_str(), "--loop", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Signalled once the device has played more than the 0.5 s song: it is looping. Waited for by
        // the device's output, not by a time, so that a slow start on a busy machine does not count.
        const std::size_t songBytes = 25u * 882u * 4u;
        for (int i = 0; i < 300 && ReadFile(Dir + "interrupt.raw").size() <= 2 * songBytes; ++i) {
            usleep(50 * 1000);
        }
        kill(child, signal);
        int status = 0;
        pid_t done = 0;
        for (int i = 0; i < 100 && done == 0; ++i) {  // it stops within a block's time, not 10 s
            usleep(100 * 1000);
            done = waitpid(child, &status, WNOHANG);
        }
        if (done == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "ymtool play did not stop";
        }
        const std::vector<std::uint8_t> output = ReadFile(log);
        const std::string text(output.begin(), output.end());
        ASSERT_TRUE(WIFEXITED(status)) << text;
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal) << text << " (130 after SIGINT, 143 after SIGTERM)";
        EXPECT_NE(text.find("stopped"), std::string::npos) << text;
        EXPECT_GT(ReadFile(Dir + "interrupt.raw").size(), 2 * songBytes) << "it played past the song's end";
    }
}

// On a terminal: a live progress line, q stops, and the terminal's modes are put back.
TEST_F(PlayTest, OnATerminalQStopsAndTheTerminalIsRestored) {
    const std::string song = Dir + "short.ym";
    WriteFile(song, MakeYm3(25));
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slaveName = ptsname(master);
    termios before{};
    {
        const int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        close(slave);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setsid();
        const int slave = open(slaveName.c_str(), O_RDWR);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", (Dir + "terminal.raw").c_str(), 1);
        execl(YMTOOL_PATH, YMTOOL_PATH, "play", song.c_str(), "--loop", static_cast<char*>(nullptr));
        _exit(127);
    }
    const int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);  // keeps the terminal for the checks
    fcntl(master, F_SETFL, O_NONBLOCK);
    std::string screen;
    const auto drain = [&] {
        char chunk[4096];
        ssize_t got = 0;
        while ((got = read(master, chunk, sizeof chunk)) > 0) {
            screen.append(chunk, static_cast<std::size_t>(got));
        }
    };
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 150 && done == 0; ++i) {
        usleep(100 * 1000);
        drain();
        if (i == 12) {
            ASSERT_EQ(write(master, "q", 1), 1);
        }
        done = waitpid(child, &status, WNOHANG);
    }
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "q did not stop ymtool play\n" << screen;
    }
    drain();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
    EXPECT_NE(screen.find("\r  0:0"), std::string::npos) << "a progress line rewritten in place\n" << screen;
    EXPECT_NE(screen.find("(looping)"), std::string::npos) << screen;
    EXPECT_NE(screen.find("stopped"), std::string::npos) << screen;
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO));
    close(slave);
    close(master);
}

TEST_F(PlayTest, CommandLineMistakes) {
    struct Case {
        const char* What;
        std::string Arguments;
        int Status;
        const char* Shows;
    };
    WriteFile(Dir + "bad.ym", {'N', 'O', 'P', 'E', 0, 0, 0, 0});
    const Case cases[] = {
        {"help", "play --help", 0, "Usage: ymtool play [OPTIONS] SONG..."},
        {"help lists the keys", "play --help", 0, "right / left     seek 5 seconds forward / back"},
        {"no song", "play", 2, "no SONG given"},
        {"unknown option", "play x.ym --fast", 2, "unknown option '--fast'"},
        {"only options", "play --loop --", 2, "no SONG given"},
        {"missing file", "play " + Quoted(Dir + "missing.ym"), 1, "No such file or directory"},
        {"a fade needs an end", "play x.ym --fade 2", 2, "--fade goes with --loops"},
        {"--loop and --loops", "play x.ym --loop --loops 1", 2, "give --loop or --loops, not both"},
        {"a gain that is no number", "play x.ym --gain loud", 2, "--gain: 'loud' is not a number of decibels"},
        {"a gain too large", "play x.ym --gain 300", 2, "from -200 to 200"},
        {"a start that is no time", "play x.ym --start 1:xx", 2, "--start: '1:xx' is not a time"},
        {"loops that are no number", "play x.ym --loops -1", 2, "--loops: '-1' is not a whole number"},
        {"a seed without a shuffle", "play x.ym --seed 3", 2, "--seed goes with --shuffle"},
        {"a seed that is no number", "play x.ym --shuffle --seed x", 2, "--seed: 'x' is not a whole number"},
        {"help lists the output options", "play --help", 0, "--fade SECONDS"},
        {"not a song", "play " + Quoted(Dir + "bad.ym"), 1, "ymtool: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const ToolRun run = RunYmtool("SDL_AUDIODRIVER=dummy", c.Arguments, Dir + "cli.log");
        EXPECT_EQ(run.Status, c.Status) << run.Output;
        EXPECT_NE(run.Output.find(c.Shows), std::string::npos) << run.Output;
    }
}

// A YM3! song whose output is never a frame of zeros, so the device's own silence shows where the song
// was not playing: voice A holds level `levelA` (tone and noise off), voice B plays a tone whose period
// is another in every frame, so every stretch longer than a frame is found in one place only.
std::vector<std::uint8_t> MakeSteadyYm3(std::uint32_t frames, std::uint8_t levelA, std::uint32_t basePeriod) {
    // Sized up front: a resize after an initializer list trips g++ 12's -Warray-bounds at -O3.
    std::vector<std::uint8_t> song(4 + 14 * static_cast<std::size_t>(frames), 0);
    std::memcpy(song.data(), "YM3!", 4);
    auto reg = [&](int r, std::uint32_t f) -> std::uint8_t& { return song[4 + r * frames + f]; };
    for (std::uint32_t f = 0; f < frames; ++f) {
        const std::uint32_t periodB = basePeriod + f;
        reg(2, f) = static_cast<std::uint8_t>(periodB & 0xFF);
        reg(3, f) = static_cast<std::uint8_t>(periodB >> 8);
        reg(7, f) = 0x3D;  // tone B only
        reg(8, f) = levelA;
        reg(9, f) = 0x0C;
    }
    return song;
}

bool ZeroFrame(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 0 && bytes[at + 3] == 0;
}

// A stretch of the device's output that is one piece of one song's render, played in order (with
// silence inside where the device paused or ran dry).
struct Segment {
    int Song = -1;  // index into the renders; -1: found in none
    std::size_t From = 0;
    std::size_t Bytes = 0;
    std::size_t LongestSilence = 0;  // bytes of the longest silence inside it
};

std::string Listing(const std::vector<Segment>& segments) {
    std::string text;
    for (const Segment& s : segments) {
        text += "  song " + std::to_string(s.Song) + " from " + std::to_string(s.From) + ", " +
                std::to_string(s.Bytes) + " bytes, silence inside " + std::to_string(s.LongestSilence) + "\n";
    }
    return text;
}

// Splits the device's output (16-bit stereo frames) into the pieces of the renders it plays, passing
// over the device's silence: each piece is as long as the device goes on playing that render in order,
// across silence (a pause, or a device that ran dry under load) too.
std::vector<Segment> Segments(const std::vector<std::uint8_t>& device,
                              const std::vector<std::vector<std::uint8_t>>& renders) {
    constexpr std::size_t kWindow = 4096;  // longer than a song frame (3528 bytes)
    std::vector<Segment> segments;
    std::size_t d = 0;
    std::size_t silence = 0;
    while (d + 4 <= device.size()) {
        if (ZeroFrame(device, d)) {
            d += 4;
            silence += 4;
            continue;
        }
        Segment found;
        // The window stays inside this run of sound: silence may follow it (a device that ran dry).
        std::size_t run = 0;
        while (d + run + 4 <= device.size() && run < kWindow && !ZeroFrame(device, d + run)) {
            run += 4;
        }
        const std::size_t window = run;
        // Going on where the last piece stopped comes first: a short run is found in more places.
        if (!segments.empty() && segments.back().Song >= 0) {
            const Segment& last = segments.back();
            const std::vector<std::uint8_t>& r = renders[static_cast<std::size_t>(last.Song)];
            const std::size_t at = last.From + last.Bytes;
            if (at + window <= r.size() && std::equal(device.begin() + static_cast<std::ptrdiff_t>(d),
                                                      device.begin() + static_cast<std::ptrdiff_t>(d + window),
                                                      r.begin() + static_cast<std::ptrdiff_t>(at))) {
                found.Song = last.Song;
                found.From = at;
            }
        }
        for (std::size_t k = 0; k < renders.size() && found.Song < 0; ++k) {
            const std::vector<std::uint8_t>& r = renders[k];
            for (std::size_t at = 0; at + window <= r.size(); at += 4) {
                if (std::equal(device.begin() + static_cast<std::ptrdiff_t>(d),
                               device.begin() + static_cast<std::ptrdiff_t>(d + window),
                               r.begin() + static_cast<std::ptrdiff_t>(at))) {
                    found.Song = static_cast<int>(k);
                    found.From = at;
                    break;
                }
            }
        }
        if (found.Song < 0) {
            found.From = d;
            found.Bytes = 4;
            segments.push_back(found);
            d += 4;
            continue;
        }
        const std::vector<std::uint8_t>& r = renders[static_cast<std::size_t>(found.Song)];
        while (d + 4 <= device.size() && found.From + found.Bytes + 4 <= r.size() &&
               std::equal(device.begin() + static_cast<std::ptrdiff_t>(d),
                          device.begin() + static_cast<std::ptrdiff_t>(d + 4),
                          r.begin() + static_cast<std::ptrdiff_t>(found.From + found.Bytes))) {
            d += 4;
            found.Bytes += 4;
        }
        Segment* last = segments.empty() ? nullptr : &segments.back();
        if (last != nullptr && last->Song == found.Song && last->Song >= 0 && last->From + last->Bytes == found.From) {
            last->Bytes += found.Bytes;
            last->LongestSilence = std::max({last->LongestSilence, silence, found.LongestSilence});
        } else {
            segments.push_back(found);
        }
        silence = 0;
    }
    return segments;
}

// What to do at a moment of a run on a terminal: type keys, send a signal, or look at the terminal.
struct Step {
    Step(int at, std::string keys) : AtMs(at), Keys(std::move(keys)) {}
    Step(int at, int signal) : AtMs(at), Signal(signal) {}
    Step(int at, std::function<void(int terminal)> check) : AtMs(at), Check(std::move(check)) {}
    int AtMs = 0;
    std::string Keys;
    int Signal = 0;
    std::function<void(int terminal)> Check;
};

struct TerminalRun {
    bool Exited = false;
    int Status = -1;
    std::string Screen;
};

// Runs `ymtool play ARGUMENTS...` on a terminal of `columns` columns, with SDL's disk driver writing
// to `deviceFile`, and carries out the steps at their times after the start.
TerminalRun RunOnTerminal(const std::vector<std::string>& arguments, const std::string& deviceFile, unsigned columns,
                          const std::vector<Step>& steps) {
    TerminalRun run;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return run;
    }
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(master, TIOCSWINSZ, &size);
    const std::string slaveName = ptsname(master);
    std::vector<const char*> argv = {YMTOOL_PATH, "play"};
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        const int slave = open(slaveName.c_str(), O_RDWR);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", deviceFile.c_str(), 1);
        execv(YMTOOL_PATH, const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    const int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);  // keeps the terminal for the checks
    fcntl(master, F_SETFL, O_NONBLOCK);
    const auto drain = [&] {
        char chunk[4096];
        ssize_t got = 0;
        while ((got = read(master, chunk, sizeof chunk)) > 0) {
            run.Screen.append(chunk, static_cast<std::size_t>(got));
        }
    };
    int status = 0;
    pid_t done = 0;
    std::size_t next = 0;
    for (int ms = 0; ms < 30000 && done == 0; ms += 10) {
        while (next < steps.size() && steps[next].AtMs <= ms) {
            const Step& step = steps[next++];
            if (!step.Keys.empty()) {
                EXPECT_EQ(write(master, step.Keys.data(), step.Keys.size()), static_cast<ssize_t>(step.Keys.size()));
            }
            if (step.Signal != 0) {
                kill(child, step.Signal);
            }
            if (step.Check) {
                step.Check(slave);
            }
        }
        usleep(10 * 1000);
        drain();
        done = waitpid(child, &status, WNOHANG);
    }
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    // What the program wrote last may still be on its way through the terminal when it has exited
    // (the kernel passes it on from a work queue, late on a loaded machine). With the last slave
    // side closed a read hands over everything still under way, then fails: read until then.
    close(slave);
    fcntl(master, F_SETFL, 0);
    pollfd ready{master, POLLIN, 0};
    char chunk[4096];
    ssize_t got = 0;
    while (poll(&ready, 1, 5000) > 0 && (got = read(master, chunk, sizeof chunk)) > 0) {
        run.Screen.append(chunk, static_cast<std::size_t>(got));
    }
    run.Exited = done != 0 && WIFEXITED(status);
    run.Status = run.Exited ? WEXITSTATUS(status) : -1;
    close(master);
    return run;
}

// The pieces of the screen that the progress line wrote, each as it stood when rewritten.
std::vector<std::string> ProgressPieces(const std::string& screen) {
    std::vector<std::string> pieces;
    std::string piece;
    const auto flush = [&] {
        std::string::size_type at = 0;
        while ((at = piece.find("\033[K")) != std::string::npos) {
            piece.erase(at, 3);
        }
        if (piece.rfind("  ", 0) == 0) {
            pieces.push_back(piece);
        }
        piece.clear();
    };
    for (const char c : screen) {
        if (c == '\r' || c == '\n') {
            flush();
        } else {
            piece += c;
        }
    }
    flush();
    return pieces;
}

// The seconds a progress piece shows first ("  1:02 / ..."); -1 when it shows none.
int ShownSeconds(const std::string& piece) {
    unsigned minutes = 0;
    unsigned seconds = 0;
    return std::sscanf(piece.c_str(), " %u:%u /", &minutes, &seconds) == 2 ? static_cast<int>(minutes * 60 + seconds)
                                                                           : -1;
}

// Each song's final line (the one that ends with "stopped" or "skipped") shows no less than the live
// line before it.
void ExpectFinalLinesNotBehind(const std::vector<std::string>& pieces) {
    std::size_t finals = 0;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        if (pieces[i].find("stopped") == std::string::npos && pieces[i].find("skipped") == std::string::npos) {
            continue;
        }
        ++finals;
        EXPECT_GE(ShownSeconds(pieces[i]), ShownSeconds(pieces[i - 1]))
            << "'" << pieces[i - 1] << "' then '" << pieces[i] << "'";
        const std::string::size_type loops = pieces[i - 1].find("looped ");
        if (loops != std::string::npos) {
            EXPECT_GE(std::atoi(pieces[i].c_str() + pieces[i].find("looped ") + 7),
                      std::atoi(pieces[i - 1].c_str() + loops + 7))
                << "'" << pieces[i - 1] << "' then '" << pieces[i] << "'";
        }
    }
    std::string shown;
    for (const std::string& piece : pieces) {
        shown += "'" + piece + "'\n";
    }
    EXPECT_GT(finals, 0U) << "no final line among the progress lines:\n" << shown;
}

class PlaylistTest : public PlayTest {
protected:
    // Writes the song and returns its path; `render` gets `ymtool render`'s samples of it.
    std::string Song(const std::string& name, const std::vector<std::uint8_t>& bytes,
                     std::vector<std::uint8_t>& render) {
        std::string path = Dir + name;
        WriteFile(path, bytes);
        const std::string wav = Dir + name + ".wav";
        const ToolRun run = RunYmtool("", "render " + Quoted(path) + " -o " + Quoted(wav), Dir + "render.log");
        EXPECT_EQ(run.Status, 0) << run.Output;
        render = WavData(ReadFile(wav));
        return path;
    }
};

// The songs of a playlist reach the device one after the other, each whole, with no silence between
// them; a song that cannot be loaded is reported and passed over, and the exit status says so.
TEST_F(PlaylistTest, APlaylistPlaysTheSongsRendersOneAfterTheOther) {
    std::vector<std::uint8_t> a, b, c;
    const std::string songA = Song("a.ym", MakeSteadyYm3(40, 15, 100), a);
    const std::string songB = Song("b.ym", MakeSteadyYm3(25, 13, 500), b);
    const std::string songC = Song("c.ym", MakeSteadyYm3(30, 11, 900), c);
    WriteFile(Dir + "broken.ym", {'N', 'O', 'P', 'E', 1, 2, 3});
    std::vector<std::uint8_t> all = a;
    all.insert(all.end(), b.begin(), b.end());
    all.insert(all.end(), c.begin(), c.end());
    for (std::size_t at = 0; at < all.size(); at += 4) {
        ASSERT_FALSE(ZeroFrame(all, at)) << "a song frame of zeros at " << at;
    }

    const ToolRun play =
        RunYmtool("SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + Quoted(Dir + "device.raw"),
                  "play " + Quoted(songA) + " " + Quoted(Dir + "broken.ym") + " " + Quoted(songB) + " " + Quoted(songC),
                  Dir + "play.log");
    EXPECT_EQ(play.Status, 1) << play.Output;
    EXPECT_NE(play.Output.find("ymtool: " + Dir + "broken.ym: "), std::string::npos) << play.Output;
    EXPECT_NE(play.Output.find("[4/4] " + songC), std::string::npos) << play.Output;
    const std::vector<std::uint8_t> device = ReadFile(Dir + "device.raw");
    std::size_t start = 0;
    while (start + 4 <= device.size() && ZeroFrame(device, start)) {
        start += 4;
    }
    ASSERT_GE(device.size(), start + all.size()) << "the device played less than the songs\n"
                                                 << Listing(Segments(device, {a, b, c}));
    EXPECT_TRUE(std::equal(all.begin(), all.end(), device.begin() + static_cast<std::ptrdiff_t>(start)))
        << "the device's output is not the renders one after the other\n"
        << Listing(Segments(device, {a, b, c}));
    EXPECT_TRUE(std::all_of(device.begin() + static_cast<std::ptrdiff_t>(start + all.size()), device.end(),
                            [](std::uint8_t byte) { return byte == 0; }))
        << "only silence after the last song";
}

// Noise draws its bits from the chip's generator: a song that plays it twice in one playlist plays the
// same bits both times, exactly as two renders of it give (each load starts the noise afresh).
TEST_F(PlaylistTest, ANoisySongTwiceInAPlaylistPlaysAsItRendersTwice) {
    std::vector<std::uint8_t> song = MakeSteadyYm3(40, 15, 300);
    for (std::uint32_t f = 0; f < 40; ++f) {
        song[4 + 6 * 40 + f] = 3;     // a fast noise
        song[4 + 7 * 40 + f] = 0x2D;  // tone and noise on B; A holds its level, so no frame is silent
    }
    std::vector<std::uint8_t> render;
    const std::string path = Song("noise.ym", song, render);
    std::vector<std::uint8_t> twice = render;
    twice.insert(twice.end(), render.begin(), render.end());

    const ToolRun play = RunYmtool("SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + Quoted(Dir + "device.raw"),
                                   "play " + Quoted(path) + " " + Quoted(path), Dir + "play.log");
    EXPECT_EQ(play.Status, 0) << play.Output;
    const std::vector<std::uint8_t> device = ReadFile(Dir + "device.raw");
    std::size_t start = 0;
    while (start + 4 <= device.size() && ZeroFrame(device, start)) {
        start += 4;
    }
    ASSERT_GE(device.size(), start + twice.size()) << "the device played less than the song twice\n"
                                                   << Listing(Segments(device, {render}));
    EXPECT_TRUE(std::equal(twice.begin(), twice.end(), device.begin() + static_cast<std::ptrdiff_t>(start)))
        << "the device's output is not the render twice\n"
        << Listing(Segments(device, {render}));
}

// Right seeks 5 s forward (the skipped part is never heard), space pauses and plays on from the same
// sample, left goes 5 s back from where it was; each is exact to the sample.
TEST_F(PlaylistTest, SeekingAndPausingFromTheKeyboard) {
    std::vector<std::uint8_t> render;
    const std::string song = Song("long.ym", MakeSteadyYm3(500, 15, 200), render);  // 10 s
    const std::size_t fiveSeconds = 5 * 44100 * 4;
    const TerminalRun run = RunOnTerminal({song}, Dir + "device.raw", 80,
                                          {{1000, "\033[C"}, {2000, " "}, {2600, " "}, {3200, "\033[D"}, {4000, "q"}});
    ASSERT_TRUE(run.Exited) << "ymtool play did not end\n" << run.Screen;
    EXPECT_EQ(run.Status, 0) << run.Screen;
    EXPECT_NE(run.Screen.find("  paused"), std::string::npos) << run.Screen;
    ExpectFinalLinesNotBehind(ProgressPieces(run.Screen));
    const std::vector<Segment> segments = Segments(ReadFile(Dir + "device.raw"), {render});
    ASSERT_EQ(segments.size(), 3U) << Listing(segments) << run.Screen;
    for (const Segment& s : segments) {
        EXPECT_EQ(s.Song, 0) << Listing(segments);
    }
    EXPECT_EQ(segments[0].From, 0U) << Listing(segments);
    EXPECT_GT(segments[0].Bytes, 0U);
    EXPECT_EQ(segments[1].From, segments[0].Bytes + fiveSeconds) << "seek forward\n" << Listing(segments);
    // The pause of 0.6 s: silence, then on from the same sample.
    EXPECT_GE(segments[1].LongestSilence, 44100U * 4 * 4 / 10) << "pause\n" << Listing(segments);
    EXPECT_EQ(segments[2].From + fiveSeconds, segments[1].From + segments[1].Bytes) << "seek back\n"
                                                                                    << Listing(segments);
}

// Three arrows in one read (a held key, a burst) seek three steps: 15 s forward, then 15 s back.
TEST_F(PlaylistTest, ABurstOfArrowsSeeksByEachOfThem) {
    std::vector<std::uint8_t> render;
    const std::string song = Song("long.ym", MakeSteadyYm3(1250, 15, 200), render);  // 25 s
    const std::size_t fifteenSeconds = 15 * 44100 * 4;
    const TerminalRun run = RunOnTerminal({song}, Dir + "device.raw", 80,
                                          {{1000, "\033[C\033[C\033[C"}, {2000, "\033[D\033[D\033[D"}, {3000, "q"}});
    ASSERT_TRUE(run.Exited) << "ymtool play did not end\n" << run.Screen;
    EXPECT_EQ(run.Status, 0) << run.Screen;
    const std::vector<Segment> segments = Segments(ReadFile(Dir + "device.raw"), {render});
    ASSERT_EQ(segments.size(), 3U) << Listing(segments) << run.Screen;
    EXPECT_EQ(segments[0].From, 0U) << Listing(segments);
    EXPECT_EQ(segments[1].From, segments[0].Bytes + fifteenSeconds) << "three steps forward\n" << Listing(segments);
    EXPECT_EQ(segments[2].From + fifteenSeconds, segments[1].From + segments[1].Bytes) << "three steps back\n"
                                                                                       << Listing(segments);
}

// --shuffle --seed plays the songs in the order its [N/M] lines show, the same order for the same
// seed; --repeat starts the playlist again after its last song.
TEST_F(PlaylistTest, ShuffleAndRepeat) {
    std::vector<std::vector<std::uint8_t>> renders(4);
    std::vector<std::string> songs;
    for (std::size_t i = 0; i < renders.size(); ++i) {
        songs.push_back(
            Song(std::string(1, static_cast<char>('a' + i)) + ".ym",
                 MakeSteadyYm3(20, static_cast<std::uint8_t>(15 - i), 100 + 300 * static_cast<std::uint32_t>(i)),
                 renders[i]));
    }
    std::string arguments;
    for (const std::string& song : songs) {
        arguments += " " + Quoted(song);
    }
    // The songs in the order the lines name them.
    const auto shown = [&](const std::string& output) {
        std::vector<int> order;
        for (std::size_t n = 1; n <= songs.size(); ++n) {
            // Appended, not "[" + ...: g++ 12 -O3 sees a false overlap there (-Wrestrict).
            std::string head(1, '[');
            head += std::to_string(n);
            head += '/';
            head += std::to_string(songs.size());
            head += "] ";
            const std::string::size_type at = output.find(head);
            if (at == std::string::npos) {
                return std::vector<int>{};
            }
            const std::string path = output.substr(at + head.size(), output.find('\n', at) - at - head.size());
            order.push_back(static_cast<int>(std::find(songs.begin(), songs.end(), path) - songs.begin()));
        }
        return order;
    };
    const ToolRun play = RunYmtool("SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + Quoted(Dir + "device.raw"),
                                   "play --shuffle --seed 5" + arguments, Dir + "play.log");
    ASSERT_EQ(play.Status, 0) << play.Output;
    const std::vector<int> order = shown(play.Output);
    ASSERT_EQ(order.size(), songs.size()) << play.Output;
    EXPECT_NE(order, (std::vector<int>{0, 1, 2, 3})) << "seed 5 shuffles these four songs";
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3})) << play.Output;
    const std::vector<Segment> segments = Segments(ReadFile(Dir + "device.raw"), renders);
    ASSERT_EQ(segments.size(), songs.size()) << Listing(segments);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        EXPECT_EQ(segments[i].Song, order[i]) << Listing(segments);
        EXPECT_EQ(segments[i].From, 0U) << Listing(segments);
        EXPECT_EQ(segments[i].Bytes, renders[static_cast<std::size_t>(order[i])].size()) << Listing(segments);
    }
    const ToolRun again = RunYmtool("SDL_AUDIODRIVER=dummy", "play --shuffle --seed 5" + arguments, Dir + "again.log");
    ASSERT_EQ(again.Status, 0) << again.Output;
    EXPECT_EQ(shown(again.Output), order) << again.Output;

    // Two songs of 0.4 s repeated for 2.5 s: a, b, a, b, a, ... each whole from its start but the last.
    const TerminalRun run = RunOnTerminal({"--repeat", songs[0], songs[1]}, Dir + "repeat.raw", 80, {{2500, "q"}});
    ASSERT_TRUE(run.Exited) << "ymtool play --repeat did not end\n" << run.Screen;
    EXPECT_EQ(run.Status, 0) << run.Screen;
    const std::vector<Segment> repeated = Segments(ReadFile(Dir + "repeat.raw"), {renders[0], renders[1]});
    ASSERT_GE(repeated.size(), 4U) << Listing(repeated);
    for (std::size_t i = 0; i < repeated.size(); ++i) {
        EXPECT_EQ(repeated[i].Song, static_cast<int>(i % 2)) << Listing(repeated);
        EXPECT_EQ(repeated[i].From, 0U) << Listing(repeated);
        if (i + 1 < repeated.size()) {
            EXPECT_EQ(repeated[i].Bytes, renders[i % 2].size()) << Listing(repeated);
        }
    }
    EXPECT_NE(run.Screen.find("[1/2] " + songs[0]), std::string::npos) << run.Screen;
}

// n and p move over the playlist (past the last song it ends); a narrow terminal gets a progress line
// that fits, never one that wraps.
TEST_F(PlaylistTest, NextAndPreviousSongOnANarrowTerminal) {
    std::vector<std::uint8_t> a, b;
    const std::string songA = Song("a.ym", MakeSteadyYm3(500, 15, 100), a);
    const std::string songB = Song("b.ym", MakeSteadyYm3(500, 12, 700), b);
    const TerminalRun run =
        RunOnTerminal({songA, songB}, Dir + "device.raw", 40, {{800, "n"}, {1600, "p"}, {2400, "N"}, {3200, "n"}});
    ASSERT_TRUE(run.Exited) << "ymtool play did not end\n" << run.Screen;
    EXPECT_EQ(run.Status, 0) << run.Screen;
    const std::vector<Segment> segments = Segments(ReadFile(Dir + "device.raw"), {a, b});
    ASSERT_EQ(segments.size(), 4U) << Listing(segments);
    const int songs[] = {0, 1, 0, 1};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(segments[i].Song, songs[i]) << Listing(segments);
        EXPECT_EQ(segments[i].From, 0U) << "each song from its start\n" << Listing(segments);
    }
    EXPECT_NE(run.Screen.find("[2/2] " + songB), std::string::npos) << run.Screen;
    EXPECT_NE(run.Screen.find("skipped"), std::string::npos) << run.Screen;
    const std::vector<std::string> pieces = ProgressPieces(run.Screen);
    ASSERT_GT(pieces.size(), 10U) << run.Screen;
    ExpectFinalLinesNotBehind(pieces);
    for (const std::string& piece : pieces) {
        EXPECT_LT(piece.size(), 40U) << "'" << piece << "'";
        EXPECT_NE(piece.find(" / "), std::string::npos) << "'" << piece << "'";
    }
}

// A terminal made narrower re-wraps the progress line over several rows: play clears them all (up to
// the first, erase below) before it draws the line again, which then fits the new width.
TEST_F(PlaylistTest, AResizeClearsTheRowsTheLineWrappedOnto) {
    std::vector<std::uint8_t> render;
    const std::string song = Song("long.ym", MakeSteadyYm3(500, 15, 200), render);  // 10 s
    const auto resize = [](unsigned short columns) {
        return [columns](int terminal) {
            winsize size{};
            size.ws_row = 24;
            size.ws_col = columns;
            ioctl(terminal, TIOCSWINSZ, &size);  // the kernel sends SIGWINCH to the foreground
        };
    };
    const TerminalRun run = RunOnTerminal({song}, Dir + "device.raw", 80, {Step(1000, resize(20)), Step(1800, "q")});
    ASSERT_TRUE(run.Exited) << "ymtool play did not end\n" << run.Screen;
    EXPECT_EQ(run.Status, 0) << run.Screen;
    // The line at 80 columns, as drawn last before the resize.
    const std::string::size_type clear = run.Screen.find("\033[J");
    ASSERT_NE(clear, std::string::npos) << "no clear after the resize\n" << run.Screen;
    const std::string before = run.Screen.substr(0, clear);
    const std::string::size_type up = before.rfind("\r\033[");
    ASSERT_NE(up, std::string::npos) << run.Screen;
    const std::string::size_type lineStart = before.rfind('\r', up - 1);
    ASSERT_NE(lineStart, std::string::npos) << run.Screen;
    std::string line = before.substr(lineStart + 1, up - lineStart - 1);
    line = line.substr(0, line.find("\033[K"));
    ASSERT_GT(line.size(), 40U) << "'" << line << "'";
    const std::size_t rows = (line.size() + 19) / 20;
    EXPECT_EQ(before.substr(up), "\r\033[" + std::to_string(rows - 1) + "A") << "'" << line << "'";
    // Drawn again at the new width: every line after the clear fits in 20 columns.
    const std::vector<std::string> after = ProgressPieces(run.Screen.substr(clear + 3));
    ASSERT_FALSE(after.empty()) << run.Screen;
    for (const std::string& piece : after) {
        EXPECT_LT(piece.size(), 20U) << "'" << piece << "'";
    }
}

// Ctrl-Z gives the shell its terminal back as it was; fg (SIGCONT) takes single keys again, so q still
// quits. A looping song says how often it has come round instead of a percentage over 100.
TEST_F(PlaylistTest, AfterCtrlZAndFgTheKeysStillWork) {
    std::vector<std::uint8_t> render;
    const std::string song = Song("short.ym", MakeSteadyYm3(20, 15, 300), render);  // 0.4 s
    termios before{};
    termios suspended{};
    termios resumed{};
    const TerminalRun run = RunOnTerminal({"--loop", song}, Dir + "device.raw", 80,
                                          {Step(0, [&](int t) { tcgetattr(t, &before); }), Step(1200, SIGTSTP),
                                           Step(1500, [&](int t) { tcgetattr(t, &suspended); }), Step(1600, SIGCONT),
                                           Step(1900, [&](int t) { tcgetattr(t, &resumed); }), Step(2000, "q")});
    ASSERT_TRUE(run.Exited) << "q did not stop ymtool play after a resume\n" << run.Screen;
    EXPECT_EQ(run.Status, 0) << run.Screen;
    EXPECT_EQ(suspended.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO)) << "modes given back";
    EXPECT_EQ(resumed.c_lflag & (ICANON | ECHO), 0U) << "single keys again";
    EXPECT_NE(run.Screen.find("looped 2x"), std::string::npos) << run.Screen;
    ExpectFinalLinesNotBehind(ProgressPieces(run.Screen));
    for (const std::string& piece : ProgressPieces(run.Screen)) {
        const std::string::size_type percent = piece.find('%');
        if (percent != std::string::npos) {
            EXPECT_LE(std::atoi(piece.substr(percent - 3, 3).c_str()), 100) << piece;
        }
    }
}

}  // namespace
