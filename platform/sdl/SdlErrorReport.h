// The SDL2 error box: a message box over the program's window where a display is available.
#pragma once

namespace platform {

// Installs the SDL message box (SetErrorBox) for the rest of the program.
void InstallSdlErrorReport();

}  // namespace platform
