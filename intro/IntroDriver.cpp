// The intro driver: window, display, start-up order, the main loop and the shut-down order.
#include "intro/IntroDriver.h"

#include <cstdio>
#include <exception>

#include "intro/DDBitmap.h"
#include "intro/IntroMusic.h"
#include "intro/Scroller.h"
#include "platform/ErrorReport.h"

// Runs the intro from start to end over process-wide pointers that the set-up fills and the
// tear-down empties. The window comes first because the display set-up needs its handle, then the
// display with its images, then the music. After that one loop handles waiting messages and, when
// there are none, moves the scroller on; the window procedure ends it through the quit flag or a
// posted quit message. Tear-down stops the music before it lets go of the display. Releasing a
// pointer also nulls it, so the release at exit can follow a half-finished start or tear-down.
bool QuitFlag = false;
platform::WindowHandle MainWindow = nullptr;
platform::Display* DisplayDevice = nullptr;
platform::Surface* PrimarySurface = nullptr;
platform::Surface* BackSurface = nullptr;
platform::Surface* PictureSurface = nullptr;
platform::Surface* FontSurface = nullptr;
std::string DisplayProblem;

namespace {

constexpr std::int32_t kScreenWidth = 320;
constexpr std::int32_t kScreenHeight = 200;

// Takes the pointer itself by reference so that the global is nulled after the release; a second
// call on the same global then does nothing.
template <typename Object>
void ReleaseReference(Object*& reference) {
    if (reference != nullptr) {
        reference->Release();
        reference = nullptr;
    }
}

// Passes a good result through as true; otherwise it builds DisplayProblem from the step's
// description and the most specific reason there is. The device's own error text comes first, then
// the general display error, then a description of the result code. The device may still be null
// here, when creating it is the step that failed.
bool DisplayStep(platform::DisplayResult result, const char* what) {
    if (result == platform::DisplayOk) {
        return true;
    }
    // One branch makes a new string, so the whole choice yields a temporary; binding it to this
    // const reference keeps it alive to the end of the function.
    const std::string& reason =
        DisplayDevice != nullptr && !DisplayDevice->LastError().empty() ? DisplayDevice->LastError()
        : !platform::LastDisplayError().empty()                         ? platform::LastDisplayError()
                                                : std::string(platform::DescribeDisplayResult(result));
    DisplayProblem = std::string(what) + ": " + reason;
    return false;
}

void SayCannotStart(const std::string& why) {
    std::fprintf(stderr, "brightwater: cannot start: %s\n", why.c_str());
    std::fflush(stderr);
}

}  // namespace

void CreateMainWindow() {
    platform::WindowClass windowClass;
    windowClass.Name = kIntroWindowName;
    windowClass.Procedure = IntroWndProc;
    windowClass.BlackBackground = true;
    windowClass.HideCursor = true;
    platform::RegisterWindowClass(windowClass);
    MainWindow = platform::CreateFullScreenWindow(kIntroWindowName, kIntroWindowName);
    platform::ShowWindow(MainWindow);
    platform::UpdateWindow(MainWindow);
}

std::intptr_t IntroWndProc(platform::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                           std::intptr_t lParam) {
    switch (message) {
        // The posted quit message makes GetMessage give 0 in the main loop, which ends the run
        // even when no key was pressed.
        case platform::MessageDestroy: platform::PostQuitMessage(0); return 0;
        case platform::MessageSetCursor: platform::SetCursor(nullptr); return 0;
        case platform::MessageKeyDown:
            if (wParam == platform::KeyEscape || wParam == platform::KeySpace) {
                // The loop tests the flag right after dispatching, so the key takes effect before
                // another scroller step.
                QuitFlag = true;
            }
            return 0;
        default: return platform::DefWindowProc(window, message, wParam, lParam);
    }
}

// Stops at the first step that fails and leaves whatever was made so far in the globals; the
// caller has to release it, as RunIntro does.
bool SetupDisplay() {
    DisplayProblem.clear();
    DisplayDevice = nullptr;
    if (!DisplayStep(platform::CreateDisplay(&DisplayDevice), "the display device cannot be created")) {
        return false;
    }
    // Exclusive full-screen control is asked for before the mode change, which depends on it.
    if (!DisplayStep(DisplayDevice->SetCooperativeLevel(
                         MainWindow, platform::CooperativeFullScreen | platform::CooperativeAllowReboot |
                                         platform::CooperativeExclusive | platform::CooperativeAllowModeX),
                     "the display cannot be had for the window")) {
        return false;
    }
    if (!DisplayStep(DisplayDevice->SetDisplayMode(kScreenWidth, kScreenHeight, 16),
                     "the 320x200 16-bit display cannot be set up")) {
        return false;
    }
    PrimarySurface = nullptr;
    platform::SurfaceRequest primary;
    // The flags name the fields of the request that count, so BackBufferCount would be ignored
    // without its flag.
    primary.Flags = platform::DescCaps | platform::DescBackBufferCount;
    primary.Caps = platform::CapsPrimarySurface | platform::CapsFlip | platform::CapsComplex;
    primary.BackBufferCount = 1;
    if (!DisplayStep(DisplayDevice->CreateSurface(primary, &PrimarySurface), "the screen buffers cannot be made")) {
        return false;
    }
    if (!DisplayStep(
            PrimarySurface->GetAttachedSurface(platform::CapsBackBuffer | platform::CapsVideoMemory, &BackSurface),
            "the back buffer cannot be had")) {
        return false;
    }
    // A missing picture or font does not fail the set-up: the pointer stays null and the result is
    // still true.
    PictureSurface = LoadBitmapSurface(DisplayDevice, "MAIN");
    FontSurface = LoadBitmapSurface(DisplayDevice, "FONT");
    // White becomes the font's transparent colour. With no font image the call just returns an
    // error result, which is dropped.
    SetSurfaceColorKey(FontSurface, platform::MakeRgb(255, 255, 255));
    ScrollPos = 1;
    return true;
}

// The intro's own tear-down releases the font image first; whatever is still held when the process
// ends (after a failed start or an unhandled error) goes picture first, as the program's exit always
// did. Observers of the display (tests, the presenter) see the two orders, so both are kept.
void ReleaseDisplay() {
    ReleaseReference(FontSurface);
    ReleaseReference(PictureSurface);
    ReleaseReference(BackSurface);
    ReleaseReference(PrimarySurface);
    ReleaseReference(DisplayDevice);
}

void ReleaseDisplayAtExit() {
    ReleaseReference(PictureSurface);
    ReleaseReference(FontSurface);
    ReleaseReference(BackSurface);
    ReleaseReference(PrimarySurface);
    ReleaseReference(DisplayDevice);
}

int RunIntro() {
    LoadScrollText();

    // Cleared before the window exists, so a key press from this run's window is not wiped out
    // afterwards.
    QuitFlag = false;
    CreateMainWindow();
    // Without a window or a display the intro would run its loop unseen; say why and stop instead.
    if (MainWindow == nullptr) {
        SayCannotStart(platform::LastWindowError());
        platform::UnregisterWindowClass(kIntroWindowName);
        return 1;
    }
    if (!SetupDisplay()) {
        SayCannotStart(DisplayProblem);
        // The display goes before the window it was set up for, and the window before its class,
        // since a class still in use by a window cannot be unregistered.
        ReleaseDisplayAtExit();
        platform::DestroyWindow(MainWindow);
        platform::UnregisterWindowClass(kIntroWindowName);
        return 1;
    }
    ScrollPos = 1;
    StartMusic();
    // A missing picture leaves the screen black: there is nothing to copy.
    if (PictureSurface != nullptr) {
        PrimarySurface->BltFast(0, 0, PictureSurface, nullptr, platform::BltFastNoColorKey);
    }

    for (;;) {
        platform::WindowMessage message;
        // Waiting messages are taken one per pass and go ahead of the scroller, which moves only
        // on a pass that finds the queue empty.
        if (platform::PeekMessage(message)) {
            if (platform::GetMessage(message) == 0) {
                break;
            }
            platform::TranslateMessage(message);
            platform::DispatchMessage(message);
        } else {
            ScrollCharacter();
        }
        if (QuitFlag) {
            break;
        }
    }

    StopMusic();
    ReleaseDisplay();
    platform::PostMessage(MainWindow, platform::MessageClose, 0, 0);
    platform::UnregisterWindowClass(kIntroWindowName);
    return 0;
}

int IntroMain() {
    try {
        return RunIntro();
    } catch (const std::exception& error) {
        platform::ReportError(kIntroWindowName, error.what());
    } catch (...) {
        platform::ReportError(kIntroWindowName, "an unknown error ended the intro");
    }
    // Device errors are swallowed in this call, so the display release after it is still reached.
    // If StopMusic had already handed the engine over for destruction, Engine is null and nothing
    // is destroyed twice.
    ReleaseMusicAtExit();
    ReleaseDisplayAtExit();
    return 1;
}
