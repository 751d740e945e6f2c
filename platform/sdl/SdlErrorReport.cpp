// Error box on SDL2: shown only while the program's video is up on a real display.
#include "platform/sdl/SdlErrorReport.h"

#include <SDL.h>

#include <cstring>

#include "platform/ErrorReport.h"

namespace platform {
namespace {

class SdlErrorBox final : public ErrorBox {
public:
    bool Show(const std::string& caption, const std::string& message) override {
        if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
            return false;
        }
        const char* driver = SDL_GetCurrentVideoDriver();
        if (driver == nullptr || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
            return false;
        }
        // A full-screen window would cover the box.
        SDL_Window* window = SDL_GetKeyboardFocus();
        if (window != nullptr) {
            SDL_SetWindowFullscreen(window, 0);
            SDL_MinimizeWindow(window);
        }
        return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption.c_str(), message.c_str(), nullptr) == 0;
    }
};

}  // namespace

void InstallSdlErrorReport() {
    static SdlErrorBox box;
    SetErrorBox(&box);
}

}  // namespace platform
