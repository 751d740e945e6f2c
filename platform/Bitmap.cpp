// Decoding of device-independent bitmaps: the info header, palette and pixel rows of the built-in
// pictures (stored without a file header) and of .bmp files, checked against the bytes that are there.
#include <fstream>

#include "base/ByteOrder.h"
#include "platform/Display.h"
#include "platform/Resources.h"

namespace platform {
namespace {

using bytes::ReadLe16;
using bytes::ReadLe32;

// Decodes the info header at the start of `bytes`; the pixels start at `pixelOffset` when it is given
// (a file's own offset), else right after the palette.
std::optional<Bitmap> DecodeDib(std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> pixelOffset) {
    // The fixed fields read below end at byte 36, so this check has to come before the first read.
    if (bytes.size() < 40) {
        return std::nullopt;
    }
    const std::uint32_t headerSize = ReadLe32(bytes, 0);
    const auto width = static_cast<std::int32_t>(ReadLe32(bytes, 4));
    const auto storedHeight = static_cast<std::int32_t>(ReadLe32(bytes, 8));
    const std::uint16_t planes = ReadLe16(bytes, 12);
    const std::uint16_t bitCount = ReadLe16(bytes, 14);
    const std::uint32_t compression = ReadLe32(bytes, 16);
    const std::uint32_t colorsUsed = ReadLe32(bytes, 32);
    // A header longer than 40 bytes is accepted: its extra fields are ignored, and the palette is
    // looked for after headerSize bytes.
    if (headerSize < 40 || headerSize > bytes.size() || planes != 1 || compression != 0) {
        return std::nullopt;
    }
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24) {
        return std::nullopt;
    }
    // Bounding both sides here keeps the negation of a negative height from overflowing, and
    // limits how much memory the pixels can ask for.
    if (width <= 0 || width > kLargestSide || storedHeight == 0 || storedHeight < -kLargestSide ||
        storedHeight > kLargestSide) {
        return std::nullopt;
    }
    // A positive height means that the last row of the picture is stored first; a negative one
    // means top to bottom.
    const bool bottomUp = storedHeight > 0;
    const std::int32_t height = bottomUp ? storedHeight : -storedHeight;
    std::uint64_t paletteEntries = 0;
    if (bitCount <= 8) {
        const std::uint32_t full = 1u << bitCount;
        // A count of zero stands for the full palette, 16 entries at 4 bits for example. More
        // entries than an index can reach are refused.
        paletteEntries = colorsUsed == 0 ? full : colorsUsed;
        if (paletteEntries > full) {
            return std::nullopt;
        }
    } else {
        // True-colour pixels use no palette, but one may still be stored, and its size is needed
        // to find where the pixels start.
        paletteEntries = colorsUsed;
    }
    // paletteEntries has 64 bits, so even the largest stored count times 4 cannot wrap past the
    // size check.
    const std::uint64_t paletteEnd = headerSize + paletteEntries * 4;
    if (paletteEnd > bytes.size()) {
        return std::nullopt;
    }
    // Rows are padded to a multiple of four bytes. Five pixels at 24 bits need 15 bytes: (120 +
    // 31) / 32 is 4, so the stride is 16.
    const std::uint64_t stride = ((static_cast<std::uint64_t>(width) * bitCount + 31) / 32) * 4;
    const std::uint64_t start = pixelOffset.value_or(paletteEnd);
    // The start is compared first so that the subtraction cannot go below zero, which would let a
    // short buffer pass as a huge one.
    if (start > bytes.size() || stride * static_cast<std::uint64_t>(height) > bytes.size() - start) {
        return std::nullopt;
    }

    std::vector<ColorRef> palette;
    if (bitCount <= 8) {
        // The table has an entry for every possible index, whatever the stored count, so no pixel
        // can read past its end. Entries that were not stored are black.
        palette.resize(std::size_t{1} << bitCount, MakeRgb(0, 0, 0));
        for (std::size_t entry = 0; entry < paletteEntries; ++entry) {
            const std::size_t at = headerSize + entry * 4;
            // The entries are stored as blue, green, red and a fourth byte that is not used.
            palette[entry] = MakeRgb(bytes[at + 2], bytes[at + 1], bytes[at]);
        }
    }

    Bitmap bitmap;
    bitmap.Width = width;
    bitmap.Height = height;
    bitmap.Pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (std::int32_t y = 0; y < height; ++y) {
        const std::int32_t storedRow = bottomUp ? height - 1 - y : y;
        const std::uint8_t* row = bytes.data() + start + stride * static_cast<std::uint64_t>(storedRow);
        ColorRef* out = bitmap.Pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        for (std::int32_t x = 0; x < width; ++x) {
            if (bitCount == 24) {
                const std::uint8_t* pixel = row + static_cast<std::size_t>(x) * 3;
                out[x] = MakeRgb(pixel[2], pixel[1], pixel[0]);
            } else {
                // The leftmost pixel is in the highest bits of its byte. At 4 bits, x = 3 begins
                // at bit 12: byte 1 with a shift of 8 - 4 - 4 = 0, the low half.
                const std::size_t bit = static_cast<std::size_t>(x) * bitCount;
                const unsigned shift = 8 - bitCount - (bit % 8);
                const unsigned index = (row[bit / 8] >> shift) & ((1u << bitCount) - 1);
                out[x] = palette[index];
            }
        }
    }
    return bitmap;
}

}  // namespace

std::optional<Bitmap> DecodeDeviceIndependentBitmap(std::span<const std::uint8_t> bytes) {
    return DecodeDib(bytes, std::nullopt);
}

std::optional<Bitmap> DecodeBitmapFile(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 14 || bytes[0] != 'B' || bytes[1] != 'M') {
        return std::nullopt;
    }
    const std::uint32_t offset = ReadLe32(bytes, 10);
    if (offset < 14 + 40 || offset > bytes.size()) {
        return std::nullopt;
    }
    // The stored offset counts from the start of the file, while DecodeDib sees only what follows
    // the 14-byte file header, so both are moved by the same 14.
    return DecodeDib(bytes.subspan(14), static_cast<std::uint64_t>(offset - 14));
}

std::optional<Bitmap> LoadBitmapResource(std::string_view name) {
    const auto bytes = FindResource("BITMAP", name);
    if (!bytes) {
        return std::nullopt;
    }
    return DecodeDeviceIndependentBitmap(*bytes);
}

std::optional<Bitmap> LoadBitmapFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    // Room for four bytes per pixel at the largest picture size, plus 64 KiB for headers and
    // palette. Checking the length against it comes before the buffer is allocated.
    constexpr std::streamoff kLargestFile = 4 * static_cast<std::streamoff>(kLargestSide) * kLargestSide + 65536;
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    // tellg gives -1 when it fails, so this also catches a stream that cannot report its length.
    if (size <= 0 || size > kLargestFile) {
        return std::nullopt;
    }
    file.seekg(0, std::ios::beg);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) {
        return std::nullopt;
    }
    return DecodeBitmapFile(bytes);
}

}  // namespace platform
