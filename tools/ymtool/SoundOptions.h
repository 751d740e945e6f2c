// The output-stage options `ymtool render` and `ymtool play` share: --profile, --curve, --layout,
// --width, --pan, --mute, --solo, --dc-free, --band-limit (and their --no- forms). A profile sets
// several at once; options given beside it override its parts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "output/OutputStage.h"
#include "output/VoiceLayout.h"
#include "tools/ymtool/Options.h"
#include "ymplay/Player.hpp"

namespace ymtool {

struct SoundOptions {
    std::optional<std::string> Profile;
    std::optional<std::uint8_t> Curve;  // a chip::LevelCurve value
    std::optional<output::LayoutOrder> Layout;
    std::optional<int> Width;  // percent
    std::optional<output::PanLaw> Pan;
    std::optional<std::uint8_t> Solo;  // voice bits
    std::uint8_t Muted = 0;
    std::optional<bool> DcFree;
    std::optional<bool> BandLimit;
};

// What the options come to, profile and overrides resolved.
struct SoundSetup {
    std::uint8_t Curve = 0;
    std::uint8_t VoiceMask = 7;
    std::optional<output::PanWeights> Pan;  // none: the engine's own weights
    bool DcFree = false;
    bool BandLimit = false;
    bool StageUsed() const { return DcFree || BandLimit; }
};

std::vector<OptionSpec> SoundOptionSpecs();
// The help lines, their texts from `column` on.
std::string SoundHelp(std::size_t column);
// Reads the options given; on a bad value returns the usage message.
std::optional<std::string> ReadSoundOptions(const ArgParser& parser, SoundOptions& options);
SoundSetup ResolveSound(const SoundOptions& options);

// Curve, voices, pan weights, DC removal and band limiting for the library's player.
ymplay::SoundSettings SoundFor(const SoundSetup& setup);
// The stage's settings for an output rate.
output::StageSettings StageFor(const SoundSetup& setup, std::uint32_t outputRate);

}  // namespace ymtool
