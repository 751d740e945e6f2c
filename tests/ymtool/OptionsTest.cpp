// The shared option parser: GNU spellings of options and values, '--', operands, and the errors a
// user sees; the number parsers' refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/ymtool/Options.h"

namespace {

using ymtool::ArgParser;

// The option table the parser tests share: long name, short letter (0 when it has none), and
// whether it takes a value. The name "render" comes back in the expected error texts, so changing
// either one means changing both.
ArgParser RenderLike() {
    return ArgParser("render", {{"output", 'o', true},
                                {"seconds", 0, true},
                                {"loop", 0, false},
                                {"quiet", 'q', false},
                                {"verbose", 'v', false}});
}

TEST(ArgParser, AcceptsEveryGnuSpelling) {
    struct Case {
        std::vector<std::string> Args;
        std::string Output;   // the value of --output, "" when absent
        std::string Seconds;  // the value of --seconds, "" when absent
        bool Loop, Quiet, Verbose;
        std::vector<std::string> Operands;
    };
    // The two-part values in each row cover both places a value can stand: glued to the option or
    // in the next argument. In `-qvo x.wav` the letters q and v are flags, and o, the last in the
    // cluster, takes the next argument.
    const Case cases[] = {
        {{"song", "-o", "x.wav"}, "x.wav", "", false, false, false, {"song"}},
        {{"-ox.wav", "song"}, "x.wav", "", false, false, false, {"song"}},
        {{"--output", "x.wav", "song"}, "x.wav", "", false, false, false, {"song"}},
        {{"--output=x.wav", "song"}, "x.wav", "", false, false, false, {"song"}},
        {{"--output=", "song"}, "", "", false, false, false, {"song"}},
        {{"--seconds=1.5", "--loop", "song"}, "", "1.5", true, false, false, {"song"}},
        {{"--seconds", "-3", "song"}, "", "-3", false, false, false, {"song"}},  // a value may start with '-'
        {{"-qv", "song"}, "", "", false, true, true, {"song"}},
        {{"-qvo", "x.wav", "song"}, "x.wav", "", false, true, true, {"song"}},
        {{"-o", "a.wav", "-o", "b.wav", "song"}, "b.wav", "", false, false, false, {"song"}},  // the last wins
        {{"-", "-o", "-"}, "-", "", false, false, false, {"-"}},
        {{"--", "--loop", "-o"}, "", "", false, false, false, {"--loop", "-o"}},
        {{"a", "--", "-", "--"}, "", "", false, false, false, {"a", "-", "--"}},
        {{"a", "--loop", "b"}, "", "", true, false, false, {"a", "b"}},
    };
    for (const Case& c : cases) {
        // A new parser for each row, so that options and operands of one row cannot show up in the
        // next.
        ArgParser parser = RenderLike();
        std::string joined;
        for (const std::string& arg : c.Args) {
            joined += arg + " ";
        }
        // An empty result means parsing went through; a usage error would bring an exit code
        // instead.
        ASSERT_FALSE(parser.Parse(c.Args).has_value()) << joined;
        EXPECT_FALSE(parser.Help()) << joined;
        EXPECT_EQ(parser.Value("output").value_or(""), c.Output) << joined;
        // An empty Output has two meanings in the table: option absent, or given as `--output=`.
        // The argument text tells them apart: for `--output= song` the value is "" yet Has must be
        // true, while for `--loop`, with no output option, it must be false.
        EXPECT_EQ(parser.Has("output"), c.Output != "" || joined.find("--output=") != std::string::npos) << joined;
        EXPECT_EQ(parser.Value("seconds").value_or(""), c.Seconds) << joined;
        EXPECT_EQ(parser.Has("loop"), c.Loop) << joined;
        EXPECT_EQ(parser.Has("quiet"), c.Quiet) << joined;
        EXPECT_EQ(parser.Has("verbose"), c.Verbose) << joined;
        EXPECT_EQ(parser.Operands(), c.Operands) << joined;
    }
}

TEST(ArgParser, KeepsEveryValueOfARepeatedOption) {
    ArgParser parser = RenderLike();
    // One value in each spelling: separate, after '=', and glued to the letter. Values must list
    // them in the order given, whereas Value keeps just the last.
    ASSERT_FALSE(parser.Parse({"-o", "a", "--output=b", "-oc"}).has_value());
    EXPECT_EQ(parser.Values("output"), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(ArgParser, HelpWinsWhereverItStands) {
    // The first list spells out its type so that the braced lists after it can be converted to the
    // same one. In the last list `--bogus` would be a usage error on its own, but the help request
    // before it prevents that.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"song", "-h"}, {"-qh"}, {"-o", "x", "--help", "--bogus"}}) {
        ArgParser parser = RenderLike();
        EXPECT_FALSE(parser.Parse(args).has_value());
        EXPECT_TRUE(parser.Help());
    }
    ArgParser after = RenderLike();
    // After `--` nothing is an option any more, so `--help` is kept as an operand and Help stays
    // false.
    ASSERT_FALSE(after.Parse({"--", "--help"}).has_value());
    EXPECT_FALSE(after.Help());
    EXPECT_EQ(after.Operands(), std::vector<std::string>{"--help"});
}

TEST(ArgParser, UsageErrorsSayWhatIsWrong) {
    struct Case {
        std::vector<std::string> Args;
        std::string Message;
    };
    // Message holds the first line of the error only. For `-qx` it names `-x`, the letter at
    // fault, not the whole cluster; for `--bogus=1` it leaves the value out. `--lo` shows that a
    // shortened `--loop` is not accepted.
    const Case cases[] = {
        {{"--bogus", "song"}, "ymtool render: unknown option '--bogus'\n"},
        {{"--bogus=1"}, "ymtool render: unknown option '--bogus'\n"},
        {{"-x"}, "ymtool render: unknown option '-x'\n"},
        {{"-qx"}, "ymtool render: unknown option '-x'\n"},
        {{"song", "-o"}, "ymtool render: option '-o' needs a value\n"},
        {{"song", "--seconds"}, "ymtool render: option '--seconds' needs a value\n"},
        {{"--loop=yes"}, "ymtool render: option '--loop' takes no value\n"},
        {{"--lo"}, "ymtool render: unknown option '--lo'\n"},
    };
    for (const Case& c : cases) {
        ArgParser parser = RenderLike();
        ::testing::internal::CaptureStderr();
        const auto code = parser.Parse(c.Args);
        // The capture is ended before the first assertion, because a failing ASSERT returns from
        // the test and would leave stderr redirected.
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(code.has_value()) << c.Message;
        EXPECT_EQ(*code, 2) << c.Message;
        EXPECT_EQ(err, c.Message + "Try 'ymtool render --help'.\n");
    }
}

TEST(NumberParsers, WholeNumbers) {
    struct Case {
        const char* Text;
        std::uint64_t Max;
        bool Ok;
        std::uint64_t Value;
        const char* Why;
    };
    // Max is itself allowed: 10 passes with a limit of 10 and 11 does not. Digits that overflow 64
    // bits, such as 18446744073709551616 (2 to the 64th), are still "too large" and must not wrap
    // to 0. A stray character outranks the size: twenty nines followed by x are "not a whole
    // number".
    const Case cases[] = {
        {"0", 10, true, 0, ""},
        {"10", 10, true, 10, ""},
        {"007", 10, true, 7, ""},
        {"18446744073709551615", ~std::uint64_t{0}, true, ~std::uint64_t{0}, ""},
        {"11", 10, false, 0, "is too large (at most 10)"},
        {"99999999999999999999", 1000, false, 0, "is too large (at most 1000)"},
        {"18446744073709551616", ~std::uint64_t{0}, false, 0, "is too large (at most 18446744073709551615)"},
        {"99999999999999999999x", 1000, false, 0, "is not a whole number"},
        {"", 10, false, 0, "is not a whole number"},
        {"-1", 10, false, 0, "is not a whole number"},
        {"+1", 10, false, 0, "is not a whole number"},
        {" 1", 10, false, 0, "is not a whole number"},
        {"0x10", 100, false, 0, "is not a whole number"},
        {"1.0", 10, false, 0, "is not a whole number"},
    };
    for (const Case& c : cases) {
        std::string why;
        const auto value = ymtool::ParseWholeNumber(c.Text, c.Max, why);
        // ASSERT rather than EXPECT, since the next step reads through the optional.
        ASSERT_EQ(value.has_value(), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_EQ(*value, c.Value) << c.Text;
        } else {
            EXPECT_EQ(why, c.Why) << c.Text;
        }
    }
}

TEST(NumberParsers, Decimals) {
    struct Case {
        const char* Text;
        bool Ok;
        double Value;
    };
    // Digits may be missing on one side of the point (".25", "3.") but not on both ("."). Forms
    // that strtod would take, such as "1e3", "inf", "0x10" and a leading space, are refused here.
    const Case cases[] = {
        {"0", true, 0.0},     {"12", true, 12.0}, {"1.5", true, 1.5}, {".25", true, 0.25}, {"3.", true, 3.0},
        {"1000", true, 1000}, {"0x10", false, 0}, {"1e3", false, 0},  {"inf", false, 0},   {"nan", false, 0},
        {"-1", false, 0},     {"+1", false, 0},   {"", false, 0},     {".", false, 0},     {"1.2.3", false, 0},
        {"1,5", false, 0},    {" 1", false, 0},   {"1 ", false, 0},
    };
    for (const Case& c : cases) {
        std::string why;
        const auto value = ymtool::ParseDecimal(c.Text, 1000.0, why);
        ASSERT_EQ(value.has_value(), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_DOUBLE_EQ(*value, c.Value) << c.Text;
        } else {
            EXPECT_EQ(why, "is not a decimal number such as 12 or 1.5") << c.Text;
        }
    }
    std::string why;
    // 1000 itself passes in the table above, so the limit is inclusive, and half a unit over it is
    // refused with the size message instead of the format one.
    EXPECT_FALSE(ymtool::ParseDecimal("1000.5", 1000.0, why).has_value());
    EXPECT_EQ(why, "is too large (at most 1000)");
}

}  // namespace
