#include "checks/date_popover.h"

#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "platform/format.h"
#include "support/gtk_test_support.h"

namespace kebro::checks {
namespace {

using Day = std::tuple<int, int, int>;

class DatePopoverWidgetTest : public test::GtkTest {};

// Enter in the opened picker takes the day it opened on: the check dialogs' years, 1990 to
// 1 January 2100, come back as they are and a day outside comes back held to the nearer end.
TEST_F(DatePopoverWidgetTest, EnterTakesADayInTheYearsAndHoldsOneOutsideToTheNearerEnd) {
    test::ShownWindow shown{400, 300};
    Gtk::Button button("date");
    std::optional<Day> picked;
    DatePopover popover(button, "test-date", [&](int y, int m, int d) { picked = Day{y, m, d}; });
    shown.show(button);

    const struct {
        Day opened;
        Day expected;
    } cases[] = {
        {{1995, 6, 15}, {1995, 6, 15}},  {{1990, 1, 1}, {1990, 1, 1}},   {{2099, 12, 31}, {2099, 12, 31}},
        {{2100, 1, 1}, {2100, 1, 1}},    {{1989, 12, 31}, {1990, 1, 1}}, {{1950, 7, 4}, {1990, 1, 1}},
        {{2100, 1, 2}, {2100, 1, 1}},    {{2150, 8, 9}, {2100, 1, 1}},
    };
    for (const auto& c : cases) {
        const auto [y, m, d] = c.opened;
        SCOPED_TRACE(testing::Message() << "opened on " << y << "-" << m << "-" << d);
        picked.reset();
        popover.open(format::localUnixSeconds(y, m, d));
        ASSERT_TRUE(test::runLoopUntil([&] { return popover.get_mapped(); }));
        popover.calendar().grab_focus();
        test::pressKey(shown.window, GDK_KEY_Return, GdkModifierType(0));
        ASSERT_TRUE(test::runLoopUntil([&] { return !popover.get_visible(); }));
        EXPECT_EQ(picked, std::optional<Day>(c.expected));
    }
}

}  // namespace
}  // namespace kebro::checks
