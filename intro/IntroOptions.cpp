// The intro's options: parsed into a record before anything is opened, so that a mistyped option
// costs no window and no sound device.
#include "intro/IntroOptions.h"

#include <charconv>

namespace {

// Upper limit for each side of a window size given on the command line; the error text for a wrong
// size prints it too.
constexpr int kLargestWindowSide = 16384;

// Splits at the first x, so 960x600 gives 960 and 600, while 800x600x2 fails because the second
// part, 600x2, is not read to its end. A capital X is not accepted. The width may already be
// written when the height turns out wrong, so the outputs count only when the result is true.
bool ParseSize(std::string_view text, int& width, int& height) {
    const std::size_t by = text.find('x');
    if (by == std::string_view::npos) {
        return false;
    }
    const auto number = [](std::string_view digits, int& into) {
        // The test for empty text must come first, because front() needs at least one character.
        // Asking for a leading digit also turns away signs and spaces.
        if (digits.empty() || digits.front() < '0' || digits.front() > '9') {
            return false;
        }
        const char* end = digits.data() + digits.size();
        const auto [stop, error] = std::from_chars(digits.data(), end, into);
        // A number too large for int comes back as an error from from_chars, and 0 or 16385 falls
        // to the range test.
        return error == std::errc{} && stop == end && into >= 1 && into <= kLargestWindowSide;
    };
    return number(text.substr(0, by), width) && number(text.substr(by + 1), height);
}

// Starts from a fresh record, so options gathered before the mistake do not reach the caller.
IntroCommandLine Failed(std::string problem) {
    IntroCommandLine result;
    result.Action = IntroAction::Fail;
    result.Problem = std::move(problem);
    return result;
}

std::optional<platform::PresentPath> PathNamed(std::string_view name) {
    return platform::ParsePresentPath(name);
}

}  // namespace

// Goes through the arguments once from left to right and returns at the first mistake. When an
// option is repeated, the later value replaces the earlier one.
IntroCommandLine ParseIntroCommandLine(std::span<const std::string_view> arguments) {
    IntroCommandLine result;
    bool help = false;
    bool version = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        std::string_view name = argument;
        std::optional<std::string_view> value;
        // Only names with two dashes are split at the equals sign, so -h=1 stays whole and ends up
        // as an unknown option.
        if (argument.starts_with("--")) {
            if (const std::size_t equals = argument.find('='); equals != std::string_view::npos) {
                name = argument.substr(0, equals);
                value = argument.substr(equals + 1);
            }
        }
        const auto refuseValue = [&]() { return Failed("option '" + std::string(name) + "' takes no value"); };
        if (name == "--help" || name == "-h") {
            if (value) {
                return refuseValue();
            }
            help = true;
        } else if (name == "--version") {
            if (value) {
                return refuseValue();
            }
            version = true;
        } else if (name == "--mute") {
            if (value) {
                return refuseValue();
            }
            result.Options.Mute = true;
        } else if (name == "--window") {
            result.Options.Windowed = true;
            // A bare --window keeps the size already in the record. The size has to be joined with
            // an equals sign: in "--window 800x600" the second word is refused as an unexpected
            // argument.
            if (value && !ParseSize(*value, result.Options.WindowWidth, result.Options.WindowHeight)) {
                return Failed("--window: '" + std::string(*value) + "' is not a size WIDTHxHEIGHT (1 to " +
                              std::to_string(kLargestWindowSide) + " each)");
            }
        } else if (name == "--presenter") {
            if (!value) {
                if (i + 1 >= arguments.size()) {
                    return Failed("option '--presenter' needs a value (auto, texture or window-buffer)");
                }
                // Takes the next argument as the value and steps over it, whatever it looks like;
                // "--presenter --mute" therefore complains about '--mute' as a path and does not
                // mute.
                value = arguments[++i];
            }
            result.Options.Presenter = PathNamed(*value);
            if (!result.Options.Presenter) {
                return Failed("--presenter: '" + std::string(*value) + "' is not auto, texture or window-buffer");
            }
        } else if (argument.starts_with("-")) {
            return Failed("unknown option '" + std::string(argument) + "'");
        } else {
            return Failed("unexpected argument '" + std::string(argument) + "' (the intro takes options only)");
        }
    }
    // Decided only after the whole line has been read, so a wrong option after --help is still an
    // error. Help wins when both are asked for, in either order.
    if (help) {
        result.Action = IntroAction::ShowHelp;
    } else if (version) {
        result.Action = IntroAction::ShowVersion;
    }
    return result;
}

IntroCommandLine ApplyPresenterVariable(IntroCommandLine commandLine, const char* value) {
    // A path given as an option wins over the variable, and a null value means there is nothing to
    // apply. Help, version and failed command lines pass through untouched, so a bad value in the
    // variable cannot get in the way of --help.
    if (commandLine.Action != IntroAction::Run || commandLine.Options.Presenter || value == nullptr) {
        return commandLine;
    }
    commandLine.Options.Presenter = PathNamed(value);
    if (!commandLine.Options.Presenter) {
        return Failed(std::string(kPresenterVariable) + ": '" + value + "' is not auto, texture or window-buffer");
    }
    return commandLine;
}

// The default size and the exit codes are plain text here, not taken from the code, so a change to
// either has to be made in this text as well.
std::string IntroHelpText() {
    return std::string(kIntroUsage) +
           "\n"
           "\n"
           "Korvel's Brightwater intro #2: a picture, a scroller and chip music. Without options it takes\n"
           "the whole screen and plays its song; Escape or Space ends it.\n"
           "\n"
           "  --window[=WIDTHxHEIGHT]  a resizable window instead of full screen (960x600 unless given);\n"
           "                           Alt+Enter switches between window and full screen while it runs\n"
           "  --mute                   open no audio device: the picture and the scroller only\n"
           "  --presenter=PATH         how frames reach the screen: texture (scaled by the GPU, with vsync),\n"
           "                           window-buffer (scaled by the program into the window), or auto (the\n"
           "                           texture unless it would be drawn on the CPU); the environment\n"
           "                           variable " +
           kPresenterVariable +
           " says the same when the option is not given\n"
           "  --help                   show this text\n"
           "  --version                show the version\n"
           "\n"
           "Exit codes: 0 after a normal end, 1 after an error (no display, no sound device), 2 for a\n"
           "wrong command line.\n";
}
