// Picture helpers: bitmaps into off-screen images of the display's pixel format, and colour keys.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/Display.h"

// The bitmap resource of that name, else a bitmap file of that name, as an image; nullptr when neither
// exists or no image can be made.
platform::Surface* LoadBitmapSurface(platform::Display* device, std::string_view name);
// Copies the bitmap into the whole image (converted to its pixel format); gives the result of getting
// the image's drawing context.
platform::DisplayResult CopyBitmapToSurface(platform::Surface* image, const platform::Bitmap& bitmap);
// The raw pixel value the colour has in the image's format (0xFFFFFFFF when the image cannot be locked);
// the image is left as it was.
std::uint32_t MatchSurfaceColor(platform::Surface* image, platform::ColorRef color);
// Sets the image's source colour key to exactly that colour.
platform::DisplayResult SetSurfaceColorKey(platform::Surface* image, platform::ColorRef color);
