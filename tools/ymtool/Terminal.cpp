// Terminal facts for the live progress lines of render and play.
#include "tools/ymtool/Terminal.h"

#include <sys/ioctl.h>

#include <algorithm>

namespace ymtool {

std::size_t TerminalColumns(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

std::string ClearWrappedLine(std::size_t length, std::size_t columns) {
    const std::size_t width = std::max<std::size_t>(1, columns);
    const std::size_t rows = std::max<std::size_t>(1, (length + width - 1) / width);
    std::string clear = "\r";
    if (rows > 1) {
        clear += "\033[" + std::to_string(rows - 1) + "A";
    }
    clear += "\033[J";
    return clear;
}

std::string ProgressBar(double fraction, std::size_t width, char filled, char empty) {
    if (width < 2) {
        return {};
    }
    const std::size_t inside = width - 2;
    const auto full = static_cast<std::size_t>(std::clamp(fraction, 0.0, 1.0) * static_cast<double>(inside));
    // Built in place: g++ 12 -O3 warns of a false overlap (-Wrestrict) in "[" + std::string(...).
    std::string bar;
    bar.reserve(width);
    bar += '[';
    bar.append(full, filled);
    bar.append(inside - full, empty);
    bar += ']';
    return bar;
}

}  // namespace ymtool
