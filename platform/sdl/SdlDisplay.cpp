// Presenter on SDL2. Each flip uploads the visible 320×200 5-6-5 buffer into a streaming texture of the
// same size and draws it scaled with nearest-neighbour into the largest 4:3 area that fits the window's
// output, centred on black, then presents with vsync. A present that comes back well before a refresh
// interval has passed, again and again, means vsync is not honoured (virtual X servers, some drivers); the
// flip then sleeps out the rest of the interval itself, so frames are never shown faster than the display
// refreshes (RefreshPacer decides).
//
// Where the only renderer is a software one (SDL's own, or OpenGL drawn by the CPU, as under a virtual X
// server), the texture path costs most of a core for a few scaled pixels. The presenter then scales into
// the window's own pixel buffer itself (one table lookup per pixel of a picture row, the screen rows that
// repeat a picture row copied) and hands that to the window system; the refresh wait is its own. Both
// paths sample each window pixel at its centre, as a texture is sampled, so they show the same picture.
// The path can also be chosen (PresentPath): tests run the texture path on a machine without a GPU.
#include "platform/sdl/SdlDisplay.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Display.h"
#include "platform/RefreshPacer.h"
#include "platform/sdl/SdlWindow.h"
#include "platform/sdl/SdlX11.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

class SdlPresenter final : public Presenter {
public:
    bool Open(WindowHandle window, std::int32_t width, std::int32_t height, PixelFormat& format,
              std::string& why) override {
        SDL_Window* native = SdlNativeWindow(window);
        if (native == nullptr) {
            why = "no display available (the display needs the program's window)";
            return false;
        }
        Close();
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
        const bool automatic = Path == PresentPath::Automatic;
        // Making a renderer costs most of the start-up (loading OpenGL, compiling its shaders); where it is
        // plain beforehand that it would draw on the CPU, none is made.
        if (Path == PresentPath::Texture || (automatic && !SurelyDrawsInSoftware())) {
            Renderer = SDL_CreateRenderer(native, -1, SDL_RENDERER_PRESENTVSYNC);
            if (Renderer == nullptr) {
                Renderer = SDL_CreateRenderer(native, -1, 0);
            }
        }
        const bool software = Renderer != nullptr && RendersInSoftware(Renderer);
        if (software && automatic) {
            SDL_DestroyRenderer(Renderer);
            Renderer = nullptr;
        }
        bool vsync = false;
        RendererName.clear();
        SoftwareRenderer = false;
        if (Renderer != nullptr) {
            SDL_RendererInfo named;
            if (SDL_GetRendererInfo(Renderer, &named) == 0 && named.name != nullptr) {
                RendererName = named.name;
            }
            SoftwareRenderer = RendererName == "software";
            // Drawn on the CPU, a present has no refresh to wait for, whatever the renderer claims; and a
            // slow one would pass for a present that waits.
            SDL_RendererInfo info;
            vsync =
                !software && SDL_GetRendererInfo(Renderer, &info) == 0 && (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
            // 32-bit texels filled from the same colour table as the window-buffer path: the renderers'
            // own 5-6-5 conversions round differently, and both paths must show the same colours.
            Texture = SDL_CreateTexture(Renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, width, height);
            if (Texture == nullptr) {
                SDL_DestroyRenderer(Renderer);
                Renderer = nullptr;
                vsync = false;
            }
        }
        if (Renderer == nullptr) {
            // The window's own buffer, kept in memory by SDL and not drawn through a renderer.
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
            if (SDL_GetWindowSurface(native) == nullptr) {
                why = std::string("no display available: ") + SDL_GetError();
                return false;
            }
            Native = native;
        }
        SDL_DisplayMode mode;
        int refresh = 0;
        const int display = SDL_GetWindowDisplayIndex(native);
        if (SDL_GetCurrentDisplayMode(display < 0 ? 0 : display, &mode) == 0) {
            refresh = mode.refresh_rate;
        }
        // A refresh rate of 0 means the driver does not know it; 60 Hz is what such screens run at.
        Pacer.emplace(std::chrono::duration_cast<Clock::duration>(
                          std::chrono::duration<double>(1.0 / (refresh > 0 ? refresh : 60))),
                      vsync);
        InUse = Renderer != nullptr ? PresentPath::Texture : PresentPath::WindowBuffer;
        format = kRgb565;
        if (Renderer != nullptr) {
            SDL_SetRenderDrawColor(Renderer, 0, 0, 0, 255);
            SDL_RenderClear(Renderer);
            SDL_RenderPresent(Renderer);
        }
        return true;
    }

    void Present(const Surface& visible) override {
        if (Native != nullptr) {
            Pacer->PresentStarting(Clock::now());
            PresentInWindowBuffer(visible);
            WaitForRefresh();
            return;
        }
        if (Renderer == nullptr || Texture == nullptr) {
            return;
        }
        UploadTexture(visible);
        int outputWidth = 0;
        int outputHeight = 0;
        SDL_GetRendererOutputSize(Renderer, &outputWidth, &outputHeight);
        const SDL_Rect area = PictureArea(outputWidth, outputHeight);
        SDL_SetRenderDrawColor(Renderer, 0, 0, 0, 255);
        SDL_RenderClear(Renderer);
        // Shifted up and left by 1/1024 of a window pixel: a window pixel whose centre falls exactly on
        // the edge between two picture pixels then samples the lower-right one in spite of the
        // rasteriser's rounding, as the window-buffer path does; every other pixel and the area's edges
        // stay as they were (the shift is below half the distance to the next sample point).
        constexpr float kTieShift = 1.0F / 1024.0F;
        // SDL's own software renderer rounds the area's edges instead, so it gets the area as it is.
        if (SoftwareRenderer) {
            SDL_RenderCopy(Renderer, Texture, nullptr, &area);
        } else {
            const SDL_FRect shifted{static_cast<float>(area.x) - kTieShift, static_cast<float>(area.y) - kTieShift,
                                    static_cast<float>(area.w), static_cast<float>(area.h)};
            SDL_RenderCopyF(Renderer, Texture, nullptr, &shifted);
        }
        if (Capture) {
            CaptureRendered(visible, outputWidth, outputHeight);
        }
        Pacer->PresentStarting(Clock::now());
        SDL_RenderPresent(Renderer);
        WaitForRefresh();
    }

    void Choose(PresentPath path) { Path = path; }
    PresentPath PathInUse() const { return InUse; }
    const std::string& RendererInUse() const { return RendererName; }
    void SetCapture(PresentCapture capture) { Capture = std::move(capture); }

    void Close() override {
        Native = nullptr;
        InUse = PresentPath::Automatic;
        Pacer.reset();
        ScaledWidth = 0;
        Shown.clear();
        if (Texture != nullptr) {
            SDL_DestroyTexture(Texture);
            Texture = nullptr;
        }
        if (Renderer != nullptr) {
            SDL_DestroyRenderer(Renderer);
            Renderer = nullptr;
        }
    }

private:
    // The largest 4:3 area that fits an output of that size, centred.
    static SDL_Rect PictureArea(int width, int height) {
        SDL_Rect area{0, 0, width, height};
        if (width * 3 >= height * 4) {
            area.w = height * 4 / 3;
        } else {
            area.h = width * 3 / 4;
        }
        area.x = (width - area.w) / 2;
        area.y = (height - area.h) / 2;
        return area;
    }

    // What can be known without making a renderer: SDL's own renderer asked for, Mesa told to draw in
    // software, or an X server without direct rendering (where OpenGL can only draw on the CPU).
    static bool SurelyDrawsInSoftware() {
        const char* driver = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
        if (driver != nullptr && std::string_view(driver) == "software") {
            return true;
        }
        const char* mesa = std::getenv("LIBGL_ALWAYS_SOFTWARE");
        if (mesa != nullptr && *mesa != '\0' && std::string_view(mesa) != "0" && std::string_view(mesa) != "false") {
            return true;
        }
        const char* video = SDL_GetCurrentVideoDriver();
        if (video != nullptr && std::string_view(video) == "x11") {
            return X11OffersDirectRendering() == false;
        }
        return false;
    }

    static bool RendersInSoftware(SDL_Renderer* renderer) {
        SDL_RendererInfo info;
        if (SDL_GetRendererInfo(renderer, &info) != 0 || (info.flags & SDL_RENDERER_SOFTWARE) != 0 ||
            std::string_view(info.name) == "software") {
            return true;
        }
        const std::string_view name(info.name);
        if (name != "opengl" && name != "opengles2" && name != "opengles") {
            return false;
        }
        // The renderer's context is current after its creation; its GL_RENDERER string names the rasteriser.
        using GetString = const unsigned char* (*)(unsigned int);
        auto* getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
        const unsigned char* text = getString != nullptr ? getString(0x1F01 /* GL_RENDERER */) : nullptr;
        if (text == nullptr) {
            return false;
        }
        const std::string_view rasteriser(reinterpret_cast<const char*>(text));
        for (std::string_view software : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"}) {
            if (rasteriser.find(software) != std::string_view::npos) {
                return true;
            }
        }
        return false;
    }

    // Nearest-neighbour scale into the window's buffer (32 or 16 bits per pixel), black around the picture.
    // Only the picture rows that differ from the frame shown before are scaled and handed on (the upper
    // rows of the intro never change); everything is drawn again after the window was exposed or resized.
    void PresentInWindowBuffer(const Surface& visible) {
        SDL_Surface* target = SDL_GetWindowSurface(Native);
        if (target == nullptr || target->format == nullptr) {
            return;
        }
        const int bytesPerPixel = target->format->BytesPerPixel;
        if (bytesPerPixel != 4 && bytesPerPixel != 2) {
            return;
        }
        bool everything = SdlWindowExposed();
        if (target->w != ScaledWidth || target->h != ScaledHeight || target->format->format != ScaledFormat ||
            visible.Width() != SourceWidth || visible.Height() != SourceHeight) {
            Prepare(*target, visible.Width(), visible.Height());
            everything = true;
        }
        const std::span<const std::uint16_t> source = visible.Pixels();
        if (Shown.size() != source.size()) {
            Shown.assign(source.size(), 0);
            everything = true;
        }
        if (SDL_MUSTLOCK(target) && SDL_LockSurface(target) != 0) {
            return;
        }
        auto* base = static_cast<std::uint8_t*>(target->pixels);
        const std::size_t rowBytes = static_cast<std::size_t>(target->w) * static_cast<std::size_t>(bytesPerPixel);
        const auto sourceRowBytes = static_cast<std::size_t>(SourceWidth) * sizeof(std::uint16_t);
        Updates.clear();
        if (everything) {
            for (int y = 0; y < target->h; ++y) {
                if (SourceRow[static_cast<std::size_t>(y)] < 0) {
                    std::memset(base + static_cast<std::ptrdiff_t>(y) * target->pitch, 0, rowBytes);
                }
            }
            Updates.push_back(SDL_Rect{0, 0, target->w, target->h});
        }
        for (int sourceY = 0; sourceY < SourceHeight; ++sourceY) {
            const std::uint16_t* in =
                source.data() + static_cast<std::size_t>(sourceY) * static_cast<std::size_t>(SourceWidth);
            std::uint16_t* kept =
                Shown.data() + static_cast<std::size_t>(sourceY) * static_cast<std::size_t>(SourceWidth);
            if (!everything && std::memcmp(in, kept, sourceRowBytes) == 0) {
                continue;
            }
            std::memcpy(kept, in, sourceRowBytes);
            const int first = FirstTargetRow[static_cast<std::size_t>(sourceY)];
            const int last = FirstTargetRow[static_cast<std::size_t>(sourceY) + 1];
            if (first >= last) {
                continue;
            }
            std::uint8_t* row = base + static_cast<std::ptrdiff_t>(first) * target->pitch;
            if (bytesPerPixel == 4) {
                ScaleRow(in, reinterpret_cast<std::uint32_t*>(row), target->w);
            } else {
                ScaleRow(in, reinterpret_cast<std::uint16_t*>(row), target->w);
            }
            for (int y = first + 1; y < last; ++y) {
                std::memcpy(base + static_cast<std::ptrdiff_t>(y) * target->pitch, row, rowBytes);
            }
            if (!everything) {
                if (!Updates.empty() && Updates.back().y + Updates.back().h == first) {
                    Updates.back().h += last - first;
                } else {
                    Updates.push_back(SDL_Rect{0, first, target->w, last - first});
                }
            }
        }
        if (Capture) {
            CaptureWindowBuffer(visible, *target);
        }
        if (SDL_MUSTLOCK(target)) {
            SDL_UnlockSurface(target);
        }
        if (!Updates.empty()) {
            SDL_UpdateWindowSurfaceRects(Native, Updates.data(), static_cast<int>(Updates.size()));
        }
    }

    template <typename Pixel>
    void ScaleRow(const std::uint16_t* in, Pixel* out, int width) const {
        for (int x = 0; x < width; ++x) {
            const int sourceX = SourceColumn[static_cast<std::size_t>(x)];
            out[x] = static_cast<Pixel>(sourceX < 0 ? 0 : Colors[in[sourceX]]);
        }
    }

    void Prepare(const SDL_Surface& target, int sourceWidth, int sourceHeight) {
        ScaledWidth = target.w;
        ScaledHeight = target.h;
        ScaledFormat = target.format->format;
        SourceWidth = sourceWidth;
        SourceHeight = sourceHeight;
        const SDL_Rect area = PictureArea(target.w, target.h);
        SourceColumn.assign(static_cast<std::size_t>(target.w), -1);
        // Each window pixel shows the picture pixel under its centre: (x + 1/2) * source / area.
        for (int x = area.x; x < area.x + area.w; ++x) {
            SourceColumn[static_cast<std::size_t>(x)] = static_cast<int>(
                ((2 * static_cast<std::int64_t>(x - area.x) + 1) * sourceWidth) / (2 * std::max(area.w, 1)));
        }
        SourceRow.assign(static_cast<std::size_t>(target.h), -1);
        FirstTargetRow.assign(static_cast<std::size_t>(sourceHeight) + 1, area.y + area.h);
        for (int y = area.y + area.h - 1; y >= area.y; --y) {
            const auto sourceY = static_cast<int>(((2 * static_cast<std::int64_t>(y - area.y) + 1) * sourceHeight) /
                                                  (2 * std::max(area.h, 1)));
            SourceRow[static_cast<std::size_t>(y)] = sourceY;
            FirstTargetRow[static_cast<std::size_t>(sourceY)] = y;
        }
        // A picture row that no window row shows (a window smaller than the picture) gets an empty range.
        for (int sourceY = sourceHeight - 1; sourceY >= 0; --sourceY) {
            auto& first = FirstTargetRow[static_cast<std::size_t>(sourceY)];
            first = std::min(first, FirstTargetRow[static_cast<std::size_t>(sourceY) + 1]);
        }
        Colors.resize(65536);
        for (std::uint32_t pixel = 0; pixel < 65536; ++pixel) {
            const ColorRef color = PixelToColor(pixel, kRgb565);
            Colors[pixel] =
                SDL_MapRGB(target.format, static_cast<Uint8>(color & 0xFF), static_cast<Uint8>((color >> 8) & 0xFF),
                           static_cast<Uint8>((color >> 16) & 0xFF));
        }
    }

    void WaitForRefresh() {
        if (const std::optional<Clock::time_point> until = Pacer->PresentReturned(Clock::now())) {
            std::this_thread::sleep_until(*until);
        }
        Pacer->FlipReturned(Clock::now());
    }

    void UploadTexture(const Surface& visible) {
        if (TextureColors.empty()) {
            TextureColors.resize(65536);
            for (std::uint32_t pixel = 0; pixel < 65536; ++pixel) {
                const ColorRef color = PixelToColor(pixel, kRgb565);
                // ColorRef is 0x00BBGGRR; an RGB888 texel is 0x00RRGGBB.
                TextureColors[pixel] = ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
            }
        }
        void* pixels = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(Texture, nullptr, &pixels, &pitch) != 0) {
            return;
        }
        const std::span<const std::uint16_t> source = visible.Pixels();
        const auto width = static_cast<std::size_t>(visible.Width());
        for (int y = 0; y < visible.Height(); ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) +
                                                         static_cast<std::ptrdiff_t>(y) * pitch);
            const std::uint16_t* in = source.data() + static_cast<std::size_t>(y) * width;
            for (std::size_t x = 0; x < width; ++x) {
                row[x] = TextureColors[in[x]];
            }
        }
        SDL_UnlockTexture(Texture);
    }

    // The picture as drawn, read back before it is shown (tests only: reading back is slow).
    void CaptureRendered(const Surface& visible, int width, int height) {
        ShownPicture picture{
            width, height,
            std::vector<std::uint32_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height))};
        if (SDL_RenderReadPixels(Renderer, nullptr, SDL_PIXELFORMAT_RGB888, picture.Pixels.data(),
                                 width * static_cast<int>(sizeof(std::uint32_t))) == 0) {
            Capture(visible, picture);
        }
    }

    void CaptureWindowBuffer(const Surface& visible, const SDL_Surface& target) {
        ShownPicture picture{
            target.w, target.h,
            std::vector<std::uint32_t>(static_cast<std::size_t>(target.w) * static_cast<std::size_t>(target.h))};
        const int bytesPerPixel = target.format->BytesPerPixel;
        for (int y = 0; y < target.h; ++y) {
            const auto* row =
                static_cast<const std::uint8_t*>(target.pixels) + static_cast<std::ptrdiff_t>(y) * target.pitch;
            for (int x = 0; x < target.w; ++x) {
                Uint32 pixel = 0;
                if (bytesPerPixel == 4) {
                    std::memcpy(&pixel, row + static_cast<std::ptrdiff_t>(x) * 4, 4);
                } else {
                    std::uint16_t narrow = 0;
                    std::memcpy(&narrow, row + static_cast<std::ptrdiff_t>(x) * 2, 2);
                    pixel = narrow;
                }
                Uint8 red = 0;
                Uint8 green = 0;
                Uint8 blue = 0;
                SDL_GetRGB(pixel, target.format, &red, &green, &blue);
                picture.Pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(target.w) +
                               static_cast<std::size_t>(x)] =
                    (static_cast<std::uint32_t>(red) << 16) | (static_cast<std::uint32_t>(green) << 8) | blue;
            }
        }
        Capture(visible, picture);
    }

    SDL_Renderer* Renderer = nullptr;
    SDL_Texture* Texture = nullptr;
    SDL_Window* Native = nullptr;  // set when the window's own buffer is drawn into
    int ScaledWidth = 0;
    int ScaledHeight = 0;
    Uint32 ScaledFormat = 0;
    int SourceWidth = 0;
    int SourceHeight = 0;
    std::vector<int> SourceColumn;  // picture column of each window column, -1 outside the picture
    std::vector<int> SourceRow;
    std::vector<int> FirstTargetRow;   // first window row of each picture row; one more entry for the end
    std::vector<std::uint16_t> Shown;  // the picture as last handed to the window
    std::vector<SDL_Rect> Updates;
    std::vector<std::uint32_t> Colors;         // window pixel of each 5-6-5 pixel
    std::vector<std::uint32_t> TextureColors;  // RGB888 texel of each 5-6-5 pixel
    std::optional<RefreshPacer> Pacer;
    PresentPath Path = PresentPath::Automatic;
    PresentPath InUse = PresentPath::Automatic;
    PresentCapture Capture;
    std::string RendererName;  // SDL's name of the texture path's renderer
    bool SoftwareRenderer = false;
};

SdlPresenter& ThePresenter() {
    static SdlPresenter presenter;
    return presenter;
}

}  // namespace

void InstallSdlDisplay(PresentPath path) {
    ThePresenter().Choose(path);
    SetPresenter(&ThePresenter());
}

PresentPath SdlPresentPathInUse() {
    return ThePresenter().PathInUse();
}

std::string SdlRendererInUse() {
    return ThePresenter().RendererInUse();
}

void SetSdlPresentCapture(PresentCapture capture) {
    ThePresenter().SetCapture(std::move(capture));
}

}  // namespace platform
