// `ymtool play` against `ymtool render`: with SDL's disk audio driver the device's output lands in a
// file, which must hold exactly the rendered samples (the device may add silence before the first
// buffer starts and after the last one). Also the failures a user sees without an audio device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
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

    const ToolRun render = RunYmtool("", "render " + Quoted(song) + " -o " + Quoted(Dir + "render.wav"), Dir + "render.log");
    ASSERT_EQ(render.Status, 0) << render.Output;
    const std::vector<std::uint8_t> rendered = WavData(ReadFile(Dir + "render.wav"));
    ASSERT_GT(rendered.size(), 44100u * 4) << "at least a second of sound";

    const ToolRun play = RunYmtool("SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + Quoted(Dir + "device.raw"),
                               "play " + Quoted(song), Dir + "play.log");
    ASSERT_EQ(play.Status, 0) << play.Output;
    const std::vector<std::uint8_t> device = ReadFile(Dir + "device.raw");

    // Where the rendered samples begin in the device's output: after whole frames of silence only.
    const auto firstSound = [](const std::vector<std::uint8_t>& bytes) {
        return static_cast<std::size_t>(std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; }) -
                                        bytes.begin()) / 4 * 4;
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
        for (int i = bytes - 1; i >= 0; --i) song.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    for (const char c : std::string("YM6!LeOnArD!")) song.push_back(static_cast<std::uint8_t>(c));
    put(frames, 4);
    put(1, 4);  // interleaved
    put(0, 2);  // no digidrums
    put(1773400, 4);
    put(60, 2);
    put(0, 4);  // loop frame
    put(0, 2);  // no additional data
    for (const char c : std::string("Spectrum\0Someone\0\0", 18)) song.push_back(static_cast<std::uint8_t>(c));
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
        return static_cast<std::size_t>(std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; }) -
                                        bytes.begin()) / 4 * 4;
    };
    ASSERT_LT(firstSound(rendered), rendered.size());
    ASSERT_GE(firstSound(device), firstSound(rendered));
    const std::size_t start = firstSound(device) - firstSound(rendered);
    ASSERT_GE(device.size(), start + rendered.size()) << "the device played less than the song";
    EXPECT_TRUE(std::equal(rendered.begin(), rendered.end(), device.begin() + static_cast<std::ptrdiff_t>(start)))
        << "the device's output differs from the rendered samples";
}

TEST_F(PlayTest, WithoutAnAudioDeviceTheEnginesErrorIsShown) {
    const std::string song = Dir + "short.ym";
    WriteFile(song, MakeYm3(10));
    const ToolRun run = RunYmtool("SDL_AUDIODRIVER=no-such-driver", "play " + Quoted(song), Dir + "play.log");
    EXPECT_EQ(run.Status, 1) << run.Output;
    // One line: the step and the device's text are joined.
    EXPECT_NE(run.Output.find("ymtool: " + song + ": cannot play: [WaveOutOpen] There is no audio output on this system: "),
              std::string::npos)
        << run.Output;

    // No sound card here: SDL's ALSA driver cannot open the default device and says why.
    const ToolRun alsa = RunYmtool("SDL_AUDIODRIVER=alsa", "play " + Quoted(song), Dir + "alsa.log");
    if (alsa.Status == 0) GTEST_SKIP() << "this machine has a sound card";
    EXPECT_EQ(alsa.Status, 1) << alsa.Output;
    EXPECT_NE(alsa.Output.find(": cannot play: [WaveOutOpen] "), std::string::npos) << alsa.Output;
    EXPECT_NE(alsa.Output.find("ALSA: Couldn't open audio device"), std::string::npos) << alsa.Output;
    EXPECT_EQ(alsa.Output.find("ALSA lib "), std::string::npos) << "the library's own lines stay off\n" << alsa.Output;
}

// Ctrl-C (and a termination request) stop a looping song cleanly: the stream is stopped, the final
// line says so, and the exit status tells the shell it was interrupted.
TEST_F(PlayTest, InterruptStopsALoopingSongCleanly) {
    const std::string song = Dir + "short.ym";
    WriteFile(song, MakeYm3(25));
    for (const int signal : {SIGINT, SIGTERM}) {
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
        EXPECT_EQ(WEXITSTATUS(status), 130) << text;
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
        while ((got = read(master, chunk, sizeof chunk)) > 0) screen.append(chunk, static_cast<std::size_t>(got));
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
        {"help", "play --help", 0, "Usage: ymtool play SONG [--loop]"},
        {"no song", "play", 2, "no SONG given"},
        {"unknown option", "play x.ym --fast", 2, "unknown option '--fast'"},
        {"two songs", "play a.ym b.ym", 2, "more than one SONG"},
        {"missing file", "play " + Quoted(Dir + "missing.ym"), 1, "No such file or directory"},
        {"not a song", "play " + Quoted(Dir + "bad.ym"), 1, "ymtool: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const ToolRun run = RunYmtool("SDL_AUDIODRIVER=dummy", c.Arguments, Dir + "cli.log");
        EXPECT_EQ(run.Status, c.Status) << run.Output;
        EXPECT_NE(run.Output.find(c.Shows), std::string::npos) << run.Output;
    }
}

}  // namespace
