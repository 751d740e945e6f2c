// `ymtool play` and the intro through a real sound server: the test starts a PulseAudio server of its
// own (a private runtime folder, null sinks, no system service, no cookie), records a sink's monitor
// with pacat and checks that the recording holds the stream's samples bit for bit, with no gap and no
// repeated block, apart from silence before the first sample and after the last. The same again while
// every core is busy. Skipped where PulseAudio is missing or cannot start.
//
// Two kinds of sink. `bwtest` has rewinds off, and its monitor's recording is exact. `bwrewind` is a
// null sink as PulseAudio makes it by default, with rewinds on, like a user's sound card: it renders a
// few ms ahead, and when a new stream's first data comes it rewinds and renders that span again with
// the data. pacat's monitor stream has been handed the first render by then and cannot take it back,
// so its recording misses the stream's first few ms although the sink played them. What the sink
// really played comes out of `bwtap`: a loopback takes `bwrewind`'s monitor into that second,
// rewind-free sink, and the loopback's recording side, unlike pacat's, takes part in the rewinds
// (its queue drops the span rendered first and takes the rendering again). The trivial resampler makes
// the loopback a plain copy at the one rate. So `bwtap`'s monitor must hold the whole stream exactly,
// and `bwrewind`'s monitor the stream after a short gap at its start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "E2eSupport.h"

namespace {

using namespace e2e;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBytesPerSecond = 44100 * 4;  // the stream's format: 44100 Hz, 16-bit stereo
// The loopback's latency into `bwtap`: well above the span a rewind of `bwrewind` takes back (its
// render-ahead, the latency its clients ask for: 10 to 30 ms), so it still holds that span then.
constexpr int kTapLatencyMs = 200;
// The longest start a rewinding sink's monitor may miss: a rewind takes back no more than the sink
// renders ahead.
constexpr std::size_t kMonitorGapLimit = kBytesPerSecond / 20;  // 50 ms

std::size_t FileSize(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
}

// Starts `argv` with `environment` added (replacing variables of the same name), standard input from
// /dev/null and both outputs to `outPath` (stderr to `errPath` when given). Returns the child's id.
// Everything the child needs is made before the fork: the test may have busy threads.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            const std::string& outPath, const std::string& errPath = "") {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        const std::string name = variable.substr(0, variable.find('=') + 1);
        const bool replaced = std::any_of(environment.begin(), environment.end(),
                                          [&](const std::string& added) { return added.rfind(name, 0) == 0; });
        if (!replaced) {
            variables.push_back(variable);
        }
    }
    variables.insert(variables.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    envp.reserve(variables.size() + 1);
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> arguments = argv;
    std::vector<char*> args;
    args.reserve(arguments.size() + 1);
    for (std::string& arg : arguments) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    const std::string& err = errPath.empty() ? outPath : errPath;

    const pid_t child = fork();
    if (child != 0) {
        return child;
    }
    const int in = open("/dev/null", O_RDONLY);
    const int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errFd = errPath.empty() ? outFd : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || outFd < 0 || errFd < 0) {
        _exit(126);
    }
    dup2(in, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
}

// Waits up to `limit` for the child to end; -1 if it is still running (then it is left running).
int WaitFor(pid_t child, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    int status = 0;
    for (;;) {  // checked at least once, also with no time allowed
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (Clock::now() >= deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void Terminate(pid_t child) {
    if (child <= 0) {
        return;
    }
    kill(child, SIGTERM);
    if (WaitFor(child, std::chrono::seconds(5)) == -1) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
}

// Busy loops on every core while alive.
class AllCoresBusy {
public:
    AllCoresBusy() {
        const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i) {
            Workers.emplace_back([this] {
                std::uint64_t x = 1;
                while (!Done.load(std::memory_order_relaxed)) {
                    x = x * 6364136223846793005ULL + 1;
                }
                Sink.fetch_add(x, std::memory_order_relaxed);
            });
        }
    }
    ~AllCoresBusy() {
        Done.store(true);
        for (std::thread& worker : Workers) {
            worker.join();
        }
    }
    AllCoresBusy(const AllCoresBusy&) = delete;
    AllCoresBusy& operator=(const AllCoresBusy&) = delete;

private:
    std::atomic<bool> Done{false};
    std::atomic<std::uint64_t> Sink{0};
    std::vector<std::thread> Workers;
};

// Where the stream's samples stand in a recording, and how much of them it holds in one piece.
struct Placement {
    bool Sound = false;        // the recording holds any sound at all
    std::size_t Start = 0;     // byte of the recording where the stream's first byte is
    std::size_t Matched = 0;   // bytes of the stream the recording holds from there, exactly
    bool SilentAfter = false;  // nothing but silence follows them
    std::string Describe(const std::vector<std::uint8_t>& recording, const std::vector<std::uint8_t>& stream) const {
        if (!Sound) {
            return "the recording is silent";
        }
        std::string text = "the stream starts at byte " + std::to_string(Start) + " of the recording and matches for " +
                           std::to_string(Matched) + " bytes";
        const std::size_t at = Start + Matched;
        if (!SilentAfter && at < recording.size()) {
            std::size_t silent = 0;
            while (at + silent < recording.size() && recording[at + silent] == 0) {
                ++silent;
            }
            text += silent > 0 ? ", then " + std::to_string(silent) + " bytes of silence (a gap) and more sound"
                               : ", then other sound";
            // Where the sound after the mismatch comes from in the stream: later means a piece was
            // lost, earlier that one was repeated.
            const std::size_t from = at + silent;
            constexpr std::size_t kProbe = 256;
            if (from + kProbe <= recording.size()) {
                const auto probe = recording.begin() + static_cast<std::ptrdiff_t>(from);
                const auto found = std::search(stream.begin(), stream.end(), probe, probe + kProbe);
                if (found == stream.end()) {
                    text += " that the stream does not hold";
                } else {
                    const auto there = static_cast<std::ptrdiff_t>(found - stream.begin());
                    const auto here = static_cast<std::ptrdiff_t>(from - Start);
                    text += " from the stream's byte " + std::to_string(there) + " (" +
                            (there > here ? std::to_string(there - here) + " bytes lost)"
                                          : std::to_string(here - there) + " bytes repeated)");
                }
            }
        }
        return text;
    }
};

std::size_t FirstSound(const std::vector<std::uint8_t>& bytes) {
    const auto found = std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; });
    return static_cast<std::size_t>(found - bytes.begin()) / 4 * 4;  // whole stereo frames
}

Placement Place(const std::vector<std::uint8_t>& recording, const std::vector<std::uint8_t>& stream) {
    Placement place;
    const std::size_t inRecording = FirstSound(recording);
    const std::size_t inStream = FirstSound(stream);
    if (inRecording >= recording.size() || inStream >= stream.size() || inRecording < inStream) {
        return place;
    }
    place.Sound = true;
    place.Start = inRecording - inStream;
    const auto tail = recording.begin() + static_cast<std::ptrdiff_t>(place.Start);
    const std::size_t limit = std::min(stream.size(), recording.size() - place.Start);
    place.Matched = static_cast<std::size_t>(
        std::mismatch(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(limit), tail).first -
        stream.begin());
    place.SilentAfter = std::all_of(tail + static_cast<std::ptrdiff_t>(place.Matched), recording.end(),
                                    [](std::uint8_t b) { return b == 0; });
    return place;
}

// Where the stream stands in a recording that may lack its first bytes (a rewinding sink's monitor):
// found by a piece from inside the stream, then followed both ways for as long as it matches.
struct GapPlacement {
    bool Found = false;
    std::ptrdiff_t Offset = 0;  // byte of the recording where the stream's byte 0 would be (may be < 0)
    std::size_t Gap = 0;        // the stream's first bytes the recording lacks
    std::size_t Lost = 0;       // ... counted from the stream's first sound: what a listener would miss
    std::size_t End = 0;        // the stream matches from Gap up to here
    bool SilentBefore = false;  // the recording holds nothing but silence before the stream's byte Gap
    bool SilentAfter = false;   // ... and after its byte End
    std::string Describe(const std::vector<std::uint8_t>& recording) const {
        if (!Found) {
            return "the recording does not hold the stream's samples from 1 s in (or its middle)";
        }
        return "the stream's byte 0 would be at byte " + std::to_string(Offset) + " of the recording (of " +
               std::to_string(recording.size()) + "); it matches from its byte " + std::to_string(Gap) + " (" +
               std::to_string(Lost / 4) + " frames of sound, " +
               std::to_string(static_cast<double>(Lost) * 1000.0 / kBytesPerSecond) + " ms, lost at the start) to " +
               std::to_string(End) + (SilentBefore ? "" : ", other sound before it") +
               (SilentAfter ? "" : ", other sound after it");
    }
};

// How many bytes `a` and `b` share from their start (`forward`) or before their end; memcmp and memmem
// below, not byte loops: under ThreadSanitizer with every core busy a byte loop over a recording takes
// seconds.
std::size_t CommonLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t length, bool forward) {
    constexpr std::size_t kBlock = 4096;
    std::size_t done = 0;
    while (done < length) {
        const std::size_t step = std::min(kBlock, length - done);
        const std::size_t at = forward ? done : length - done - step;
        if (std::memcmp(a + at, b + at, step) != 0) {
            for (std::size_t i = 0; i < step; ++i) {
                const std::size_t k = forward ? at + i : at + step - 1 - i;
                if (a[k] != b[k]) {
                    return done + i;
                }
            }
        }
        done += step;
    }
    return done;
}

bool AllSilent(const std::uint8_t* bytes, std::size_t length) {
    static const std::uint8_t kZeros[4096] = {};
    for (std::size_t done = 0; done < length; done += sizeof kZeros) {
        if (std::memcmp(bytes + done, kZeros, std::min(sizeof kZeros, length - done)) != 0) {
            return false;
        }
    }
    return true;
}

GapPlacement PlaceAfterGap(const std::vector<std::uint8_t>& recording, const std::vector<std::uint8_t>& stream) {
    GapPlacement place;
    constexpr std::size_t kProbe = 1024;
    const std::size_t probe = std::min(kBytesPerSecond, stream.size() / 2) / 4 * 4;
    if (probe + kProbe > stream.size()) {
        return place;
    }
    const void* found = memmem(recording.data(), recording.size(), stream.data() + probe, kProbe);
    if (found == nullptr) {
        return place;
    }
    place.Found = true;
    const auto at = static_cast<std::ptrdiff_t>(static_cast<const std::uint8_t*>(found) - recording.data());
    place.Offset = at - static_cast<std::ptrdiff_t>(probe);
    // From the probe on, as far as both go; and back from it to the recording's start at the most.
    const std::size_t ahead = std::min(stream.size() - probe, recording.size() - static_cast<std::size_t>(at));
    const std::size_t end = probe + CommonLength(stream.data() + probe, recording.data() + at, ahead, true);
    const std::size_t behind = std::min(probe, static_cast<std::size_t>(at));
    const std::size_t gap =
        probe - CommonLength(stream.data() + probe - behind, recording.data() + at - behind, behind, false);
    place.Gap = (gap + 3) / 4 * 4;  // whole frames: a sample of the stream may match silence by chance
    place.End = end / 4 * 4;
    const std::size_t sound = FirstSound(stream);
    place.Lost = place.Gap > sound ? place.Gap - sound : 0;
    const auto first =
        static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, place.Offset + static_cast<std::ptrdiff_t>(place.Gap)));
    const auto last = static_cast<std::size_t>(place.Offset + static_cast<std::ptrdiff_t>(place.End));
    place.SilentBefore = AllSilent(recording.data(), first);
    place.SilentAfter = AllSilent(recording.data() + last, recording.size() - last);
    return place;
}

double Milliseconds(std::size_t bytes) {
    return static_cast<double>(bytes) * 1000.0 / kBytesPerSecond;
}

class PulseAudioTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Dir = ::testing::TempDir() + "bw_pulse_" + std::to_string(getpid()) + "/";
        std::system(("rm -rf " + Quoted(Dir) + " && mkdir -p " + Quoted(Dir + "runtime") + " " + Quoted(Dir + "home") +
                     " " + Quoted(Dir + "state"))
                        .c_str());
        chmod((Dir + "runtime").c_str(), 0700);
        Server = "unix:" + Dir + "runtime/native";
        {
            std::ofstream config(Dir + "server.pa");
            config << "load-module module-null-sink sink_name=bwtest rate=44100 channels=2 format=s16le norewinds=1\n"
                   << "load-module module-null-sink sink_name=bwrewind rate=44100 channels=2 format=s16le\n"
                   << "load-module module-null-sink sink_name=bwtap rate=44100 channels=2 format=s16le norewinds=1\n"
                   << "load-module module-loopback source=bwrewind.monitor sink=bwtap adjust_time=0 latency_msec="
                   << kTapLatencyMs << " source_dont_move=1 sink_dont_move=1\n"
                   << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << Dir << "runtime/native\n"
                   << "set-default-sink bwtest\n";
        }
        // -n: none of the system's start-up files; --system=no: a server of this user (root in CI).
        ServerPid =
            Spawn({"pulseaudio", "-n", "--system=no", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                   "--disallow-exit", "--log-target=stderr", "--resample-method=trivial", "-F", Dir + "server.pa"},
                  Environment(), Dir + "server.log");
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (ServerPid > 0 && Clock::now() < deadline) {
            if (WaitFor(ServerPid, std::chrono::milliseconds(0)) != -1) {
                ServerPid = -1;  // it gave up
                break;
            }
            const std::string probe = EnvironmentPrefix() + " pactl info >/dev/null 2>&1";
            if (std::system(probe.c_str()) == 0) {
                Ready = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    static void TearDownTestSuite() {
        Terminate(ServerPid);
        ServerPid = -1;
        std::system(("rm -rf " + Quoted(Dir)).c_str());
    }
    void SetUp() override {
        if (!Ready) {
            const std::vector<std::uint8_t> log = ReadFile(Dir + "server.log");
            GTEST_SKIP() << "PulseAudio cannot start here: " << std::string(log.begin(), log.end());
        }
    }

    // What the clients need to find the test's server and nothing of the user's own.
    // Under the sanitizers the programs also skip libpulse's own inner workings (see the two files).
    static std::vector<std::string> Environment(const std::string& sink = "bwtest") {
        const auto withSuppressions = [](const char* name, const char* file) {
            const char* options = std::getenv(name);
            return std::string(name) + "=" + (options != nullptr ? options : "") + " suppressions=" + file;
        };
        return {"XDG_RUNTIME_DIR=" + Dir + "runtime",
                "HOME=" + Dir + "home",
                "PULSE_STATE_PATH=" + Dir + "state",
                "PULSE_RUNTIME_PATH=" + Dir + "runtime",
                "PULSE_SERVER=" + Server,
                "PULSE_SINK=" + sink,
                "SDL_AUDIODRIVER=pulseaudio",
                withSuppressions("TSAN_OPTIONS", TSAN_SUPPRESSIONS),
                withSuppressions("LSAN_OPTIONS", LSAN_SUPPRESSIONS)};
    }
    static std::string EnvironmentPrefix() {
        std::string prefix = "env";
        for (const std::string& assignment : Environment()) {
            prefix += ' ';  // two appends, not " " + ...: g++ 12 -O3 sees a false overlap there (-Wrestrict)
            prefix += Quoted(assignment);
        }
        return prefix;
    }

    // Records the monitor of `sink` into `path` while alive.
    class Recorder {
    public:
        explicit Recorder(const std::string& path, const std::string& sink = "bwtest") : Path(path) {
            Pid = Spawn({"pacat", "--record", "--raw", "-v", "-d", sink + ".monitor", "--format=s16le", "--rate=44100",
                         "--channels=2", "--latency-msec=10"},
                        Environment(), path, path + ".log");
        }
        ~Recorder() { Terminate(Pid); }
        Recorder(const Recorder&) = delete;
        Recorder& operator=(const Recorder&) = delete;
        // Waits until the recording is under way: a sink with rewinds off yields silence while idle; a
        // rewinding one yields nothing then, and pacat's word that it is connected has to do.
        bool WaitUntilRecording(bool idleSilence = true) const {
            const auto deadline = Clock::now() + std::chrono::seconds(5);
            while (Clock::now() < deadline) {
                if (FileSize(Path) > 0) {
                    return true;
                }
                if (!idleSilence) {
                    const std::vector<std::uint8_t> log = ReadFile(Path + ".log");
                    if (std::string(log.begin(), log.end()).find("Connected to device") != std::string::npos) {
                        return true;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return false;
        }
        // Waits until the recording holds sound after its first `from` bytes; false after `limit`.
        bool WaitForSound(std::size_t from, std::chrono::milliseconds limit) const {
            const auto deadline = Clock::now() + limit;
            while (Clock::now() < deadline) {
                const std::vector<std::uint8_t> bytes = ReadFile(Path);
                if (bytes.size() > from && std::any_of(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(),
                                                       [](std::uint8_t b) { return b != 0; })) {
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return false;
        }
        // `settle`: for the tail to reach the file.
        std::vector<std::uint8_t> Finish(std::chrono::milliseconds settle = std::chrono::milliseconds(500)) {
            std::this_thread::sleep_for(settle);
            Terminate(Pid);
            Pid = -1;
            return ReadFile(Path);
        }

    private:
        std::string Path;
        pid_t Pid = -1;
    };

    enum class SinkKind {
        NoRewinds,  // `bwtest`: its monitor records exactly what it played
        Rewinds,    // `bwrewind`, PulseAudio's default: what it played comes out of `bwtap`
    };
    static std::string SinkName(SinkKind kind) { return kind == SinkKind::NoRewinds ? "bwtest" : "bwrewind"; }

    // The recordings of one run: the sink's monitor, and for a rewinding sink the tap.
    struct Recording {
        std::unique_ptr<Recorder> Monitor;
        std::unique_ptr<Recorder> Tap;
        std::size_t MonitorBeforePlay = 0;  // bytes the monitor's recording held before the program started
    };
    static void StartRecording(SinkKind kind, const std::string& tag, Recording& recording) {
        recording.Monitor = std::make_unique<Recorder>(Dir + tag + ".raw", SinkName(kind));
        ASSERT_TRUE(recording.Monitor->WaitUntilRecording(kind == SinkKind::NoRewinds))
            << "pacat records nothing from " << SinkName(kind) << ".monitor within 5 s";
        if (kind == SinkKind::Rewinds) {
            recording.Tap = std::make_unique<Recorder>(Dir + tag + "-tap.raw", "bwtap");
            ASSERT_TRUE(recording.Tap->WaitUntilRecording()) << "pacat records nothing from bwtap.monitor within 5 s";
        }
        recording.MonitorBeforePlay = FileSize(Dir + tag + ".raw");
    }

    // A rewinding sink's monitor: the stream bit for bit but for at most kMonitorGapLimit of its start
    // (only silence in their place), then silence.
    static void ExpectMonitorAfterGap(const std::vector<std::uint8_t>& recording,
                                      const std::vector<std::uint8_t>& stream, bool wholeStream) {
        const GapPlacement place = PlaceAfterGap(recording, stream);
        ASSERT_TRUE(place.Found) << place.Describe(recording);
        if (wholeStream) {
            EXPECT_EQ(place.End, stream.size())
                << "the monitor's recording holds the stream to its last sample: " << place.Describe(recording);
        }
        EXPECT_LE(place.Lost, kMonitorGapLimit)
            << "a rewind takes back no more than the sink renders ahead: " << place.Describe(recording);
        EXPECT_TRUE(place.SilentBefore) << place.Describe(recording);
        EXPECT_TRUE(place.SilentAfter) << place.Describe(recording);
        ::testing::Test::RecordProperty("MonitorStartLostMs", std::to_string(Milliseconds(place.Lost)));
        std::printf("the rewinding sink's monitor lacks the stream's first %.1f ms of sound\n",
                    Milliseconds(place.Lost));
    }

    // Plays the short song with ymtool while recording; what the sink played must hold the whole render.
    void PlayShortSong(const std::string& tag, SinkKind kind = SinkKind::NoRewinds) {
        const std::string song = Dir + tag + ".ym";
        WriteFile(song, MakeYm3(75));  // 1.5 s
        const ToolRun render =
            RunYmtool("", "render " + Quoted(song) + " -o " + Quoted(Dir + tag + ".wav"), Dir + tag + "-render.log");
        ASSERT_EQ(render.Status, 0) << render.Output;
        const std::vector<std::uint8_t> rendered = WavData(ReadFile(Dir + tag + ".wav"));
        ASSERT_GT(rendered.size(), kBytesPerSecond);

        Recording recording;
        ASSERT_NO_FATAL_FAILURE(StartRecording(kind, tag, recording));
        const pid_t player = Spawn({YMTOOL_PATH, "play", song}, Environment(SinkName(kind)), Dir + tag + "-play.log");
        const int status = WaitFor(player, std::chrono::seconds(30));
        if (status == -1) {
            Terminate(player);
        }
        const std::vector<std::uint8_t> monitor = recording.Monitor->Finish();
        const std::vector<std::uint8_t> log = ReadFile(Dir + tag + "-play.log");
        ASSERT_EQ(status, 0) << std::string(log.begin(), log.end());
        if (kind == SinkKind::Rewinds) {
            // The monitor's wait is over; the loopback's latency on top brings the tail to the tap.
            const std::vector<std::uint8_t> tap = recording.Tap->Finish(std::chrono::milliseconds(kTapLatencyMs + 300));
            const Placement place = Place(tap, rendered);
            ASSERT_TRUE(place.Sound) << "the tap: " << place.Describe(tap, rendered);
            EXPECT_EQ(place.Matched, rendered.size())
                << "the sink played the whole song, its first and last samples too: the tap "
                << place.Describe(tap, rendered);
            EXPECT_TRUE(place.SilentAfter) << "the tap: " << place.Describe(tap, rendered);
            ExpectMonitorAfterGap(monitor, rendered, true);
            return;
        }

        const Placement place = Place(monitor, rendered);
        ASSERT_TRUE(place.Sound) << place.Describe(monitor, rendered);
        EXPECT_EQ(place.Matched, rendered.size())
            << "the recording holds the whole song, its last samples too: " << place.Describe(monitor, rendered);
        EXPECT_TRUE(place.SilentAfter) << place.Describe(monitor, rendered);
        if (place.Start >= recording.MonitorBeforePlay) {
            // From the start of ymtool (which opens the device after loading) to its first sample at the
            // sink, within the recorder's own latency of about 10 ms.
            const double latency = Milliseconds(place.Start - recording.MonitorBeforePlay);
            RecordProperty("StartLatencyMs", std::to_string(latency));
            std::printf("%s: ymtool start to first sample at the sink: %.1f ms\n", tag.c_str(), latency);
        }
    }

    // Runs the intro for a few seconds while recording; the recording must hold the start of its stream.
    void PlayIntro(const std::string& tag, SinkKind kind = SinkKind::NoRewinds) {
        const std::string reference = Dir + tag + "-reference.raw";
        const std::string make = Quoted(INTRO_STREAM_PATH) + " " + Quoted(reference) + " 24 >" +
                                 Quoted(Dir + tag + "-reference.log") + " 2>&1";
        ASSERT_EQ(std::system(make.c_str()), 0);
        const std::vector<std::uint8_t> stream = ReadFile(reference);

        Recording recording;
        ASSERT_NO_FATAL_FAILURE(StartRecording(kind, tag, recording));
        Recorder& recorder = kind == SinkKind::NoRewinds ? *recording.Monitor : *recording.Tap;
        const std::string recorded = Dir + tag + (kind == SinkKind::NoRewinds ? ".raw" : "-tap.raw");
        const std::size_t recordedBeforePlay = FileSize(recorded);
        std::vector<std::string> environment = Environment(SinkName(kind));
        environment.emplace_back("SDL_VIDEODRIVER=dummy");
        environment.emplace_back("ASAN_OPTIONS=detect_leaks=0");
        const auto started = Clock::now();
        const pid_t intro = Spawn({INTRO_PATH}, environment, Dir + tag + "-intro.log");
        // Runs until the sink has had a few seconds of its music: the start itself takes seconds
        // under the sanitizers on a loaded machine, so the time is counted from the first sound.
        const auto heard = recorder.WaitForSound(recordedBeforePlay, std::chrono::seconds(30));
        const double startMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const bool running = WaitFor(intro, std::chrono::milliseconds(0)) == -1;
        kill(intro, SIGTERM);  // SDL turns it into the quit event: the intro's own shut-down
        const int status = WaitFor(intro, std::chrono::seconds(15));
        if (status == -1) {
            Terminate(intro);
        }
        const std::vector<std::uint8_t> monitor = recording.Monitor->Finish();
        const std::vector<std::uint8_t> tap =
            kind == SinkKind::NoRewinds ? std::vector<std::uint8_t>()
                                        : recording.Tap->Finish(std::chrono::milliseconds(kTapLatencyMs + 300));
        const std::vector<std::uint8_t>& played = kind == SinkKind::NoRewinds ? monitor : tap;
        const std::vector<std::uint8_t> log = ReadFile(Dir + tag + "-intro.log");
        ASSERT_TRUE(heard) << "no sound at the sink within 30 s of the intro's start: "
                           << std::string(log.begin(), log.end());
        ASSERT_TRUE(running) << "the intro ended by itself: " << std::string(log.begin(), log.end());
        ASSERT_EQ(status, 0) << std::string(log.begin(), log.end());

        const Placement place = Place(played, stream);
        ASSERT_TRUE(place.Sound) << place.Describe(played, stream);
        // The stop cuts the stream anywhere: what was heard is its beginning, in one piece, then silence.
        EXPECT_TRUE(place.SilentAfter) << place.Describe(played, stream);
        EXPECT_GE(place.Matched, 2 * kBytesPerSecond)
            << "seconds of the intro's music: " << place.Describe(played, stream) << "; the first sound came "
            << startMs << " ms after the start, the recording holds " << Milliseconds(played.size()) << " ms";
        EXPECT_LT(place.Matched, stream.size()) << "the reference is longer than the run";
        if (kind == SinkKind::Rewinds) {
            ExpectMonitorAfterGap(monitor, stream, false);
        } else if (place.Start >= recordedBeforePlay) {
            const double latency = Milliseconds(place.Start - recordedBeforePlay);
            RecordProperty("StartLatencyMs", std::to_string(latency));
            std::printf("%s: intro start to first sample at the sink: %.1f ms\n", tag.c_str(), latency);
        }
    }

    static inline std::string Dir;
    static inline std::string Server;
    static inline pid_t ServerPid = -1;
    static inline bool Ready = false;
};

TEST_F(PulseAudioTest, PlayRecordsTheWholeRenderedSong) {
    PlayShortSong("idle");
}

TEST_F(PulseAudioTest, PlayRecordsTheWholeRenderedSongWhileEveryCoreIsBusy) {
    const AllCoresBusy busy;
    PlayShortSong("busy");
}

TEST_F(PulseAudioTest, TheIntroIsRecordedAsItsStream) {
    PlayIntro("intro");
}

// A sink with rewinds on, as users have it: the sink plays the whole stream from its first sample
// (what the tap recorded), while its monitor's recording may lack the first few ms.
TEST_F(PulseAudioTest, PlayReachesARewindingSinkWhole) {
    PlayShortSong("rewind", SinkKind::Rewinds);
}

TEST_F(PulseAudioTest, PlayReachesARewindingSinkWholeWhileEveryCoreIsBusy) {
    const AllCoresBusy busy;
    PlayShortSong("rewind-busy", SinkKind::Rewinds);
}

TEST_F(PulseAudioTest, TheIntroReachesARewindingSinkAsItsStream) {
    PlayIntro("intro-rewind", SinkKind::Rewinds);
}

// ThreadSanitizer makes the intro several times slower than real time; with every core busy too, a
// 2-core machine cannot keep its stream at the device's pace, which is what this case measures (a
// TSan run there recorded sound past the stream's end). The idle case runs under TSan all the same.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// The cores this process may run on (taskset limits them below what the machine has).
unsigned UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    return std::thread::hardware_concurrency();
}

TEST_F(PulseAudioTest, TheIntroIsRecordedAsItsStreamWhileEveryCoreIsBusy) {
    if (kThreadSanitizer && UsableCores() <= 2) {
        GTEST_SKIP() << "under ThreadSanitizer on " << UsableCores()
                     << " cores the intro cannot keep real time with every core busy";
    }
    const AllCoresBusy busy;
    PlayIntro("intro-busy");
}

}  // namespace
