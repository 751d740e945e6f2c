// The display layer on the in-memory presenter: copies, flips, locks, colour keys, pixel conversion,
// bitmap decoding, and the picture helpers built on them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "Fixtures.h"
#include "intro/DDBitmap.h"
#include "platform/Display.h"
#include "platform/MemoryDisplay.h"
#include "platform/Resources.h"
#include "platform/Window.h"

namespace {

using platform::Rect;
using platform::Surface;

// Shared setup for the display tests: a test opens a 320x200 16-bit device with OpenDevice, makes
// images with Image, and TearDown gives back whatever is listed in Made and then the device.
// OpenDevice has to come before Image, since Image creates its surface through Device.
class DisplayTest : public testing::Test {
protected:
    // Opens no device yet, so a test can first choose a pixel format or set Screen.OpenFailure.
    // Clearing the window system and its backend keeps windows or classes from an earlier test out
    // of this one.
    void SetUp() override {
        platform::ResetWindowSystem();
        platform::SetWindowBackend(nullptr);
        platform::SetPresenter(&Screen);
    }
    // Surfaces go before the device that made them. Each entry of Made is released once, so a test
    // lists a surface once for each reference it holds and does not release it itself. Made and
    // Device keep their old values afterwards, so a test that calls this by hand must clear both
    // before going on.
    void TearDown() override {
        for (Surface* surface : Made) {
            surface->Release();
        }
        if (Device != nullptr) {
            Device->Release();
        }
        platform::SetPresenter(nullptr);
        platform::ResetWindowSystem();
    }
    // The order matters: the format is set before the device exists, the class is registered
    // before its window is created, and the cooperative level precedes the display mode, which is
    // refused without it. A failed ASSERT leaves only this helper, not the calling test.
    void OpenDevice(platform::PixelFormat format = platform::kRgb565) {
        Screen.Format = format;
        platform::WindowClass windowClass;
        windowClass.Name = "test";
        windowClass.Procedure = platform::DefWindowProc;
        platform::RegisterWindowClass(windowClass);
        Window = platform::CreateFullScreenWindow("test", "test");
        ASSERT_EQ(platform::CreateDisplay(&Device), platform::DisplayOk);
        ASSERT_EQ(Device->SetCooperativeLevel(Window, 0x53), platform::DisplayOk);
        ASSERT_EQ(Device->SetDisplayMode(320, 200, 16), platform::DisplayOk);
    }
    // The three Desc flags name the caps, width and height as the fields that count; the closing 0
    // fills the back buffer count, which is not flagged. The image goes into Made, so the caller
    // must not release it.
    Surface* Image(std::int32_t width, std::int32_t height) {
        platform::SurfaceRequest request{platform::DescCaps | platform::DescWidth | platform::DescHeight,
                                         platform::CapsOffscreenPlain, width, height, 0};
        Surface* image = nullptr;
        EXPECT_EQ(Device->CreateSurface(request, &image), platform::DisplayOk);
        Made.push_back(image);
        return image;
    }
    // Fills an image with distinct pixel values through a lock.
    static void Pattern(Surface* image, std::uint16_t seed) {
        platform::SurfaceDesc desc;
        ASSERT_EQ(image->Lock(nullptr, &desc, 0), platform::DisplayOk);
        auto* row = static_cast<std::uint8_t*>(desc.Surface);
        // Pitch counts bytes, not pixels, so the row pointer is a byte pointer and is cast to
        // 16-bit pixels only inside the row.
        for (std::int32_t y = 0; y < desc.Height; ++y, row += desc.Pitch) {
            auto* pixels = reinterpret_cast<std::uint16_t*>(row);
            for (std::int32_t x = 0; x < desc.Width; ++x) {
                // The sum is cut to 16 bits: with seed 0, row 65 starts at 65000 and row 66 at
                // 66000 - 65536 = 464.
                pixels[x] = static_cast<std::uint16_t>(seed + y * 1000 + x);
            }
        }
        // While the lock is held, copies and drawing contexts answer DisplaySurfaceBusy, so it
        // must end before a test uses the image.
        image->Unlock(nullptr);
    }

    platform::MemoryPresenter Screen;
    platform::WindowHandle Window = nullptr;
    platform::Display* Device = nullptr;
    std::vector<Surface*> Made;
};

// Each case copies a rectangle onto an overlapping part of the same image. A plain left-to-right
// copy would spoil the move right by 5: pixel 5 would receive pixel 0 before pixel 10 had read the
// old pixel 5. Each case gets a new image, so no earlier move shows through.
TEST_F(DisplayTest, OverlappingCopiesWithinOneSurfaceActAsCopiesFromTheUntouchedSource) {
    OpenDevice();
    struct Case {
        Rect From;
        Rect To;
    };
    const Case cases[] = {
        {{8, 168, 320, 200}, {0, 168, 312, 200}},  // the scroller's move left
        {{0, 10, 100, 40}, {5, 10, 105, 40}},      // right by 5
        {{10, 10, 60, 60}, {10, 20, 60, 70}},      // down by 10
        {{10, 20, 60, 70}, {10, 10, 60, 60}},      // up by 10
        {{10, 10, 60, 60}, {13, 17, 63, 67}},      // down and right
        {{20, 30, 90, 80}, {15, 22, 85, 72}},      // up and left
    };
    for (const Case& c : cases) {
        Surface* image = Image(320, 200);
        Pattern(image, 7);
        // The expected values come from this snapshot, because the source area itself is
        // overwritten by the copy.
        const std::vector<std::uint16_t> before(image->Pixels().begin(), image->Pixels().end());
        ASSERT_EQ(image->Blt(&c.To, image, &c.From, platform::BltWait), platform::DisplayOk);
        for (std::int32_t y = 0; y < 200; ++y) {
            for (std::int32_t x = 0; x < 320; ++x) {
                const bool inside = x >= c.To.Left && x < c.To.Right && y >= c.To.Top && y < c.To.Bottom;
                // Maps a target pixel back to where it came from. In the scroller's case, pixel
                // (0, 168) comes from (8, 168), which is index 168 * 320 + 8 = 53768 in the
                // snapshot. Pixels outside the target rectangle must equal themselves; Right and
                // Bottom are exclusive.
                const std::int32_t sx = inside ? x - c.To.Left + c.From.Left : x;
                const std::int32_t sy = inside ? y - c.To.Top + c.From.Top : y;
                ASSERT_EQ(image->PixelAt(x, y), before[static_cast<std::size_t>(sy * 320 + sx)])
                    << "pixel " << x << "," << y << " of the copy to " << c.To.Left << "," << c.To.Top;
            }
        }
    }
}

// Rectangles are refused, not clipped or scaled. The comparison at the end comes after all the
// refused calls, so it also catches a copy that wrote some pixels before returning its error.
TEST_F(DisplayTest, CopiesOutsideTheSurfaceOrOfUnequalSizesAreRefusedAndChangeNothing) {
    OpenDevice();
    Surface* target = Image(64, 64);
    Surface* source = Image(32, 32);
    Pattern(target, 1);
    Pattern(source, 30000);
    const std::vector<std::uint16_t> before(target->Pixels().begin(), target->Pixels().end());
    const std::pair<Rect, Rect> refused[] = {
        {{60, 0, 68, 8}, {0, 0, 8, 8}},    // past the right edge
        {{-1, 0, 7, 8}, {0, 0, 8, 8}},     // before the left edge
        {{0, 0, 8, 8}, {28, 28, 36, 36}},  // source past its surface
        {{0, 0, 8, 8}, {0, 0, 9, 8}},      // would need scaling
        {{10, 10, 5, 20}, {0, 0, 8, 8}},   // right before left
    };
    for (const auto& [to, from] : refused) {
        EXPECT_EQ(target->Blt(&to, source, &from, platform::BltWait), platform::DisplayInvalidRect);
    }
    // A null source rectangle means the whole 32x32 image, so the copy would reach 40 + 32 = 72 in
    // a surface of 64.
    EXPECT_EQ(target->BltFast(40, 40, source, nullptr, platform::BltFastNoColorKey), platform::DisplayInvalidRect);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), target->Pixels().begin()));
}

// Two forms of "nothing" fill with black: an empty source rectangle and a null source surface. The
// empty rectangle is accepted although its size differs from the target's, unlike other unequal
// sizes. GlyphCell depends on this, as it gives an empty rectangle for characters the font lacks.
TEST_F(DisplayTest, ACopyFromNothingGivesBlack) {
    OpenDevice();
    Surface* target = Image(16, 16);
    Surface* source = Image(16, 16);
    Pattern(target, 5);
    const Rect slice{8, 0, 16, 16};
    const Rect nothing{0, 0, 0, 0};
    EXPECT_EQ(target->Blt(&slice, source, &nothing, platform::BltWait), platform::DisplayOk);
    const Rect other{0, 0, 4, 16};
    EXPECT_EQ(target->Blt(&other, nullptr, nullptr, platform::BltWait), platform::DisplayOk);
    for (std::int32_t y = 0; y < 16; ++y) {
        for (std::int32_t x = 0; x < 16; ++x) {
            // Columns 8 to 15 and 0 to 3 were filled, and 4 to 7 must be untouched. The pattern
            // runs from 5 to 5 + 15 * 1000 + 15 = 15020 here, so no untouched pixel can be zero
            // and pass for black.
            const bool black = x >= 8 || x < 4;
            EXPECT_EQ(target->PixelAt(x, y) == 0, black) << x << "," << y;
        }
    }
}

TEST_F(DisplayTest, FlipShowsTheBackBufferAndThePrimaryAlwaysNamesTheVisibleOne) {
    OpenDevice();
    // Width and height stay 0 and unflagged: the primary surface takes its size from the display
    // mode, as the 320 and 200 checked below show. One back buffer comes with it.
    platform::SurfaceRequest request{platform::DescCaps | platform::DescBackBufferCount,
                                     platform::CapsPrimarySurface | platform::CapsFlip | platform::CapsComplex, 0, 0,
                                     1};
    Surface* primary = nullptr;
    ASSERT_EQ(Device->CreateSurface(request, &primary), platform::DisplayOk);
    Made.push_back(primary);
    Surface* back = nullptr;
    ASSERT_EQ(primary->GetAttachedSurface(platform::CapsBackBuffer | platform::CapsVideoMemory, &back),
              platform::DisplayOk);
    // GetAttachedSurface hands out a reference of its own, so the back buffer is listed for
    // release beside the primary surface.
    Made.push_back(back);
    EXPECT_EQ(primary->Width(), 320);
    EXPECT_EQ(back->Height(), 200);
    Pattern(primary, 100);
    Pattern(back, 200);
    // The flip swaps contents, not pointers: primary started at 100 and back at 200, and
    // afterwards primary reads 200 and back 100. Code that draws can therefore keep using the same
    // back pointer after each flip.
    ASSERT_EQ(primary->Flip(nullptr, platform::FlipWait), platform::DisplayOk);
    ASSERT_EQ(Screen.Frames.size(), 1u);
    EXPECT_EQ(Screen.Frames[0].At(0, 0), 200);
    EXPECT_EQ(primary->PixelAt(0, 0), 200);
    EXPECT_EQ(back->PixelAt(0, 0), 100);
    EXPECT_EQ(back->Flip(nullptr, platform::FlipWait), platform::DisplayNotFlippable);
    // One primary surface per device.
    Surface* second = nullptr;
    EXPECT_NE(Device->CreateSurface(request, &second), platform::DisplayOk);
    EXPECT_EQ(second, nullptr);
}

// Goes through the setup by hand instead of calling OpenDevice, because several of its steps are
// meant to fail here and OpenDevice asserts success.
TEST_F(DisplayTest, APrimarySurfaceNeedsADisplayModeAndTheModeADisplay) {
    Screen.OpenFailure = "nothing to show it on";
    platform::WindowClass windowClass{"test", platform::DefWindowProc, true, true};
    platform::RegisterWindowClass(windowClass);
    Window = platform::CreateFullScreenWindow("test", "test");
    ASSERT_EQ(platform::CreateDisplay(&Device), platform::DisplayOk);
    EXPECT_EQ(Device->SetDisplayMode(320, 200, 16), platform::DisplayInvalidParams);  // no cooperative level yet
    ASSERT_EQ(Device->SetCooperativeLevel(Window, 0x53), platform::DisplayOk);
    // The depth is checked before the screen is opened: 8 bits gives DisplayUnsupportedMode
    // although OpenFailure is already set, and only the valid 16-bit request gets as far as
    // DisplayNoDisplay.
    EXPECT_EQ(Device->SetDisplayMode(320, 200, 8), platform::DisplayUnsupportedMode);
    EXPECT_EQ(Device->SetDisplayMode(320, 200, 16), platform::DisplayNoDisplay);
    EXPECT_EQ(Device->LastError(), "nothing to show it on");
    platform::SurfaceRequest request{platform::DescCaps | platform::DescBackBufferCount,
                                     platform::CapsPrimarySurface | platform::CapsFlip | platform::CapsComplex, 0, 0,
                                     1};
    Surface* primary = nullptr;
    // The cooperative level was accepted but no mode was ever set, so there is no size or format
    // for a primary surface to take. The output pointer stays null.
    EXPECT_EQ(Device->CreateSurface(request, &primary), platform::DisplayWrongMode);
    EXPECT_EQ(primary, nullptr);

    // Without a presenter the failure comes earlier, from CreateDisplay itself, and no device is
    // handed out.
    platform::SetPresenter(nullptr);
    platform::Display* none = nullptr;
    EXPECT_EQ(platform::CreateDisplay(&none), platform::DisplayNoDisplay);
    EXPECT_EQ(none, nullptr);
}

// A lock and a drawing context exclude each other, and neither can be taken or given back twice. A
// locked surface is also refused as the source of a copy, not just as its target.
TEST_F(DisplayTest, LockedSurfacesAndSurfacesWithTheirContextOutRefuseOtherUse) {
    OpenDevice();
    Surface* image = Image(8, 8);
    Surface* other = Image(8, 8);
    platform::SurfaceDesc desc;
    ASSERT_EQ(image->Lock(nullptr, &desc, 0), platform::DisplayOk);
    // Eight pixels of two bytes each give a pitch of 16 bytes, with no padding at this width.
    EXPECT_EQ(desc.Pitch, 16);
    EXPECT_EQ(desc.Format, platform::kRgb565);
    EXPECT_EQ(image->Lock(nullptr, &desc, 0), platform::DisplaySurfaceBusy);
    EXPECT_EQ(other->Blt(nullptr, image, nullptr, platform::BltWait), platform::DisplaySurfaceBusy);
    platform::DrawingContext* context = nullptr;
    EXPECT_EQ(image->GetDC(&context), platform::DisplaySurfaceBusy);
    EXPECT_EQ(image->Unlock(nullptr), platform::DisplayOk);
    EXPECT_EQ(image->Unlock(nullptr), platform::DisplayInvalidParams);
    ASSERT_EQ(image->GetDC(&context), platform::DisplayOk);
    EXPECT_EQ(image->Lock(nullptr, &desc, 0), platform::DisplaySurfaceBusy);
    EXPECT_EQ(image->ReleaseDC(context), platform::DisplayOk);
    EXPECT_EQ(image->ReleaseDC(context), platform::DisplayInvalidParams);
}

// The key belongs to the source surface, but the flag on each copy decides whether it is applied.
// That is why the second BltFast brings over 0xFFFF although the key is still set.
TEST_F(DisplayTest, KeyedCopiesLeaveOutTheKeyAndUnkeyedOnesCopyEverything) {
    OpenDevice();
    Surface* source = Image(4, 1);
    Surface* target = Image(4, 1);
    platform::SurfaceDesc desc;
    ASSERT_EQ(source->Lock(nullptr, &desc, 0), platform::DisplayOk);
    const std::uint16_t values[4] = {1, 0xFFFF, 3, 0xFFFF};
    // One memcpy is enough because the image has a single row; a taller one would have to step by
    // the pitch.
    std::memcpy(desc.Surface, values, sizeof values);
    source->Unlock(nullptr);
    const platform::ColorKey key{0xFFFF, 0xFFFF};
    ASSERT_EQ(source->SetColorKey(platform::ColorKeySourceBlt, &key), platform::DisplayOk);
    ASSERT_EQ(target->BltFast(0, 0, source, nullptr, platform::BltFastSourceColorKey), platform::DisplayOk);
    EXPECT_EQ(target->PixelAt(0, 0), 1);
    // The new target was black, so a 0 here shows that the key pixel was skipped and the old
    // content kept.
    EXPECT_EQ(target->PixelAt(1, 0), 0);
    EXPECT_EQ(target->PixelAt(2, 0), 3);
    ASSERT_EQ(target->BltFast(0, 0, source, nullptr, platform::BltFastNoColorKey), platform::DisplayOk);
    EXPECT_EQ(target->PixelAt(1, 0), 0xFFFF);
}

// Widening a pixel to a colour and narrowing it again must give back the same number, or code that
// goes through colours would change pixels. All values are tried: 65536 for 5-6-5 and 32768 for
// 5-5-5, whose top bit is unused.
TEST(PixelConversion, EveryPixelSurvivesTheTripThroughAColourInBothLayouts) {
    for (const platform::PixelFormat& format : {platform::kRgb565, platform::kRgb555}) {
        const std::uint32_t count = format == platform::kRgb565 ? 0x10000 : 0x8000;
        for (std::uint32_t pixel = 0; pixel < count; ++pixel) {
            ASSERT_EQ(platform::ColorToPixel(platform::PixelToColor(pixel, format), format), pixel);
        }
    }
    // Full channels must widen to 255. Shifting alone would give 31 << 3 = 248, so white would
    // come out slightly grey.
    EXPECT_EQ(platform::PixelToColor(0xFFFF, platform::kRgb565), platform::MakeRgb(255, 255, 255));
    EXPECT_EQ(platform::PixelToColor(0x7FFF, platform::kRgb555), platform::MakeRgb(255, 255, 255));
    // Worked out by channel: 0x80 >> 3 = 16 goes to 0x8000, 0x40 >> 2 = 16 goes to 0x0200, and
    // 0x20 >> 3 = 4 stays 0x0004, which adds up to 0x8204.
    EXPECT_EQ(platform::ColorToPixel(platform::MakeRgb(0x80, 0x40, 0x20), platform::kRgb565), 0x8204u);
}

// Width 5 is chosen because stored rows are padded to 8 bytes, so a decoder that forgets the
// padding goes wrong from the second stored row. Indices run 1 to 15 in reading order, so pixel i
// must have palette entry i + 1; pixel 5, the first of the second row, has entry 6.
TEST(BitmapDecoding, ReadsThePalettisedPictureTopRowFirst) {
    const auto dib = fixtures::MakeDib(
        5, 3, [](std::int32_t x, std::int32_t y) { return static_cast<std::uint8_t>(y * 5 + x + 1); },
        fixtures::TestPalette);
    const auto bitmap = platform::DecodeDeviceIndependentBitmap(dib);
    ASSERT_TRUE(bitmap.has_value());
    EXPECT_EQ(bitmap->Width, 5);
    EXPECT_EQ(bitmap->Height, 3);
    for (int i = 0; i < 15; ++i) {
        const auto c = fixtures::TestPalette(i + 1);
        EXPECT_EQ(bitmap->Pixels[static_cast<std::size_t>(i)], platform::MakeRgb(c.Red, c.Green, c.Blue)) << i;
    }
}

TEST(BitmapDecoding, RefusesTruncatedAndMalformedPictures) {
    const auto dib = fixtures::MakeDib(
        8, 4, [](std::int32_t x, std::int32_t) { return static_cast<std::uint8_t>(x); }, fixtures::TestPalette);
    // The picture is 40 + 1024 + 32 = 1096 bytes long, and each shorter length is refused, down to
    // one missing byte. This covers cuts inside the header, the palette and the pixels.
    for (std::size_t size = 0; size < dib.size(); ++size) {
        ASSERT_FALSE(platform::DecodeDeviceIndependentBitmap(std::span(dib.data(), size)).has_value()) << size;
    }
    struct Damage {
        std::size_t At;
        std::uint8_t Value;
    };
    const Damage damages[] = {
        {0, 12},     // header size below 40
        {4, 0},      // width 0 (low byte; the rest is 0)
        {7, 0x80},   // negative width
        {12, 2},     // two planes
        {14, 16},    // 16 bits per pixel
        {16, 1},     // run-length compressed
        {33, 2},     // 512 palette entries for 8 bits
        {11, 0x7F},  // an enormous height
    };
    // Each case changes a single byte of a fresh copy, so a refusal can only come from that field.
    // Fields are little-endian: byte 33 is the second byte of the palette count, so 2 there means
    // 512, and byte 11 is the top byte of the height, making it 0x7F000004.
    for (const Damage& damage : damages) {
        auto bad = dib;
        bad[damage.At] = damage.Value;
        EXPECT_FALSE(platform::DecodeDeviceIndependentBitmap(bad).has_value()) << "byte " << damage.At;
    }
    EXPECT_FALSE(platform::DecodeBitmapFile(dib).has_value());  // no "BM" file header
}

TEST_F(DisplayTest, LoadBitmapSurfaceGivesTheImageTopRowFirstFromTheResourceElseAFile) {
    OpenDevice();
    const auto dib = fixtures::MakeDib(320, 200, fixtures::BackgroundIndex, fixtures::TestPalette);
    platform::RegisterResource("BITMAP", "TESTPICTURE", dib);
    // The name is registered in capitals and asked for in mixed case, so the lookup must ignore
    // case.
    Surface* image = LoadBitmapSurface(Device, "TestPicture");
    ASSERT_NE(image, nullptr);
    Made.push_back(image);
    EXPECT_EQ(image->Width(), 320);
    EXPECT_EQ(image->Height(), 200);
    // The top-left pixel is the first index of the last stored row.
    const std::uint8_t firstOfLastRow = dib[1064 + 199 * 320];
    // Pixels start at 40 + 256 * 4 = 1064, and stored row 199 is the top row because rows are
    // stored bottom first.
    EXPECT_EQ(image->PixelAt(0, 0), fixtures::Rgb565(fixtures::TestPalette(firstOfLastRow)));
    for (std::int32_t y = 0; y < 200; ++y) {
        for (std::int32_t x = 0; x < 320; ++x) {
            ASSERT_EQ(image->PixelAt(x, y), fixtures::Rgb565(fixtures::TestPalette(fixtures::BackgroundIndex(x, y))));
        }
    }
    platform::UnregisterResource("BITMAP", "TESTPICTURE");

    // The same picture as a file of that name.
    const std::string path = testing::TempDir() + "intro_test_picture.bmp";
    {
        // The 14-byte file header: bytes 2 to 5 take the total size below, and 0x36, 0x04 is the
        // pixel offset 0x436 = 1078, which is 14 + 1064.
        std::vector<std::uint8_t> file = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0x36, 0x04, 0, 0};
        const auto size = static_cast<std::uint32_t>(file.size() + dib.size());
        for (int i = 0; i < 4; ++i) {
            file[2 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
        }
        file.insert(file.end(), dib.begin(), dib.end());
        // The stream closes at the end of this block, which writes out what it has buffered before
        // the file is loaded.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    Surface* fromFile = LoadBitmapSurface(Device, path);
    ASSERT_NE(fromFile, nullptr);
    Made.push_back(fromFile);
    EXPECT_TRUE(std::equal(image->Pixels().begin(), image->Pixels().end(), fromFile->Pixels().begin()));
    std::remove(path.c_str());

    EXPECT_EQ(LoadBitmapSurface(Device, "NO SUCH PICTURE"), nullptr);
    // 2000 bytes hold the whole header and palette but only 936 of the 64000 pixel bytes, so the
    // name is found and decoding still fails.
    platform::RegisterResource("BITMAP", "BROKEN", std::vector<std::uint8_t>(dib.begin(), dib.begin() + 2000));
    EXPECT_EQ(LoadBitmapSurface(Device, "BROKEN"), nullptr);
    platform::UnregisterResource("BITMAP", "BROKEN");
    EXPECT_EQ(LoadBitmapSurface(nullptr, path), nullptr);
}

TEST_F(DisplayTest, TheBuiltInBackgroundLoadsTopRowFirstWithABlackBand) {
    OpenDevice();
    const auto dib = platform::FindResource("BITMAP", "MAIN");
    ASSERT_TRUE(dib.has_value());
    // The size is checked first because the lines below index straight into the palette and the
    // last stored row.
    ASSERT_GE(dib->size(), 1064u + 64000u);
    Surface* image = LoadBitmapSurface(Device, "MAIN");
    ASSERT_NE(image, nullptr);
    Made.push_back(image);
    EXPECT_EQ(image->Width(), 320);
    EXPECT_EQ(image->Height(), 200);
    // The top-left pixel is the colour of the first index of the last stored row.
    const std::size_t entry = 40 + std::size_t{(*dib)[1064 + 199 * 320]} * 4;
    // Palette entries are stored blue, green, red, unused, so red is read from offset 2 and blue
    // from offset 0.
    const fixtures::PaletteColor topLeft{(*dib)[entry + 2], (*dib)[entry + 1], (*dib)[entry]};
    EXPECT_EQ(image->PixelAt(0, 0), fixtures::Rgb565(topLeft));
    // Lit pixels are counted rather than checked one at a time, so a failure gives one number
    // instead of up to 10240 messages.
    std::size_t litInBand = 0;
    for (std::int32_t y = 168; y < 200; ++y) {
        for (std::int32_t x = 0; x < 320; ++x) {
            litInBand += image->PixelAt(x, y) != 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(litInBand, 0u);
}

// An empty bitmap gives a line on stderr but still returns DisplayOk, so a caller cannot detect
// this case from the result. A surface whose drawing context is out does return an error. Neither
// case may change a pixel.
TEST_F(DisplayTest, CopyingABitmapWithoutPixelsSaysSoAndLeavesTheImageUnfilled) {
    OpenDevice();
    Surface* image = Image(4, 4);
    Pattern(image, 9);
    const std::vector<std::uint16_t> before(image->Pixels().begin(), image->Pixels().end());
    testing::internal::CaptureStderr();
    EXPECT_EQ(CopyBitmapToSurface(image, platform::Bitmap{}), platform::DisplayOk);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "createcompatible dc failed\n");
    EXPECT_TRUE(std::equal(before.begin(), before.end(), image->Pixels().begin()));
    // With its drawing context out, the image cannot be drawn into: the result says so.
    platform::DrawingContext* context = nullptr;
    ASSERT_EQ(image->GetDC(&context), platform::DisplayOk);
    const auto bitmap = platform::DecodeDeviceIndependentBitmap(fixtures::MakeDib(
        4, 4, [](std::int32_t, std::int32_t) { return std::uint8_t{5}; }, fixtures::TestPalette));
    ASSERT_TRUE(bitmap.has_value());
    EXPECT_EQ(CopyBitmapToSurface(image, *bitmap), platform::DisplaySurfaceBusy);
    image->ReleaseDC(context);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), image->Pixels().begin()));
    EXPECT_EQ(CopyBitmapToSurface(image, *bitmap), platform::DisplayOk);
    // Entry 5 is the colour (40, 84, 160), which becomes 5 << 11 | 21 << 5 | 20 = 0x2AB4.
    EXPECT_EQ(image->PixelAt(3, 3), fixtures::Rgb565(fixtures::TestPalette(5)));
}

TEST_F(DisplayTest, MatchSurfaceColorGivesTheRawPixelAndLeavesTheImageAsItWas) {
    struct Case {
        platform::PixelFormat Format;
        platform::ColorRef Color;
        std::uint32_t Expected;
    };
    const Case cases[] = {
        {platform::kRgb565, platform::MakeRgb(255, 255, 255), 0xFFFF},
        {platform::kRgb555, platform::MakeRgb(255, 255, 255), 0x7FFF},
        {platform::kRgb565, platform::MakeRgb(255, 0, 0), 0xF800},
        {platform::kRgb555, platform::MakeRgb(255, 0, 0), 0x7C00},
        {platform::kRgb565, platform::MakeRgb(0, 0, 0), 0x0000},
        {platform::kRgb565, platform::MakeRgb(0, 255, 0), 0x07E0},
        {platform::kRgb555, platform::MakeRgb(0, 0, 255), 0x001F},
    };
    for (const Case& c : cases) {
        // The pixel format is fixed when the device is opened, so each row starts over with a new
        // one. Made and Device are cleared between the two calls, or the final TearDown would
        // release the old objects again.
        TearDown();
        Made.clear();
        Device = nullptr;
        SetUp();
        OpenDevice(c.Format);
        Surface* image = Image(3, 2);
        Pattern(image, 0x1234);
        const std::vector<std::uint16_t> before(image->Pixels().begin(), image->Pixels().end());
        EXPECT_EQ(MatchSurfaceColor(image, c.Color), c.Expected) << std::hex << c.Color;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), image->Pixels().begin()));
    }
    // A one-pixel image: the word read never reaches past the image.
    Surface* tiny = Image(1, 1);
    // The device is still the one from the last row, which is 5-5-5, so white is 0x7FFF and not
    // 0xFFFF.
    EXPECT_EQ(MatchSurfaceColor(tiny, platform::MakeRgb(255, 255, 255)), 0x7FFFu);
    // A 16-bit pixel cannot have this value, so a null surface can be told apart from any real
    // colour.
    EXPECT_EQ(MatchSurfaceColor(nullptr, 0), 0xFFFFFFFFu);
}

// The key is a range, and Low and High must both be the single pixel value for white. The test
// palette contains no white, so a key pixel left behind in the image would show up in the
// comparison.
TEST_F(DisplayTest, TheFontsColourKeyIsWhiteAndLeavesEveryPixelAsItWas) {
    OpenDevice();
    platform::RegisterResource("BITMAP", "TESTFONT",
                               fixtures::MakeDib(320, 200, fixtures::FontIndex, fixtures::TestPalette));
    Surface* font = LoadBitmapSurface(Device, "TESTFONT");
    // Removed as soon as the picture is loaded: the surface must hold its own pixels from here on.
    platform::UnregisterResource("BITMAP", "TESTFONT");
    ASSERT_NE(font, nullptr);
    Made.push_back(font);
    const std::vector<std::uint16_t> before(font->Pixels().begin(), font->Pixels().end());
    EXPECT_EQ(SetSurfaceColorKey(font, platform::MakeRgb(255, 255, 255)), platform::DisplayOk);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), font->Pixels().begin()));
    platform::ColorKey key;
    ASSERT_EQ(font->GetColorKey(platform::ColorKeySourceBlt, &key), platform::DisplayOk);
    EXPECT_EQ(key.Low, 0xFFFFu);
    EXPECT_EQ(key.High, 0xFFFFu);
    EXPECT_EQ(SetSurfaceColorKey(nullptr, 0), platform::DisplayInvalidParams);
}

}  // namespace
