// The few questions the SDL layer asks the X server itself, over a connection of its own: whether the
// server offers direct rendering to a GPU at all, whether a window manager runs, and giving the keyboard
// focus to a window by name.
// libxcb is looked up at run time in the copy SDL's X11 video driver has loaded, so nothing links it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// True when the X server named by DISPLAY offers direct rendering (DRI3, DRI2 or NVIDIA's GLX), false
// when it offers none, so that OpenGL there can only draw on the CPU; nothing when it cannot be asked.
std::optional<bool> X11OffersDirectRendering();

// True when a window manager runs on the X server named by DISPLAY (one that announces itself, as
// every current one does); nothing when the server cannot be asked.
std::optional<bool> X11HasWindowManager();

// The viewable top-level windows titled `title`, as X window ids (empty when X cannot be asked).
std::vector<std::uint32_t> X11WindowsTitled(const std::string& title);

// Gives the keyboard focus to the newest viewable top-level window titled `title` that is not one of
// `except`. True once a window was focused.
bool FocusX11WindowTitled(const std::string& title, const std::vector<std::uint32_t>& except);

// From now on an X error (another program destroyed the window: BadWindow, BadDrawable) ends the
// process with one line "PROGRAM: the window is gone: ..." on stderr and exit code 1, instead of
// Xlib's report of the failed request. Call once SDL's video is up (SDL sets a handler of its own
// when it starts); does nothing off X.
void X11EndOnErrors();

}  // namespace platform
