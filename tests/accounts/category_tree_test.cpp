// The shared walks over the category tree and the search picker's flat list and filter, on a fixture
// of two types, four levels, an orphan and a two-category loop.
#include "accounts/category_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "accounts/category_fixtures.h"
#include "accounts/category_search_picker_model.h"

namespace kebro::accounts {
namespace {

using test::cat;

// The list order is scrambled on purpose, and the tests index it by position, not by id: all[3] is
// Auto (id 1), all[4] Premium Diesel (id 4), all[7] Orphan, all[8] Loop A and all[9] Loop B.
// Moving a row therefore changes what those tests look at.
std::vector<store::Category> fixture() {
    return {
        cat(6, "Salary", std::nullopt, "income", "#10B981"),
        cat(2, "Fuel", 1, "expense", "#abc"),
        cat(3, "Diesel", 2, "expense", "#GGGGGG"),
        cat(1, "Auto", std::nullopt, "expense", "#EF4444"),
        cat(4, "Premium Diesel", 3, "expense", "ABCDEF"),
        cat(5, "insurance", 1),
        cat(7, "bank", std::nullopt),
        cat(8, "Orphan", 99),
        cat(9, "Loop A", 10),
        cat(10, "Loop B", 9),
        cat(11, "Zed", std::nullopt, "other"),
        cat(12, "gifts", std::nullopt, "Transfer"),
    };
}

// A label is gathered from the category upwards and written top first: id 4 goes to 3, 2 and 1 and
// reads Auto, Fuel, Diesel, Premium Diesel. Orphan's parent 99 is not in the list, so its own name
// is the whole label. From Loop A the walk takes in Loop B and ends there, because the next parent
// is Loop A again.
TEST(CategoryTree, LabelsWalkUpToTheTopAndStopAtLoopsAndMissingParents) {
    const auto all = fixture();
    EXPECT_EQ(categoryBreadcrumb(all[4], all), "Auto > Fuel > Diesel > Premium Diesel");
    EXPECT_EQ(categoryPathLabel(all[4], all), "Auto : Fuel : Diesel : Premium Diesel");
    EXPECT_EQ(categoryBreadcrumb(all[3], all), "Auto");
    EXPECT_EQ(categoryBreadcrumb(all[7], all), "Orphan");
    EXPECT_EQ(categoryBreadcrumb(all[8], all), "Loop B > Loop A");
    EXPECT_EQ(categoryPathLabel(all[9], all), "Loop A : Loop B");
    // A category that is not in the list still names its ancestors that are.
    EXPECT_EQ(categoryBreadcrumb(cat(50, "New", 2), all), "Auto > Fuel > New");
}

TEST(CategoryTree, DescendantsComeDepthFirstOnceEvenThroughALoop) {
    const auto all = fixture();
    OrderedIdSet set;
    // The walk does not add its starting id, so a caller that wants it puts it in first, and it
    // then stays at the front. From 1 the walk goes down through 2, 3 and 4 before it reaches the
    // sibling 5.
    set.insert(1);
    collectDescendantIds(1, all, set);
    EXPECT_EQ(set.ids(), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));

    OrderedIdSet loop;
    collectDescendantIds(9, all, loop);
    // The start itself turns up here only because the loop leads back to it: 9 has the child 10,
    // whose child is 9. After that 10 is already in the set, which ends the walk.
    EXPECT_EQ(loop.ids(), (std::vector<std::int64_t>{10, 9}));

    OrderedIdSet leaf;
    collectDescendantIds(4, all, leaf);
    EXPECT_TRUE(leaf.empty());
}

// One chain of 100000 levels would need as many nested calls in a recursive walk, enough to
// exhaust a usual stack. The result is 99999 because id 1, the start, is not counted.
TEST(CategoryTree, DeepChainsAreWalkedWithoutRecursion) {
    std::vector<store::Category> chain;
    for (std::int64_t id = 1; id <= 100000; ++id)
        chain.push_back(cat(id, "c", id == 1 ? std::nullopt : std::optional<std::int64_t>(id - 1)));
    OrderedIdSet set;
    collectDescendantIds(1, chain, set);
    EXPECT_EQ(set.size(), 99999u);
}

TEST(CategoryTree, OrdersRankTypesLowerCasedThenNamesThenIds) {
    const auto by = [](std::vector<store::Category> v, bool typed) {
        // std::sort does not keep equal elements in their old order, so both comparisons need the
        // id as a last key to give one definite result. By name, "Bills" and the two "bills" tie
        // once lower-cased and come out as 1, 4, 5.
        std::sort(v.begin(), v.end(), typed ? compareCategoriesByTypeThenName : compareCategoriesByName);
        std::vector<std::int64_t> ids;
        for (const auto& c : v) ids.push_back(c.id);
        return ids;
    };
    const std::vector<store::Category> v = {
        cat(1, "Bills", std::nullopt, "transfer"), cat(2, "apples", std::nullopt, "Income"),
        cat(3, "Zoo", std::nullopt, "expense"),    cat(4, "bills", std::nullopt, "other"),
        cat(5, "bills", std::nullopt, "EXPENSE"),
    };
    // The type ranks run expense, income, transfer, other, whatever the letter case: "EXPENSE"
    // puts id 5 beside id 3, and the name then sets bills before Zoo.
    EXPECT_EQ(by(v, true), (std::vector<std::int64_t>{5, 3, 2, 1, 4}));
    EXPECT_EQ(by(v, false), (std::vector<std::int64_t>{2, 1, 4, 5, 3}));
}

TEST(CategoryTree, ColoursFallBackToEmerald) {
    struct Case {
        const char* text;
        widgets::Rgb expected;
    };
    const widgets::Rgb emerald{0x10, 0xB9, 0x81};
    // Six hexadecimal digits are accepted with or without the leading "#". Three digits are not
    // widened to six and seven are not cut, so both end at the fallback, as does the empty text.
    for (const Case& c : {Case{"#EF4444", {0xEF, 0x44, 0x44}}, Case{"abcdef", {0xAB, 0xCD, 0xEF}},
                          Case{"#abc", emerald}, Case{"#GGGGGG", emerald}, Case{"", emerald},
                          Case{"#1234567", emerald}})
        EXPECT_EQ(categoryDrawColour(c.text), c.expected) << c.text;
}

TEST(CategorySearchPicker, FlattensRootsByTypeThenNameChildrenByNameEachOnce) {
    const auto lines = flattenCategoryTree(fixture());
    struct Line {
        std::int64_t id;
        std::string path;
        int depth;
    };
    // Ten lines come from twelve categories: Orphan and the two loop members hang under no
    // top-level category and are left out, and the Uncategorized line is added in front with id
    // -1.
    const std::vector<Line> expected = {
        {-1, "Uncategorized", 0},
        {1, "Auto", 0},
        {2, "Auto > Fuel", 1},
        {3, "Auto > Fuel > Diesel", 2},
        {4, "Auto > Fuel > Diesel > Premium Diesel", 3},
        {5, "Auto > insurance", 1},
        {7, "bank", 0},
        {6, "Salary", 0},
        {12, "gifts", 0},
        {11, "Zed", 0},
    };
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(lines[i].id, expected[i].id) << i;
        EXPECT_EQ(lines[i].path, expected[i].path) << i;
        EXPECT_EQ(lines[i].depth, expected[i].depth) << i;
    }
    EXPECT_EQ(lines[0].color, (widgets::Rgb{0x94, 0xA3, 0xB8}));
    EXPECT_EQ(lines[1].color, (widgets::Rgb{0xEF, 0x44, 0x44}));
    EXPECT_EQ(lines[2].color, (widgets::Rgb{0x10, 0xB9, 0x81}));  // "#abc"
    EXPECT_EQ(lines[3].color, (widgets::Rgb{0x10, 0xB9, 0x81}));  // not hexadecimal
    EXPECT_EQ(lines[4].color, (widgets::Rgb{0xAB, 0xCD, 0xEF}));
}

// With no root to begin from, the starts are taken in sorted order, so Loop A leads although it is
// second in the input. Its walk reaches Loop B and Under B, and neither is listed again when its
// own turn as a start comes.
TEST(CategorySearchPicker, WithoutATopLevelCategoryEveryCategoryStartsTheWalk) {
    const auto lines = flattenCategoryTree({cat(10, "Loop B", 9), cat(9, "Loop A", 10), cat(11, "Under B", 10)});
    std::vector<std::string> paths;
    for (const auto& l : lines) paths.push_back(l.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"Uncategorized", "Loop A", "Loop A > Loop B", "Loop A > Loop B > Under B"}));
    EXPECT_EQ(flattenCategoryTree({}).size(), 1u);
}

TEST(CategorySearchPicker, FilterKeepsNameOrPathMatchesAndOffersTheCreateLine) {
    struct Case {
        const char* typed;
        std::vector<std::int64_t> shown;
        std::optional<std::string> createLine;
    };
    // A line stays when the typed text, in any letter case, occurs in its name or path. The create
    // line is held back when a line still shown bears exactly the trimmed name: " Diesel" keeps
    // Diesel through its path and offers nothing, while "uncat" matches Uncategorized only in part
    // and is offered.
    const std::vector<Case> cases = {
        {"", {-1, 1, 2, 3, 4, 5, 7, 6, 12, 11}, std::nullopt},
        {"   ", {}, std::nullopt},
        {"uncat", {-1}, "uncat"},
        {"SALARY", {6}, std::nullopt},
        // The filter keeps the blank, so Fuel's own line drops out; the create line trims it.
        {"fuel ", {3, 4}, "fuel"},
        {"auto", {1, 2, 3, 4, 5}, std::nullopt},
        {" Diesel", {3, 4}, std::nullopt},
        {"pets", {}, "pets"},
    };
    // One state serves all the rows, so each search text has to replace the result of the one
    // before it completely.
    CategorySearchPickerState state(fixture());
    for (const Case& c : cases) {
        state.setSearchText(c.typed);
        std::vector<std::int64_t> ids;
        for (const auto& e : state.filteredEntries()) ids.push_back(e.id);
        EXPECT_EQ(ids, c.shown) << '"' << c.typed << '"';
        EXPECT_EQ(state.createLineName(), c.createLine) << '"' << c.typed << '"';
    }
    state.setSearchText("  Fuel  ");
    EXPECT_EQ(state.trimmedSearch(), "Fuel");
    EXPECT_EQ(createLineText("Fuel"), "Create new category \"Fuel\"");
}

}  // namespace
}  // namespace kebro::accounts
