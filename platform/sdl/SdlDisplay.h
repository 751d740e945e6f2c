// The SDL2 presenter: flipped frames go to a streaming texture, scaled to the screen with vsync, or,
// where that would be drawn on the CPU, into the window's own buffer scaled by the program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Display.h"
#include "platform/PresentPath.h"

namespace platform {

// Installs the SDL presenter (SetPresenter) for the rest of the program, taking that path.
void InstallSdlDisplay(PresentPath path = PresentPath::Automatic);
// The path the open presenter took (Automatic while none is open).
PresentPath SdlPresentPathInUse();
// SDL's name of the texture path's renderer ("opengl", "software", ...), empty on the other path.
std::string SdlRendererInUse();

// The window's picture as drawn for one present, each pixel 0x00RRGGBB, row-major.
struct ShownPicture {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint32_t> Pixels;
};
using PresentCapture = std::function<void(const Surface& visible, const ShownPicture& picture)>;
// For tests: called at each present with the frame and the picture drawn from it (read back, slowly).
void SetSdlPresentCapture(PresentCapture capture);

}  // namespace platform
