// Brightwater intro #2: the program's entry. Reads the options, chooses the SDL2 platform backends,
// then runs the intro.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "intro/IntroDriver.h"
#include "intro/IntroMusic.h"
#include "intro/IntroOptions.h"
#include "platform/Window.h"
#include "platform/sdl/SdlDisplay.h"
#include "platform/sdl/SdlErrorReport.h"
#include "platform/sdl/SdlWaveOut.h"
#include "platform/sdl/SdlWindow.h"

namespace {

// Help and version go to standard output; a failed write there (a closed pipe, a full disk) is an error.
int Say(const std::string& text) {
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "brightwater: cannot write to standard output\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const IntroCommandLine commandLine =
        ApplyPresenterVariable(ParseIntroCommandLine(arguments), std::getenv(kPresenterVariable));
    switch (commandLine.Action) {
        case IntroAction::ShowHelp: return Say(IntroHelpText());
        case IntroAction::ShowVersion: return Say(std::string("brightwater ") + BW_VERSION + "\n");
        case IntroAction::Fail:
            std::fprintf(stderr, "brightwater: %s\n%s\nTry 'brightwater --help' for more.\n",
                         commandLine.Problem.c_str(), kIntroUsage);
            return 2;
        case IntroAction::Run: break;
    }
    const IntroOptions& options = commandLine.Options;
    platform::SdlWindowSettings window;
    window.Windowed = options.Windowed;
    window.Width = options.WindowWidth;
    window.Height = options.WindowHeight;
    platform::InstallSdlWindow(window);
    platform::InstallSdlDisplay(options.Presenter.value_or(platform::PresentPath::Automatic));
    platform::InstallSdlErrorReport();
    MusicMuted = options.Mute;
    if (!options.Mute) {
        platform::InstallSdlWaveOut();
    }
    const int exitCode = IntroMain();
    // What the process's end would take down: the window and what the platform layer still holds.
    platform::ResetWindowSystem();
    return exitCode;
}
