// The output-stage options of ymtool render and play: parsing, profiles, and applying them.
#include "tools/ymtool/SoundOptions.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "player/CYmPlayer.h"

namespace ymtool {

namespace {

// Turns the sound options of a command line into settings for the player and the output stage.
// ReadSoundOptions checks the parsed values and stores those that were given, leaving the rest
// unset. ResolveSound lays them over the named profile, or over exact when none was named, and
// works out pan weights where a layout is called for. SoundFor and StageFor translate the
// resulting SoundSetup, so they come last. The steps share no state beyond the structs handed from
// one to the next.
struct Profile {
    std::string_view Name;
    SoundSetup Setup;
    // Kept apart from Setup.Pan, which the profiles leave empty: ResolveSound turns this order
    // into weights when it needs them.
    output::LayoutOrder Layout;
};

// What each profile sets; docs/output-stage.md and the man page describe the same.
Profile Profiles(std::string_view name, bool& found) {
    found = true;
    if (name == "atari-st") {
        // Positional, in SoundSetup's field order: curve, voice mask (7 is all three), pan,
        // DcFree, BandLimit. Reordering those fields would silently swap the two flags here.
        return {name,
                {static_cast<std::uint8_t>(ymplay::LevelCurve::Ym2149), 7, {}, true, false},
                output::LayoutOrder::Mono};
    }
    if (name == "zx128") {
        return {name,
                {static_cast<std::uint8_t>(ymplay::LevelCurve::Ay8910), 7, {}, true, false},
                output::LayoutOrder::Acb};
    }
    if (name == "clean") {
        return {name, {0, 7, {}, true, true}, output::LayoutOrder::Abc};
    }
    // An unknown name gets the same plain settings as exact, so `found` is the one sign that it
    // was wrong.
    found = name == "exact";
    return {name, {}, output::LayoutOrder::Abc};
}

// Bit 0 is voice a, bit 1 b, bit 2 c: "a,c" gives 1 | 4 = 5. Repeated letters are harmless because
// the bits are ORed.
std::optional<std::uint8_t> VoiceBits(const std::string& text) {
    std::uint8_t bits = 0;
    for (const char c : text) {
        if (c == ',') {
            continue;
        }
        // Setting bit 0x20 folds A-C onto a-c, so "BC" reads like "bc".
        const char lower = static_cast<char>(c | 0x20);
        if (lower < 'a' || lower > 'c') {
            return std::nullopt;
        }
        bits = static_cast<std::uint8_t>(bits | 1U << (lower - 'a'));
    }
    // Empty text or commas alone name no voice and are refused, so a stored Solo always has at
    // least one bit set.
    if (bits == 0) {
        return std::nullopt;
    }
    return bits;
}

}  // namespace

// The entries marked true are those ReadSoundOptions reads with Value(), the others those it tests
// with Has(); a new option needs a change in both places.
std::vector<OptionSpec> SoundOptionSpecs() {
    return {{"profile", 0, true},     {"curve", 0, true},       {"layout", 0, true},        {"width", 0, true},
            {"pan", 0, true},         {"mute", 0, true},        {"solo", 0, true},          {"dc-free", 0, false},
            {"no-dc-free", 0, false}, {"band-limit", 0, false}, {"no-band-limit", 0, false}};
}

std::string SoundHelp(std::size_t column) {
    const std::string pad(column, ' ');
    const auto line = [&](const std::string& option, const std::string& text) {
        std::string head = "  " + option;
        // Pads to `column`, but leaves at least one space after a long option: with column 16 the
        // 17 characters of "  --width PERCENT" grow to 18.
        head.resize(std::max(column, head.size() + 1), ' ');
        return head + text + "\n";
    };
    return line("--profile P", "a machine's sound as a whole: atari-st (YM2149 curve, mono, DC-free),") + pad +
           "zx128 (AY-3-8910 curve, ACB, DC-free), clean (chip curve, DC-free,\n" + pad +
           "band-limited), exact (the chip as it is: the default); the options\n" + pad + "below override its parts\n" +
           line("--curve C", "level curve: chip (the default), ym2149 or ay8910 (measured chips), or") + pad +
           "measured (the measured curve of the chip the song names, else the YM2149's)\n" +
           line("--layout L", "voices left to right: abc, acb, bac, bca, cab, cba, or mono (all") + pad +
           "three alike on both sides, as one output of the machine)\n" +
           line("--width PERCENT", "stereo width 0-100 (with --layout; default 100)") +
           line("--pan P", "linear (default) or equal-power panning (with --layout)") +
           line("--mute VOICES", "silence voices, e.g. a or bc (digidrums and effects with them)") +
           line("--solo VOICES", "only these voices sound") +
           line("--dc-free", "no DC (3 Hz high-pass) and 5 ms ramps wherever the sound starts or") + pad +
           "stops (start, pause, seek, end); --no-dc-free turns it off\n" +
           line("--band-limit", "the chip's output band-limited to the sample rate (no aliasing);") + pad +
           "--no-band-limit turns it off\n";
}

// Stops at the first bad value, with whatever was read before it already stored in `o`.
std::optional<std::string> ReadSoundOptions(const ArgParser& parser, SoundOptions& o) {
    if (const auto v = parser.Value("profile")) {
        bool found = false;
        // Called just to check the name; ResolveSound looks the profile up again from the stored
        // text.
        Profiles(*v, found);
        if (!found) {
            return "--profile takes atari-st, zx128, clean or exact, not '" + *v + "'";
        }
        o.Profile = *v;
    }
    if (const auto v = parser.Value("curve")) {
        if (*v == "chip") {
            o.Curve = static_cast<std::uint8_t>(ymplay::LevelCurve::Chip);
        } else if (*v == "ym2149") {
            o.Curve = static_cast<std::uint8_t>(ymplay::LevelCurve::Ym2149);
        } else if (*v == "ay8910") {
            o.Curve = static_cast<std::uint8_t>(ymplay::LevelCurve::Ay8910);
        } else if (*v == "measured") {
            o.Curve = static_cast<std::uint8_t>(ymplay::LevelCurve::Measured);
        } else {
            return "--curve takes chip, ym2149, ay8910 or measured, not '" + *v + "'";
        }
    }
    if (const auto v = parser.Value("layout")) {
        o.Layout = output::LayoutOrderByName(*v);
        if (!o.Layout) {
            return "--layout takes abc, acb, bac, bca, cab, cba or mono, not '" + *v + "'";
        }
    }
    if (const auto v = parser.Value("width")) {
        std::string why;
        const auto percent = ParseWholeNumber(*v, 100, why);
        if (!percent) {
            return "--width: '" + *v + "' " + why;
        }
        o.Width = static_cast<int>(*percent);
    }
    if (const auto v = parser.Value("pan")) {
        o.Pan = output::PanLawByName(*v);
        if (!o.Pan) {
            return "--pan takes linear or equal-power, not '" + *v + "'";
        }
    }
    for (const char* name : {"mute", "solo"}) {
        if (const auto v = parser.Value(name)) {
            const auto bits = VoiceBits(*v);
            if (!bits) {
                return std::string("--") + name + " takes voices a, b and c (such as a or bc), not '" + *v + "'";
            }
            if (std::string_view(name) == "mute") {
                o.Muted = *bits;
            } else {
                o.Solo = *bits;
            }
        }
    }
    // The first entry spells out the tuple type so that the second, a bare braced list, can take
    // it.
    for (const auto& [on, off, into] :
         {std::tuple<const char*, const char*, std::optional<bool>*>{"dc-free", "no-dc-free", &o.DcFree},
          {"band-limit", "no-band-limit", &o.BandLimit}}) {
        if (parser.Has(on) && parser.Has(off)) {
            return std::string("give --") + on + " or --" + off + ", not both";
        }
        // With neither form given the optional stays empty, which lets the profile's own value
        // through; --no-dc-free stores false and so overrides a profile that sets it.
        if (parser.Has(on) || parser.Has(off)) {
            *into = parser.Has(on);
        }
    }
    return std::nullopt;
}

SoundSetup ResolveSound(const SoundOptions& o) {
    bool found = false;
    const Profile profile = Profiles(o.Profile.value_or("exact"), found);
    SoundSetup setup = profile.Setup;
    setup.Curve = o.Curve.value_or(setup.Curve);
    setup.DcFree = o.DcFree.value_or(setup.DcFree);
    setup.BandLimit = o.BandLimit.value_or(setup.BandLimit);
    // Mute wins over solo: --solo bc --mute c gives 6 & ~4 & 7 = 2, voice b alone. Muting every
    // soloed voice gives 0.
    setup.VoiceMask = static_cast<std::uint8_t>(o.Solo.value_or(7) & ~o.Muted & 7);
    // A layout of its own only when asked for (by a profile or an option): otherwise the engine's
    // weights stay, bit for bit.
    const bool profileLayout = o.Profile && *o.Profile != "exact" && *o.Profile != "clean";
    // One of the three options is enough, and the others are filled in: --profile zx128 --width 50
    // becomes ACB at 50 percent with linear panning, while --profile clean alone leaves Pan empty.
    if (o.Layout || o.Width || o.Pan || profileLayout) {
        output::VoiceLayout layout;
        layout.Order = o.Layout.value_or(profile.Layout);
        layout.WidthPercent = o.Width.value_or(100);
        layout.Law = o.Pan.value_or(output::PanLaw::Linear);
        setup.Pan = output::ComputePanWeights(layout);
    }
    return setup;
}

ymplay::SoundSettings SoundFor(const SoundSetup& setup) {
    ymplay::SoundSettings sound;
    // The setup holds the curve as a plain byte, so a number above 3 falls back to 0 before the
    // cast.
    sound.Curve = static_cast<ymplay::LevelCurve>(setup.Curve <= 3 ? setup.Curve : 0);
    sound.Voices = setup.VoiceMask;
    // Without weights PanLeft and PanRight keep the values SoundSettings starts with.
    if (setup.Pan) {
        for (int v = 0; v < 3; ++v) {
            sound.PanLeft[v] = setup.Pan->Left[static_cast<std::size_t>(v)];
            sound.PanRight[v] = setup.Pan->Right[static_cast<std::size_t>(v)];
        }
    }
    sound.DcFree = setup.DcFree;
    sound.BandLimit = setup.BandLimit;
    return sound;
}

// Takes over just the two stage flags and the rate; curve, voices and pan reach the player through
// SoundFor.
output::StageSettings StageFor(const SoundSetup& setup, std::uint32_t outputRate) {
    output::StageSettings settings;
    settings.DcFree = setup.DcFree;
    settings.BandLimit = setup.BandLimit;
    settings.OutputRate = outputRate;
    return settings;
}

}  // namespace ymtool
