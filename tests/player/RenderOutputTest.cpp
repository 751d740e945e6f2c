// ymtool render's outputs end to end: WAV, FLAC and raw PCM hold the same samples, to files and to a
// pipe; --start/--end/--seconds/--loops cut the render where they say; --gain and --fade shape it;
// several songs render to a folder in worker processes. The plain WAV file is the reference: the
// ymtool tests beside this one hold it to the engine's own FillBlock sequence.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "SongBuilder.h"
#include "tests/common/WavData.h"

namespace {

// The folder is made on the first call and then reused. The process id in its name keeps test
// processes running side by side apart, and the trailing slash lets callers append a file name
// directly.
std::string Dir() {
    static const std::string dir = [] {
        std::string path = ::testing::TempDir() + "player_render_" + std::to_string(::getpid()) + "/";
        EXPECT_EQ(std::system(("mkdir -p '" + path + "'").c_str()), 0);
        return path;
    }();
    return dir;
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty vector, not an error. Tests that go on to index the
// bytes therefore check the size first.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// True when the file can be opened for reading, which is how the tests see that a refused render
// left nothing behind.
bool Exists(const std::string& path) {
    return std::ifstream(path).good();
}

struct ToolRun {
    int Code;
    std::string Err;
};

// Decodes a wait status, from std::system as well as from waitpid. A process ended by a signal
// gives -1, which no normal exit code (0 to 255) can equal.
int ExitCode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Text(const std::string& path) {
    const std::vector<std::uint8_t> bytes = ReadFile(path);
    return {bytes.begin(), bytes.end()};
}

// Runs `ymtool ARGS` (ARGS already quoted for the shell); standard output goes to `out`, or nowhere.
ToolRun Ymtool(const std::string& args, const std::string& out = "/dev/null") {
    // Every run writes to this same file, so the text is read back before returning and a later
    // run cannot change an earlier ToolRun.
    const std::string err = Dir() + "stderr.txt";
    const int status =
        std::system(("'" + std::string(YMTOOL_PATH) + "' " + args + " >'" + out + "' 2>'" + err + "'").c_str());
    return {ExitCode(status), Text(err)};
}

// The same with standard output into a pipe, as `ymtool render ... -o - | player` has it.
ToolRun YmtoolPiped(const std::string& args, const std::string& out) {
    const std::string err = Dir() + "stderr.txt";
    const std::string code = Dir() + "code.txt";
    // The status of a shell pipeline is that of its last command, here cat. The tool's own exit
    // code would be lost, so the subshell writes it to a file, and the check on std::system below
    // speaks for the pipeline alone.
    const std::string command = "('" + std::string(YMTOOL_PATH) + "' " + args + " 2>'" + err + "'; echo $? >'" + code +
                                "') | cat >'" + out + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return {std::atoi(Text(code).c_str()), Text(err)};
}

// Reads a little-endian number of up to four bytes, starting from the highest: 44 AC 00 00 gives
// 0xAC44, or 44100. The caller must make sure that the bytes exist.
std::uint32_t Le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = v << 8 | b[at + static_cast<std::size_t>(i)];
    }
    return v;
}

using testwav::FindWavData;

// The samples of a WAV file; fails the test when the header's sizes do not match the file.
std::vector<std::uint8_t> WavSamples(const std::vector<std::uint8_t>& wav) {
    EXPECT_GE(wav.size(), 44U);
    // EXPECT_GE records a failure but does not stop the function, so short input has to leave here
    // before the header is read.
    if (wav.size() < 44) {
        return {};
    }
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    // The RIFF size leaves out the first eight bytes, the tag and the size field itself. For a
    // piped file this also proves that the real length was written at the start.
    EXPECT_EQ(Le(wav, 4, 4), wav.size() - 8);
    const auto [offset, size] = FindWavData(wav);
    EXPECT_NE(offset, 0U) << "no data chunk";
    EXPECT_EQ(offset + size, wav.size()) << "the data chunk ends the file";
    // Offset 0 means that no data chunk was found; going on would return the header as if it were
    // samples.
    if (offset == 0) {
        return {};
    }
    return {wav.begin() + static_cast<std::ptrdiff_t>(offset), wav.end()};
}

// A YM6! song of 60 frames (1.2 s) looping from frame 20: a rising tone on A, noise on B, and a SID
// voice on C every fourth frame, so every block differs and the noise generator's state matters.
std::vector<std::uint8_t> TestSong() {
    std::vector<songs::Frame16> frames;
    for (int f = 0; f < 60; ++f) {
        songs::Frame16 frame{};
        // The tone period falls from 200 in frame 0 to 82 in frame 59, so the pitch rises and the
        // value stays within its byte.
        frame[0] = static_cast<std::uint8_t>(200 - 2 * f);
        frame[2] = 0x40;
        frame[3] = 0x01;
        frame[4] = 0x90;
        // The noise period runs through 3 to 10 and the level of B through 8 to 15, both repeating
        // after eight frames.
        frame[6] = static_cast<std::uint8_t>(3 + f % 8);
        frame[7] = 0x28;  // tones A, B, C and noise B
        frame[8] = 15;
        frame[9] = static_cast<std::uint8_t>(8 + f % 8);
        frame[10] = 12;
        frame[13] = 0xFF;
        // The effect is added with OR, so the bits set above survive: register 3 goes from 0x01 to
        // 0x31, and register 8 from 15 to 0xAF with the level still in its low four bits.
        if (f % 4 == 0) {
            frame[3] |= 0x30;  // SID voice on C
            frame[8] |= 0xA0;  // predivisor 5
            frame[15] = 90;
        }
        frames.push_back(frame);
    }
    songs::Ym56Options options;
    // Each further pass plays frames 20 to 59, that is 40 frames or 0.8 s. The length test below
    // counts on this.
    options.Loop = 20;
    return songs::Ym56(frames, options);
}

// A song of the same name is overwritten, so the tests give their songs different names.
std::string WriteSong(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::string path = Dir() + name;
    WriteFile(path, bytes);
    return path;
}

// Single quotes keep the shell from touching spaces and special characters; the path itself must
// not contain a single quote.
std::string Q(const std::string& path) {
    return "'" + path + "'";
}

// The samples of `ymtool render SONG -o X.wav OPTIONS`.
std::vector<std::uint8_t> ReferenceSamples(const std::string& song, const std::string& options) {
    // Each call overwrites this file, but the samples are returned as a vector of their own, so a
    // test can hold several references at once.
    const std::string wav = Dir() + "reference.wav";
    const ToolRun run = Ymtool("render " + Q(song) + " -o " + Q(wav) + " " + options);
    EXPECT_EQ(run.Code, 0) << options << ": " << run.Err;
    return WavSamples(ReadFile(wav));
}

bool HaveFlacTool() {
    // The shell reports a missing command with a status other than 0, so this also works where
    // flac is not installed.
    return std::system("flac --version >/dev/null 2>&1") == 0;
}

// The samples of a FLAC file as the flac tool decodes them.
std::vector<std::uint8_t> FlacSamples(const std::string& flac) {
    const std::string wav = Dir() + "decoded.wav";
    // Decoding with a separate program checks that the file is valid FLAC, not merely that ymtool
    // agrees with itself. The -f option lets it replace the previous decoded file.
    EXPECT_EQ(std::system(("flac -s -d -f -o " + Q(wav) + " " + Q(flac) + " 2>/dev/null").c_str()), 0) << flac;
    return WavSamples(ReadFile(wav));
}

}  // namespace

TEST(YmtoolRenderFormats, WavFlacAndRawHoldTheSameSamplesInFilesAndPipes) {
    if (!HaveFlacTool()) {
        GTEST_SKIP() << "the flac tool is not installed";
    }
    const std::string song = WriteSong("formats.ym", TestSong());
    for (const char* layout : {"", "--mono --bits 8", "--timebase sample --mono"}) {
        SCOPED_TRACE(layout);
        const std::vector<std::uint8_t> samples = ReferenceSamples(song, layout);
        // The smallest layout, mono with 8 bits, has 1.2 * 44100 = 52920 bytes. The limit
        // therefore holds for all three layouts and rules out an empty reference, which would
        // match other empty outputs.
        ASSERT_GT(samples.size(), 44100U);
        const std::string options = std::string(" ") + layout;

        const std::string raw = Dir() + "out.raw";
        ASSERT_EQ(Ymtool("render " + Q(song) + " -o " + Q(raw) + options).Code, 0);
        // Raw output has no header, so the whole file must equal the samples.
        EXPECT_EQ(ReadFile(raw), samples) << "raw file";

        const std::string flac = Dir() + "out.flac";
        const ToolRun flacRun = Ymtool("render " + Q(song) + " -o " + Q(flac) + options);
        ASSERT_EQ(flacRun.Code, 0) << flacRun.Err;
        const std::vector<std::uint8_t> flacBytes = ReadFile(flac);
        ASSERT_GE(flacBytes.size(), 4U);
        EXPECT_EQ(std::string(flacBytes.begin(), flacBytes.begin() + 4), "fLaC");
        EXPECT_EQ(FlacSamples(flac), samples) << "FLAC file";
        EXPECT_LT(flacBytes.size(), samples.size()) << "FLAC compresses";

        // A pipe cannot be rewritten: the headers carry the length from the start.
        const std::string piped = Dir() + "piped.out";
        struct Pipe {
            const char* Format;
            std::string Expect;
        };
        for (const Pipe& p : {Pipe{"wav", "wav"}, Pipe{"flac", "flac"}, Pipe{"raw", "raw"}}) {
            SCOPED_TRACE(p.Format);
            const ToolRun run = YmtoolPiped("render " + Q(song) + " -o - --format " + p.Format + options, piped);
            ASSERT_EQ(run.Code, 0) << run.Err;
            const std::vector<std::uint8_t> bytes = ReadFile(piped);
            if (p.Expect == "wav") {
                EXPECT_EQ(WavSamples(bytes), samples);
            } else if (p.Expect == "raw") {
                EXPECT_EQ(bytes, samples);
            } else {
                // FlacSamples works on a path, so the bytes from the pipe are first put into a
                // file.
                const std::string copy = Dir() + "piped.flac";
                WriteFile(copy, bytes);
                EXPECT_EQ(FlacSamples(copy), samples);
            }
        }
        // Without --format, standard output gets WAV.
        ASSERT_EQ(YmtoolPiped("render " + Q(song) + " -o -" + options, piped).Code, 0);
        EXPECT_EQ(WavSamples(ReadFile(piped)), samples);
    }
}

TEST(YmtoolRenderFormats, TheFormatComesFromTheExtensionOrTheOption) {
    const std::string song = WriteSong("ext.ym", TestSong());
    struct Case {
        const char* Output;
        const char* Options;
        int Code;
        const char* Magic;  // the output's first bytes; null: no output file
    };
    // The extension is read without regard to case, a name without one gives WAV, and --format
    // wins over the extension. That is why "a.mp3" is refused alone but accepted with --format
    // raw.
    const Case cases[] = {
        {"a.WAV", "", 0, "RIFF"},         {"a.flac", "", 0, "fLaC"},
        {"noextension", "", 0, "RIFF"},   {"a.wav", "--format flac", 0, "fLaC"},
        {"a.mp3", "", 2, nullptr},        {"a.ogg", "--format mp3", 2, nullptr},
        {"a.mp3", "--format raw", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Output) + " " + c.Options);
        const std::string out = Dir() + c.Output;
        // Removes what an earlier run may have left, so that the file found afterwards can only
        // come from this one.
        std::remove(out.c_str());
        const ToolRun run = Ymtool("render " + Q(song) + " -o " + Q(out) + " " + c.Options);
        EXPECT_EQ(run.Code, c.Code) << run.Err;
        if (c.Magic == nullptr) {
            EXPECT_FALSE(Exists(out));
            EXPECT_NE(run.Err.find("wav, flac or raw"), std::string::npos) << run.Err;
        } else {
            const std::vector<std::uint8_t> bytes = ReadFile(out);
            ASSERT_GE(bytes.size(), 4U);
            // For raw output the magic is empty and this compares nothing; there the size check
            // above is the whole test.
            EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::strlen(c.Magic))),
                      c.Magic);
        }
    }
}

TEST(YmtoolRenderLength, StartEndSecondsAndLoopsCutTheRender) {
    const std::string song = WriteSong("length.ym", TestSong());
    const std::vector<std::uint8_t> whole = ReferenceSamples(song, "");
    // Frames 0..59, then 20..59 again and again: 882 sample frames of 4 bytes per song frame.
    const std::vector<std::uint8_t> looped = ReferenceSamples(song, "--loop --frames 300");
    // Both checks must hold before slicing: the looped render is long enough for every slice
    // below, and its first pass is the plain render, so the two can serve as one reference.
    ASSERT_EQ(looped.size(), 300U * 882 * 4);
    ASSERT_EQ(std::vector<std::uint8_t>(looped.begin(), looped.begin() + static_cast<std::ptrdiff_t>(whole.size())),
              whole);
    // Cuts by sample frames, not by bytes: one frame is two 16-bit channels, 4 bytes. The range
    // must lie within the source, as nothing checks it here.
    const auto slice = [](const std::vector<std::uint8_t>& from, std::size_t first, std::size_t count) {
        return std::vector<std::uint8_t>(from.begin() + static_cast<std::ptrdiff_t>(first * 4),
                                         from.begin() + static_cast<std::ptrdiff_t>((first + count) * 4));
    };
    struct Case {
        const char* Options;
        std::vector<std::uint8_t> Expected;
    };
    // Counts sample frames, not frames of the song: 60 * 882 = 52920.
    const std::size_t songFrames = whole.size() / 4;
    // Times become sample frames at 44100 a second, so 0.5 s is 22050, and N loops last 60 + 40 *
    // N song frames. Lengths given with --frames or --seconds count from --start, and an --end
    // past the song stops at its end. The expected bytes come from renders that began at 0, so a
    // --start that jumped ahead with a fresh noise generator would not match.
    const Case cases[] = {
        {"--start 0.5", slice(whole, 22050, songFrames - 22050)},
        {"--start 0:00.25 --end 0:01", slice(whole, 11025, 44100 - 11025)},
        {"--start 0.1 --seconds 0.3", slice(whole, 4410, 13230)},
        {"--end 00:00.500", slice(whole, 0, 22050)},
        {"--frames 10 --start 0.2", slice(whole, 8820, 8820)},
        {"--end 5", whole},
        {"--loops 0", whole},
        {"--loops 1", slice(looped, 0, (60 + 40) * 882)},
        {"--loops 3 --start 1", slice(looped, 44100, (60 + 3 * 40) * 882 - 44100)},
        {"--loops 5 --seconds 2", slice(looped, 0, 88200)},
        {"--loop --start 0:01 --end 0:03", slice(looped, 44100, 88200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Options);
        EXPECT_EQ(ReferenceSamples(song, c.Options), c.Expected);
    }
}

// Runs `ymtool render ARGUMENTS...` with standard error on a terminal of `columns` columns and
// standard output into `out`; returns what the terminal showed.
std::string RenderOnTerminal(const std::vector<std::string>& arguments, const std::string& out, unsigned columns,
                             int& code) {
    code = -1;
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process itself.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return {};
    }
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    // The width has to be set before the child starts, or the tool could read the size before it
    // is in place.
    ioctl(master, TIOCSWINSZ, &size);
    // ptsname returns a buffer that it may reuse, so the name is copied, and before the fork, so
    // the child merely has to open it.
    const std::string slaveName = ptsname(master);
    // The array points into the strings of `arguments` and YMTOOL_PATH, which stay alive past the
    // fork, and ends with the null pointer that execv needs.
    std::vector<const char*> argv = {YMTOOL_PATH, "render"};
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // A new session has no controlling terminal, so the child is cut loose from the one the
        // tests run on before it opens its own.
        setsid();
        const int slave = open(slaveName.c_str(), O_RDWR);
        const int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Input and errors go to the terminal while standard output goes to the file; the test can
        // then tell the progress display from the sound.
        dup2(slave, 0);
        dup2(file, 1);
        dup2(slave, 2);
        execv(YMTOOL_PATH, const_cast<char* const*>(argv.data()));
        // Reached when execv fails. _exit skips the exit handlers and buffered output copied from
        // the test process, and 127 is the code a shell uses for a command it cannot find.
        _exit(127);
    }
    std::string screen;
    char chunk[4096];
    int status = 0;
    // Without this the read in drain would wait whenever the tool is silent, and the time limit
    // below would never be reached.
    fcntl(master, F_SETFL, O_NONBLOCK);
    const auto drain = [&] {
        ssize_t got = 0;
        // Stops at end of file as well as on an error, which includes "nothing to read just now".
        while ((got = read(master, chunk, sizeof chunk)) > 0) {
            screen.append(chunk, static_cast<std::size_t>(got));
        }
    };
    pid_t done = 0;
    for (int i = 0; i < 3000 && done == 0; ++i) {  // 30 s at most
        usleep(10 * 1000);
        // Emptying the terminal while the tool runs matters: its buffer is limited, and a full one
        // would block the tool in the middle of its output.
        drain();
        // WNOHANG returns 0 while the child still runs and its process id once it has ended, which
        // ends the loop.
        done = waitpid(child, &status, WNOHANG);
    }
    if (done == 0) {
        // After the kill a blocking waitpid collects the child, so none is left behind. The status
        // then tells of a signal, and `code` becomes -1.
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        ADD_FAILURE() << "ymtool render did not end";
    }
    // The tool may have written its last lines between the previous drain and its end, so they are
    // fetched before the terminal is closed.
    drain();
    close(master);
    code = ExitCode(status);
    return screen;
}

// The progress goes to the terminal on standard error, fitted to its width, so standard output can
// carry the sound; -q shows nothing.
TEST(YmtoolRenderProgress, OnStandardErrorFittedToTheTerminalAndQuietWithQ) {
    std::vector<songs::Frame16> frames(3000);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        frames[f] = songs::LevelFrame16(static_cast<std::uint8_t>(f % 16));
    }
    const std::string song = WriteSong("progress.ym", songs::Ym56(frames));  // 60 s
    const std::vector<std::uint8_t> samples = ReferenceSamples(song, "");
    const std::string out = Dir() + "progress.out";
    for (const unsigned columns : {80U, 30U, 12U}) {
        SCOPED_TRACE(columns);
        int code = -1;
        const std::string screen = RenderOnTerminal({song, "-o", "-", "--format", "raw"}, out, columns, code);
        EXPECT_EQ(code, 0) << screen;
        EXPECT_EQ(ReadFile(out), samples) << "standard output holds the sound alone";
        EXPECT_NE(screen.find("100%"), std::string::npos) << screen;
        std::size_t pieces = 0;
        std::string piece;
        // The added carriage return closes the last piece, which would otherwise go unchecked when
        // the output ends without a line end.
        for (const char c : screen + "\r") {
            if (c != '\r' && c != '\n') {
                piece += c;
                continue;
            }
            std::string::size_type at = 0;
            // "\033[K" clears the rest of the line and takes up no column, so its three characters
            // must not count towards the width.
            while ((at = piece.find("\033[K")) != std::string::npos) {
                piece.erase(at, 3);
            }
            if (!piece.empty()) {
                ++pieces;
                // Strictly less: at 80 columns a piece has at most 79 characters, so the last
                // column stays free and the line cannot wrap.
                EXPECT_LT(piece.size(), columns) << "'" << piece << "'";
            }
            piece.clear();
        }
        // If nothing had been shown, the width check above would have passed without testing
        // anything.
        EXPECT_GT(pieces, 0U);
    }
    int code = -1;
    const std::string quiet = RenderOnTerminal({song, "-o", "-", "--format", "raw", "-q"}, out, 80, code);
    EXPECT_EQ(code, 0) << quiet;
    EXPECT_EQ(quiet, "");
    EXPECT_EQ(ReadFile(out), samples);
}

TEST(YmtoolRenderSound, GainIsHeldAtFullScaleAndSaid) {
    const std::string song = WriteSong("gain.ym", TestSong());
    const std::vector<std::uint8_t> plain = ReferenceSamples(song, "");
    // The index counts 16-bit samples, not bytes. The cast restores the sign: bytes FF FF make
    // 65535, which becomes -1.
    const auto value = [](const std::vector<std::uint8_t>& b, std::size_t i) {
        return static_cast<std::int16_t>(b[2 * i] | b[2 * i + 1] << 8);
    };
    const std::string wav = Dir() + "gain.wav";

    ToolRun run = Ymtool("render " + Q(song) + " -o " + Q(wav) + " --gain 0");
    ASSERT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(WavSamples(ReadFile(wav)), plain) << "0 dB changes nothing";
    EXPECT_EQ(run.Err, "");

    // A gain in decibels is 10^(dB / 20), so -6.0206 gives 0.5.
    run = Ymtool("render " + Q(song) + " -o " + Q(wav) + " --gain -6.0206");  // one half
    ASSERT_EQ(run.Code, 0) << run.Err;
    const std::vector<std::uint8_t> half = WavSamples(ReadFile(wav));
    ASSERT_EQ(half.size(), plain.size());
    // Checking each 97th sample keeps the test quick, and because the step is odd it visits the
    // left and right channels in turn. The tolerance covers rounding by half a unit.
    for (std::size_t i = 0; i < plain.size() / 2; i += 97) {
        ASSERT_NEAR(value(half, i), value(plain, i) / 2.0, 0.51) << i;
    }
    EXPECT_EQ(run.Err, "");

    run = Ymtool("render " + Q(song) + " -o " + Q(wav) + " --gain 30");
    ASSERT_EQ(run.Code, 0) << run.Err;
    EXPECT_NE(run.Err.find("clipped at --gain 30 dB"), std::string::npos) << run.Err;
    const std::vector<std::uint8_t> loud = WavSamples(ReadFile(wav));
    std::size_t atFullScale = 0;
    for (std::size_t i = 0; i < loud.size() / 2; ++i) {
        const std::int16_t v = value(loud, i);
        atFullScale += v == 32767 || v == -32768 ? 1 : 0;
        // 30 dB multiplies by about 31.6, so 1200 would become about 37900 and must be held at
        // 32767. Samples nearer to the limit, which starts at about 1036, are left out of the
        // check.
        if (value(plain, i) > 1200) {
            ASSERT_EQ(v, 32767) << i;
        } else if (value(plain, i) < -1200) {
            ASSERT_EQ(v, -32768) << i;
        }
    }
    // Proves that the song has many samples loud enough to clip, so the branches above were really
    // taken.
    EXPECT_GT(atFullScale, 1000U);
}

TEST(YmtoolRenderSound, FadeEndsTheRenderInSilence) {
    const std::string song = WriteSong("fade.ym", TestSong());
    for (const char* options : {"--loops 2", "", "--loop --seconds 3", "--bits 8 --mono --loops 1"}) {
        SCOPED_TRACE(options);
        const std::vector<std::uint8_t> plain = ReferenceSamples(song, options);
        const std::vector<std::uint8_t> faded = ReferenceSamples(song, std::string(options) + " --fade 0.5");
        // The fade must not change the length; the comparisons below also rely on equal sizes, as
        // std::equal reads as many bytes from the second range as from the first.
        ASSERT_EQ(faded.size(), plain.size());
        const bool eight = std::strstr(options, "--bits 8") != nullptr;
        const std::size_t frameBytes = eight ? 1 : 4;
        // Half a second is 22050 sample frames, of one byte in mono with 8 bits and four bytes in
        // stereo with 16.
        const std::size_t fadeBytes = 22050 * frameBytes;
        const std::size_t fadeStart = plain.size() - fadeBytes;
        EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(fadeStart), faded.begin()))
            << "untouched before the fade";
        EXPECT_NE(std::vector<std::uint8_t>(plain.begin() + static_cast<std::ptrdiff_t>(fadeStart), plain.end()),
                  std::vector<std::uint8_t>(faded.begin() + static_cast<std::ptrdiff_t>(fadeStart), faded.end()));
        // The last hundredth of a second is nearly silent.
        for (std::size_t at = faded.size() - 441 * frameBytes; at < faded.size(); at += eight ? 1 : 2) {
            // Samples of 8 bits are unsigned with silence at 128, so 128 is taken off before the
            // two layouts are compared in the same way.
            const int v = eight ? faded[at] - 128 : static_cast<std::int16_t>(faded[at] | faded[at + 1] << 8);
            const int before = eight ? plain[at] - 128 : static_cast<std::int16_t>(plain[at] | plain[at + 1] << 8);
            // A straight fade over 22050 frames has at most 441 / 22050 = 1/50 of the level left
            // here. The limit of 1/40 plus 1 leaves room for rounding: a sample of 8000 may keep
            // up to 201.
            ASSERT_LE(std::abs(v), std::abs(before) / 40 + 1) << at;
        }
        // And the last sample frame is silence itself.
        for (std::size_t at = faded.size() - frameBytes; at < faded.size(); at += eight ? 1 : 2) {
            EXPECT_EQ(eight ? faded[at] - 128 : static_cast<std::int16_t>(faded[at] | faded[at + 1] << 8), 0) << at;
        }
    }
}

TEST(YmtoolRenderErrors, MistakesAreRefusedBeforeAnythingIsWritten) {
    const std::string song = WriteSong("errors.ym", TestSong());
    const std::string out = Dir() + "refused.wav";
    struct Case {
        std::string Options;
        int Code;
        const char* Says;
    };
    // Code 2 stands for a command line that makes no sense, code 1 for a valid one that cannot be
    // carried out with this song. The last case asks for 30000 * 44100 * 4 = 5292000000 bytes,
    // more than the 32-bit sizes in a WAV header can state. The one before with 0.00001 s comes to
    // 0.44 of a sample.
    const Case cases[] = {
        {"-o " + Q(out) + " --start 0x10", 2, "--start: '0x10' is not a time"},
        {"-o " + Q(out) + " --seconds 0x10", 2, "--seconds: '0x10' is not a time"},
        {"-o " + Q(out) + " --end 1:60", 2, "--end: '1:60' is not a time"},
        {"-o " + Q(out) + " --end 1:5", 2, "--end: '1:5' is not a time"},
        {"-o " + Q(out) + " --start -3", 2, "--start: '-3' is not a time"},
        {"-o " + Q(out) + " --start 0.8 --end 0.5", 2, "--end must come after --start"},
        {"-o " + Q(out) + " --end 1 --seconds 1", 2, "one of --end, --seconds and --frames"},
        {"-o " + Q(out) + " --loop --loops 2", 2, "--loop or --loops"},
        {"-o " + Q(out) + " --gain loud", 2, "--gain: 'loud' is not a number of decibels"},
        {"-o " + Q(out) + " --loops -1", 2, "--loops: '-1' is not a whole number"},
        {"-o " + Q(out) + " " + Q(song), 2, "several songs go to a folder"},
        {"-o " + Q(out) + " -d " + Q(Dir()), 2, "-o or -d"},
        {"-o " + Q(out) + " -j 0 ", 2, "--jobs: '0' is too small; it takes 1 to 1024"},
        {"-o " + Q(out) + " --start 2:00", 1, "nothing to render: --start 2:00 is past the song's end"},
        // An empty length is named as given, with or without --start.
        {"-o " + Q(out) + " --seconds 0", 1, "nothing to render: --seconds 0 is less than one sample"},
        {"-o " + Q(out) + " --start 0.5 --seconds 0", 1, "nothing to render: --seconds 0 is less than one sample"},
        {"-o " + Q(out) + " --seconds 0.00001", 1, "nothing to render: --seconds 1e-05 is less than one sample"},
        {"-o " + Q(out) + " --frames 0", 1, "nothing to render: --frames 0 asks for none"},
        {"-o " + Q(out) + " --start 1 --frames 0", 1, "nothing to render: --frames 0 asks for none"},
        {"-o " + Q(out) + " --loop --seconds 30000", 1, "too long for a WAV file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Options);
        std::remove(out.c_str());
        const ToolRun run = Ymtool("render " + Q(song) + " " + c.Options);
        EXPECT_EQ(run.Code, c.Code) << run.Err;
        EXPECT_NE(run.Err.find(c.Says), std::string::npos) << run.Err;
        // The file was removed before the run, so finding none shows that the refusal came before
        // the output was left on disk.
        EXPECT_FALSE(Exists(out));
    }
}

TEST(YmtoolRenderSeveral, SongsGoToAFolderFromWorkerProcesses) {
    std::vector<songs::Frame16> frames(25, songs::LevelFrame16(9));
    const std::string a = WriteSong("alpha.ym", TestSong());
    const std::string b = WriteSong("beta.song.ym", songs::Ym56(frames));
    // The magic is right but seven bytes are far less than the 34-byte header, so this song fails
    // on loading while the others go on.
    const std::string bad = WriteSong("broken.ym", {'Y', 'M', '6', '!', 1, 2, 3});
    const std::string c = WriteSong("gamma", TestSong());
    const std::vector<std::uint8_t> aSamples = ReferenceSamples(a, "--loops 1");
    const std::vector<std::uint8_t> bSamples = ReferenceSamples(b, "--loops 1");
    for (const char* jobs : {"-j 1", "-j 3", ""}) {
        SCOPED_TRACE(jobs);
        const std::string folder = Dir() + "out_" + std::to_string(std::strlen(jobs)) + "/";
        const ToolRun run = Ymtool("render " + Q(a) + " " + Q(bad) + " " + Q(b) + " " + Q(c) + " -d " + Q(folder) +
                                   " --loops 1 " + jobs);
        // One bad song makes the whole run end with 1, yet the good ones before and after it must
        // be complete. Its name appears with its own error and again in the summary.
        EXPECT_EQ(run.Code, 1) << run.Err;
        EXPECT_NE(run.Err.find("ymtool: " + bad + ": "), std::string::npos) << run.Err;
        EXPECT_NE(run.Err.find("1 of 4 songs failed: " + bad), std::string::npos) << run.Err;
        EXPECT_EQ(WavSamples(ReadFile(folder + "alpha.wav")), aSamples);
        // Only the last extension is replaced: "beta.song.ym" becomes "beta.song.wav", and
        // "gamma", which has none, gets one added.
        EXPECT_EQ(WavSamples(ReadFile(folder + "beta.song.wav")), bSamples);
        EXPECT_EQ(WavSamples(ReadFile(folder + "gamma.wav")), aSamples);
        EXPECT_FALSE(Exists(folder + "broken.wav"));
    }

    const std::string flacFolder = Dir() + "flac/";
    ToolRun run = Ymtool("render " + Q(a) + " " + Q(b) + " -d " + Q(flacFolder) + " --format flac -q");
    EXPECT_EQ(run.Code, 0) << run.Err;
    // With -q and no failure, standard error stays empty even when several songs are rendered.
    EXPECT_EQ(run.Err, "");
    EXPECT_TRUE(Exists(flacFolder + "alpha.flac"));
    EXPECT_TRUE(Exists(flacFolder + "beta.song.flac"));
    if (HaveFlacTool()) {
        EXPECT_EQ(FlacSamples(flacFolder + "alpha.flac"), ReferenceSamples(a, ""));
    }

    // Two songs of one name would overwrite each other: nothing is rendered.
    const std::string other = Dir() + "other/";
    ASSERT_EQ(std::system(("mkdir -p " + Q(other)).c_str()), 0);
    WriteFile(other + "alpha.ym", TestSong());
    const std::string clash = Dir() + "clash/";
    run = Ymtool("render " + Q(a) + " " + Q(other + "alpha.ym") + " -d " + Q(clash));
    EXPECT_EQ(run.Code, 1) << run.Err;
    EXPECT_NE(run.Err.find("would be written here"), std::string::npos) << run.Err;
    // The clash has to be found before the first song is rendered, so not even one of the two may
    // be there.
    EXPECT_FALSE(Exists(clash + "alpha.wav"));

    // A folder that is a file is refused.
    run = Ymtool("render " + Q(a) + " " + Q(b) + " -d " + Q(a));
    EXPECT_EQ(run.Code, 1) << run.Err;
    EXPECT_NE(run.Err.find("not a folder"), std::string::npos) << run.Err;
}
