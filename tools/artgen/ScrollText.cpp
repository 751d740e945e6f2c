// The words of the scroller. Written here in lines for reading; the generator joins the lines with single
// blanks, checks that every character has a glyph, and adds the blanks of the entry and of the exit.
#include <stdexcept>
#include <string>
#include <string_view>

#include "Art.h"

namespace artgen {
namespace {

// Builds the scroller's text as one string: leading blanks, the lines of kWords joined by single
// blanks, then trailing blanks. The finished string is checked character by character against
// HasGlyph and IsBlankCell, and the first mismatch throws. In main this runs after both bitmaps
// are written, so a bad character leaves those in place and stops before scrolltext.txt is opened.
constexpr int kLeadingBlanks = 3;    // the text slides in from the right edge
constexpr int kTrailingBlanks = 16;  // 16 cells are 512 pixels: the screen runs empty before the repeat

// Lines carry no blanks at their ends, because ScrollText puts one between neighbours. Lower-case
// letters and signs that HasGlyph does not list make the generator fail.
constexpr const char* kWords[] = {
    "HELLO AND WELCOME TO BRIGHTWATER INTRO 2 BY KORVEL!",
    "WHAT YOU HEAR IS A YM2149, THE LITTLE THREE-VOICE SOUND CHIP THAT SANG IN SO MANY HOME COMPUTERS,",
    "REBUILT IN SOFTWARE AND EMULATED TICK BY TICK: A 2 MHZ CLOCK, ONE TICK EVERY EIGHT CYCLES,",
    "250000 TICKS A SECOND, THREE SQUARE WAVES, ONE NOISE GENERATOR AND ONE ENVELOPE STEPPED ON EVERY TICK,",
    "MIXED THROUGH THE CHIP'S OWN VOLUME CURVE AND AVERAGED DOWN TO 44100 STEREO SAMPLES A SECOND.",
    "THE SONG IS A YM6 FILE: FIFTY FRAMES A SECOND OF REGISTER VALUES, PACKED WITH THE OLD LHA -LH5- METHOD",
    "AND UNPACKED IN MEMORY BEFORE THE FIRST NOTE PLAYS.",
    "WHAT YOU SEE IS A 320 BY 200 SCREEN IN SIXTEEN-BIT COLOUR, A DUSK OVER THE WATER AND THIS 32 BY 32 FONT,",
    "MOVING EIGHT PIXELS ON EVERY FRAME, EACH LETTER IN FOUR SLICES, ONE STEP FOR EACH PICTURE THE",
    "DISPLAY SHOWS, PACED TO ITS REFRESH. NO FRAME SKIPPING: ONE REFRESH, ONE STEP.",
    "HOW WAS IT MADE? THE PLAYER, THE CHIP, THE UNPACKER AND THE SCROLLER ARE WRITTEN IN MODERN C PLUS PLUS,",
    "WITH A SMALL PLATFORM LAYER ON SDL2 STANDING IN FOR THE OLD WINDOWS SERVICES.",
    "THE TUNE WAS WRITTEN AS A TEXT SCORE AND TURNED INTO A YM6 SONG BY OUR OWN COMPOSER TOOL.",
    "THE PICTURES WERE PAINTED BY A PROGRAM TOO: THE COPPER SKY, THE STRIPED SUN, THE CHROME LOGO, THE LIGHTHOUSE,",
    "THE LITTLE BOAT AND THE WHOLE DUSK MIRRORED IN THE WATER, ALL IN 256 COLOURS, WHILE THIS FONT STARTED LIFE AS DEJAVU SANS BOLD",
    "AND WAS GIVEN ITS GOLD, ITS FIRE AND ITS SHADOW ONE PIXEL AT A TIME.",
    "EVERY SAMPLE YOU HEAR IS COMPUTED THE SAME WAY ON EVERY RUN: NO RANDOM NUMBERS BUT THE CHIP'S OWN NOISE.",
    "A FEW WORDS OF THANKS: TO THE ENGINEERS WHO PUT THREE VOICES ON ONE LITTLE CHIP, TO EVERYONE WHO EVER",
    "DUMPED ITS REGISTERS FIFTY TIMES A SECOND, AND TO YOU FOR WATCHING THIS FAR.",
    "REGARDS GO OUT TO ALL THE CODERS, GRAPHICIANS AND MUSICIANS KEEPING THE SCENE ALIVE (YOU KNOW WHO YOU ARE).",
    "THAT IS ALL FROM BRIGHTWATER FOR NOW. PRESS SPACE OR ESCAPE TO LEAVE, OR STAY A WHILE AND LISTEN:",
    "THE MUSIC LOOPS FOREVER AND THIS TEXT IS ABOUT TO START AGAIN.",
    "KORVEL SIGNING OFF... SEE YOU AT THE NEXT PARTY!",
};

// Must accept just the characters the font picture can show; a sign added here without a drawn
// cell would pass the check unseen.
bool HasGlyph(char c) {
    return c == ' ' || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!'(),-.:?").find(c) != std::string_view::npos;
}

}  // namespace

std::string ScrollText() {
    // The parentheses matter: braces would make a two-character string of the values 3 and ' '.
    std::string text(kLeadingBlanks, ' ');
    bool first = true;
    for (std::string_view line : kWords) {
        // The blank goes in front of a line, not after it, so the text ends with exactly
        // kTrailingBlanks blanks.
        if (!first) {
            text += ' ';
        }
        first = false;
        text += line;
    }
    text.append(kTrailingBlanks, ' ');
    for (char c : text) {
        // The second test makes IsBlankCell agree that the blank, and no other character of the
        // text, is an empty cell.
        if (!HasGlyph(c) || IsBlankCell(c) != (c == ' ')) {
            throw std::runtime_error(std::string("scroll text has a character without a glyph: '") + c + "'");
        }
    }
    return text;
}

}  // namespace artgen
