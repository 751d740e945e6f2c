// Window backend on SDL2: desktop full screen (or, when asked, a resizable window), no cursor; key presses
// become key-down messages and a close request from the system (window close, SDL_QUIT) becomes a close
// message, which the default procedure turns into the destroy notification. Alt+Enter, answered by the
// default procedure, switches between window and full screen.
#include "platform/sdl/SdlWindow.h"
#include "platform/LibraryChatter.h"
#include "platform/sdl/SdlX11.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace platform {
namespace {

std::uintptr_t KeyCode(SDL_Keycode key) {
    if (key >= SDLK_a && key <= SDLK_z) {
        return 'A' + static_cast<std::uintptr_t>(key - SDLK_a);
    }
    if (key >= SDLK_0 && key <= SDLK_9) {
        return static_cast<std::uintptr_t>(key);
    }
    switch (key) {
        case SDLK_ESCAPE: return KeyEscape;
        case SDLK_SPACE: return KeySpace;
        case SDLK_RETURN: return KeyReturn;
        case SDLK_BACKSPACE: return KeyBackspace;
        case SDLK_TAB: return KeyTab;
        case SDLK_LEFT: return KeyLeft;
        case SDLK_RIGHT: return KeyRight;
        case SDLK_UP: return KeyUp;
        case SDLK_DOWN: return KeyDown;
        case SDLK_F4: return KeyF4;
        default: return KeyOther;
    }
}

class SdlWindowBackend final : public WindowBackend {
public:
    void Configure(const SdlWindowSettings& settings) {
        Windowed = settings.Windowed;
        WindowedWidth = std::max(settings.Width, 1);
        WindowedHeight = std::max(settings.Height, 1);
    }

    bool CreateNativeWindow(WindowHandle window, const std::string& title, std::string& why) override {
        if (Native != nullptr) {
            why = "the program has a window already";
            return false;
        }
        bool started = false;
        {
            // Trying the display servers, libraries print what they miss ("XDG_RUNTIME_DIR is
            // invalid"): kept off the terminal, our one line says what failed.
            const LibraryChatterMuffle muffle;
            started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        }
        if (!started) {
            why = std::string("no display available: ") + SDL_GetError();
            return false;
        }
        // With no display server SDL falls back to drawing off screen, which nobody would see.
        const char* driver = SDL_GetCurrentVideoDriver();
        const char* asked = std::getenv("SDL_VIDEODRIVER");
        if (driver != nullptr && std::strcmp(driver, "offscreen") == 0 && (asked == nullptr || *asked == '\0')) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            why = "no display available (no display server could be reached)";
            return false;
        }
        // On an X server without a window manager, full screen is a borderless window over the desktop and
        // nothing more; asking SDL for it there makes SDL wait 100 ms, at each show and each switch, for a
        // manager's answer that never comes. So there the window is only placed and sized.
        FullScreenByHand = driver != nullptr && std::strcmp(driver, "x11") == 0 && X11HasWindowManager() == false;
        FullScreen = !Windowed;
        if (Windowed) {
            Native = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, WindowedWidth,
                                      WindowedHeight, SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
        } else {
            const ScreenSize desktop = DesktopSize();
            Native = SDL_CreateWindow(title.c_str(), 0, 0, desktop.Width, desktop.Height,
                                      (FullScreenByHand ? 0U : static_cast<Uint32>(SDL_WINDOW_FULLSCREEN_DESKTOP)) |
                                          SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN);
        }
        if (Native == nullptr) {
            why = std::string("no display available: ") + SDL_GetError();
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            return false;
        }
        Owner = window;
        CloseRequested = false;
        X11EndOnErrors();  // a window destroyed by another program: one line, not Xlib's report
        return true;
    }

    void DestroyNativeWindow(WindowHandle window) override {
        if (window != Owner || Native == nullptr) {
            return;
        }
        SDL_DestroyWindow(Native);
        Native = nullptr;
        Owner = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    void ShowNativeWindow(WindowHandle window) override {
        if (window == Owner && Native != nullptr) {
            SDL_ShowWindow(Native);
            SDL_RaiseWindow(Native);
        }
    }

    void PumpEvents() override {
        if (Native == nullptr) {
            return;
        }
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) {
            Translate(event);
        }
    }

    void WaitEvents(int milliseconds) override {
        if (Native == nullptr) {
            return;
        }
        SDL_Event event;
        if (SDL_WaitEventTimeout(&event, milliseconds) != 0) {
            Translate(event);
            PumpEvents();
        }
    }

    void ToggleFullScreen(WindowHandle window) override {
        if (window != Owner || Native == nullptr) {
            return;
        }
        if (FullScreen) {
            if ((SDL_GetWindowFlags(Native) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
                SDL_SetWindowFullscreen(Native, 0);
            }
            SDL_SetWindowBordered(Native, SDL_TRUE);
            SDL_SetWindowResizable(Native, SDL_TRUE);
            SDL_SetWindowSize(Native, WindowedWidth, WindowedHeight);
            SDL_SetWindowPosition(Native, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        } else {
            SDL_GetWindowSize(Native, &WindowedWidth, &WindowedHeight);
            // Placed and sized by hand too: without a window manager the request alone changes nothing.
            const ScreenSize desktop = DesktopSize();
            SDL_SetWindowBordered(Native, SDL_FALSE);
            SDL_SetWindowPosition(Native, 0, 0);
            SDL_SetWindowSize(Native, desktop.Width, desktop.Height);
            if (!FullScreenByHand) {
                SDL_SetWindowFullscreen(Native, SDL_WINDOW_FULLSCREEN_DESKTOP);
            }
        }
        FullScreen = !FullScreen;
        SDL_RaiseWindow(Native);
        Exposed = true;
    }

    void SetCursorVisible(bool visible) override {
        if (Native != nullptr) {
            SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
        }
    }

    ScreenSize Screen() override {
        SDL_DisplayMode mode;
        const int display = Native != nullptr ? SDL_GetWindowDisplayIndex(Native) : 0;
        if (SDL_WasInit(SDL_INIT_VIDEO) == 0 || SDL_GetDesktopDisplayMode(display < 0 ? 0 : display, &mode) != 0) {
            return ScreenSize{};
        }
        return ScreenSize{mode.w, mode.h};
    }

    SDL_Window* NativeOf(WindowHandle window) const { return window == Owner ? Native : nullptr; }
    bool TakeExposed() { return std::exchange(Exposed, false); }

private:
    // Full-screen windows are sized to the desktop as well: without a window manager (a bare X server)
    // the full-screen request alone leaves the window at its own size.
    static ScreenSize DesktopSize() {
        SDL_DisplayMode desktop;
        if (SDL_GetDesktopDisplayMode(0, &desktop) == 0 && desktop.w > 0 && desktop.h > 0) {
            return ScreenSize{desktop.w, desktop.h};
        }
        return ScreenSize{320, 200};
    }

    void Translate(const SDL_Event& event) {
        switch (event.type) {
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                const bool alt = (event.key.keysym.mod & KMOD_ALT) != 0;
                const bool down = event.type == SDL_KEYDOWN;
                const std::uint32_t message =
                    alt ? (down ? MessageSysKeyDown : MessageSysKeyUp) : (down ? MessageKeyDown : MessageKeyUp);
                const std::intptr_t flags = event.key.repeat != 0 ? KeyRepeatBit : 0;
                PostMessage(Owner, message, KeyCode(event.key.keysym.sym), flags | 1);
                break;
            }
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                    RequestClose();
                } else if (event.window.event == SDL_WINDOWEVENT_ENTER) {
                    PostMessage(Owner, MessageSetCursor, 0, 0);
                } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                           event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                    Exposed = true;
                }
                break;
            case SDL_QUIT: RequestClose(); break;
            default: break;
        }
    }

    void RequestClose() {
        if (!CloseRequested) {
            CloseRequested = true;
            PostMessage(Owner, MessageClose, 0, 0);
        }
    }

    SDL_Window* Native = nullptr;
    WindowHandle Owner = nullptr;
    bool CloseRequested = false;
    bool Exposed = false;
    bool Windowed = false;    // asked for a window at the start
    bool FullScreen = false;  // the window covers the screen now
    bool FullScreenByHand = false;
    int WindowedWidth = 960;
    int WindowedHeight = 600;
};

SdlWindowBackend& Backend() {
    static SdlWindowBackend backend;
    return backend;
}

}  // namespace

void InstallSdlWindow(const SdlWindowSettings& settings) {
    Backend().Configure(settings);
    SetWindowBackend(&Backend());
}

SDL_Window* SdlNativeWindow(WindowHandle window) {
    return Backend().NativeOf(window);
}

bool SdlWindowExposed() {
    return Backend().TakeExposed();
}

}  // namespace platform
