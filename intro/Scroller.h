// The scroller: the built-in text moves right to left along the bottom band of the screen in 32×32
// glyphs from the font picture, 8 pixels per displayed frame.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Display.h"

// The band's top row; the band is one cell high and ends with the screen's last row.
inline constexpr std::int32_t ScrollBandTop = 168;
// Glyph cells of the font picture: 10 per row, 32×32 pixels each.
inline constexpr std::int32_t FontCellSize = 32;
inline constexpr std::int32_t FontCellsPerRow = 10;

// The text, 1-based position of its next character.
extern std::string ScrollText;
extern std::int32_t ScrollPos;

// Reads the built-in text (resource TEXT "SCROLL") into ScrollText. A missing or empty resource gives a
// single blank, so that the band simply stays black.
void LoadScrollText();

// The 8-pixel-wide slice (0 to 3, left to right) of the character's cell in the font picture; the empty
// rectangle for a character outside the font.
platform::Rect GlyphCell(char character, std::int32_t slice);
// Moves the band 8 pixels left, draws the slice at its right end, and copies the frame to the back buffer.
void ScrollStep(std::int32_t top, const platform::Rect& glyph);
// Scrolls the next character in by four steps, each shown by a flip, and moves ScrollPos on.
void ScrollCharacter();
