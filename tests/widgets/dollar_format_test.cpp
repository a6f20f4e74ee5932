/*
 * Checks the text that dollar amounts turn into, from a double or from whole cents, and that a
 * process locale with a decimal comma does not change it.
 */
#include "widgets/dollar_format.h"

#include <gtest/gtest.h>

#include <clocale>

namespace kebro::widgets {
namespace {

TEST(DollarFormat, GroupsThousandsKeepsTwoDecimalsAndPutsTheMinusFirst) {
    const DollarFormat format = createDollarFormat();
    struct Case {
        double amount;
        const char* text;
    };
    // 0.005 rounds up to a cent, while -0.001 rounds to zero and must lose its minus sign.
    const Case cases[] = {
        {1234.5, "$1,234.50"}, {0.0, "$0.00"},         {-12.3, "-$12.30"},          {0.005, "$0.01"},
        {-0.001, "$0.00"},     {999.999, "$1,000.00"}, {1234567.891, "$1,234,567.89"},
    };
    for (const Case& c : cases) EXPECT_EQ(format.format(c.amount), c.text) << c.amount;
    EXPECT_EQ(format.formatCents(-123456789), "-$1,234,567.89");
    EXPECT_EQ(format.formatCents(5), "$0.05");
}

TEST(DollarFormat, IgnoresTheProcessLocale) {
    // A locale with a decimal comma must not leak into the money format.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    EXPECT_EQ(createDollarFormat().format(1234.5), "$1,234.50");
    // The locale belongs to the whole process, so later tests would inherit it.
    std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace kebro::widgets
