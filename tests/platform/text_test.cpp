/*
 * Checks trimming and lower-casing on UTF-8 text and on bytes that are not valid UTF-8, which must
 * come through unchanged.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace kebro::text {

TEST(Text, TrimTakesUnicodeBlanksAndKeepsInvalidBytes) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"  pass word \t\n", "pass word"},
        {"\xC2\xA0\xE2\x80\x83secret\xE3\x80\x80", "secret"},  // no-break, em and ideographic spaces
        {"   ", ""},
        {"", ""},
        {" caf\xE9 ", "caf\xE9"},  // Latin-1 bytes: only ASCII blanks go
    };
    for (const auto& c : cases) EXPECT_EQ(trimWhitespace(c.in), c.out) << c.in;
}

TEST(Text, LowerCaseFoldsBeyondAsciiAndLeavesInvalidTextAlone) {
    EXPECT_EQ(lowerCase("Grocery MARKET"), "grocery market");
    EXPECT_EQ(lowerCase("\xC3\x89PICERIE"), "\xC3\xA9picerie");  // ÉPICERIE
    // A lone C9 byte is not valid UTF-8, so the whole string comes back as it was, ASCII capitals
    // included.
    EXPECT_EQ(lowerCase("CAF\xC9"), "CAF\xC9");
}

}  // namespace kebro::text
