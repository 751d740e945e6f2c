// Terminal facts for the live progress lines of render and play.
#pragma once

#include <cstddef>
#include <string>

namespace ymtool {

// Columns of the terminal on `fd` (80 when it does not say).
std::size_t TerminalColumns(int fd);

// What clears a line of `length` columns, written from the first column with the cursor left at its
// end, once the terminal is `columns` wide and has re-wrapped it over several rows: back to the
// first of those rows and everything below it erased. The cursor ends in the first column.
std::string ClearWrappedLine(std::size_t length, std::size_t columns);

// "[#####.....]" of `width` characters in all, `fraction` (0..1) of its inside filled.
std::string ProgressBar(double fraction, std::size_t width, char filled, char empty);

}  // namespace ymtool
