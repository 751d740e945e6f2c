// The SDL2 window backend: a desktop full-screen window (or a resizable one) whose events become window
// messages.
#pragma once

#include "platform/Window.h"

struct SDL_Window;

namespace platform {

struct SdlWindowSettings {
    bool Windowed = false;  // a resizable window of this size instead of desktop full screen
    int Width = 960;
    int Height = 600;
};

// Installs the SDL window backend (SetWindowBackend) for the rest of the program.
void InstallSdlWindow(const SdlWindowSettings& settings = {});
// The SDL window behind a window of this layer, or nullptr.
SDL_Window* SdlNativeWindow(WindowHandle window);
// True once after the window system has asked for (part of) the window to be drawn again.
bool SdlWindowExposed();

}  // namespace platform
