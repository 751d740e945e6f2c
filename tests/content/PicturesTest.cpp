// The built-in pictures MAIN and FONT: their exact bitmap form, the black scroll band, the black font
// cells, no white anywhere, and a lit glyph for every character the scroll text uses.
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/Resources.h"

namespace {

constexpr int kWidth = 320, kHeight = 200;
constexpr std::size_t kPaletteOffset = 40, kPixelOffset = 40 + 256 * 4;

struct Colour {
    int R, G, B;
    bool IsBlack() const { return R == 0 && G == 0 && B == 0; }
};

// Reads a bitmap resource the way the picture loader must: little-endian header, palette, bottom-up rows.
class Picture {
public:
    explicit Picture(platform::ResourceBytes bytes) : Bytes(bytes) {}
    std::uint32_t U32(std::size_t at) const {
        return std::uint32_t(Bytes[at]) | std::uint32_t(Bytes[at + 1]) << 8 | std::uint32_t(Bytes[at + 2]) << 16 |
               std::uint32_t(Bytes[at + 3]) << 24;
    }
    std::uint32_t U16(std::size_t at) const { return std::uint32_t(Bytes[at]) | std::uint32_t(Bytes[at + 1]) << 8; }
    Colour Entry(int index) const {
        const std::size_t at = kPaletteOffset + std::size_t(index) * 4;
        return {Bytes[at + 2], Bytes[at + 1], Bytes[at]};
    }
    // Row 0 is the top row, stored last.
    int Index(int x, int y) const {
        return Bytes[kPixelOffset + std::size_t(kHeight - 1 - y) * kWidth + std::size_t(x)];
    }
    Colour At(int x, int y) const { return Entry(Index(x, y)); }
    // The number of pixels in the rectangle that are not black.
    int LitPixels(int left, int top, int right, int bottom) const {
        int lit = 0;
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) {
                lit += At(x, y).IsBlack() ? 0 : 1;
            }
        }
        return lit;
    }

    platform::ResourceBytes Bytes;
};

Picture Load(const char* name) {
    auto bytes = platform::FindResource("BITMAP", name);
    if (!bytes) {
        throw std::runtime_error(std::string("no bitmap resource ") + name);
    }
    return Picture(*bytes);
}

class BuiltInPicture : public testing::TestWithParam<const char*> {};

TEST_P(BuiltInPicture, IsAHeaderlessDeviceIndependentBitmapOfTheFixedForm) {
    auto bytes = platform::FindResource("BITMAP", GetParam());
    ASSERT_TRUE(bytes.has_value());
    ASSERT_EQ(bytes->size(), 65064u);
    const Picture picture(*bytes);
    struct Field {
        const char* Name;
        std::size_t Offset;
        int Width;
        std::uint32_t Value;
    };
    const Field fields[] = {
        {"biSize", 0, 4, 40},          {"biWidth", 4, 4, 320},        {"biHeight", 8, 4, 200},
        {"biPlanes", 12, 2, 1},        {"biBitCount", 14, 2, 8},      {"biCompression", 16, 4, 0},
        {"biSizeImage", 20, 4, 64000}, {"biXPelsPerMeter", 24, 4, 0}, {"biYPelsPerMeter", 28, 4, 0},
        {"biClrUsed", 32, 4, 0},       {"biClrImportant", 36, 4, 0},
    };
    for (const Field& f : fields) {
        const std::uint32_t value = f.Width == 4 ? picture.U32(f.Offset) : picture.U16(f.Offset);
        EXPECT_EQ(value, f.Value) << f.Name;
    }
    // A full palette of 256 entries, blue, green, red, then a zero byte.
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(picture.Bytes[kPaletteOffset + std::size_t(i) * 4 + 3], 0) << "entry " << i;
    }
}

TEST_P(BuiltInPicture, HasNoWhitePixelInEitherSixteenBitLayout) {
    // A colour whose top 5 bits of red and blue and top 5 (or 6) bits of green are all set is white once the
    // display converts it to 5-5-5 or 5-6-5, the colour the font image is keyed with.
    const Picture picture = Load(GetParam());
    std::set<int> used;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            used.insert(picture.Index(x, y));
        }
    }
    for (int index : used) {
        const Colour c = picture.Entry(index);
        EXPECT_FALSE(c.R >= 248 && c.G >= 248 && c.B >= 248)
            << "entry " << index << " is white: " << c.R << "," << c.G << "," << c.B;
    }
    for (int i = 0; i < 256; ++i) {
        const Colour c = picture.Entry(i);
        EXPECT_FALSE(c.R == 255 && c.G == 255 && c.B == 255) << "palette entry " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, BuiltInPicture, testing::Values("MAIN", "FONT"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST(MainPicture, ScrollBandRowsAreBlackAndThePictureAboveIsNot) {
    const Picture picture = Load("MAIN");
    for (int y = 168; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            ASSERT_TRUE(picture.At(x, y).IsBlack()) << "pixel " << x << "," << y;
        }
    }
    // Above the band a real picture: most of the palette in use and hardly any black.
    std::set<int> colours;
    for (int y = 0; y < 168; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            colours.insert(picture.Index(x, y));
        }
    }
    EXPECT_GE(colours.size(), 128u);
    EXPECT_GE(picture.LitPixels(0, 0, kWidth, 160), kWidth * 160 * 9 / 10);
}

// The cell rectangle of a character code in the font picture: 10 cells to a row, codes from 32.
struct Cell {
    int Left, Top;
};
Cell CellOf(char code) {
    const int index = code - 32;
    return {32 * (index % 10), 32 * (index / 10)};
}

TEST(FontPicture, CellsWithoutAGlyphAndTheRowsBelowTheCellsAreBlack) {
    const Picture picture = Load("FONT");
    for (char code : std::string_view(" #$%&*+/<=>[@")) {
        const Cell cell = CellOf(code);
        EXPECT_EQ(picture.LitPixels(cell.Left, cell.Top, cell.Left + 32, cell.Top + 32), 0)
            << "cell of '" << code << "'";
    }
    EXPECT_EQ(picture.LitPixels(0, 192, kWidth, kHeight), 0);
}

TEST(FontPicture, EveryOtherCellHoldsAGlyphOnABlackGround) {
    const Picture picture = Load("FONT");
    const std::string_view blank = " #$%&*+/<=>[@";
    for (int code = 32; code <= 91; ++code) {
        if (blank.find(char(code)) != std::string_view::npos) {
            continue;
        }
        const Cell cell = CellOf(char(code));
        const int lit = picture.LitPixels(cell.Left, cell.Top, cell.Left + 32, cell.Top + 32);
        EXPECT_GT(lit, 0) << "cell of '" << char(code) << "' is empty";
        // The ground shows at the cell's corners, so glyphs stand apart on the band.
        for (auto [dx, dy] : {std::pair{0, 0}, std::pair{31, 0}, std::pair{0, 31}, std::pair{31, 31}}) {
            EXPECT_TRUE(picture.At(cell.Left + dx, cell.Top + dy).IsBlack()) << "corner of '" << char(code) << "'";
        }
    }
}

TEST(FontPicture, EveryCharacterOfTheScrollTextHasALitGlyph) {
    const Picture picture = Load("FONT");
    auto text = platform::FindResource("TEXT", "SCROLL");
    ASSERT_TRUE(text.has_value());
    std::set<char> used(text->begin(), text->end());
    used.erase(' ');
    ASSERT_FALSE(used.empty());
    for (char code : used) {
        ASSERT_GE(code, 32);
        ASSERT_LE(code, 91);
        const Cell cell = CellOf(code);
        EXPECT_GT(picture.LitPixels(cell.Left, cell.Top, cell.Left + 32, cell.Top + 32), 20)
            << "glyph of '" << code << "'";
    }
}

}  // namespace
