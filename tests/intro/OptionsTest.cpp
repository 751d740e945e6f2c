// The intro's command line: what each option sets, and every wrong command line refused with words
// that say what is wrong (the program then prints them with its usage line and exits with 2).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "intro/IntroOptions.h"

namespace {

using platform::PresentPath;

// Takes a vector by value so that a test can write its arguments as a braced list. The vector is
// gone once the call returns, but the views in it point to string literals, which last as long as
// the program.
IntroCommandLine Parse(std::vector<std::string_view> arguments) {
    return ParseIntroCommandLine(arguments);
}

// With no option given the presenter stays empty, which is not the same as PresentPath::Automatic:
// that value comes from an explicit --presenter=auto. ApplyPresenterVariable fills in the
// environment's choice when the field is empty.
TEST(IntroOptions, NoArgumentsRunFullScreenWithMusicAndTheAutomaticPresenter) {
    const IntroCommandLine result = Parse({});
    EXPECT_EQ(result.Action, IntroAction::Run);
    EXPECT_FALSE(result.Options.Windowed);
    EXPECT_FALSE(result.Options.Mute);
    EXPECT_FALSE(result.Options.Presenter.has_value());
}

TEST(IntroOptions, EachOptionSetsItsField) {
    // Each row gives the whole expected result, so an option that also changes a field not its own
    // fails the test. 960 by 600 is the size when none is given, and it is expected even where
    // Windowed is false.
    struct Case {
        std::vector<std::string_view> Arguments;
        bool Windowed;
        int Width;
        int Height;
        bool Mute;
        std::optional<PresentPath> Presenter;
    };
    // Both ends of the size range are accepted, as 1x16384 shows, and --presenter takes its value
    // after '=' or as the next argument. In the last row the bare --window leaves the size alone:
    // it stays 640 by 480 and does not go back to 960 by 600.
    const Case cases[] = {
        {{"--window"}, true, 960, 600, false, std::nullopt},
        {{"--window=640x480"}, true, 640, 480, false, std::nullopt},
        {{"--window=1x16384"}, true, 1, 16384, false, std::nullopt},
        {{"--mute"}, false, 960, 600, true, std::nullopt},
        {{"--presenter=texture"}, false, 960, 600, false, PresentPath::Texture},
        {{"--presenter", "window-buffer"}, false, 960, 600, false, PresentPath::WindowBuffer},
        {{"--presenter=auto"}, false, 960, 600, false, PresentPath::Automatic},
        {{"--mute", "--window=800x500", "--presenter=texture"}, true, 800, 500, true, PresentPath::Texture},
        // The last of a repeated option counts.
        {{"--window=640x480", "--window"}, true, 640, 480, false, std::nullopt},
    };
    for (const Case& test : cases) {
        std::string line;
        for (std::string_view argument : test.Arguments) {
            line += std::string(argument) + " ";
        }
        // The joined arguments name the row in every failure reported until the end of this loop
        // pass.
        SCOPED_TRACE(line);
        const IntroCommandLine result = Parse(test.Arguments);
        // Stops the whole test, not just this row, because the options of a refused line mean
        // nothing; the parser's own words are printed as the reason.
        ASSERT_EQ(result.Action, IntroAction::Run) << result.Problem;
        EXPECT_EQ(result.Options.Windowed, test.Windowed);
        EXPECT_EQ(result.Options.WindowWidth, test.Width);
        EXPECT_EQ(result.Options.WindowHeight, test.Height);
        EXPECT_EQ(result.Options.Mute, test.Mute);
        // Compares optionals, so an empty presenter equals only std::nullopt and never
        // PresentPath::Automatic.
        EXPECT_EQ(result.Options.Presenter, test.Presenter);
    }
}

// The outcomes have a rank: a mistake beats help, and help or version beats running, even when
// another option stands before it.
TEST(IntroOptions, HelpAndVersionWinOverRunningWhereverTheyStand) {
    EXPECT_EQ(Parse({"--help"}).Action, IntroAction::ShowHelp);
    EXPECT_EQ(Parse({"-h"}).Action, IntroAction::ShowHelp);
    EXPECT_EQ(Parse({"--mute", "--help"}).Action, IntroAction::ShowHelp);
    EXPECT_EQ(Parse({"--version"}).Action, IntroAction::ShowVersion);
    EXPECT_EQ(Parse({"--version", "--help"}).Action, IntroAction::ShowHelp);
    // A wrong option still fails: the user learns of the mistake.
    EXPECT_EQ(Parse({"--help", "--bogus"}).Action, IntroAction::Fail);
    const std::string help = IntroHelpText();
    // rfind with position 0 can match only at the very start, so 0 means the help text begins with
    // the usage line; a match further in would give npos.
    EXPECT_EQ(help.rfind(kIntroUsage, 0), 0u);
    // The environment variable's name is in the list too, so the help has to mention it along with
    // the options.
    for (const char* option : {"--window", "--mute", "--presenter", "--help", "--version", kPresenterVariable}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

TEST(IntroOptions, WrongCommandLinesAreRefusedWithWhatIsWrong) {
    struct Case {
        std::vector<std::string_view> Arguments;
        std::string_view Problem;
    };
    // The messages are compared word for word, so a change of wording in the parser must be made
    // here as well. The sizes probe the edges: 0 and 16385 lie just outside the range, a sign is
    // refused even in +640, and 99999999999 does not fit in 32 bits, so it must be refused and not
    // wrap round to some valid width. In the last row --presenter takes the next argument as its
    // value even though it looks like an option, so the message names '--mute'.
    const Case cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--Window"}, "unknown option '--Window'"},
        {{"song.ym"}, "unexpected argument 'song.ym' (the intro takes options only)"},
        {{"--mute=yes"}, "option '--mute' takes no value"},
        {{"--help=1"}, "option '--help' takes no value"},
        {{"--window="}, "--window: '' is not a size WIDTHxHEIGHT (1 to 16384 each)"},
        {{"--window=640"}, "--window: '640' is not a size WIDTHxHEIGHT (1 to 16384 each)"},
        {{"--window=0x480"}, "--window: '0x480' is not a size WIDTHxHEIGHT (1 to 16384 each)"},
        {{"--window=640x-1"}, "--window: '640x-1' is not a size WIDTHxHEIGHT (1 to 16384 each)"},
        {{"--window=+640x480"}, "--window: '+640x480' is not a size WIDTHxHEIGHT (1 to 16384 each)"},
        {{"--window=16385x480"}, "--window: '16385x480' is not a size WIDTHxHEIGHT (1 to 16384 each)"},
        {{"--window=99999999999x1"}, "--window: '99999999999x1' is not a size WIDTHxHEIGHT (1 to 16384 each)"},
        {{"--window=640x480x2"}, "--window: '640x480x2' is not a size WIDTHxHEIGHT (1 to 16384 each)"},
        {{"--presenter"}, "option '--presenter' needs a value (auto, texture or window-buffer)"},
        {{"--presenter=gpu"}, "--presenter: 'gpu' is not auto, texture or window-buffer"},
        {{"--presenter", "--mute"}, "--presenter: '--mute' is not auto, texture or window-buffer"},
    };
    for (const Case& test : cases) {
        // front() needs at least one argument, so no row may have an empty list.
        SCOPED_TRACE(std::string(test.Arguments.front()));
        const IntroCommandLine result = Parse(test.Arguments);
        EXPECT_EQ(result.Action, IntroAction::Fail);
        EXPECT_EQ(result.Problem, test.Problem);
    }
}

TEST(IntroOptions, ThePresenterVariableCountsOnlyWhereTheOptionIsNotGiven) {
    // A null pointer stands for a variable that is not set, and leaves the presenter empty.
    EXPECT_EQ(ApplyPresenterVariable(Parse({}), nullptr).Options.Presenter, std::nullopt);
    EXPECT_EQ(ApplyPresenterVariable(Parse({}), "texture").Options.Presenter, PresentPath::Texture);
    EXPECT_EQ(ApplyPresenterVariable(Parse({"--presenter=window-buffer"}), "texture").Options.Presenter,
              PresentPath::WindowBuffer);
    // A bad value turns a command line that would have run into a failure, and the message starts
    // with the variable's name where a bad option's would start with --presenter.
    const IntroCommandLine wrong = ApplyPresenterVariable(Parse({"--mute"}), "fast");
    EXPECT_EQ(wrong.Action, IntroAction::Fail);
    EXPECT_EQ(wrong.Problem, std::string(kPresenterVariable) + ": 'fast' is not auto, texture or window-buffer");
    // Help needs no valid environment.
    EXPECT_EQ(ApplyPresenterVariable(Parse({"--help"}), "fast").Action, IntroAction::ShowHelp);
}

}  // namespace
