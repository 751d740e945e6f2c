// VoiceLayout: where voices A, B and C sit between the left and right outputs, as the six 8-bit pan
// weights the chip's level tables take (chip::LevelTableSettings, CYmEngine::PanLeftA...).
//
//     output::VoiceLayout layout;
//     layout.Order = output::LayoutOrder::Acb;   // A left, C centre, B right
//     layout.WidthPercent = 60;
//     const output::PanWeights w = output::ComputePanWeights(layout);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace output {

// Left to right. Mono: all three voices at the same weight on both sides, as a machine that ties the
// three outputs together into one (an Atari ST) has them.
enum class LayoutOrder : std::uint8_t { Abc, Acb, Bac, Bca, Cab, Cba, Mono };
enum class PanLaw : std::uint8_t { Linear, EqualPower };

struct VoiceLayout {
    LayoutOrder Order = LayoutOrder::Abc;
    int WidthPercent = 100;  // 0: every voice in the centre; 100: the outer voices fully at the sides
    PanLaw Law = PanLaw::Linear;
};

struct PanWeights {
    std::array<std::uint8_t, 3> Left{};  // voices A, B, C
    std::array<std::uint8_t, 3> Right{};
};

PanWeights ComputePanWeights(const VoiceLayout& layout);

std::optional<LayoutOrder> LayoutOrderByName(std::string_view name);  // abc, acb, ..., mono

// The weights of the layout a song file states ("mono", "ABC", "ACB", ..., any case) at full width:
// nothing for ABC and for a song that states none, whose voices keep the chip's own weights.
std::optional<PanWeights> StatedLayoutWeights(std::string_view stated);
std::optional<PanLaw> PanLawByName(std::string_view name);  // linear, equal-power

}  // namespace output
