// The SDL2 window backend: a desktop full-screen window whose events become window messages.
#pragma once

#include "platform/Window.h"

struct SDL_Window;

namespace platform {

// Installs the SDL window backend (SetWindowBackend) for the rest of the program.
void InstallSdlWindow();
// The SDL window behind a window of this layer, or nullptr.
SDL_Window* SdlNativeWindow(WindowHandle window);
// True once after the window system has asked for (part of) the window to be drawn again.
bool SdlWindowExposed();

}  // namespace platform
