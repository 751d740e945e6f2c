// Output files of the ymtool commands. Every writer goes through OutputFile, which
//  - writes "-" to standard output;
//  - writes a device, FIFO or socket (also through a symlink, e.g. /dev/stdout) in place;
//  - follows a symlink to the file it names and replaces that file, keeping the link;
//  - replaces a regular file (or creates one) only once it is complete: the bytes go to a temporary
//    file beside the target ("NAME.partXXXXXX") that Commit renames onto it; an existing file's
//    permissions are kept;
//  - refuses a target that is one of the command's inputs (same device and inode, so links count),
//    before anything is written;
//  - removes its temporary file when it is destroyed uncommitted, and also when the process is ended
//    by Ctrl-C or a termination signal (see InstallSignalCleanup in ToolSupport.h).
//
// Usage:
//     ymtool::OutputFile out(path);
//     if (!out.Open(why, {songPath})) return ymtool::Fail(out.Name(), why);
//     ... out.Write(bytes, why) ...; if (out.CanSeek()) out.WriteAt(0, header, why);
//     if (!out.Commit(why)) return ymtool::Fail(out.Name(), why);
// A command with two outputs opens both, writes both, and commits both at the end, so that a failure
// leaves neither.
#pragma once

#include <csignal>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ymtool {

class OutputFile {
public:
    explicit OutputFile(std::string path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Checks the target and opens it. `inputs` are the files the command reads (and outputs it has
    // already opened): a target that is one of them is refused. On failure returns false and sets
    // `why` to the reason in words.
    bool Open(std::string& why, const std::vector<std::string>& inputs = {});
    bool Write(std::span<const std::uint8_t> bytes, std::string& why);
    // True when bytes already written can be rewritten: a regular file (also a regular file that is
    // standard output, when it was not opened for appending). Pipes and devices are written once, in
    // order.
    bool CanSeek() const { return Seekable; }
    // Rewrites bytes already written (a header whose sizes are known only at the end); offsets count
    // from the start of this output. Only when CanSeek().
    bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes, std::string& why);
    // Finishes the output: renames a temporary file onto the target.
    bool Commit(std::string& why);

    // The path as given ("-" for standard output): what messages name.
    const std::string& Name() const { return Path; }
    bool IsStandardOutput() const { return Path == "-"; }

private:
    void Abandon();
    bool LinkUnnamed(std::string& why);

    std::string Path;
    std::string Target;    // the regular file that Commit replaces (symlinks followed)
    std::string TempPath;  // empty when writing in place
    int Descriptor = -1;
    bool OwnsDescriptor = false;
    bool Seekable = false;
    std::uint64_t BaseOffset = 0;
    int Slot = -1;  // this temporary file's entry in the signal clean-up list
    int KeepMode = -1;
    // The new file is unnamed (O_TMPFILE) until Commit links it in: nothing is left if the process is
    // killed. Where the filesystem refuses unnamed files, TempPath names the temporary file instead.
    bool Unnamed = false;
    bool Replacing = false;  // Target exists: Commit renames over it
    long KeepOwner = -1;     // the replaced file's owner and group, kept where the user may
    long KeepGroup = -1;
};

// Writes `bytes` to `path` through an OutputFile. On failure returns false and sets `why`.
bool WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string& why,
                    const std::vector<std::string>& inputs = {});

// True when the two paths name the same file: the same device and inode when both exist, otherwise
// the same path after following symlinks. "-" names standard output.
bool SameFile(const std::string& a, const std::string& b);

// A flag that a signal handler sets to stop the command (render's Ctrl-C): a write that a signal
// interrupts gives up with "interrupted" once it is set, rather than waiting on a stuck pipe.
void SetOutputInterruptFlag(const volatile std::sig_atomic_t* flag);

// Removes the temporary files of every OutputFile still open. Async-signal-safe: the signal handlers
// call it before the process ends.
void RemovePendingOutputs() noexcept;

}  // namespace ymtool
