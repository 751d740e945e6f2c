// The program's error report: the message goes to stderr, and into a message box where a display is
// available. The box is a backend chosen at program start (SetErrorBox); without one, stderr only.
#pragma once

#include <string>
#include <string_view>

namespace platform {

class ErrorBox {
public:
    virtual ~ErrorBox() = default;
    // Shows the message and returns once the user has dismissed it; false when no box can be shown.
    virtual bool Show(const std::string& caption, const std::string& message) = 0;
};

void SetErrorBox(ErrorBox* box);

// Line breaks written as carriage return and line feed become plain line feeds.
std::string NormalizeLineBreaks(std::string_view message);

// Writes "<caption>: <message>" to stderr, then shows the message in the box when there is one.
// Gives whether a box was shown.
bool ReportError(std::string_view caption, std::string_view message);

}  // namespace platform
