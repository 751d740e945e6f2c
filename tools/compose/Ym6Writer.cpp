// The YM6! writer: header, digidrums, texts and the interleaved registers; the frame dump; and the
// one call that runs parser, sequencer and writer together.
#include <cstdio>

#include "tools/compose/Composer.h"

namespace compose {

namespace {
// Appends the low bytes of a value, highest byte first: 0x1234 with bytes = 2 gives 12 then 34.
// Bits above the given width are dropped, so the width has to suit the field.
void PutBig(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}
}  // namespace

std::vector<std::uint8_t> WriteYm6(const ComposedSong& song) {
    std::vector<std::uint8_t> out;
    const std::uint32_t frames = static_cast<std::uint32_t>(song.Frames.size());
    for (const char c : std::string_view("YM6!LeOnArD!")) {
        out.push_back(static_cast<std::uint8_t>(c));
    }
    PutBig(out, frames, 4);
    PutBig(out, 1, 4);  // interleaved registers; drum samples unsigned 8-bit
    PutBig(out, static_cast<std::uint32_t>(song.Drums.size()), 2);
    PutBig(out, kMasterClock, 4);
    PutBig(out, kFrameRate, 2);
    PutBig(out, song.LoopFrame, 4);
    PutBig(out, 0, 2);  // no additional data
    for (const std::vector<std::uint8_t>& drum : song.Drums) {
        PutBig(out, static_cast<std::uint32_t>(drum.size()), 4);
        out.insert(out.end(), drum.begin(), drum.end());
    }
    // Each text ends with a zero byte, and an empty text still writes that zero, so a reader can
    // find where the frame data begins.
    for (const std::string* text : {&song.Name, &song.Author, &song.Comment}) {
        out.insert(out.end(), text->begin(), text->end());
        out.push_back(0);
    }
    const std::size_t data = out.size();
    out.resize(data + 16u * frames);
    for (std::uint32_t f = 0; f < frames; ++f) {
        // All frames of register 0 come first, then all of register 1, and so on. With 100 frames,
        // register 2 of frame 5 lands at data + 205.
        for (std::uint32_t r = 0; r < 16; ++r) {
            out[data + r * frames + f] = song.Frames[f][r];
        }
    }
    for (const char c : std::string_view("End!")) {
        out.push_back(static_cast<std::uint8_t>(c));
    }
    return out;
}

std::string DumpFrames(const ComposedSong& song) {
    std::string text = "# frame: R0 R1 R2 R3 R4 R5 R6 R7 R8 R9 R10 R11 R12 R13 R14 R15; loop frame " +
                       std::to_string(song.LoopFrame) + "\n";
    // A row takes 57 bytes with its terminating zero while the frame number has up to six digits,
    // and a 20-digit number still fits.
    char line[96];
    for (std::size_t f = 0; f < song.Frames.size(); ++f) {
        const Frame& r = song.Frames[f];
        std::snprintf(line, sizeof line,
                      "%6zu: %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X\n", f,
                      r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12], r[13], r[14],
                      r[15]);
        text += line;
    }
    return text;
}

// The song is assigned only after parsing and sequencing have both succeeded, so a ScoreError from
// either leaves song and file as they were and fills error. Other exceptions pass through to the
// caller.
bool ComposeSong(std::string_view scoreText, ComposedSong& song, std::vector<std::uint8_t>& file, std::string& error) {
    try {
        song = SequenceScore(ParseScore(scoreText));
        file = WriteYm6(song);
        return true;
    } catch (const ScoreError& problem) {
        error = problem.what();
        return false;
    }
}

}  // namespace compose
