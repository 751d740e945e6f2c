// The scroller's steps: glyph slices from the font image into the band of the visible buffer.
#include "intro/Scroller.h"

#include <algorithm>
#include <array>

#include "intro/IntroDriver.h"
#include "platform/Resources.h"

std::string ScrollText = " ";
std::int32_t ScrollPos = 1;

namespace {

// The font's characters in cell order: codes 32 (blank) to 91 ("[").
constexpr std::array<char, 60> CharacterTable = [] {
    std::array<char, 60> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = static_cast<char>(32 + i);
    }
    return table;
}();

constexpr std::int32_t kSliceWidth = 8;
constexpr std::int32_t kScreenWidth = 320;

}  // namespace

void LoadScrollText() {
    const auto bytes = platform::FindResource("TEXT", "SCROLL");
    if (bytes && !bytes->empty()) {
        ScrollText.assign(bytes->begin(), bytes->end());
    } else {
        ScrollText.assign(1, ' ');  // not = " ": g++ 12 -O3 sees a false overlap in that copy (-Wrestrict)
    }
}

platform::Rect GlyphCell(char character, std::int32_t slice) {
    const auto* found = std::find(CharacterTable.begin(), CharacterTable.end(), character);
    if (found == CharacterTable.end()) {
        return platform::Rect{0, 0, 0, 0};
    }
    const auto index = static_cast<std::int32_t>(found - CharacterTable.begin());
    const std::int32_t column = index % FontCellsPerRow;
    const std::int32_t row = index / FontCellsPerRow;
    const std::int32_t left = FontCellSize * column + kSliceWidth * slice;
    const std::int32_t top = FontCellSize * row;
    return platform::Rect{left, top, left + kSliceWidth, top + FontCellSize};
}

void ScrollStep(std::int32_t top, const platform::Rect& glyph) {
    const std::int32_t bottom = top + FontCellSize;
    const platform::Rect band{kSliceWidth, top, kScreenWidth, bottom};
    const platform::Rect moved{0, top, kScreenWidth - kSliceWidth, bottom};
    PrimarySurface->Blt(&moved, PrimarySurface, &band, platform::BltWait);
    const platform::Rect slice{kScreenWidth - kSliceWidth, top, kScreenWidth, bottom};
    // Opaque: the cell's black ground is drawn too. A missing font image leaves the slice black.
    PrimarySurface->Blt(&slice, FontSurface, &glyph, platform::BltWait);
    BackSurface->Blt(nullptr, PrimarySurface, nullptr, platform::BltWait);
}

void ScrollCharacter() {
    if (ScrollPos > static_cast<std::int32_t>(ScrollText.size()) || ScrollPos < 1) {
        ScrollPos = 1;
    }
    const char character = ScrollText[static_cast<std::size_t>(ScrollPos - 1)];
    for (std::int32_t slice = 0; slice < 4; ++slice) {
        ScrollStep(ScrollBandTop, GlyphCell(character, slice));
        PrimarySurface->Flip(nullptr, platform::FlipWait);
    }
    ++ScrollPos;
}
