// Brightwater intro #2: the program's entry. Chooses the SDL2 platform backends, then runs the intro.
#include "intro/IntroDriver.h"
#include "platform/Window.h"
#include "platform/sdl/SdlDisplay.h"
#include "platform/sdl/SdlErrorReport.h"
#include "platform/sdl/SdlWaveOut.h"
#include "platform/sdl/SdlWindow.h"

int main() {
    platform::InstallSdlWindow();
    platform::InstallSdlDisplay();
    platform::InstallSdlErrorReport();
    platform::InstallSdlWaveOut();
    const int exitCode = IntroMain();
    // What the process's end would take down: the window and what the platform layer still holds.
    platform::ResetWindowSystem();
    return exitCode;
}
