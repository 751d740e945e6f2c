// The display: a device, a primary surface with one back buffer, off-screen images, rectangle copies,
// lock/unlock, colour keys, drawing contexts for single pixels, and a flip that waits for the refresh.
//
// How a picture reaches the screen:
//   320×200 surfaces of 16-bit 5-6-5 pixels, kept in memory by this layer
//     → Flip: the back buffer and the primary surface trade their pixels, and the now visible pixels
//       are handed to the installed Presenter
//     → the SDL presenter uploads them into a 320×200 streaming texture
//     → the texture is scaled with nearest-neighbour to the largest 4:3 area that fits the screen
//       (the shape a 320×200 mode had on a monitor), centred, black around it
//     → presented with vsync; where vsync is not honoured the presenter waits out the refresh
//       interval itself, so a Flip never returns faster than the display refreshes.
// The in-memory presenter (MemoryDisplay.h) takes the place of the screen in tests.
//
// The objects are counted references, as display objects traditionally are: Create* hands out one
// reference, AddRef adds one, Release drops one and deletes the object at zero. A surface holds a
// reference to its device and the primary surface to its back buffer, so any release order is safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Window.h"

namespace platform {

// Results of display operations; 0 is success.
enum DisplayResult : std::int32_t {
    DisplayOk = 0,
    DisplayFailed,
    DisplayNoDisplay,  // no presenter installed, or it could not open the screen
    DisplayInvalidParams,
    DisplayInvalidRect,      // a rectangle reaches outside its surface, or the two differ in size
    DisplayWasStillDrawing,  // the surface is busy; try again
    DisplaySurfaceLost,
    DisplaySurfaceBusy,  // locked, or its drawing context is out
    DisplayNotFlippable,
    DisplayUnsupportedMode,
    DisplayNotFound,
    DisplayWrongMode,  // the device has no display mode yet
    DisplayNoColorKey,
};
const char* DescribeDisplayResult(DisplayResult result);

// Rectangles are left, top, right, bottom; right and bottom are exclusive.
struct Rect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;
    std::int32_t Width() const { return Right - Left; }
    std::int32_t Height() const { return Bottom - Top; }
    bool Empty() const { return Right <= Left || Bottom <= Top; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct PixelFormat {
    std::uint32_t RGBBitCount = 16;
    std::uint32_t RedMask = 0;
    std::uint32_t GreenMask = 0;
    std::uint32_t BlueMask = 0;
    friend bool operator==(const PixelFormat&, const PixelFormat&) = default;
};
inline constexpr PixelFormat kRgb565{16, 0xF800, 0x07E0, 0x001F};
inline constexpr PixelFormat kRgb555{16, 0x7C00, 0x03E0, 0x001F};

// A colour as 0x00BBGGRR (red in the low byte).
using ColorRef = std::uint32_t;
constexpr ColorRef MakeRgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return static_cast<ColorRef>(red) | (static_cast<ColorRef>(green) << 8) | (static_cast<ColorRef>(blue) << 16);
}
inline constexpr ColorRef kInvalidColor = 0xFFFFFFFFu;
// The raw pixel of a colour (channels truncated to the format's bits) and back (bits widened by repetition).
std::uint32_t ColorToPixel(ColorRef color, const PixelFormat& format);
ColorRef PixelToColor(std::uint32_t pixel, const PixelFormat& format);

// Flags, with the values the old display interfaces gave them.
// The intro asks for exclusive full-screen use with reboot keys and mode X allowed, as it always did.
// AllowReboot and AllowModeX mean nothing on a desktop (no key is taken from the system, and every
// mode is a plain buffer here); they stay so that the intro's calls keep their shape, and are ignored.
enum : std::uint32_t {
    CooperativeFullScreen = 0x01,
    CooperativeAllowReboot = 0x02,
    CooperativeExclusive = 0x10,
    CooperativeAllowModeX = 0x40,
};
enum : std::uint32_t {
    DescCaps = 0x01,
    DescHeight = 0x02,
    DescWidth = 0x04,
    DescBackBufferCount = 0x20,
};
enum : std::uint32_t {
    CapsBackBuffer = 0x0004,
    CapsComplex = 0x0008,
    CapsFlip = 0x0010,
    CapsOffscreenPlain = 0x0040,
    CapsPrimarySurface = 0x0200,
    CapsVideoMemory = 0x4000,
};
enum : std::uint32_t { BltWait = 0x01000000 };
enum : std::uint32_t { BltFastNoColorKey = 0x0, BltFastSourceColorKey = 0x1, BltFastWait = 0x10 };
enum : std::uint32_t { FlipWait = 0x1 };
enum : std::uint32_t { ColorKeySourceBlt = 0x8 };

struct SurfaceRequest {
    std::uint32_t Flags = 0;
    std::uint32_t Caps = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::uint32_t BackBufferCount = 0;
};

struct SurfaceDesc {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t Pitch = 0;  // bytes from one row to the next
    std::uint32_t Caps = 0;
    PixelFormat Format{};
    void* Surface = nullptr;  // the pixels while locked, else empty
};

struct ColorKey {
    std::uint32_t Low = 0;
    std::uint32_t High = 0;
};

// A device-independent picture as the window system's image loader gives it: each pixel's colour,
// row 0 at the top.
// The largest width or height of a surface or decoded picture: far above any real one, it bounds what
// a header's claim can make us allocate.
inline constexpr std::int32_t kLargestSide = 8192;

struct Bitmap {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::vector<ColorRef> Pixels;
};

// Reads a device-independent bitmap without its file header (info header, palette, pixels): 1, 4, 8 or
// 24 bits per pixel, uncompressed, rows bottom-up or top-down. Nothing for anything else or truncated input.
std::optional<Bitmap> DecodeDeviceIndependentBitmap(std::span<const std::uint8_t> bytes);
// The same for a bitmap file (its 14-byte "BM" header first).
std::optional<Bitmap> DecodeBitmapFile(std::span<const std::uint8_t> bytes);
// The built-in bitmap resource of that name (type "BITMAP").
std::optional<Bitmap> LoadBitmapResource(std::string_view name);
// A bitmap file of that name on disk.
std::optional<Bitmap> LoadBitmapFile(const std::string& path);

class Display;
class Surface;

class DisplayObject {
public:
    DisplayObject(const DisplayObject&) = delete;
    DisplayObject& operator=(const DisplayObject&) = delete;
    std::uint32_t AddRef();
    // Drops one reference (the presenter is told) and deletes the object when none is left.
    std::uint32_t Release();

protected:
    DisplayObject() = default;
    virtual ~DisplayObject() = default;
    virtual void NoteRelease(std::uint32_t /*remaining*/) {}
    // Drops a reference that one display object holds on another, without telling the presenter.
    std::uint32_t Drop();
    friend class Surface;
    friend class Display;

private:
    std::uint32_t References = 1;
};

// A drawing context on a surface, for reading and writing single pixels and for copying a bitmap in.
class DrawingContext {
public:
    explicit DrawingContext(Surface& surface) : Target(surface) {}
    // The pixel's colour; kInvalidColor outside the surface.
    ColorRef GetPixel(std::int32_t x, std::int32_t y) const;
    // Writes the colour in the surface's format; gives the colour as stored, kInvalidColor outside.
    ColorRef SetPixel(std::int32_t x, std::int32_t y, ColorRef color);
    // Copies the source area of the bitmap into the destination area, scaled with nearest-neighbour.
    bool StretchBitmap(const Rect& destination, const Bitmap& bitmap, const Rect& source);

private:
    Surface& Target;
};

class Surface : public DisplayObject {
public:
    // Copies the source rectangle (whole surface when absent) into the destination rectangle (whole
    // surface when absent). Both must lie inside their surfaces and be of one size: nothing is scaled,
    // except that a copy from nothing (no source surface, or an empty source rectangle) gives black.
    // Overlapping copies within one surface give the result of a copy from the untouched source.
    // The flags of Blt, Flip and Lock (wait, no tearing, ...) are taken and ignored: copies in memory
    // never wait, and Flip always waits for the refresh. They keep the intro's calls in their shape.
    DisplayResult Blt(const Rect* destination, Surface* source, const Rect* sourceRect, std::uint32_t flags);
    // Copies the source rectangle (whole surface when absent) with its top-left corner at (x, y).
    // A source colour key is used only when asked for; the key's pixels are then left out.
    DisplayResult BltFast(std::int32_t x, std::int32_t y, Surface* source, const Rect* sourceRect, std::uint32_t flags);
    // On the primary surface: shows the back buffer at the next refresh and trades roles with it, so
    // that this surface always names the visible buffer.
    DisplayResult Flip(Surface* target, std::uint32_t flags);
    DisplayResult GetAttachedSurface(std::uint32_t caps, Surface** attached);
    DisplayResult Lock(const Rect* rect, SurfaceDesc* desc, std::uint32_t flags);
    DisplayResult Unlock(void* pixels);
    DisplayResult SetColorKey(std::uint32_t flags, const ColorKey* key);
    DisplayResult GetColorKey(std::uint32_t flags, ColorKey* key) const;
    DisplayResult Restore();
    DisplayResult IsLost() const;
    DisplayResult GetSurfaceDesc(SurfaceDesc* desc) const;
    DisplayResult GetDC(DrawingContext** context);
    DisplayResult ReleaseDC(DrawingContext* context);

    std::int32_t Width() const { return SurfaceWidth; }
    std::int32_t Height() const { return SurfaceHeight; }
    const PixelFormat& Format() const { return PixelLayout; }
    // Row-major pixels, Width() per row (for presenters and tests).
    std::span<const std::uint16_t> Pixels() const { return PixelStore; }
    std::uint16_t PixelAt(std::int32_t x, std::int32_t y) const {
        return PixelStore[static_cast<std::size_t>(y) * static_cast<std::size_t>(SurfaceWidth) +
                          static_cast<std::size_t>(x)];
    }

private:
    friend class Display;
    friend class DrawingContext;
    Surface(Display& device, std::int32_t width, std::int32_t height, std::uint32_t caps);
    ~Surface() override;
    void NoteRelease(std::uint32_t remaining) override;
    bool Busy() const { return Locked || ContextOut; }
    std::uint16_t* Row(std::int32_t y) {
        return PixelStore.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(SurfaceWidth);
    }

    Display& Device;
    std::int32_t SurfaceWidth;
    std::int32_t SurfaceHeight;
    std::uint32_t SurfaceCaps;
    PixelFormat PixelLayout;
    std::vector<std::uint16_t> PixelStore;
    std::vector<std::uint16_t> Scratch;  // holds an overlapping source during a copy
    Surface* BackBuffer = nullptr;       // the primary surface's attached buffer
    std::optional<ColorKey> SourceKey;
    DrawingContext Context{*this};
    bool Locked = false;
    bool ContextOut = false;
};

// Where flipped frames go: the screen (SDL) or memory (tests).
class Presenter {
public:
    virtual ~Presenter() = default;
    // Sets up a display of that size for the window; gives the pixel format its surfaces use.
    virtual bool Open(WindowHandle window, std::int32_t width, std::int32_t height, PixelFormat& format,
                      std::string& why) = 0;
    // Shows the frame and returns at the display's next refresh.
    virtual void Present(const Surface& visible) = 0;
    virtual void Close() = 0;
    // Told of every Release of a display object, with the references left (tests record the order).
    virtual void ObjectReleased(const DisplayObject* /*object*/, std::uint32_t /*remaining*/) {}
};

// Installs the presenter that devices created from now on use (nullptr: no display). It must outlive them.
void SetPresenter(Presenter* presenter);
Presenter* CurrentPresenter();

class Display : public DisplayObject {
public:
    DisplayResult SetCooperativeLevel(WindowHandle window, std::uint32_t flags);
    DisplayResult SetDisplayMode(std::int32_t width, std::int32_t height, std::uint32_t bitsPerPixel);
    DisplayResult CreateSurface(const SurfaceRequest& request, Surface** surface);
    const PixelFormat& Format() const { return PixelLayout; }
    // Why the last failing call failed, in words (for the one-line report when there is no display).
    const std::string& LastError() const { return Problem; }

private:
    friend class Surface;
    friend DisplayResult CreateDisplay(Display** device);
    explicit Display(Presenter& presenter) : Output(presenter) {}
    ~Display() override;
    void NoteRelease(std::uint32_t remaining) override;

    Presenter& Output;
    WindowHandle CooperativeWindow = nullptr;
    bool Exclusive = false;
    bool ModeSet = false;
    bool PrimaryExists = false;
    std::int32_t ModeWidth = 0;
    std::int32_t ModeHeight = 0;
    PixelFormat PixelLayout = kRgb565;
    std::string Problem;
};

// The default display device, using the installed presenter.
DisplayResult CreateDisplay(Display** device);
// Why the last CreateDisplay failed.
const std::string& LastDisplayError();

}  // namespace platform
