// Times as users type and read them.
#include "tools/ymtool/TimeText.h"

#include <cstdio>

namespace ymtool {

namespace {

// Digits, optionally followed by '.' and more digits; at most 12 whole digits so nothing overflows.
std::optional<double> Decimal(std::string_view text, bool allowFraction) {
    std::size_t at = 0;
    double whole = 0.0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        whole = whole * 10.0 + (text[at] - '0');
        ++at;
    }
    if (at == 0 || at > 12) {
        return std::nullopt;
    }
    if (at == text.size()) {
        return whole;
    }
    if (!allowFraction || text[at] != '.' || at + 1 == text.size()) {
        return std::nullopt;
    }
    double scale = 0.1;
    for (++at; at < text.size(); ++at, scale /= 10.0) {
        if (text[at] < '0' || text[at] > '9') {
            return std::nullopt;
        }
        whole += (text[at] - '0') * scale;
    }
    return whole;
}

}  // namespace

std::optional<double> ParseTime(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return Decimal(text, true);
    }
    const auto minutes = Decimal(text.substr(0, colon), false);
    const std::string_view rest = text.substr(colon + 1);
    // Two digits of seconds after the colon, as clocks show them.
    if (!minutes || rest.size() < 2 || rest[0] < '0' || rest[0] > '9' || rest[1] < '0' || rest[1] > '9') {
        return std::nullopt;
    }
    const auto seconds = Decimal(rest, true);
    if (!seconds || *seconds >= 60.0) {
        return std::nullopt;
    }
    return *minutes * 60.0 + *seconds;
}

std::string ClockText(unsigned long long seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu", seconds / 60, seconds % 60);
    return text;
}

}  // namespace ymtool
