// Shared helpers of the ymtool subcommands: error lines, printable texts and the
// signal handling that removes unfinished outputs (inputs: InputFile.h; outputs: OutputFile.h).
#pragma once

#include <csignal>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/ymtool/InputFile.h"
#include "tools/ymtool/OutputFile.h"

namespace ymtool {

// Prints "ymtool: <what>: <why>" to stderr and returns 1, the exit code of a failed command.
int Fail(std::string_view what, std::string_view why);

// Prints "ymtool <command>: <message>" and the hint to use --help; returns 2 (a usage error).
int UsageError(std::string_view command, std::string_view message);

// A song's text (name, author, comment) as the terminal may show it: control characters become '?',
// so the file's bytes cannot steer the terminal.
std::string Printable(std::string_view text);

// Installs the handlers for Ctrl-C (SIGINT), SIGTERM, SIGHUP and SIGPIPE that remove the temporary
// files of unfinished outputs and end the process with exit code 128 + the signal (130 for Ctrl-C),
// Ctrl-C with the line "ymtool: interrupted". A signal that was ignored when ymtool started (a
// background job's SIGINT, nohup's SIGHUP) stays ignored. A command that needs to stop in an orderly
// way (play) installs its own handler for its duration and restores this one.
void InstallSignalCleanup();

// For a command that stops in an orderly way on Ctrl-C (SIGINT), SIGTERM and SIGHUP (render): from now
// on these signals store their number into `flag` instead of ending the process, except one that
// was ignored when ymtool started, which stays ignored. The command's exit status after such a stop
// is EndingSignalStatus(*flag): 128 + the signal, as the shell reports a program the signal ended.
void CatchEndingSignals(volatile std::sig_atomic_t* flag);
constexpr int EndingSignalStatus(int signal) {
    return 128 + signal;
}
// Whether `signal` was ignored when ymtool started (recorded by InstallSignalCleanup).
bool SignalIgnoredAtStart(int signal);

// Out of memory, however early: where no command catches a failed allocation, or the runtime cannot
// even make the exception for want of memory, "ymtool: out of memory" and exit status 1.
void InstallOutOfMemoryExit();

// Set while a progress line on stderr is open (no newline yet), so that the interruption message
// starts on a line of its own.
void SetProgressLineOpen(bool open);

// The last part of a path, after the last '/'.
std::string BaseName(std::string_view path);

}  // namespace ymtool
