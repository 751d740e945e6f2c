// Picture helpers: the bitmap loader's result drawn into an image through its drawing context, and the
// raw pixel value of a colour read back from the image itself.
#include "intro/DDBitmap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Where the platform has a debugger output, this text would go there; here it is stderr.
void DebugOutput(const char* text) {
    std::fputs(text, stderr);
    std::fputc('\n', stderr);
}

}  // namespace

// A resource wins over a file of the same name, as the file is looked for only when the resource
// lookup gives nothing. The image returned holds a reference that the caller has to release.
platform::Surface* LoadBitmapSurface(platform::Display* device, std::string_view name) {
    std::optional<platform::Bitmap> bitmap = platform::LoadBitmapResource(name);
    if (!bitmap) {
        bitmap = platform::LoadBitmapFile(std::string(name));
    }
    if (!bitmap || device == nullptr) {
        return nullptr;
    }
    platform::SurfaceRequest request;
    request.Flags = platform::DescCaps | platform::DescWidth | platform::DescHeight;
    request.Caps = platform::CapsOffscreenPlain;
    request.Width = bitmap->Width;
    request.Height = bitmap->Height;
    platform::Surface* image = nullptr;
    if (device->CreateSurface(request, &image) != platform::DisplayOk) {
        return nullptr;
    }
    // The result of the copy is not looked at, so an image whose drawing context cannot be had is
    // still returned, without the picture in it.
    CopyBitmapToSurface(image, *bitmap);
    return image;
}

platform::DisplayResult CopyBitmapToSurface(platform::Surface* image, const platform::Bitmap& bitmap) {
    if (image == nullptr) {
        return platform::DisplayInvalidParams;
    }
    image->Restore();
    // The bitmap can be drawn from only when it holds its pixels.
    const bool sourceReady =
        bitmap.Width > 0 && bitmap.Height > 0 &&
        bitmap.Pixels.size() == static_cast<std::size_t>(bitmap.Width) * static_cast<std::size_t>(bitmap.Height);
    // The size test takes the sides as positive first, so a negative side cannot turn into a huge
    // count in the cast; a 320x200 bitmap must hold exactly 64000 pixels. A bitmap that fails is
    // reported here and skipped at the drawing step, while the context is still fetched because
    // its result is what the caller gets.
    if (!sourceReady) {
        DebugOutput("createcompatible dc failed");
    }
    platform::SurfaceDesc desc;
    image->GetSurfaceDesc(&desc);
    platform::DrawingContext* context = nullptr;
    const platform::DisplayResult result = image->GetDC(&context);
    if (result == platform::DisplayOk) {
        if (sourceReady) {
            // The target rectangle comes from the image's own description, so a bitmap of another
            // size is stretched to fill it.
            context->StretchBitmap(platform::Rect{0, 0, desc.Width, desc.Height}, bitmap,
                                   platform::Rect{0, 0, bitmap.Width, bitmap.Height});
        }
        image->ReleaseDC(context);
    }
    return result;
}

// Lets the drawing context do the colour conversion: the colour is set at pixel (0, 0), the raw
// bytes there are read under a lock, and the old colour is put back.
std::uint32_t MatchSurfaceColor(platform::Surface* image, platform::ColorRef color) {
    if (image == nullptr) {
        return 0xFFFFFFFFu;
    }
    platform::DrawingContext* context = nullptr;
    std::optional<platform::ColorRef> kept;
    if (image->GetDC(&context) == platform::DisplayOk) {
        kept = context->GetPixel(0, 0);
        context->SetPixel(0, 0, color);
        // The context has to be given back before the lock below, as the two kinds of access do
        // not overlap.
        image->ReleaseDC(context);
    }

    std::uint32_t value = 0xFFFFFFFFu;
    platform::SurfaceDesc desc;
    // Starting with the busy result makes the loop try the lock at least once; it repeats for as
    // long as the image is still being drawn to.
    platform::DisplayResult locked = platform::DisplayWasStillDrawing;
    while (locked == platform::DisplayWasStillDrawing) {
        locked = image->Lock(nullptr, &desc, 0);
    }
    if (locked == platform::DisplayOk) {
        // The first pixel, read as a little-endian word of at most 32 bits; never past the image's memory.
        const std::size_t available = static_cast<std::size_t>(desc.Pitch) * static_cast<std::size_t>(desc.Height);
        std::uint8_t bytes[4] = {};
        std::memcpy(bytes, desc.Surface, std::min<std::size_t>(sizeof(bytes), available));
        value = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
        // In a 16-bit image the upper two bytes belong to the next pixel, and the mask (1 << 16) -
        // 1 = 0xFFFF drops them. 32 bits need no mask, and shifting a 32-bit value by 32 would be
        // undefined.
        if (desc.Format.RGBBitCount < 32) {
            value &= (1u << desc.Format.RGBBitCount) - 1;
        }
        image->Unlock(nullptr);
    }

    if (kept && *kept != platform::kInvalidColor && image->GetDC(&context) == platform::DisplayOk) {
        context->SetPixel(0, 0, *kept);
        image->ReleaseDC(context);
    }
    return value;
}

platform::DisplayResult SetSurfaceColorKey(platform::Surface* image, platform::ColorRef color) {
    if (image == nullptr) {
        return platform::DisplayInvalidParams;
    }
    const std::uint32_t value = MatchSurfaceColor(image, color);
    // Both ends of the key range are the same value, so the range covers one raw colour.
    const platform::ColorKey key{value, value};
    return image->SetColorKey(platform::ColorKeySourceBlt, &key);
}
