// `ymtool play` and the intro through a real sound server: the test starts a PulseAudio server of its
// own (a private runtime folder, a null sink, no system service, no cookie), records the sink's
// monitor with pacat and checks that the recording holds the stream's samples bit for bit, with no
// gap and no repeated block, apart from silence before the first sample and after the last. The same
// again while every core is busy. Skipped where PulseAudio is missing or cannot start.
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
#include <thread>

#include "E2eSupport.h"

namespace {

using namespace e2e;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBytesPerSecond = 44100 * 4;  // the stream's format: 44100 Hz, 16-bit stereo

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
                   << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << Dir << "runtime/native\n"
                   << "set-default-sink bwtest\n";
        }
        // -n: none of the system's start-up files; --system=no: a server of this user (root in CI).
        ServerPid = Spawn({"pulseaudio", "-n", "--system=no", "--daemonize=no", "--exit-idle-time=-1",
                           "--use-pid-file=no", "--disallow-exit", "--log-target=stderr", "-F", Dir + "server.pa"},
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
    static std::vector<std::string> Environment() {
        const auto withSuppressions = [](const char* name, const char* file) {
            const char* options = std::getenv(name);
            return std::string(name) + "=" + (options != nullptr ? options : "") + " suppressions=" + file;
        };
        return {"XDG_RUNTIME_DIR=" + Dir + "runtime",
                "HOME=" + Dir + "home",
                "PULSE_STATE_PATH=" + Dir + "state",
                "PULSE_RUNTIME_PATH=" + Dir + "runtime",
                "PULSE_SERVER=" + Server,
                "PULSE_SINK=bwtest",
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

    // Records the sink's monitor into `path` while alive.
    class Recorder {
    public:
        explicit Recorder(const std::string& path) : Path(path) {
            Pid = Spawn({"pacat", "--record", "--raw", "-d", "bwtest.monitor", "--format=s16le", "--rate=44100",
                         "--channels=2", "--latency-msec=10"},
                        Environment(), path, path + ".log");
        }
        ~Recorder() { Terminate(Pid); }
        Recorder(const Recorder&) = delete;
        Recorder& operator=(const Recorder&) = delete;
        // Waits until the recording is under way (the idle sink's monitor yields silence).
        bool WaitUntilRecording() const {
            const auto deadline = Clock::now() + std::chrono::seconds(5);
            while (Clock::now() < deadline) {
                if (FileSize(Path) > 0) {
                    return true;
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
        std::vector<std::uint8_t> Finish() {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the tail reaches the file
            Terminate(Pid);
            Pid = -1;
            return ReadFile(Path);
        }

    private:
        std::string Path;
        pid_t Pid = -1;
    };

    // Plays the short song with ymtool while recording; the recording must hold the whole render.
    void PlayShortSong(const std::string& tag) {
        const std::string song = Dir + tag + ".ym";
        WriteFile(song, MakeYm3(75));  // 1.5 s
        const ToolRun render =
            RunYmtool("", "render " + Quoted(song) + " -o " + Quoted(Dir + tag + ".wav"), Dir + tag + "-render.log");
        ASSERT_EQ(render.Status, 0) << render.Output;
        const std::vector<std::uint8_t> rendered = WavData(ReadFile(Dir + tag + ".wav"));
        ASSERT_GT(rendered.size(), kBytesPerSecond);

        Recorder recorder(Dir + tag + ".raw");
        ASSERT_TRUE(recorder.WaitUntilRecording()) << "pacat records nothing";
        const std::size_t recordedBeforePlay = FileSize(Dir + tag + ".raw");
        const pid_t player = Spawn({YMTOOL_PATH, "play", song}, Environment(), Dir + tag + "-play.log");
        const int status = WaitFor(player, std::chrono::seconds(30));
        if (status == -1) {
            Terminate(player);
        }
        const std::vector<std::uint8_t> recording = recorder.Finish();
        const std::vector<std::uint8_t> log = ReadFile(Dir + tag + "-play.log");
        ASSERT_EQ(status, 0) << std::string(log.begin(), log.end());

        const Placement place = Place(recording, rendered);
        ASSERT_TRUE(place.Sound) << place.Describe(recording, rendered);
        EXPECT_EQ(place.Matched, rendered.size())
            << "the recording holds the whole song, its last samples too: " << place.Describe(recording, rendered);
        EXPECT_TRUE(place.SilentAfter) << place.Describe(recording, rendered);
        if (place.Start >= recordedBeforePlay) {
            // From the start of ymtool (which opens the device after loading) to its first sample at the
            // sink, within the recorder's own latency of about 10 ms.
            const double latency = Milliseconds(place.Start - recordedBeforePlay);
            RecordProperty("StartLatencyMs", std::to_string(latency));
            std::printf("%s: ymtool start to first sample at the sink: %.1f ms\n", tag.c_str(), latency);
        }
    }

    // Runs the intro for a few seconds while recording; the recording must hold the start of its stream.
    void PlayIntro(const std::string& tag) {
        const std::string reference = Dir + tag + "-reference.raw";
        const std::string make = Quoted(INTRO_STREAM_PATH) + " " + Quoted(reference) + " 24 >" +
                                 Quoted(Dir + tag + "-reference.log") + " 2>&1";
        ASSERT_EQ(std::system(make.c_str()), 0);
        const std::vector<std::uint8_t> stream = ReadFile(reference);

        Recorder recorder(Dir + tag + ".raw");
        ASSERT_TRUE(recorder.WaitUntilRecording()) << "pacat records nothing";
        const std::size_t recordedBeforePlay = FileSize(Dir + tag + ".raw");
        std::vector<std::string> environment = Environment();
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
        const std::vector<std::uint8_t> recording = recorder.Finish();
        const std::vector<std::uint8_t> log = ReadFile(Dir + tag + "-intro.log");
        ASSERT_TRUE(heard) << "no sound at the sink within 30 s of the intro's start: "
                           << std::string(log.begin(), log.end());
        ASSERT_TRUE(running) << "the intro ended by itself: " << std::string(log.begin(), log.end());
        ASSERT_EQ(status, 0) << std::string(log.begin(), log.end());

        const Placement place = Place(recording, stream);
        ASSERT_TRUE(place.Sound) << place.Describe(recording, stream);
        // The stop cuts the stream anywhere: what was heard is its beginning, in one piece, then silence.
        EXPECT_TRUE(place.SilentAfter) << place.Describe(recording, stream);
        EXPECT_GE(place.Matched, 2 * kBytesPerSecond)
            << "seconds of the intro's music: " << place.Describe(recording, stream) << "; the first sound came "
            << startMs << " ms after the start, the recording holds " << Milliseconds(recording.size()) << " ms";
        EXPECT_LT(place.Matched, stream.size()) << "the reference is longer than the run";
        if (place.Start >= recordedBeforePlay) {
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
