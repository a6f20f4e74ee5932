/*
 * Opens the searchable dropdown as a route of a modal host in a real window, then types into its
 * search field and clicks with the pointer. The choose coroutine waits for the dropdown's answer
 * and stores it, while the test runs the main loop until it is there. The dialog has to be laid
 * out before any click, because clicks go to screen positions.
 */
#include "widgets/searchable_dropdown.h"

#include <gtest/gtest.h>

#include "support/gtk_test_support.h"

namespace kebro::widgets {
namespace {

using test::runLoopUntil;

class SearchableDropdownTest : public test::GtkTest {
protected:
    void SetUp() override {
        test::GtkTest::SetUp();
        host.setHome(home);
        shown.show(host);
    }

    // The outer optional tells whether the dropdown has answered at all, the inner one whether a
    // value was chosen. `out` must stay alive until the coroutine has written it.
    Task<void> choose(std::optional<std::optional<int>>* out) {
        std::vector<ChoiceEntry<int>> items{{1, "Groceries"}, {2, "Utilities"}};
        std::string label = "Parent Category";
        *out = co_await showSearchableDropdown<int>(host, std::move(items), false, std::move(label));
    }

    SearchableDropdownView* openDropdown() {
        // Looked up afresh on each call, and null when there is no top route or its content is
        // another kind of view. The raw pointer does not keep the view alive.
        auto route = host.topRoute();
        return route ? dynamic_cast<SearchableDropdownView*>(route->content()) : nullptr;
    }
    // Waits until the dialog is laid out on screen, and the X server has its windows, so that a
    // real click lands where the dialog and its scrim are drawn.
    bool dropdownShown() {
        const bool laidOut = runLoopUntil([this] {
            return openDropdown() != nullptr && openDropdown()->get_mapped() && openDropdown()->get_allocated_width() >= 400;
        });
        gdk_display_sync(gdk_display_get_default());
        return laidOut;
    }

    test::ShownWindow shown;
    ModalHost host;
    Gtk::Label home{"home"};
};

TEST_F(SearchableDropdownTest, SearchNarrowsTheListAndATapAnswersTheValue) {
    std::optional<std::optional<int>> result;
    start(choose(&result));
    ASSERT_TRUE(dropdownShown());
    SearchableDropdownView* view = openDropdown();
    EXPECT_EQ(view->searchField().get_placeholder_text(), "Search Parent Category...");
    EXPECT_EQ(view->shownTexts(), (std::vector<std::string>{"Groceries", "Utilities"}));

    view->searchField().set_text("UTIL");
    EXPECT_EQ(view->shownTexts(), (std::vector<std::string>{"Utilities"}));
    view->searchField().set_text("nothing like it");
    EXPECT_TRUE(view->shownTexts().empty());
    view->searchField().set_text("");
    ASSERT_EQ(view->shownTexts().size(), 2u);

    // Both entries contain an "i", so both rows stay and "Utilities" is at index 1. Its value is
    // 2, so answering with the row's index instead of its value would fail below.
    view->searchField().set_text("i");
    // A real click on the second row, once it is laid out.
    Gtk::Widget* row = view->list().get_row_at_index(1);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(runLoopUntil([&] { return row->get_mapped() && row->get_allocated_height() > 1; }));
    test::clickOn(*row);
    ASSERT_TRUE(runLoopUntil([&] { return result.has_value(); }, 2000));
    EXPECT_EQ(*result, std::optional<int>(2));
}

TEST_F(SearchableDropdownTest, DismissingGivesNoValue) {
    std::optional<std::optional<int>> result;
    start(choose(&result));
    ASSERT_TRUE(dropdownShown());
    // A point close to the window's corner lies outside the dialog, so the click lands on the
    // scrim.
    test::clickAt(shown.window, 5, 5);
    ASSERT_TRUE(runLoopUntil([&] { return result.has_value(); }, 2000));
    EXPECT_FALSE(result->has_value());
}

}  // namespace
}  // namespace kebro::widgets
