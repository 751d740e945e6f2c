// The intro on a web page: the intro's own display set-up and scroller drawing into a presenter
// that keeps each shown frame as RGBA for a canvas, one scroll step per call (the page calls it once
// per animation frame), and Escape or Space through the intro's own window procedure.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "intro/IntroDriver.h"
#include "intro/Scroller.h"
#include "platform/Display.h"
#include "platform/Window.h"

namespace {

// Keeps the visible frame as 8-bit RGBA, each pixel's colour as the display layer reads it back.
class CanvasPresenter final : public platform::Presenter {
public:
    std::vector<std::uint32_t> Rgba;  // R in the low byte: R, G, B, A in memory, as ImageData wants
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::uint32_t Presents = 0;

    bool Open(platform::WindowHandle /*window*/, std::int32_t width, std::int32_t height, platform::PixelFormat& format,
              std::string& /*why*/) override {
        format = platform::kRgb565;
        if (Colours.empty()) {
            Colours.resize(65536);
            for (std::uint32_t pixel = 0; pixel < Colours.size(); ++pixel) {
                Colours[pixel] = platform::PixelToColor(pixel, format) | 0xff000000u;
            }
        }
        Width = width;
        Height = height;
        Rgba.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0xff000000u);
        return true;
    }

    void Present(const platform::Surface& visible) override {
        const auto pixels = visible.Pixels();
        const std::size_t count = std::min(pixels.size(), Rgba.size());
        for (std::size_t i = 0; i < count; ++i) {
            Rgba[i] = Colours[pixels[i]];
        }
        ++Presents;
    }

    void Close() override {}

private:
    std::vector<std::uint32_t> Colours;  // by 5-6-5 pixel
};

CanvasPresenter Screen;
bool Running = false;
std::int32_t Slice = 0;  // the next 8-pixel slice (0-3) of the character at ScrollPos
std::string Problem;

// The intro's end as its own shut-down does it; the messages that end brings (the window's destroy,
// the quit it posts) are taken off the queue, so that a start after it begins with an empty one.
void TearDown() {
    ReleaseDisplay();
    if (MainWindow != nullptr) {
        platform::DestroyWindow(MainWindow);
        MainWindow = nullptr;
    }
    platform::WindowMessage message;
    while (platform::PeekMessage(message)) {
        if (platform::GetMessage(message) != 0) {
            platform::TranslateMessage(message);
            platform::DispatchMessage(message);
        }
    }
    platform::UnregisterWindowClass(kIntroWindowName);
    Running = false;
}

}  // namespace

extern "C" {

// Sets the intro up as its own start does (window, display, images, text, the picture on the screen).
// 0, or -1 with the reason in ymintro_error.
EMSCRIPTEN_KEEPALIVE int ymintro_start() {
    if (Running) {
        return 0;
    }
    Problem.clear();
    platform::SetPresenter(&Screen);
    LoadScrollText();
    QuitFlag = false;
    CreateMainWindow();
    if (MainWindow == nullptr) {
        Problem = platform::LastWindowError();
        platform::UnregisterWindowClass(kIntroWindowName);
        return -1;
    }
    if (!SetupDisplay()) {
        Problem = DisplayProblem;
        TearDown();
        return -1;
    }
    ScrollPos = 1;
    Slice = 0;
    if (PictureSurface != nullptr) {
        PrimarySurface->BltFast(0, 0, PictureSurface, nullptr, platform::BltFastNoColorKey);
    }
    Running = true;
    return 0;
}

// The page's key presses, as the intro's window would receive them (Escape 27, Space 32 end it).
EMSCRIPTEN_KEEPALIVE void ymintro_key(std::uint32_t key) {
    if (Running) {
        platform::PostMessage(MainWindow, platform::MessageKeyDown, key, 0);
    }
}

// One pass of the intro's main loop with one scroll step: the messages that have arrived, then the band
// 8 pixels on and a flip (the intro's ScrollCharacter does four of these in a row; a page cannot wait
// for four refreshes in one call). 1 while it runs, 0 once it has ended (and released everything).
EMSCRIPTEN_KEEPALIVE int ymintro_step() {
    if (!Running) {
        return 0;
    }
    platform::WindowMessage message;
    while (platform::PeekMessage(message)) {
        if (platform::GetMessage(message) == 0) {
            QuitFlag = true;
            break;
        }
        platform::TranslateMessage(message);
        platform::DispatchMessage(message);
    }
    if (QuitFlag) {
        TearDown();
        return 0;
    }
    if (ScrollPos > static_cast<std::int32_t>(ScrollText.size()) || ScrollPos < 1) {
        ScrollPos = 1;
    }
    ScrollStep(ScrollBandTop, GlyphCell(ScrollText[static_cast<std::size_t>(ScrollPos - 1)], Slice));
    PrimarySurface->Flip(nullptr, platform::FlipWait);
    if (++Slice == 4) {
        Slice = 0;
        ++ScrollPos;
    }
    return 1;
}

// The last frame shown, Width x Height RGBA bytes (all black before the first).
EMSCRIPTEN_KEEPALIVE const std::uint32_t* ymintro_pixels() {
    return Screen.Rgba.data();
}
EMSCRIPTEN_KEEPALIVE std::int32_t ymintro_width() {
    return Screen.Width;
}
EMSCRIPTEN_KEEPALIVE std::int32_t ymintro_height() {
    return Screen.Height;
}
EMSCRIPTEN_KEEPALIVE std::uint32_t ymintro_frames() {
    return Screen.Presents;
}
EMSCRIPTEN_KEEPALIVE const char* ymintro_error() {
    return Problem.c_str();
}

}  // extern "C"
