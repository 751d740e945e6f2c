// The error report's portable half: stderr and the choice of box.
#include "platform/ErrorReport.h"

#include <cstdio>

namespace platform {
namespace {

// Writes each error to stderr first, then offers it to the installed box, whose unowned pointer
// sits in one static shared by setter and reporter.
ErrorBox*& InstalledBox() {
    static ErrorBox* box = nullptr;
    return box;
}

}  // namespace

void SetErrorBox(ErrorBox* box) {
    InstalledBox() = box;
}

std::string NormalizeLineBreaks(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    for (std::size_t i = 0; i < message.size(); ++i) {
        // Drops a carriage return only directly before a line feed: "a\r\nb" becomes "a\nb", while
        // a lone or final one stays.
        if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n') {
            continue;
        }
        out.push_back(message[i]);
    }
    return out;
}

bool ReportError(std::string_view caption, std::string_view message) {
    const std::string text = NormalizeLineBreaks(message);
    // The precision bounds the caption, since a string_view need not end in a null.
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(caption.size()), caption.data(), text.c_str());
    std::fflush(stderr);
    ErrorBox* box = InstalledBox();
    return box != nullptr && box->Show(std::string(caption), text);
}

}  // namespace platform
