// Shared helpers of the ymtool subcommands: errors, printable texts, signals.
#include "tools/ymtool/ToolSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <streambuf>

namespace ymtool {

int Fail(std::string_view what, std::string_view why) {
    std::cerr << "ymtool: " << (what == "-" ? "standard output" : what) << ": " << why << '\n';
    return 1;
}

std::string ShownInput(std::string_view path) {
    return path == "-" ? "standard input" : std::string(path);
}

namespace {

// Standard output's reason for failing: stdio forgets it (a write that fails while a buffer fills
// mid-run leaves only an error flag), so every write to descriptor 1 goes through here.
int OutputError = 0;
bool OutputBroken = false;

// Writes all of `bytes` to descriptor 1; after a failure the rest is dropped, as it cannot arrive.
bool WriteStandardOutput(const char* bytes, std::size_t size) {
    while (!OutputBroken && size > 0) {
        const ssize_t wrote = ::write(STDOUT_FILENO, bytes, size);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            OutputBroken = true;
            OutputError = wrote < 0 ? errno : 0;
            break;
        }
        bytes += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return !OutputBroken;
}

// std::cout's buffer.
class StandardOutputBuffer final : public std::streambuf {
public:
    StandardOutputBuffer() { setp(Bytes, Bytes + sizeof Bytes); }

protected:
    int_type overflow(int_type c) override {
        if (!Drain()) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return Drain() ? 0 : -1; }

private:
    bool Drain() {
        const bool ok = WriteStandardOutput(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        setp(Bytes, Bytes + sizeof Bytes);
        return ok;
    }

    char Bytes[8192];
};

// stdio's stdout (printf) as a stream of its own over the same writes.
extern "C" ssize_t WriteStdioOutput(void* /*cookie*/, const char* bytes, std::size_t size) {
    return WriteStandardOutput(bytes, size) ? static_cast<ssize_t>(size) : -1;
}

}  // namespace

void CaptureStandardOutput() {
    // Never destroyed: std::cout is flushed at exit after the statics are gone.
    static auto* const buffer = new StandardOutputBuffer;
    std::cout.rdbuf(buffer);
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    if (terminal) {
        std::cout << std::unitbuf;  // a terminal sees each line as it is written; std::cerr flushes it too
    }
    cookie_io_functions_t functions{};
    functions.write = &WriteStdioOutput;
    // glibc's stdout is a variable that may be set; printf then writes through the same path.
    if (FILE* stream = ::fopencookie(nullptr, "w", functions)) {
        std::setvbuf(stream, nullptr, terminal ? _IOLBF : _IOFBF, BUFSIZ);
        stdout = stream;
    }
}

int CloseStandardOutput(int code) {
    std::cout.flush();
    errno = 0;
    bool failed = std::fflush(stdout) != 0;  // what went through stdio (printf)
    int reason = errno;
    if (OutputBroken) {
        failed = true;
        reason = OutputError;
    }
    failed = failed || std::ferror(stdout) != 0;
    // A write that failed earlier left no reason behind; closing may still name one.
    if (::close(STDOUT_FILENO) != 0 && errno != EBADF) {
        failed = true;
        reason = reason != 0 ? reason : errno;
    }
    if (!failed) {
        return code;
    }
    std::cerr << "ymtool: standard output: " << (reason != 0 ? std::strerror(reason) : "write error") << '\n';
    return code == 0 ? 1 : code;
}

int UsageError(std::string_view command, std::string_view message) {
    std::cerr << "ymtool " << command << ": " << message << "\n"
              << "Try 'ymtool " << command << " --help'.\n";
    return 2;
}

std::string Printable(std::string_view text) {
    std::string shown(text);
    for (char& c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            c = '?';
        }
    }
    return shown;
}

std::string SongTextUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        const std::size_t length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        bool valid = length > 0 && i + length <= bytes.size() && c != 0xC0 && c != 0xC1 && c < 0xF5;
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        }
        if (valid) {
            out.append(bytes.substr(i, length));
            i += length - 1;
        } else {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string EscapedBytes(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte >= 0x80) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

std::string PrintableText(std::string_view bytes) {
    const std::string text = SongTextUtf8(bytes);
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            shown += '?';
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            shown += '?';  // U+0080 to U+009F
            ++i;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

namespace {

volatile std::sig_atomic_t ProgressLineOpen = 0;
unsigned IgnoredAtStart = 0;  // a bit for each signal number below 32
volatile std::sig_atomic_t* CaughtSignal = nullptr;

extern "C" void OnCaughtEndingSignal(int signal) {
    if (CaughtSignal != nullptr) {
        *CaughtSignal = signal;
    }
}

// Said with write(2) alone: nothing here may need memory.
[[noreturn]] void OutOfMemory() {
    static constexpr char kText[] = "ymtool: out of memory\n";
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, kText, sizeof kText - 1);
    RemovePendingOutputs();
    ::_exit(1);
}

void OnTerminate() {
    // Without an exception in flight, or with bad_alloc: the runtime could not make the exception
    // object (no memory left even for that) or an allocation failed where nothing catches it.
    const std::exception_ptr current = std::current_exception();
    bool memory = current == nullptr;
    if (!memory) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc&) {
            memory = true;
        } catch (...) {}
    }
    if (memory) {
        OutOfMemory();
    }
    std::abort();
}

extern "C" void OnEndingSignal(int signal) {
    RemovePendingOutputs();
    if (signal == SIGINT) {
        static constexpr char kFresh[] = "ymtool: interrupted\n";
        static constexpr char kAfterLine[] = "\nymtool: interrupted\n";
        const bool open = ProgressLineOpen != 0;
        const char* text = open ? kAfterLine : kFresh;
        const std::size_t size = open ? sizeof kAfterLine - 1 : sizeof kFresh - 1;
        [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, text, size);
    }
    ::_exit(128 + signal);
}

}  // namespace

void InstallSignalCleanup() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction previous {};
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
            IgnoredAtStart |= 1U << static_cast<unsigned>(signal);
            continue;
        }
        struct sigaction action {};
        action.sa_handler = &OnEndingSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

void CatchEndingSignals(volatile std::sig_atomic_t* flag) {
    CaughtSignal = flag;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        if (SignalIgnoredAtStart(signal)) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = &OnCaughtEndingSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);  // no restart: a blocking open or write returns
    }
}

bool SignalIgnoredAtStart(int signal) {
    return signal > 0 && signal < 32 && (IgnoredAtStart & (1U << static_cast<unsigned>(signal))) != 0;
}

void InstallOutOfMemoryExit() {
    // Not a new-handler: the commands catch bad_alloc where they can name what did not fit.
    std::set_terminate(&OnTerminate);
}

namespace {

// Before every other initializer of the program (the commands' registrations allocate): memory may
// run out before main under a tight limit, and that too is one line and exit 1.
__attribute__((constructor(101))) void InstallOutOfMemoryExitEarly() {
    InstallOutOfMemoryExit();
}

}  // namespace

void SetProgressLineOpen(bool open) {
    ProgressLineOpen = open ? 1 : 0;
}

std::string BaseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace ymtool
