// Parsers of the output options that render and play share.
#include "tools/ymtool/OutputOptions.h"

#include "tools/ymtool/TimeText.h"

namespace ymtool {

std::optional<double> ParseDecibels(const std::string& text) {
    std::string digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        negative = digits[0] == '-';
        digits.erase(0, 1);
    }
    if (digits.find(':') != std::string::npos) {
        return std::nullopt;
    }
    const auto value = ParseTime(digits);
    if (!value || *value > 200.0) {
        return std::nullopt;
    }
    return negative ? -*value : *value;
}

}  // namespace ymtool
