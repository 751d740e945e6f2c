// The SDL2 presenter: flipped frames go to a streaming texture, scaled to the screen with vsync.
#pragma once

namespace platform {

// Installs the SDL presenter (SetPresenter) for the rest of the program.
void InstallSdlDisplay();

}  // namespace platform
