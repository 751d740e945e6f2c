// The intro driver: the program's process-wide state, its window, the display set-up and tear-down,
// and the run itself (start-up, main loop, shut-down).
#pragma once

#include <cstdint>
#include <string>

#include "platform/Display.h"
#include "platform/Window.h"

inline constexpr const char* kIntroWindowName = "Korvel - Brightwater intro #2";

extern bool QuitFlag;
extern platform::WindowHandle MainWindow;
extern platform::Display* DisplayDevice;
extern platform::Surface* PrimarySurface;
extern platform::Surface* BackSurface;
extern platform::Surface* PictureSurface;
extern platform::Surface* FontSurface;
// Why SetupDisplay gave false, in words.
extern std::string DisplayProblem;

void CreateMainWindow();
std::intptr_t IntroWndProc(platform::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                           std::intptr_t lParam);
bool SetupDisplay();
// Releases the images, the back buffer, the primary surface and the device, in that order.
void ReleaseDisplay();
// What process end does with references still held after a failed start: the images first (picture,
// then font), then the back buffer, the primary surface and the device.
void ReleaseDisplayAtExit();

// The whole run: start-up, main loop, shut-down. 0 after a normal end; 1 when there is no window or
// display to show the intro on (said on stderr). Errors of the music device pass out as exceptions.
int RunIntro();
// RunIntro under the top-level error handler: an error that nothing handled is reported (stderr, and a
// message box where a display exists), what is held is released, and the result is 1.
int IntroMain();
