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

namespace ymtool {

int Fail(std::string_view what, std::string_view why) {
    std::cerr << "ymtool: " << what << ": " << why << '\n';
    return 1;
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

void SetProgressLineOpen(bool open) {
    ProgressLineOpen = open ? 1 : 0;
}

std::string BaseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace ymtool
