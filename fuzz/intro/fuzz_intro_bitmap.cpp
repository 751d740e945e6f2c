// Arbitrary bytes as a picture, both ways the intro finds one by name: as a bitmap resource (an info
// header without file header) and as a bitmap file ("BM" header first). What decodes is drawn into an
// image of its size through a drawing context, its first pixel read back and restored, as the picture
// helpers do when they load a picture and derive its colour key.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Display.h"
#include "platform/MemoryDisplay.h"
#include "platform/Resources.h"
#include "platform/Window.h"

namespace {

// Pictures larger than this are decoded but not drawn: drawing measures only memory and time.
constexpr std::size_t kLargestDrawnPixels = std::size_t{1} << 20;

struct Screen {
    platform::MemoryPresenter Presenter;
    platform::WindowHandle Window = nullptr;
    platform::Display* Device = nullptr;

    Screen() {
        Presenter.FramesKept = 0;
        platform::SetPresenter(&Presenter);
        platform::WindowClass windowClass;
        windowClass.Name = "fuzz";
        windowClass.Procedure = platform::DefWindowProc;
        platform::RegisterWindowClass(windowClass);
        Window = platform::CreateFullScreenWindow("fuzz", "fuzz");
        if (platform::CreateDisplay(&Device) != platform::DisplayOk ||
            Device->SetCooperativeLevel(Window, platform::CooperativeFullScreen | platform::CooperativeExclusive) !=
                platform::DisplayOk ||
            Device->SetDisplayMode(320, 200, 16) != platform::DisplayOk) {
            __builtin_trap();
        }
    }
};

void Draw(platform::Display& device, const platform::Bitmap& bitmap) {
    if (static_cast<std::size_t>(bitmap.Width) * static_cast<std::size_t>(bitmap.Height) > kLargestDrawnPixels) {
        return;
    }
    platform::SurfaceRequest request;
    request.Flags = platform::DescCaps | platform::DescWidth | platform::DescHeight;
    request.Caps = platform::CapsOffscreenPlain;
    request.Width = bitmap.Width;
    request.Height = bitmap.Height;
    platform::Surface* image = nullptr;
    if (device.CreateSurface(request, &image) != platform::DisplayOk) {
        return;
    }
    platform::DrawingContext* context = nullptr;
    if (image->GetDC(&context) == platform::DisplayOk) {
        context->StretchBitmap(platform::Rect{0, 0, image->Width(), image->Height()}, bitmap,
                               platform::Rect{0, 0, bitmap.Width, bitmap.Height});
        const platform::ColorRef kept = context->GetPixel(0, 0);
        context->SetPixel(0, 0, platform::MakeRgb(255, 255, 255));
        context->SetPixel(0, 0, kept);
        image->ReleaseDC(context);
    }
    image->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Screen screen;
    const std::span<const std::uint8_t> bytes(data, size);

    platform::RegisterResource("BITMAP", "FUZZ", std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    const std::optional<platform::Bitmap> resource = platform::LoadBitmapResource("FUZZ");
    platform::UnregisterResource("BITMAP", "FUZZ");
    const std::optional<platform::Bitmap> file = platform::DecodeBitmapFile(bytes);

    for (const auto& bitmap : {resource, file}) {
        if (!bitmap) {
            continue;
        }
        if (bitmap->Width <= 0 || bitmap->Height <= 0 ||
            bitmap->Pixels.size() !=
                static_cast<std::size_t>(bitmap->Width) * static_cast<std::size_t>(bitmap->Height)) {
            __builtin_trap();
        }
        Draw(*screen.Device, *bitmap);
    }
    return 0;
}
