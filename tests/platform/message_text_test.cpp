#include "platform/message_text.h"

#include <gtest/gtest.h>

namespace kebro {

TEST(MessageText, ClipKeepsShortTextAndCutsLongTextOnACharacter) {
    struct Case { std::string in; std::size_t max; std::string out; };
    const Case cases[] = {
        {"", 40, ""},
        {"-12.50", 40, "-12.50"},
        {std::string(40, 'x'), 40, std::string(40, 'x')},
        {std::string(41, 'x'), 40, std::string(40, 'x') + "…"},
        {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9…"},  // never half of "é"
    };
    for (const auto& c : cases) EXPECT_EQ(clipForMessage(c.in, c.max), c.out) << c.in;
    EXPECT_EQ(clipForMessage(std::string(1 << 20, '9')).size(), 40u + std::string("…").size());
}

}  // namespace kebro
