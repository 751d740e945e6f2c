// The subcommands of ymtool: each cmd_*.cpp file defines one and registers it with a static
// CommandRegistration, so adding a command touches no other file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ymtool {

struct Command {
    std::string_view Name;
    std::string_view Summary;  // one line for `ymtool --help`
    // Gets the arguments after the command's name; returns the process exit code.
    int (*Run)(const std::vector<std::string>& args);
};

struct CommandRegistration {
    explicit CommandRegistration(const Command& command);
};

const std::vector<Command>& AllCommands();

}  // namespace ymtool
