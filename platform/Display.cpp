// The portable display: surfaces in memory, copies, locks, colour keys, drawing contexts and the flip.
#include "platform/Display.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <limits>

namespace platform {
namespace {

// A static inside the function is ready on first use, whatever the order in which other globals
// are set up. The presenter is borrowed: nothing here deletes it.
Presenter*& InstalledPresenter() {
    static Presenter* presenter = nullptr;
    return presenter;
}

// Kept outside Display because a failed creation leaves no object that could hold the message.
std::string& CreateProblem() {
    static std::string problem;
    return problem;
}

Rect Whole(const Surface& surface) {
    return Rect{0, 0, surface.Width(), surface.Height()};
}

// Right and Bottom are exclusive, so a rectangle may end exactly at the width and height. Empty
// rectangles pass as well; callers that can't use them have to test for that themselves.
bool Inside(const Rect& rect, std::int32_t width, std::int32_t height) {
    return rect.Left >= 0 && rect.Top >= 0 && rect.Left <= rect.Right && rect.Top <= rect.Bottom &&
           rect.Right <= width && rect.Bottom <= height;
}

// Widens a channel to 8 bits by repeating its top bits below, so that full scale stays full scale:
// 5-bit 31 becomes 248 | 7 = 255, where a plain shift would stop at 248. 5-bit 22 becomes 176 | 5
// = 181.
std::uint8_t WidenChannel(std::uint32_t value, int bits) {
    if (bits <= 0) {
        return 0;
    }
    if (bits >= 8) {
        return static_cast<std::uint8_t>(value >> (bits - 8));
    }
    std::uint32_t widened = value << (8 - bits);
    // Each pass doubles the number of filled bits, so a 1-bit channel needs three: 128, 192, 240,
    // 255.
    for (int filled = bits; filled < 8; filled *= 2) {
        widened |= widened >> filled;
    }
    return static_cast<std::uint8_t>(widened);
}

// The width and place of the channel come from the mask, whose bits must be adjacent. For mask
// 0x07E0 that is 6 bits at shift 5: a value of 200 becomes 50 and is stored as 1600.
std::uint32_t NarrowChannel(std::uint8_t value, std::uint32_t mask) {
    if (mask == 0) {
        return 0;
    }
    const int bits = std::popcount(mask);
    const int shift = std::countr_zero(mask);
    const std::uint32_t narrowed =
        bits >= 8 ? static_cast<std::uint32_t>(value) << (bits - 8) : static_cast<std::uint32_t>(value) >> (8 - bits);
    return (narrowed << shift) & mask;
}

}  // namespace

const char* DescribeDisplayResult(DisplayResult result) {
    switch (result) {
        case DisplayOk: return "success";
        case DisplayFailed: return "the display operation failed";
        case DisplayNoDisplay: return "no display available";
        case DisplayInvalidParams: return "invalid parameters";
        case DisplayInvalidRect: return "a rectangle lies outside its surface or the rectangles differ in size";
        case DisplayWasStillDrawing: return "the surface is still being drawn";
        case DisplaySurfaceLost: return "the surface was lost";
        case DisplaySurfaceBusy: return "the surface is locked or its drawing context is in use";
        case DisplayNotFlippable: return "the surface cannot be flipped";
        case DisplayUnsupportedMode: return "the display mode is not supported";
        case DisplayNotFound: return "no such surface";
        case DisplayWrongMode: return "no display mode has been set";
        case DisplayNoColorKey: return "the surface has no colour key";
    }
    return "unknown display result";
}

// A ColorRef has red in its lowest byte, then green, then blue, whatever order the pixel format
// uses.
std::uint32_t ColorToPixel(ColorRef color, const PixelFormat& format) {
    const auto red = static_cast<std::uint8_t>(color & 0xFF);
    const auto green = static_cast<std::uint8_t>((color >> 8) & 0xFF);
    const auto blue = static_cast<std::uint8_t>((color >> 16) & 0xFF);
    return NarrowChannel(red, format.RedMask) | NarrowChannel(green, format.GreenMask) |
           NarrowChannel(blue, format.BlueMask);
}

// Narrowing drops low bits, so a colour sent through ColorToPixel and back may differ slightly
// from the one that went in.
ColorRef PixelToColor(std::uint32_t pixel, const PixelFormat& format) {
    auto channel = [pixel](std::uint32_t mask) {
        if (mask == 0) {
            return std::uint8_t{0};
        }
        return WidenChannel((pixel & mask) >> std::countr_zero(mask), std::popcount(mask));
    };
    return MakeRgb(channel(format.RedMask), channel(format.GreenMask), channel(format.BlueMask));
}

// --- Counted references ---

std::uint32_t DisplayObject::AddRef() {
    return ++References;
}

// The presenter is told first, with the count that will be left, because Drop may delete the
// object.
std::uint32_t DisplayObject::Release() {
    if (References == 0) {
        return 0;
    }
    NoteRelease(References - 1);
    return Drop();
}

// Lowers the count without telling the presenter. The references that surfaces hold on their
// device and back buffer end this way, so only releases made through Release are reported.
std::uint32_t DisplayObject::Drop() {
    if (References == 0) {
        return 0;
    }
    // The count is copied because References is gone once the object has deleted itself.
    const std::uint32_t left = --References;
    if (left == 0) {
        delete this;
    }
    return left;
}

// --- Drawing context ---

ColorRef DrawingContext::GetPixel(std::int32_t x, std::int32_t y) const {
    if (x < 0 || y < 0 || x >= Target.Width() || y >= Target.Height()) {
        return kInvalidColor;
    }
    return PixelToColor(Target.PixelAt(x, y), Target.Format());
}

ColorRef DrawingContext::SetPixel(std::int32_t x, std::int32_t y, ColorRef color) {
    if (x < 0 || y < 0 || x >= Target.Width() || y >= Target.Height()) {
        return kInvalidColor;
    }
    const auto pixel = static_cast<std::uint16_t>(ColorToPixel(color, Target.Format()));
    Target.Row(y)[x] = pixel;
    // Returns the colour as stored, after rounding to the surface's format, which need not equal
    // the one asked for.
    return PixelToColor(pixel, Target.Format());
}

// Scales by picking one source pixel for each destination pixel, without blending. The source must
// lie inside the bitmap, while the destination may hang over the edges of the target.
bool DrawingContext::StretchBitmap(const Rect& destination, const Bitmap& bitmap, const Rect& source) {
    // The pixel count is compared with the stated size because the loops index by that size alone.
    if (!Inside(source, bitmap.Width, bitmap.Height) || source.Empty() || destination.Empty() ||
        bitmap.Pixels.size() != static_cast<std::size_t>(bitmap.Width) * static_cast<std::size_t>(bitmap.Height)) {
        return false;
    }
    const std::int64_t destWidth = destination.Width();
    const std::int64_t destHeight = destination.Height();
    // Only the loop bounds are clipped. The mapping still counts from the unclipped corner, so a
    // picture partly off the surface is cut and not squeezed.
    for (std::int32_t y = std::max(destination.Top, 0); y < std::min(destination.Bottom, Target.Height()); ++y) {
        // With 100 source rows over 50 destination rows, the row at offset 10 reads source row 20.
        // The product is taken in 64 bits, and as the offset stays below destHeight the result
        // stays inside the source.
        const std::int64_t sourceY =
            source.Top + (y - destination.Top) * static_cast<std::int64_t>(source.Height()) / destHeight;
        const ColorRef* sourceRow = bitmap.Pixels.data() + sourceY * bitmap.Width;
        std::uint16_t* row = Target.Row(y);
        for (std::int32_t x = std::max(destination.Left, 0); x < std::min(destination.Right, Target.Width()); ++x) {
            const std::int64_t sourceX =
                source.Left + (x - destination.Left) * static_cast<std::int64_t>(source.Width()) / destWidth;
            row[x] = static_cast<std::uint16_t>(ColorToPixel(sourceRow[sourceX], Target.Format()));
        }
    }
    return true;
}

// --- Surfaces ---

Surface::Surface(Display& device, std::int32_t width, std::int32_t height, std::uint32_t caps)
    : Device(device),
      SurfaceWidth(width),
      SurfaceHeight(height),
      SurfaceCaps(caps),
      PixelLayout(device.Format()),
      PixelStore(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0) {
    // Each surface holds a reference on its device, so the device outlives its surfaces even if
    // the caller releases it first.
    Device.AddRef();
}

Surface::~Surface() {
    // Ends the primary's own reference. A back buffer that was also handed out by
    // GetAttachedSurface lives on until that reference is released.
    if (BackBuffer != nullptr) {
        BackBuffer->Drop();
    }
    // Allows CreateSurface to make a new primary. This must come before the device is dropped,
    // since that may delete it.
    if ((SurfaceCaps & CapsPrimarySurface) != 0) {
        Device.PrimaryExists = false;
    }
    Device.Drop();
}

void Surface::NoteRelease(std::uint32_t remaining) {
    Device.Output.ObjectReleased(this, remaining);
}

// Copies a rectangle of equal size, or fills with black when there is no source. A null rectangle
// means the whole surface. Nothing is clipped or scaled: a rectangle that reaches outside is
// refused before any pixel changes.
DisplayResult Surface::Blt(const Rect* destination, Surface* source, const Rect* sourceRect, std::uint32_t /*flags*/) {
    if (Busy() || (source != nullptr && source->Busy())) {
        return DisplaySurfaceBusy;
    }
    const Rect to = destination != nullptr ? *destination : Whole(*this);
    if (!Inside(to, SurfaceWidth, SurfaceHeight)) {
        return DisplayInvalidRect;
    }
    const Rect from = sourceRect != nullptr ? *sourceRect : source != nullptr ? Whole(*source) : Rect{};
    if (source != nullptr && !Inside(from, source->SurfaceWidth, source->SurfaceHeight)) {
        return DisplayInvalidRect;
    }
    // An empty destination succeeds at once, even if the source rectangle has another size.
    if (to.Empty()) {
        return DisplayOk;
    }
    if (source == nullptr || from.Empty()) {
        // Stretching nothing over the destination leaves it black.
        for (std::int32_t y = to.Top; y < to.Bottom; ++y) {
            std::fill(Row(y) + to.Left, Row(y) + to.Right, std::uint16_t{0});
        }
        return DisplayOk;
    }
    if (to.Width() != from.Width() || to.Height() != from.Height()) {
        return DisplayInvalidRect;
    }
    const auto bytes = static_cast<std::size_t>(to.Width()) * sizeof(std::uint16_t);
    // Rows run away from the overlap so that every source row is read before it is overwritten;
    // memmove takes care of the overlap within a row.
    const bool upwards = source == this && to.Top > from.Top;
    for (std::int32_t i = 0; i < to.Height(); ++i) {
        // Moving rows 0 to 9 down by 2 within one surface starts with row 9 to row 11; starting at
        // the top would overwrite row 2 before it was read.
        const std::int32_t row = upwards ? to.Height() - 1 - i : i;
        std::memmove(Row(to.Top + row) + to.Left, source->Row(from.Top + row) + from.Left, bytes);
    }
    return DisplayOk;
}

// Copies to a point at the source's own size, and can leave out the pixels that match the source's
// colour key. Like Blt it refuses what does not fit and does not clip.
DisplayResult Surface::BltFast(std::int32_t x, std::int32_t y, Surface* source, const Rect* sourceRect,
                               std::uint32_t flags) {
    if (source == nullptr) {
        return DisplayInvalidParams;
    }
    const Rect from = sourceRect != nullptr ? *sourceRect : Whole(*source);
    if (!Inside(from, source->SurfaceWidth, source->SurfaceHeight)) {
        return DisplayInvalidRect;
    }
    const Rect to{x, y, x + from.Width(), y + from.Height()};
    const bool keyed = (flags & BltFastSourceColorKey) != 0;
    if (keyed && !source->SourceKey) {
        return DisplayNoColorKey;
    }
    // Blt does the busy and destination checks for the plain copy; the keyed path has to make its
    // own below.
    if (!keyed) {
        return Blt(&to, source, &from, BltWait);
    }
    if (Busy() || source->Busy()) {
        return DisplaySurfaceBusy;
    }
    if (!Inside(to, SurfaceWidth, SurfaceHeight)) {
        return DisplayInvalidRect;
    }
    const ColorKey key = *source->SourceKey;
    // A keyed copy within one surface reads from a snapshot of the source.
    std::span<const std::uint16_t> pixels = source->PixelStore;
    if (source == this) {
        // The snapshot goes into a member, so repeated copies can reuse its memory.
        Scratch = PixelStore;
        pixels = Scratch;
    }
    for (std::int32_t row = 0; row < to.Height(); ++row) {
        const std::uint16_t* in =
            pixels.data() + static_cast<std::size_t>(from.Top + row) * static_cast<std::size_t>(source->SurfaceWidth) +
            static_cast<std::size_t>(from.Left);
        std::uint16_t* out = Row(to.Top + row) + to.Left;
        for (std::int32_t column = 0; column < to.Width(); ++column) {
            // Both ends of the key range count as transparent, and a key with equal ends hides a
            // single value. The comparison is on raw 16-bit pixels, and skipped ones leave the
            // destination as it was.
            if (in[column] < key.Low || in[column] > key.High) {
                out[column] = in[column];
            }
        }
    }
    return DisplayOk;
}

DisplayResult Surface::Flip(Surface* target, std::uint32_t /*flags*/) {
    if ((SurfaceCaps & CapsPrimarySurface) == 0 || BackBuffer == nullptr) {
        return DisplayNotFlippable;
    }
    // A primary has at most one back buffer, so a named target can only be that one; null means
    // the same.
    if (target != nullptr && target != BackBuffer) {
        return DisplayInvalidParams;
    }
    if (Busy() || BackBuffer->Busy()) {
        return DisplaySurfaceBusy;
    }
    // Swaps the storage instead of copying it, so both Surface objects keep their identity.
    // Afterwards the back buffer holds the previous front picture, not a cleared one, and pixel
    // addresses taken earlier belong to the other surface.
    PixelStore.swap(BackBuffer->PixelStore);
    // Presenting follows the swap so that the presenter gets the new picture.
    Device.Output.Present(*this);
    return DisplayOk;
}

DisplayResult Surface::GetAttachedSurface(std::uint32_t caps, Surface** attached) {
    if (attached == nullptr) {
        return DisplayInvalidParams;
    }
    *attached = nullptr;
    if (BackBuffer == nullptr || (caps & CapsBackBuffer) == 0) {
        return DisplayNotFound;
    }
    // The caller receives a reference of its own and must release it; the primary keeps the one it
    // has.
    BackBuffer->AddRef();
    *attached = BackBuffer;
    return DisplayOk;
}

// Gives direct access to the pixels. The address is that of the top-left pixel of the rectangle,
// but the pitch is that of the full surface, so stepping down a row always adds the whole pitch.
DisplayResult Surface::Lock(const Rect* rect, SurfaceDesc* desc, std::uint32_t /*flags*/) {
    if (desc == nullptr) {
        return DisplayInvalidParams;
    }
    const Rect area = rect != nullptr ? *rect : Whole(*this);
    if (!Inside(area, SurfaceWidth, SurfaceHeight)) {
        return DisplayInvalidRect;
    }
    if (Busy()) {
        return DisplaySurfaceBusy;
    }
    GetSurfaceDesc(desc);
    // Has to follow GetSurfaceDesc, which sets the address to null.
    desc->Surface = Row(area.Top) + area.Left;
    Locked = true;
    return DisplayOk;
}

// Ends the one lock there can be. The pixel address is ignored, and a call without a lock is an
// error.
DisplayResult Surface::Unlock(void* /*pixels*/) {
    if (!Locked) {
        return DisplayInvalidParams;
    }
    Locked = false;
    return DisplayOk;
}

DisplayResult Surface::SetColorKey(std::uint32_t flags, const ColorKey* key) {
    if ((flags & ColorKeySourceBlt) == 0) {
        return DisplayInvalidParams;
    }
    // A null key removes the current one, after which keyed copies from this surface fail with
    // DisplayNoColorKey.
    if (key == nullptr) {
        SourceKey.reset();
    } else {
        SourceKey = *key;
    }
    return DisplayOk;
}

DisplayResult Surface::GetColorKey(std::uint32_t flags, ColorKey* key) const {
    if ((flags & ColorKeySourceBlt) == 0 || key == nullptr) {
        return DisplayInvalidParams;
    }
    // With no key set, the caller's structure is left untouched.
    if (!SourceKey) {
        return DisplayNoColorKey;
    }
    *key = *SourceKey;
    return DisplayOk;
}

// Surfaces live in memory, so nothing is ever taken away.
DisplayResult Surface::Restore() {
    return DisplayOk;
}
DisplayResult Surface::IsLost() const {
    return DisplayOk;
}

DisplayResult Surface::GetSurfaceDesc(SurfaceDesc* desc) const {
    if (desc == nullptr) {
        return DisplayInvalidParams;
    }
    desc->Width = SurfaceWidth;
    desc->Height = SurfaceHeight;
    // The pitch is in bytes, not pixels: 640 pixels of 16 bits give 1280.
    desc->Pitch = SurfaceWidth * static_cast<std::int32_t>(sizeof(std::uint16_t));
    desc->Caps = SurfaceCaps;
    desc->Format = PixelLayout;
    // A description alone gives no access to the pixels; Lock fills in the address.
    desc->Surface = nullptr;
    return DisplayOk;
}

DisplayResult Surface::GetDC(DrawingContext** context) {
    if (context == nullptr) {
        return DisplayInvalidParams;
    }
    *context = nullptr;
    if (Busy()) {
        return DisplaySurfaceBusy;
    }
    // The context is a member of the surface, so the caller must not delete it or use it after the
    // surface is gone. It is handed out once at a time, until ReleaseDC.
    ContextOut = true;
    *context = &Context;
    return DisplayOk;
}

DisplayResult Surface::ReleaseDC(DrawingContext* context) {
    // Only this surface's own context is taken back, and only while it is out.
    if (!ContextOut || context != &Context) {
        return DisplayInvalidParams;
    }
    ContextOut = false;
    return DisplayOk;
}

// --- The device ---

void SetPresenter(Presenter* presenter) {
    // Affects displays created from now on; CreateDisplay passes the presenter of the moment to
    // the new object.
    InstalledPresenter() = presenter;
}

Presenter* CurrentPresenter() {
    return InstalledPresenter();
}

// Needs a presenter installed beforehand. On failure the caller's pointer is null and the reason
// is in LastDisplayError; a success clears the earlier message.
DisplayResult CreateDisplay(Display** device) {
    if (device == nullptr) {
        return DisplayInvalidParams;
    }
    *device = nullptr;
    Presenter* presenter = InstalledPresenter();
    if (presenter == nullptr) {
        CreateProblem() = "no display presenter is installed";
        return DisplayNoDisplay;
    }
    CreateProblem().clear();
    *device = new Display(*presenter);
    return DisplayOk;
}

const std::string& LastDisplayError() {
    return CreateProblem();
}

Display::~Display() {
    // The output is open exactly while ModeSet is true, so Close is called only after a successful
    // Open.
    if (ModeSet) {
        Output.Close();
    }
}

void Display::NoteRelease(std::uint32_t remaining) {
    Output.ObjectReleased(this, remaining);
}

DisplayResult Display::SetCooperativeLevel(WindowHandle window, std::uint32_t flags) {
    const bool exclusive = (flags & CooperativeExclusive) != 0;
    // The two flags must come together or not at all, and a valid window is required only for
    // exclusive use. A refused call leaves the earlier window and level in force.
    if (exclusive != ((flags & CooperativeFullScreen) != 0) || (exclusive && !IsWindow(window))) {
        Problem = "full-screen exclusive use needs both flags and a window";
        return DisplayInvalidParams;
    }
    CooperativeWindow = window;
    Exclusive = exclusive;
    return DisplayOk;
}

DisplayResult Display::SetDisplayMode(std::int32_t width, std::int32_t height, std::uint32_t bitsPerPixel) {
    if (!Exclusive) {
        Problem = "the display mode can only be set for a full-screen window";
        return DisplayInvalidParams;
    }
    if (bitsPerPixel != 16 || width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide) {
        Problem = "only 16-bit display modes are supported";
        return DisplayUnsupportedMode;
    }
    // Asking for the current mode again succeeds without closing and reopening the output.
    if (ModeSet && width == ModeWidth && height == ModeHeight) {
        return DisplayOk;
    }
    // The old output is closed before the new one opens, and the flag falls with it. If Open then
    // fails, no mode is set, and the destructor does not close a second time.
    if (ModeSet) {
        Output.Close();
        ModeSet = false;
    }
    std::string why;
    // 16-bit 565 is the starting layout given to Open. What the variable holds afterwards becomes
    // the device's layout, which surfaces take over when they are constructed.
    PixelFormat format = kRgb565;
    if (!Output.Open(CooperativeWindow, width, height, format, why)) {
        Problem = why.empty() ? "the display cannot be opened" : why;
        return DisplayNoDisplay;
    }
    ModeSet = true;
    ModeWidth = width;
    ModeHeight = height;
    PixelLayout = format;
    return DisplayOk;
}

DisplayResult Display::CreateSurface(const SurfaceRequest& request, Surface** surface) {
    if (surface == nullptr) {
        return DisplayInvalidParams;
    }
    *surface = nullptr;
    // A field of the request counts only if its flag is set, so callers may leave the others
    // unfilled.
    const std::uint32_t caps = (request.Flags & DescCaps) != 0 ? request.Caps : 0;
    if ((caps & CapsPrimarySurface) != 0) {
        if (!ModeSet) {
            Problem = "no display mode has been set";
            return DisplayWrongMode;
        }
        if (PrimaryExists) {
            Problem = "the primary surface exists already";
            return DisplayInvalidParams;
        }
        const std::uint32_t backBuffers = (request.Flags & DescBackBufferCount) != 0 ? request.BackBufferCount : 0;
        const bool flipping = (caps & CapsFlip) != 0;
        // The flip capability and a count of one must go together, and flipping also needs
        // CapsComplex. A flip request with no back buffer fails here, as does a back buffer
        // without the flip capability.
        if (backBuffers > 1 || flipping != (backBuffers == 1) || (flipping && (caps & CapsComplex) == 0)) {
            Problem = "a flipping primary surface has exactly one back buffer";
            return DisplayInvalidParams;
        }
        // The primary always has the size of the mode; a width or height in the request is not
        // looked at.
        auto* primary = new Surface(*this, ModeWidth, ModeHeight, caps);
        if (flipping) {
            // The primary owns this surface through BackBuffer and drops it in its destructor.
            // Equal sizes are what allow Flip to exchange the two pixel stores.
            primary->BackBuffer =
                new Surface(*this, ModeWidth, ModeHeight, CapsBackBuffer | CapsFlip | CapsVideoMemory);
        }
        // Stays set until the primary's destructor clears it, so there is one primary per device
        // at a time.
        PrimaryExists = true;
        *surface = primary;
        return DisplayOk;
    }
    // Both size flags must be present; testing for either alone would let an unfilled field
    // through. The upper bound limits the memory one surface can take.
    if ((request.Flags & (DescWidth | DescHeight)) != (DescWidth | DescHeight) || request.Width <= 0 ||
        request.Height <= 0 || request.Width > kLargestSide || request.Height > kLargestSide) {
        Problem = "an off-screen image needs a width and a height";
        return DisplayInvalidParams;
    }
    *surface = new Surface(*this, request.Width, request.Height, caps | CapsOffscreenPlain);
    return DisplayOk;
}

}  // namespace platform
