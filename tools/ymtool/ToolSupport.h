// Shared helpers of the ymtool subcommands: error lines, whole-file reading, and output files that
// appear only when complete.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ymtool {

// Prints "ymtool: <what>: <why>" to stderr and returns 1, the exit code of a failed command.
int Fail(std::string_view what, std::string_view why);

// Prints "ymtool <command>: <message>" and the hint to use --help; returns 2 (a usage error).
int UsageError(std::string_view command, std::string_view message);

// True when args holds -h or --help.
bool WantsHelp(const std::vector<std::string>& args);

// Reads a whole file; on failure returns nothing and sets `why` to the reason in words.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path, std::string& why);

// Writes `bytes` to `path` through a temporary file in the same folder that is renamed into place,
// so a failure never leaves a partial file. On failure returns false and sets `why`.
bool WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string& why);

// An output file written piece by piece: it lives under a temporary name until Commit renames it into
// place. Destroying it uncommitted removes the temporary file.
class PendingFile {
public:
    explicit PendingFile(std::string path);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    bool Open(std::string& why);
    bool Write(std::span<const std::uint8_t> bytes, std::string& why);
    // Rewrites bytes already written (a header whose sizes are known only at the end).
    bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes, std::string& why);
    bool Commit(std::string& why);

private:
    std::string Path;
    std::string TempPath;
    int Descriptor = -1;
};

// The last part of a path, after the last '/'.
std::string BaseName(std::string_view path);

}  // namespace ymtool
