// Presenter on SDL2. Each flip uploads the visible 320×200 5-6-5 buffer into a streaming texture of the
// same size and draws it scaled with nearest-neighbour into the largest 4:3 area that fits the window's
// output, centred on black, then presents with vsync. A present that comes back well before a refresh
// interval has passed means vsync is not honoured (virtual X servers, some drivers); the flip then
// sleeps out the rest of the interval itself, so frames are never shown faster than the display refreshes.
#include "platform/sdl/SdlDisplay.h"

#include <SDL.h>

#include <chrono>
#include <thread>

#include "platform/Display.h"
#include "platform/sdl/SdlWindow.h"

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
        Renderer = SDL_CreateRenderer(native, -1, SDL_RENDERER_PRESENTVSYNC);
        if (Renderer == nullptr) {
            Renderer = SDL_CreateRenderer(native, -1, 0);
        }
        if (Renderer == nullptr) {
            why = std::string("no display available: ") + SDL_GetError();
            return false;
        }
        Texture = SDL_CreateTexture(Renderer, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING, width, height);
        if (Texture == nullptr) {
            why = std::string("the display cannot hold a 16-bit picture: ") + SDL_GetError();
            Close();
            return false;
        }
        SDL_DisplayMode mode;
        int refresh = 0;
        const int display = SDL_GetWindowDisplayIndex(native);
        if (SDL_GetCurrentDisplayMode(display < 0 ? 0 : display, &mode) == 0) {
            refresh = mode.refresh_rate;
        }
        // A refresh rate of 0 means the driver does not know it; 60 Hz is what such screens run at.
        Interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / (refresh > 0 ? refresh : 60)));
        LastPresent.reset();
        format = kRgb565;
        SDL_SetRenderDrawColor(Renderer, 0, 0, 0, 255);
        SDL_RenderClear(Renderer);
        SDL_RenderPresent(Renderer);
        return true;
    }

    void Present(const Surface& visible) override {
        if (Renderer == nullptr || Texture == nullptr) {
            return;
        }
        SDL_UpdateTexture(Texture, nullptr, visible.Pixels().data(),
                          visible.Width() * static_cast<int>(sizeof(std::uint16_t)));
        int outputWidth = 0;
        int outputHeight = 0;
        SDL_GetRendererOutputSize(Renderer, &outputWidth, &outputHeight);
        SDL_Rect area{0, 0, outputWidth, outputHeight};
        if (outputWidth * 3 >= outputHeight * 4) {
            area.w = outputHeight * 4 / 3;
        } else {
            area.h = outputWidth * 3 / 4;
        }
        area.x = (outputWidth - area.w) / 2;
        area.y = (outputHeight - area.h) / 2;
        SDL_SetRenderDrawColor(Renderer, 0, 0, 0, 255);
        SDL_RenderClear(Renderer);
        SDL_RenderCopy(Renderer, Texture, nullptr, &area);
        SDL_RenderPresent(Renderer);
        WaitForRefresh();
    }

    void Close() override {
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
    void WaitForRefresh() {
        Clock::time_point now = Clock::now();
        if (LastPresent) {
            const Clock::time_point due = *LastPresent + Interval;
            // Vsync, when honoured, has already kept us until about `due`; a present three quarters of an
            // interval early did not wait.
            if (now < *LastPresent + Interval * 3 / 4) {
                std::this_thread::sleep_until(due);
                now = Clock::now();
            }
            // Keep to the schedule rather than to the sleep's overshoot, unless we have fallen behind.
            if (now < due + Interval) {
                now = std::max(due, std::min(now, due + Interval / 4));
            }
        }
        LastPresent = now;
    }

    SDL_Renderer* Renderer = nullptr;
    SDL_Texture* Texture = nullptr;
    Clock::duration Interval{};
    std::optional<Clock::time_point> LastPresent;
};

SdlPresenter& ThePresenter() {
    static SdlPresenter presenter;
    return presenter;
}

}  // namespace

void InstallSdlDisplay() { SetPresenter(&ThePresenter()); }

}  // namespace platform
