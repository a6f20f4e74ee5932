/*
 * Checks the dropdown's filtering without any widget. A state is built from values with optional
 * labels, given a search text, and read back as filtered entries or as indexes into the original
 * list. A match is the search text found anywhere in an entry's display text with case folded, and
 * matches keep their original order.
 */
#include "widgets/searchable_dropdown_model.h"

#include <gtest/gtest.h>

namespace kebro::widgets {
namespace {

// Keeps the order of the filtered entries, so comparing the result checks order as well as
// content.
std::vector<std::string> shown(const SearchableDropdownState<int>& state) {
    std::vector<std::string> out;
    for (const auto& e : state.filteredItems()) out.push_back(state.displayTextOf(e));
    return out;
}

TEST(SearchableDropdownState, FiltersByLowerCaseContainment) {
    SearchableDropdownState<int> state({{1, "Groceries"}, {2, "Utilities"}, {3, "Dining Out"}, {4, "Épicerie"}});
    using Texts = std::vector<std::string>;
    struct Case {
        const char* search;
        Texts expected;
    };
    const Case cases[] = {
        {"", {"Groceries", "Utilities", "Dining Out", "Épicerie"}},
        {"GROC", {"Groceries"}},
        {" groc", {}},  // not trimmed: the blank must match too
        {"i", {"Groceries", "Utilities", "Dining Out", "Épicerie"}},
        {"ies", {"Groceries", "Utilities"}},
        {"g o", {"Dining Out"}},
        {"ÉPI", {"Épicerie"}},  // letters beyond ASCII fold too
        {"zzz", {}},
    };
    // One state serves all cases, so each search has to start from the full list. "g o" comes
    // right after "ies", whose matches do not include "Dining Out".
    for (const Case& c : cases) {
        state.setSearchText(c.search);
        EXPECT_EQ(shown(state), c.expected) << "search: '" << c.search << "'";
    }
    // Clearing the search shows everything again in the first order.
    state.setSearchText("");
    EXPECT_EQ(state.filteredIndexes(), (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST(SearchableDropdownState, EntryWithoutLabelMatchesByItsValueText) {
    SearchableDropdownState<int> byNumber({{1200, std::nullopt}, {7, "Rent"}, {300, std::string()}});
    byNumber.setSearchText("12");
    EXPECT_EQ(byNumber.filteredIndexes(), (std::vector<std::size_t>{0}));
    // An empty label is a label: it matches only the empty search.
    byNumber.setSearchText("3");
    EXPECT_TRUE(byNumber.filteredIndexes().empty());

    struct Account {
        std::string name;
    };
    // Account has no text form of its own; the function passed here supplies the text for entries
    // without a label.
    SearchableDropdownState<Account> custom({{{"Checking"}, std::nullopt}, {{"Savings"}, std::nullopt}},
                                            [](const Account& a) { return a.name; });
    custom.setSearchText("sav");
    ASSERT_EQ(custom.filteredItems().size(), 1u);
    EXPECT_EQ(custom.filteredItems()[0].value.name, "Savings");
}

}  // namespace
}  // namespace kebro::widgets
