// Terminal facts for the live progress lines of render and play.
#pragma once

#include <cstddef>
#include <string>

namespace ymtool {

// Columns of the terminal on `fd` (80 when it does not say).
std::size_t TerminalColumns(int fd);

// "[#####.....]" of `width` characters in all, `fraction` (0..1) of its inside filled.
std::string ProgressBar(double fraction, std::size_t width, char filled, char empty);

}  // namespace ymtool
