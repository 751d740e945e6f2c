// The escape sequence that clears a progress line the terminal has re-wrapped after a resize.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "tools/ymtool/Terminal.h"

namespace {

// Runs ClearWrappedLine over a table of lengths and widths and compares the exact string. Each one
// returns to column 0, moves up one row fewer than the line fills, then erases downwards: 61
// characters at 30 columns fill three rows, so up two. Width 0 expects what width 1 does.
TEST(TerminalResize, TheRowsTheOldLineNowFillsAreCleared) {
    struct Case {
        const char* What;
        std::size_t Length;
        std::size_t Columns;
        std::string Clear;
    };
    const Case cases[] = {
        {"still fits", 54, 80, "\r\033[J"},
        {"exactly the new width: one row", 30, 30, "\r\033[J"},
        {"one column over: two rows", 31, 30, "\r\033[1A\033[J"},
        {"two rows and a bit", 61, 30, "\r\033[2A\033[J"},
        {"a wide line on a very narrow terminal", 79, 10, "\r\033[7A\033[J"},
        {"one column", 5, 1, "\r\033[4A\033[J"},
        {"a terminal that says no width", 5, 0, "\r\033[4A\033[J"},
        {"nothing drawn", 0, 80, "\r\033[J"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(ymtool::ClearWrappedLine(c.Length, c.Columns), c.Clear);
    }
}

}  // namespace
