// The command-line parser every ymtool command uses, with GNU conventions: `--name value` and
// `--name=value`, `-o value` and `-ovalue`, bundled short flags (`-qv`), `--` ends the options, and a
// lone `-` is an operand (standard input or output). Also the number parsers for option values.
//
// Usage:
//     ymtool::ArgParser parser("render", {{"output", 'o', true}, {"loop", 0, false}});
//     if (const auto code = parser.Parse(args)) return *code;   // usage error (2) printed, or --help
//     if (parser.Help()) { std::cout << kHelp; return 0; }
//     const auto out = parser.Value("output");                   // last one given, if any
//     for (const std::string& song : parser.Operands()) ...
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ymtool {

struct OptionSpec {
    std::string_view Long;  // without the dashes: "seconds"; empty when the option is short only
    char Short = 0;         // 'o', or 0 for none
    bool TakesValue = false;
};

class ArgParser {
public:
    // -h and --help are always known; `command` names the command in error messages.
    ArgParser(std::string_view command, std::vector<OptionSpec> options);

    // Parses `args` (the arguments after the command's name). Returns nothing on success; on a usage
    // error prints "ymtool COMMAND: MESSAGE" and the --help hint and returns 2. When -h/--help is
    // given, parsing stops there with success and Help() is true.
    std::optional<int> Parse(const std::vector<std::string>& args);
    // How every command starts: Parse, and on -h/--help print `help` to standard output. Returns the
    // exit code when the command is done (2 after a usage error, 0 after the help), nothing when it
    // goes on.
    std::optional<int> ParseOrHelp(const std::vector<std::string>& args, std::string_view help);

    bool Help() const { return HelpGiven; }
    // `name` is the option's long name, or its short letter as a one-character string for a
    // short-only option.
    bool Has(std::string_view name) const;
    std::optional<std::string> Value(std::string_view name) const;  // the last value given
    std::vector<std::string> Values(std::string_view name) const;   // all, in order
    const std::vector<std::string>& Operands() const { return OperandList; }

    // How the user wrote the option (`--seconds` or `-o`) for messages about its value.
    std::string Spelling(std::string_view name) const;

private:
    struct Given {
        std::string Name;
        std::string Value;
    };
    const OptionSpec* FindLong(std::string_view name) const;
    const OptionSpec* FindShort(char letter) const;
    static std::string NameOf(const OptionSpec& option);

    std::string Command;
    std::vector<OptionSpec> Options;
    std::vector<Given> GivenOptions;
    std::vector<std::string> OperandList;
    bool HelpGiven = false;
};

// A whole decimal number in [0, max]: digits only (no sign, no spaces, no hex). On failure returns
// nothing and sets `why`: "is not a whole number" or "is too large (at most MAX)".
std::optional<std::uint64_t> ParseWholeNumber(std::string_view text, std::uint64_t max, std::string& why);

// A decimal number of seconds, 0 or more, with an optional fraction ("12", "1.5", ".25"): no sign,
// exponent, hex, inf or nan. Above `max` it is refused as too large.
std::optional<double> ParseDecimal(std::string_view text, double max, std::string& why);

}  // namespace ymtool
