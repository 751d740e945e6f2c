// Which way a presenter brings frames to the screen: through a scaled texture with vsync, through the
// window's own pixel buffer scaled by the program, or the one that suits the machine.
#pragma once

#include <optional>
#include <string_view>

namespace platform {

enum class PresentPath { Automatic, Texture, WindowBuffer };

// "auto", "texture" or "window-buffer"; nothing for any other name.
std::optional<PresentPath> ParsePresentPath(std::string_view name);
const char* PresentPathName(PresentPath path);

}  // namespace platform
