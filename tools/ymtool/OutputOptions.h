// Parsers of the output options that render and play share.
#pragma once

#include <optional>
#include <string>

namespace ymtool {

// A decimal number of decibels with an optional sign and fraction, -200 to 200, as --gain takes it.
std::optional<double> ParseDecibels(const std::string& text);

}  // namespace ymtool
