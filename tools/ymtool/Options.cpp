// The shared command-line parser of ymtool and its number parsers.
#include "tools/ymtool/Options.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>

#include "tools/ymtool/ToolSupport.h"

namespace ymtool {

// Turns a command's argument list into a list of given options and a list of operands, checking
// each option against the specs passed in here. Parse fills both lists, and Has, Value and Values
// then search the first by the key that NameOf chooses, so they find nothing before a Parse. Each
// Parse starts from empty lists; one that ends in a usage error leaves them partly filled. The
// specs hold string views, so the text they point to must outlive the parser. The two number
// parsers at the end keep no state and report failure through `why`.
ArgParser::ArgParser(std::string_view command, std::vector<OptionSpec> options)
    : Command(command), Options(std::move(options)) {
}

// Short-only options are skipped, so the empty name in `--=x` matches none of them and is reported
// as unknown.
const OptionSpec* ArgParser::FindLong(std::string_view name) const {
    for (const OptionSpec& option : Options) {
        if (!option.Long.empty() && option.Long == name) {
            return &option;
        }
    }
    return nullptr;
}

const OptionSpec* ArgParser::FindShort(char letter) const {
    for (const OptionSpec& option : Options) {
        if (option.Short != 0 && option.Short == letter) {
            return &option;
        }
    }
    return nullptr;
}

// The key an option is stored under: `-o` and `--output` both record "output" when the spec has
// both, so lookups need only one name.
std::string ArgParser::NameOf(const OptionSpec& option) {
    return option.Long.empty() ? std::string(1, option.Short) : std::string(option.Long);
}

// Built from the spec, not from the typed word: an option with a long name is shown with `--` even
// if its short letter was used. A name in no spec comes back unchanged.
std::string ArgParser::Spelling(std::string_view name) const {
    for (const OptionSpec& option : Options) {
        if (NameOf(option) == name) {
            std::string spelling(option.Long.empty() ? "-" : "--");
            if (option.Long.empty()) {
                spelling += option.Short;
            } else {
                spelling += option.Long;
            }
            return spelling;
        }
    }
    return std::string(name);
}

// The error code is tested first because Parse also returns nothing when it stops at a help
// option; only HelpGiven tells that case from ordinary success.
std::optional<int> ArgParser::ParseOrHelp(const std::vector<std::string>& args, std::string_view help) {
    if (const auto code = Parse(args)) {
        return code;
    }
    if (HelpGiven) {
        std::cout << help;
        return 0;
    }
    return std::nullopt;
}

std::optional<int> ArgParser::Parse(const std::vector<std::string>& args) {
    GivenOptions.clear();
    OperandList.clear();
    HelpGiven = false;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Words shorter than two characters are operands, which covers both a lone `-` and an
        // empty argument.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            OperandList.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg[1] == '-') {
            const std::size_t equals = arg.find('=');
            // For `--seconds=12` the equals sign is at index 9, so the name is the 7 characters
            // from index 2 and the value starts at index 10.
            const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            // Tested before the specs are searched and before any `=`, so `--help=x` also asks for
            // help. Errors in earlier words have already been returned by then.
            if (name == "help") {
                HelpGiven = true;
                return std::nullopt;
            }
            const OptionSpec* option = FindLong(name);
            if (option == nullptr) {
                return UsageError(Command, "unknown option '--" + name + "'");
            }
            if (!option->TakesValue) {
                if (equals != std::string::npos) {
                    return UsageError(Command, "option '--" + name + "' takes no value");
                }
                GivenOptions.push_back({NameOf(*option), {}});
            } else if (equals != std::string::npos) {
                // `--name=` gives an empty value here and does not consume the next argument.
                GivenOptions.push_back({NameOf(*option), arg.substr(equals + 1)});
            } else if (i + 1 < args.size()) {
                // The next argument is taken whatever it looks like, even `--` or another option;
                // advancing `i` keeps it from being parsed again.
                GivenOptions.push_back({NameOf(*option), args[++i]});
            } else {
                return UsageError(Command, "option '--" + name + "' needs a value");
            }
            continue;
        }
        // One or more short options: flags may be bundled; an option with a value takes the rest of
        // the word, or the next argument.
        for (std::size_t at = 1; at < arg.size(); ++at) {
            // With a flag `q` and a value option `o`, `-qofile` records `q`, then `o` with "file".
            // An `h` inside such a value is never seen as help.
            const char letter = arg[at];
            if (letter == 'h') {
                HelpGiven = true;
                return std::nullopt;
            }
            const OptionSpec* option = FindShort(letter);
            if (option == nullptr) {
                return UsageError(Command, std::string("unknown option '-") + letter + "'");
            }
            if (!option->TakesValue) {
                GivenOptions.push_back({NameOf(*option), {}});
                continue;
            }
            if (at + 1 < arg.size()) {
                GivenOptions.push_back({NameOf(*option), arg.substr(at + 1)});
            } else if (i + 1 < args.size()) {
                GivenOptions.push_back({NameOf(*option), args[++i]});
            } else {
                return UsageError(Command, std::string("option '-") + letter + "' needs a value");
            }
            // The rest of the word, if any, was the value, so its characters must not be read as
            // more flags.
            break;
        }
    }
    return std::nullopt;
}

bool ArgParser::Has(std::string_view name) const {
    for (const Given& given : GivenOptions) {
        if (given.Name == name) {
            return true;
        }
    }
    return false;
}

// The loop runs on after a match so that a later option overrides an earlier one: `-o a -o b`
// yields "b". A flag that was given yields an empty string, not nothing.
std::optional<std::string> ArgParser::Value(std::string_view name) const {
    std::optional<std::string> value;
    for (const Given& given : GivenOptions) {
        if (given.Name == name) {
            value = given.Value;
        }
    }
    return value;
}

std::vector<std::string> ArgParser::Values(std::string_view name) const {
    std::vector<std::string> values;
    for (const Given& given : GivenOptions) {
        if (given.Name == name) {
            values.push_back(given.Value);
        }
    }
    return values;
}

std::optional<std::uint64_t> ParseWholeNumber(std::string_view text, std::uint64_t max, std::string& why) {
    if (text.empty()) {
        why = "is not a whole number";
        return std::nullopt;
    }
    std::uint64_t value = 0;
    bool tooLarge = false;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            why = "is not a whole number";
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the product cannot wrap. With max 255 and "256", value is
        // 25 at the last digit, and 25 > (255 - 6) / 10 = 24 marks it too large.
        if (value > (max - digit) / 10) {
            tooLarge = true;  // go on: a later non-digit makes it "not a number" instead
        } else {
            value = value * 10 + digit;
        }
    }
    if (tooLarge) {
        why = "is too large (at most " + std::to_string(max) + ")";
        return std::nullopt;
    }
    return value;
}

std::optional<double> ParseDecimal(std::string_view text, double max, std::string& why) {
    std::size_t digits = 0;
    std::size_t points = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.') {
            ++points;
        } else {
            // Clearing the count makes the check below refuse the text even if digits came before
            // the bad character.
            digits = 0;
            break;
        }
    }
    // Needing a digit refuses "" and "."; "5." and ".5" both pass.
    if (digits == 0 || points > 1) {
        why = "is not a decimal number such as 12 or 1.5";
        return std::nullopt;
    }
    // strtod reads the plain digits the same in the C locale that main sets.
    const std::string copy(text);
    // strtod needs a terminated string, which a string_view does not promise, hence the copy.
    const double value = std::strtod(copy.c_str(), nullptr);
    // Written as a negated comparison so that a NaN on either side is refused too.
    if (!(value <= max)) {
        char limit[64];
        std::snprintf(limit, sizeof limit, "%.15g", max);
        why = std::string("is too large (at most ") + limit + ")";
        return std::nullopt;
    }
    return value;
}

}  // namespace ymtool
