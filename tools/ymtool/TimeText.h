// Times as users type and read them: SS, MM:SS or MM:SS.mmm.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ymtool {

// Seconds from "SS", "SS.mmm", "MM:SS" or "MM:SS.mmm" (decimal digits only; SS below 60 after a
// colon). Nothing for anything else, negative or hexadecimal numbers included.
std::optional<double> ParseTime(std::string_view text);

// "M:SS" of whole seconds.
std::string ClockText(unsigned long long seconds);

}  // namespace ymtool
