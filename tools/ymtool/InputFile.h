// Reading an input file whole, safely: at most a stated size (so a device that never ends, such as
// /dev/zero, is refused there), never blocking for ever on a FIFO that nobody opens for writing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ymtool {

// The most any input file may hold; no YM song, archive or score comes near it.
constexpr std::uint64_t kMaxInputBytes = std::uint64_t{256} << 20;

// How long a FIFO is waited for when nobody has opened it for writing yet.
constexpr int kFifoWriterWaitMs = 3000;

// Reads a file, a pipe, a FIFO or a device whole ("-": standard input, unless it is a terminal) (at most
// kMaxInputBytes); on failure returns nothing and sets `why` to the reason in words.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path, std::string& why);

class OutputFile;

// How a command of one input and one output starts: the output is checked and opened first (a refused
// output costs no reading, and the input is still whole when it is compared with it), then the input
// is read. On failure prints the one-line error and returns nothing, with `status` the exit code.
std::optional<std::vector<std::uint8_t>> OpenOutputThenRead(const std::string& in, OutputFile& out, int& status);

}  // namespace ymtool
