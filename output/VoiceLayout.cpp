// VoiceLayout: voice positions from a layout order and width, weighed by a pan law.
#include "output/VoiceLayout.h"

#include <cctype>
#include <string>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace output {

namespace {

// The position of each name is the numeric value of its LayoutOrder, and the code casts in both
// directions, so this list and the enum must keep the same order. The three-letter names are data
// too: the letter at a position is the voice that sits there.
constexpr std::string_view kOrderNames[] = {"abc", "acb", "bac", "bca", "cab", "cba", "mono"};

// Rounds rather than truncates, and clamps before the cast so that a slight overshoot cannot wrap.
// In the default rounding mode a centred 0.5 gives 127.5, which goes to the even 128.
std::uint8_t Weight(double fraction) {
    return static_cast<std::uint8_t>(std::clamp(std::nearbyint(fraction * 255.0), 0.0, 255.0));
}

}  // namespace

PanWeights ComputePanWeights(const VoiceLayout& layout) {
    PanWeights weights;
    if (layout.Order == LayoutOrder::Mono) {
        weights.Left.fill(255);
        weights.Right.fill(255);
        return weights;
    }
    // Mono has returned above, so the name has three letters from a to c and the indexing below
    // stays in range.
    const std::string_view order = kOrderNames[static_cast<int>(layout.Order)];
    const double width = std::clamp(layout.WidthPercent, 0, 100) / 100.0;
    for (int slot = 0; slot < 3; ++slot) {
        const int voice = order[static_cast<std::size_t>(slot)] - 'a';
        // 0 = left, 1 = right; the width draws the outer slots towards the centre.
        const double position = 0.5 + (slot - 1) * 0.5 * width;
        // At a width of 60 the slots sit at 0.2, 0.5 and 0.8, which makes the linear left weights
        // 204, 128 and 51.
        double left = 1.0 - position;
        double right = position;
        // The squares of cosine and sine add up to 1, so a voice keeps its power wherever it sits:
        // in the centre it gets 180 on both sides instead of 128.
        if (layout.Law == PanLaw::EqualPower) {
            left = std::cos(position * std::numbers::pi / 2.0);
            right = std::sin(position * std::numbers::pi / 2.0);
        }
        weights.Left[static_cast<std::size_t>(voice)] = Weight(left);
        weights.Right[static_cast<std::size_t>(voice)] = Weight(right);
    }
    return weights;
}

std::optional<LayoutOrder> LayoutOrderByName(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kOrderNames); ++i) {
        if (name == kOrderNames[i]) {
            return static_cast<LayoutOrder>(i);
        }
    }
    return std::nullopt;
}

std::optional<PanWeights> StatedLayoutWeights(std::string_view stated) {
    std::string name(stated);
    for (char& c : name) {
        // tolower is undefined for negative values, which a plain char may hold, hence the step
        // through unsigned char. The lookup itself is case-sensitive.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const std::optional<LayoutOrder> order = LayoutOrderByName(name);
    if (!order || *order == LayoutOrder::Abc) {
        return std::nullopt;
    }
    VoiceLayout layout;
    layout.Order = *order;
    return ComputePanWeights(layout);
}

std::optional<PanLaw> PanLawByName(std::string_view name) {
    if (name == "linear") {
        return PanLaw::Linear;
    }
    if (name == "equal-power") {
        return PanLaw::EqualPower;
    }
    return std::nullopt;
}

}  // namespace output
