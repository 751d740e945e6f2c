// ymtool: the YM player's command line; dispatches to the registered subcommands.
#include <algorithm>
#include <clocale>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "tools/ymtool/Command.h"
#if defined(BW_PLAY_HELPER)
#include "tools/ymtool/PlayHelper.h"
#endif
#include "tools/ymtool/ToolSupport.h"

namespace ymtool {

namespace {
// Command objects gather in one vector as CommandRegistration constructors run. main matches the
// first argument against their names, passes the remaining arguments to the match's Run and
// returns through CloseStandardOutput; help and version requests are answered before that lookup.
// The vector is a function-local static, built on first use, so a registration made during another
// source file's static initialisation finds it ready in whatever order those files initialise.
std::vector<Command>& Registry() {
    static std::vector<Command> commands;
    return commands;
}
}  // namespace

CommandRegistration::CommandRegistration(const Command& command) {
    // Duplicate names are not rejected here; main's lookup runs the one registered first.
    Registry().push_back(command);
}

const std::vector<Command>& AllCommands() {
    return Registry();
}

}  // namespace ymtool

namespace {

void PrintHelp(std::ostream& out) {
    // A copy is sorted, so the shared registry keeps its registration order.
    std::vector<ymtool::Command> commands = ymtool::AllCommands();
    std::sort(commands.begin(), commands.end(),
              [](const ymtool::Command& a, const ymtool::Command& b) { return a.Name < b.Name; });
    out << "Usage: ymtool COMMAND [ARGS...]\n"
           "The Brightwater YM music player's command line: YM2!, YM3!, YM3b, YM5! and YM6! songs,\n"
           "plain or packed in LHA archives (-lh5-, -lh6-, -lh7-; in an archive the song is its first\n"
           "member that is a YM song), and the register dumps VTX, PSG, EPSG, VGM/VGZ (AY-3-8910 and\n"
           "YM2149 logs), RSF and FYM, each known by its content; play and render -d take M3U\n"
           "playlists.\n\n"
           "Commands:\n";
    for (const ymtool::Command& command : commands) {
        // Pads names to ten columns: "render" gets four spaces, a name of ten or more gets one.
        // The size test comes first because the unsigned subtraction would wrap.
        out << "  " << command.Name << std::string(command.Name.size() < 10 ? 10 - command.Name.size() : 1, ' ')
            << command.Summary << '\n';
    }
    out << "\n'ymtool COMMAND --help' describes one command; 'ymtool --version' shows the version.\n"
           "Exit status: 0 on success, 1 when a command fails, 2 for a usage error.\n";
}

}  // namespace

int main(int argc, char** argv) {
    ymtool::InstallOutOfMemoryExit();
    std::setlocale(LC_ALL, "C");
#if defined(BW_PLAY_HELPER)
    // Only play needs the audio libraries; the program that has them takes over the process.
    if (argc >= 2 && std::string_view(argv[1]) == "play") {
        // Returns before the signal cleanup and output capture below are installed.
        return ymtool::RunPlayHelper(argv);
    }
#endif
    ymtool::InstallSignalCleanup();
    ymtool::CaptureStandardOutput();
    if (argc < 2) {
        PrintHelp(std::cerr);
        return 2;
    }
    std::string name = argv[1];
    // argc is at least 2 here, so the range is valid, and empty when only a command name was
    // given.
    std::vector<std::string> args(argv + 2, argv + argc);
    if (name == "help" && !args.empty()) {
        // `ymtool help render` is `ymtool render --help`.
        name = args[0];
        // Replaces args only after its first element has been copied into name; further words are
        // dropped, so `help render x` also becomes `render --help`.
        args = {"--help"};
    } else if (name == "-h" || name == "--help" || name == "help" || name == "--version") {
        if (!args.empty()) {
            std::cerr << "ymtool: " << name << " takes no arguments, not '" << args[0] << "'\nTry 'ymtool --help'.\n";
            return 2;
        }
        if (name == "--version") {
            std::cout << "ymtool " BW_VERSION "\n";
        } else {
            PrintHelp(std::cout);
        }
        return ymtool::CloseStandardOutput(0);
    }
    for (const ymtool::Command& command : ymtool::AllCommands()) {
        if (command.Name == name) {
            // Stays 1 when Run throws bad_alloc, so running out of memory exits as a failed
            // command.
            int code = 1;
            try {
                code = command.Run(args);
            } catch (const std::bad_alloc&) {
                // The commands report what they can; anything else that runs out ends here, in one line.
                std::cerr << "ymtool: out of memory\n";
            }
            return ymtool::CloseStandardOutput(code);
        }
    }
    std::cerr << "ymtool: unknown command '" << name << "'\nTry 'ymtool --help'.\n";
    return 2;
}
