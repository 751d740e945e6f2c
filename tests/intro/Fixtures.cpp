// Fixture builders for the intro's tests.
#include "Fixtures.h"

#include "unpack/LhaPacker.h"

namespace fixtures {

namespace {
// Little-endian, as bitmap headers are stored: 0x436 becomes 36 04 00 00.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}
void Put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
}  // namespace

// Writes the 40-byte header, 256 palette entries of 4 bytes, then the rows bottom first, so pixels
// begin at byte 1064. Rows are padded to a multiple of 4: width 5 gives a stride of 8.
std::vector<std::uint8_t> MakeDib(std::int32_t width, std::int32_t height,
                                  const std::function<std::uint8_t(std::int32_t, std::int32_t)>& index,
                                  const std::function<PaletteColor(int)>& color) {
    std::vector<std::uint8_t> out;
    const std::uint32_t stride = (static_cast<std::uint32_t>(width) + 3) & ~3u;
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(width));
    Put32(out, static_cast<std::uint32_t>(height));
    Put16(out, 1);
    Put16(out, 8);
    Put32(out, 0);
    Put32(out, stride * static_cast<std::uint32_t>(height));
    Put32(out, 0);
    Put32(out, 0);
    // A palette count of 0 means the full 256 entries at 8 bits per pixel.
    Put32(out, 0);
    Put32(out, 0);
    for (int i = 0; i < 256; ++i) {
        const PaletteColor c = color(i);
        out.push_back(c.Blue);
        out.push_back(c.Green);
        out.push_back(c.Red);
        out.push_back(0);
    }
    for (std::int32_t stored = 0; stored < height; ++stored) {
        // With height 3, the first stored row is y = 2 and the last is y = 0. Padding bytes are 0
        // and do not call index.
        const std::int32_t y = height - 1 - stored;
        for (std::uint32_t x = 0; x < stride; ++x) {
            out.push_back(x < static_cast<std::uint32_t>(width) ? index(static_cast<std::int32_t>(x), y) : 0);
        }
    }
    return out;
}

// Red repeats every 32 entries, green every 64 and blue every 7. Entries equal in red and green
// are 64, 128 or 192 apart, none a multiple of 7, so blue differs. Only entry 0 is black.
PaletteColor TestPalette(int index) {
    if (index == 0) {
        return {0, 0, 0};
    }
    // Distinct 5-6-5 values for every entry, never white.
    return {static_cast<std::uint8_t>((index * 8) & 0xF8), static_cast<std::uint8_t>((index * 4 + 64) & 0xFC),
            static_cast<std::uint8_t>((index % 7) * 32)};
}

std::uint16_t Rgb565(PaletteColor color) {
    return static_cast<std::uint16_t>(((color.Red >> 3) << 11) | ((color.Green >> 2) << 5) | (color.Blue >> 3));
}

// Above the band the result is 1 to 255, so no picture pixel there is black.
std::uint8_t BackgroundIndex(std::int32_t x, std::int32_t y) {
    if (y >= 168) {
        return 0;
    }
    return static_cast<std::uint8_t>(1 + (x * 3 + y * 5) % 255);
}

std::uint8_t FontIndex(std::int32_t x, std::int32_t y) {
    if (y >= 192) {
        return 0;
    }
    // Ten cells of 32x32 per row: (100, 40) lies in cell 10 + 3 = 13 and gives 1 + (52 + 4 + 24) %
    // 255 = 81.
    const int cell = (y / 32) * 10 + x / 32;
    if (cell == 0) {
        return 0;  // the blank is black, as in the built-in font
    }
    return static_cast<std::uint8_t>(1 + (cell * 4 + (x % 32) + (y % 32) * 3) % 255);
}

// 100 frames make 4 + 14 * 100 = 1404 bytes before packing.
std::vector<std::uint8_t> MakePackedSong(int frames) {
    // YM3!: the register data stored register by register, 14 registers of `frames` bytes.
    std::vector<std::uint8_t> song = {'Y', 'M', '3', '!'};
    for (int reg = 0; reg < 14; ++reg) {
        for (int frame = 0; frame < frames; ++frame) {
            std::uint8_t value = 0;
            switch (reg) {
                case 0: value = static_cast<std::uint8_t>(0x40 + frame); break;  // tone A period, low
                case 1: value = 1; break;
                case 7: value = 0x3E; break;   // tone A only
                case 8: value = 15; break;     // full volume A
                case 13: value = 0xFF; break;  // envelope untouched
                default: break;
            }
            song.push_back(value);
        }
    }
    return PackLh5Archive(song, "MUSIC.YM");
}

}  // namespace fixtures
