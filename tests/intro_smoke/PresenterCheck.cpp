// The screen test's presenter check. `intro_presenter_check PATH WIDTHxHEIGHT STEPS HASHES` runs the
// intro's display and scroller in a window of that size through the SDL presenter on the given path
// (texture or window-buffer) and reads back every picture the presenter draws. Each must be the frame
// scaled with nearest-neighbour (window pixels sampled at their centres) into the largest centred 4:3
// area, black around it, and each frame must show the band moved 8 pixels on from the frame before: one
// step per present. A hash of every picture goes to HASHES, one line per present, so that the two paths
// can be compared. Then "ready" is printed and the last frame stays on screen (presented again at every
// refresh) until Escape, a close request, or 60 seconds.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "intro/IntroDriver.h"
#include "intro/Scroller.h"
#include "platform/Display.h"
#include "platform/PresentPath.h"
#include "platform/RefreshPacer.h"
#include "platform/Window.h"
#include "platform/sdl/SdlDisplay.h"
#include "platform/sdl/SdlWindow.h"

namespace {

struct Check {
    int Presents = 0;
    bool Recording = true;
    std::vector<std::uint16_t> Previous;  // the frame before, 320x200
    std::string Problem;
    FILE* Hashes = nullptr;
    bool BandLit = false;
    std::chrono::steady_clock::time_point StartedAt;
    std::string Gaps;                                 // between presents, in tenths of a millisecond
    std::chrono::steady_clock::time_point FirstSeen;  // of present kPacedFrom
    // Until the presenter has seen that vsync is not honoured (a virtual X server), it trusts the present.
    static constexpr int kPacedFrom = platform::RefreshPacer::kEvidence + 2;
    std::chrono::steady_clock::time_point LastSeen;

    static std::uint32_t Expand(std::uint16_t pixel) {
        const std::uint32_t red = (pixel >> 11) & 31;
        const std::uint32_t green = (pixel >> 5) & 63;
        const std::uint32_t blue = pixel & 31;
        return (((red << 3) | (red >> 2)) << 16) | (((green << 2) | (green >> 4)) << 8) | ((blue << 3) | (blue >> 2));
    }

    void Fail(const std::string& what) {
        if (Problem.empty()) {
            Problem = "present " + std::to_string(Presents) + ": " + what;
        }
    }

    void Seen(const platform::Surface& frame, const platform::ShownPicture& picture) {
        if (!Recording) {
            return;
        }
        ++Presents;
        const auto now = std::chrono::steady_clock::now();
        if (Presents > 1) {
            Gaps += ' ';  // two appends, not " " + ...: g++ 12 -O3 sees a false overlap there (-Wrestrict)
            Gaps += std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now - LastSeen).count() / 100);
        }
        LastSeen = now;
        if (Presents == 1) {
            StartedAt = LastSeen;
        }
        if (Presents == kPacedFrom) {
            FirstSeen = LastSeen;
        }
        const int sourceWidth = frame.Width();
        const int sourceHeight = frame.Height();
        // The largest 4:3 area, centred.
        int areaWidth = picture.Width;
        int areaHeight = picture.Height;
        if (picture.Width * 3 >= picture.Height * 4) {
            areaWidth = picture.Height * 4 / 3;
        } else {
            areaHeight = picture.Width * 3 / 4;
        }
        const int left = (picture.Width - areaWidth) / 2;
        const int top = (picture.Height - areaHeight) / 2;
        for (int y = 0; y < picture.Height && Problem.empty(); ++y) {
            for (int x = 0; x < picture.Width; ++x) {
                std::uint32_t expected = 0;
                if (x >= left && x < left + areaWidth && y >= top && y < top + areaHeight) {
                    const auto sourceX = static_cast<int>((2LL * (x - left) + 1) * sourceWidth / (2LL * areaWidth));
                    const auto sourceY = static_cast<int>((2LL * (y - top) + 1) * sourceHeight / (2LL * areaHeight));
                    expected = Expand(frame.PixelAt(sourceX, sourceY));
                }
                const std::uint32_t shown =
                    picture.Pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.Width) +
                                   static_cast<std::size_t>(x)];
                if (shown != expected) {
                    char text[160];
                    std::snprintf(text, sizeof text, "window pixel (%d, %d) is %06" PRIX32 ", expected %06" PRIX32, x,
                                  y, shown, expected);
                    Fail(text);
                    break;
                }
            }
        }
        // The band moved 8 pixels left since the frame before.
        const std::vector<std::uint16_t> pixels(frame.Pixels().begin(), frame.Pixels().end());
        if (!Previous.empty()) {
            for (int y = ScrollBandTop; y < sourceHeight && Problem.empty(); ++y) {
                for (int x = 0; x + 8 < sourceWidth; ++x) {
                    if (frame.PixelAt(x, y) !=
                        Previous[(static_cast<std::size_t>(y) * static_cast<std::size_t>(sourceWidth)) +
                                 static_cast<std::size_t>(x) + 8]) {
                        Fail("the band did not move 8 pixels at (" + std::to_string(x) + ", " + std::to_string(y) +
                             ")");
                        break;
                    }
                }
            }
        }
        for (int y = ScrollBandTop; y < sourceHeight; ++y) {
            for (int x = 0; x < sourceWidth; ++x) {
                BandLit = BandLit || frame.PixelAt(x, y) != 0;
            }
        }
        Previous = pixels;
        std::uint64_t hash = 1469598103934665603ULL;
        for (const std::uint32_t pixel : picture.Pixels) {
            hash = (hash ^ pixel) * 1099511628211ULL;
        }
        std::fprintf(Hashes, "present %d: %dx%d %016" PRIx64 "\n", Presents, picture.Width, picture.Height, hash);
    }
};

Check TheCheck;
bool Ended = false;

std::intptr_t CheckWndProc(platform::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                           std::intptr_t lParam) {
    if (message == platform::MessageKeyDown && wParam == platform::KeyEscape) {
        Ended = true;
        return 0;
    }
    if (message == platform::MessageDestroy) {
        Ended = true;
        return 0;
    }
    return IntroWndProc(window, message, wParam, lParam);
}

void PumpMessages() {
    platform::WindowMessage message;
    while (platform::PeekMessage(message)) {
        if (platform::GetMessage(message) <= 0) {
            Ended = true;
            return;
        }
        platform::DispatchMessage(message);
    }
}

int Usage() {
    std::fprintf(stderr, "usage: intro_presenter_check texture|window-buffer WIDTHxHEIGHT STEPS HASHES\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    if (argc != 5) {
        return Usage();
    }
    const std::optional<platform::PresentPath> path = platform::ParsePresentPath(argv[1]);
    platform::SdlWindowSettings window;
    window.Windowed = true;
    if (!path || *path == platform::PresentPath::Automatic ||
        std::sscanf(argv[2], "%dx%d", &window.Width, &window.Height) != 2 || window.Width <= 0 || window.Height <= 0) {
        return Usage();
    }
    const int steps = std::atoi(argv[3]);
    TheCheck.Hashes = std::fopen(argv[4], "w");
    if (steps <= 0 || TheCheck.Hashes == nullptr) {
        return Usage();
    }
    platform::InstallSdlWindow(window);
    platform::InstallSdlDisplay(*path);
    platform::SetSdlPresentCapture(
        [](const platform::Surface& frame, const platform::ShownPicture& picture) { TheCheck.Seen(frame, picture); });

    LoadScrollText();
    platform::WindowClass windowClass;
    windowClass.Name = "Brightwater presenter check";
    windowClass.Procedure = CheckWndProc;
    platform::RegisterWindowClass(windowClass);
    MainWindow = platform::CreateFullScreenWindow(windowClass.Name, windowClass.Name);
    if (MainWindow == nullptr) {
        std::fprintf(stderr, "intro_presenter_check: no window: %s\n", platform::LastWindowError().c_str());
        return 1;
    }
    platform::ShowWindow(MainWindow);
    if (!SetupDisplay()) {
        std::fprintf(stderr, "intro_presenter_check: no display: %s\n", DisplayProblem.c_str());
        return 1;
    }
    if (platform::SdlPresentPathInUse() != *path) {
        std::fprintf(stderr, "intro_presenter_check: the presenter took the %s path, not the %s path\n",
                     platform::PresentPathName(platform::SdlPresentPathInUse()), argv[1]);
        // The texture path falls back to the window's buffer where SDL can make no renderer at all.
        if (*path == platform::PresentPath::Texture) {
            std::printf("skipped: SDL made no renderer here (is Mesa's OpenGL, libgl1-mesa-dri, installed?)\n");
            return 77;
        }
        return 1;
    }
    // SDL's own software renderer scales by rules of its own; a machine with a GPU never takes it.
    if (*path == platform::PresentPath::Texture && platform::SdlRendererInUse() == "software") {
        std::printf(
            "skipped: SDL made only its software renderer here (is Mesa's OpenGL, libgl1-mesa-dri, installed?)\n");
        return 77;
    }
    PrimarySurface->BltFast(0, 0, PictureSurface, nullptr, platform::BltFastNoColorKey);
    // The first step's frame is checked against the background's own band.
    TheCheck.Previous.assign(PrimarySurface->Pixels().begin(), PrimarySurface->Pixels().end());
    while (TheCheck.Presents < steps && !Ended) {
        PumpMessages();
        ScrollCharacter();
    }
    TheCheck.Recording = false;
    std::fclose(TheCheck.Hashes);
    int result = 0;
    if (!TheCheck.Problem.empty()) {
        std::fprintf(stderr, "intro_presenter_check: %s\n", TheCheck.Problem.c_str());
        result = 1;
    } else if (!TheCheck.BandLit) {
        std::fprintf(stderr, "intro_presenter_check: no text reached the band in %d steps\n", TheCheck.Presents);
        result = 1;
    }
    // The flips are paced by the display: never more presents a second than it refreshes (60 Hz
    // assumed where the server does not say, as under Xvfb; a little slack for the clock's grain).
    const std::chrono::duration<double> span = TheCheck.LastSeen - TheCheck.FirstSeen;
    const double rate =
        TheCheck.Presents > Check::kPacedFrom ? (TheCheck.Presents - Check::kPacedFrom) / span.count() : 0.0;
    if (result == 0 && rate > 62.0) {
        std::fprintf(stderr,
                     "intro_presenter_check: %.1f presents a second, faster than the display's 60 Hz;"
                     " gaps in 0.1 ms:%s\n",
                     rate, TheCheck.Gaps.c_str());
        result = 1;
    }
    const std::chrono::duration<double, std::milli> toFirst = TheCheck.StartedAt - started;
    std::printf("ready: %d presents on the %s path, %.1f a second, first frame drawn %.0f ms after start\n",
                TheCheck.Presents, argv[1], rate, toFirst.count());
    std::fflush(stdout);
    // Both buffers hold the last frame after a step: flipping shows it again.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Ended && std::chrono::steady_clock::now() < until) {
        PumpMessages();
        PrimarySurface->Flip(nullptr, platform::FlipWait);
    }
    ReleaseDisplay();
    platform::DestroyWindow(MainWindow);
    platform::ResetWindowSystem();
    return result;
}
