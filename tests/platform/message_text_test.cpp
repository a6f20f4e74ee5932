#include "platform/message_text.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "platform/error.h"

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

// A screen puts its own lead-in before a failure ("Failed to create account: "); what follows is the
// failure's own words, with no word of the program's inner workings before them.
TEST(MessageText, AFailureIsToldInItsOwnWords) {
    const Error own("disk full (code 1811)");
    const std::runtime_error library("Failed to create link token: 400");
    const std::bad_alloc memory;
    for (const std::exception* e : {static_cast<const std::exception*>(&own), static_cast<const std::exception*>(&library),
                                    static_cast<const std::exception*>(&memory)}) {
        EXPECT_EQ(describeError(*e), e->what());
        EXPECT_EQ(messageOf(*e), e->what());
    }
}

}  // namespace kebro
