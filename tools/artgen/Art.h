// The three pieces of content the generator makes.
#pragma once

#include <string>

#include "Raster.h"

namespace artgen {

// Where the TrueType fonts come from (fonts-dejavu-core).
struct FontFiles {
    std::string Bold;           // the scroller's glyphs and the small lettering
    std::string CondensedBold;  // the logo
};

// The 320×200 background: dusk over the water, the chrome logo, rows 168 to 199 black.
Canvas PaintMain(const FontFiles& fonts);

// The 320×200 font picture: 60 cells of 32×32 for codes 32 to 91, 10 to a row, on black.
Canvas PaintFont(const FontFiles& fonts);

// Characters that get no glyph: their cells stay black.
bool IsBlankCell(char code);

// The scroller's text: 3 leading blanks, the words, 16 trailing blanks.
std::string ScrollText();

}  // namespace artgen
