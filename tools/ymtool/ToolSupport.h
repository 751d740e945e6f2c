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

// Prints "ymtool: <what>: <why>" to stderr and returns 1, the exit code of a failed command. A `what`
// of "-" is the output that the commands name so, and is said as "standard output"; callers name an
// input "-" as "standard input" themselves (see ShownInput).
int Fail(std::string_view what, std::string_view why);

// Flushes and closes standard output at the end of a command, so that a text output that could not
// be written (a full disk, /dev/full) is an error: prints "ymtool: standard output: <why>" and returns
// 1 when `code` was 0, otherwise `code`.
int CloseStandardOutput(int code);
// Gives std::cout the buffer that CloseStandardOutput checks; main calls it first.
void CaptureStandardOutput();

// Prints "ymtool <command>: <message>" and the hint to use --help; returns 2 (a usage error).
int UsageError(std::string_view command, std::string_view message);

// A song's text (name, author, comment) as the terminal may show it: control characters become '?',
// so the file's bytes cannot steer the terminal.
std::string Printable(std::string_view text);

// A song's text bytes as UTF-8: a well-formed UTF-8 sequence passes as it is, any other byte is taken
// as Latin-1 (the Atari ST's texts) and becomes the code point of the same value.
std::string SongTextUtf8(std::string_view bytes);

// Bytes of an unknown encoding as ASCII text: bytes above 0x7F become \xNN (a backslash as \\).
std::string EscapedBytes(std::string_view bytes);

// A song's text for a terminal: SongTextUtf8, then control characters (also the C1 controls U+0080 to
// U+009F, which some terminals obey) become '?'.
std::string PrintableText(std::string_view bytes);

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

// How messages name an input path: "standard input" for "-", else the path.
std::string ShownInput(std::string_view path);

// The last part of a path, after the last '/'.
std::string BaseName(std::string_view path);

}  // namespace ymtool
