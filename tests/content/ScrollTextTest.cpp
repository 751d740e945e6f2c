// The built-in scroll text: only characters that have a glyph, 3 blanks to enter, 16 to leave the screen.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/Resources.h"

namespace {

std::string Text() {
    auto bytes = platform::FindResource("TEXT", "SCROLL");
    if (!bytes) {
        return {};
    }
    return std::string(bytes->begin(), bytes->end());
}

TEST(ScrollText, UsesOnlyTheBlankCapitalsDigitsAndTheDrawnMarks) {
    const std::string text = Text();
    ASSERT_FALSE(text.empty());
    const std::string_view marks = "!'(),-.:?";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool drawn =
            c == ' ' || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || marks.find(c) != std::string_view::npos;
        EXPECT_TRUE(drawn) << "character " << int(static_cast<unsigned char>(c)) << " at " << i;
    }
}

TEST(ScrollText, BeginsWithThreeBlanksAndEndsWithSixteen) {
    const std::string text = Text();
    const std::size_t first = text.find_first_not_of(' ');
    const std::size_t last = text.find_last_not_of(' ');
    ASSERT_NE(first, std::string::npos) << "the text holds nothing but blanks";
    EXPECT_EQ(first, 3u);
    EXPECT_EQ(text.size() - 1 - last, 16u);
}

TEST(ScrollText, ReadsAsWordsWithSingleBlanksBetween) {
    // A double blank inside the text would show as a gap of two cells; the generator joins lines with one.
    const std::string text = Text();
    const std::string body = text.substr(3, text.size() - 3 - 16);
    EXPECT_EQ(body.find("  "), std::string::npos);
    EXPECT_GT(body.size(), 1000u);
}

}  // namespace
