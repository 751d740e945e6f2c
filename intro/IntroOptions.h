// The intro's command line: without arguments it runs full screen with music, as it always did; the
// options are for machines and users that need something else.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/PresentPath.h"

struct IntroOptions {
    bool Windowed = false;  // a resizable window instead of full screen
    int WindowWidth = 960;
    int WindowHeight = 600;
    bool Mute = false;  // no audio device is opened
    // Empty: from the environment (kPresenterVariable), else automatic.
    std::optional<platform::PresentPath> Presenter;
};

enum class IntroAction { Run, ShowHelp, ShowVersion, Fail };

struct IntroCommandLine {
    IntroAction Action = IntroAction::Run;
    IntroOptions Options;
    std::string Problem;  // for Fail: what is wrong, in words
};

inline constexpr const char* kPresenterVariable = "BRIGHTWATER_PRESENTER";
inline constexpr const char* kIntroUsage =
    "usage: brightwater [--window[=WIDTHxHEIGHT]] [--mute] [--presenter=auto|texture|window-buffer] [--help] "
    "[--version]";

// `arguments` without the program's name.
IntroCommandLine ParseIntroCommandLine(std::span<const std::string_view> arguments);
// The presenter named by the environment variable's value (null: not set). Fail with the problem for
// a name that is not a path's.
IntroCommandLine ApplyPresenterVariable(IntroCommandLine commandLine, const char* value);
std::string IntroHelpText();
