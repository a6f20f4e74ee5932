// The cascade picker's levels: what each value shows, what each choice reports, and how an added
// category settles in once the category list brings it.
#include "accounts/category_cascade_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/category_fixtures.h"

namespace kebro::accounts {
namespace {

using test::cat;

// Handed to fields() as the caption of the first level, which returns it unchanged; the captions
// of the deeper levels are made from the parent's name.
const char* const kLabel = "Specific Transfer Category (Optional)";

// The tree is Auto (1) with Fuel (2) and Insurance (5), then Diesel (3) under Fuel and Premium (4)
// under Diesel, with Salary (6) beside Auto. Salary comes before Auto and children before parents,
// so expectations of sorted options cannot be met by list order alone. Premium lies on a fourth
// level, one more than the picker shows.
std::vector<store::Category> fixture() {
    return {
        cat(6, "Salary", std::nullopt, "income", "#10b981"),
        cat(2, "Fuel", 1),
        cat(3, "Diesel", 2),
        cat(1, "Auto", std::nullopt, "expense", "#ef4444"),
        cat(4, "Premium", 3),
        cat(5, "Insurance", 1),
    };
}

// Each field's `shown` is an index into its entries. The result has one text per visible level, so
// comparing it checks the number of fields as well.
std::vector<std::string> shownTexts(const CategoryCascadeState& s) {
    std::vector<std::string> out;
    for (const auto& f : s.fields(kLabel)) out.push_back(f.entries[f.shown].text);
    return out;
}

// Joins an entry's text and hint with a space, so "Auto" with its hint reads "Auto (▸
// Subcategories)".
std::vector<std::string> texts(const CascadeField& f) {
    std::vector<std::string> out;
    for (const auto& e : f.entries) out.push_back(e.text + (e.hint.empty() ? "" : " " + e.hint));
    return out;
}

TEST(CategoryCascade, ValueShowsItsTopThreeAncestors) {
    struct Case {
        std::optional<std::int64_t> value;
        std::vector<std::string> shown;
    };
    // Value 4 has the chain 1, 2, 3, 4; only the top three fit, so it shows the same as value 3.
    // Value 1 has children, so a second field opens on its direct entry. The unknown 999 looks
    // like no value.
    const std::vector<Case> cases = {
        {std::nullopt, {"-- No Category (Uncategorized) --"}},
        {1, {"Auto", "-- All / Direct Auto --"}},
        {2, {"Auto", "Fuel", "-- All / Direct Fuel --"}},
        {3, {"Auto", "Fuel", "Diesel"}},
        {4, {"Auto", "Fuel", "Diesel"}},
        {999, {"-- No Category (Uncategorized) --"}},
    };
    for (const Case& c : cases) {
        CategoryCascadeState s;
        s.update(c.value, fixture());
        // The printed 0 marks the case without a value.
        EXPECT_EQ(shownTexts(s), c.shown) << (c.value ? *c.value : 0);
    }
}

TEST(CategoryCascade, FieldsListOptionsByNameWithHintsAndAddEntries) {
    CategoryCascadeState s;
    s.update(3, fixture());
    const auto fields = s.fields(kLabel);
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0].label, kLabel);
    EXPECT_EQ(texts(fields[0]), (std::vector<std::string>{"-- No Category (Uncategorized) --",
                                                          "Auto (▸ Subcategories)", "Salary",
                                                          "＋ Add New Category..."}));
    EXPECT_EQ(fields[1].label, "Subcategory of \"Auto\"");
    EXPECT_EQ(texts(fields[1]), (std::vector<std::string>{"-- All / Direct Auto --", "Fuel (▸ More Subcategories)",
                                                          "Insurance", "＋ Add Subcategory under \"Auto\"..."}));
    EXPECT_EQ(fields[2].label, "Sub-subcategory of \"Fuel\"");
    // Diesel has a child, Premium, yet carries no hint, because no field follows the third.
    EXPECT_EQ(texts(fields[2]),
              (std::vector<std::string>{"-- All / Direct Fuel --", "Diesel", "＋ Add Sub-subcategory under \"Fuel\"..."}));
    EXPECT_EQ(fields[0].entries[1].dot, (widgets::Rgb{0xEF, 0x44, 0x44}));
    EXPECT_EQ(fields[0].entries.back().value, kAddCategoryValue);
    // The direct entry carries the parent's own id, here Auto's 1, so choosing it reports Auto
    // itself.
    EXPECT_EQ(fields[1].entries.front().value, 1);
}

TEST(CategoryCascade, ChoicesReportTheDeepestChosenOrTheParentsOwnId) {
    CategoryCascadeState s;
    s.update(2, fixture());

    CascadeEffect e = s.choose(3, 3);
    EXPECT_EQ(e.kind, CascadeEffect::Kind::report);
    EXPECT_EQ(e.value, 3);
    EXPECT_EQ(s.level3Id(), 3);

    // Value 1 is Auto's own id, not a child's: level 2 becomes empty, and the third field
    // disappears with it.
    e = s.choose(2, 1);  // "-- All / Direct Auto --"
    EXPECT_EQ(e.value, 1);
    EXPECT_EQ(s.level2Id(), std::nullopt);
    EXPECT_EQ(s.fields(kLabel).size(), 2u);

    e = s.choose(2, 5);
    EXPECT_EQ(e.value, 5);
    // Clearing the first level reports no value and leaves only the first field.
    e = s.choose(1, std::nullopt);
    EXPECT_EQ(e.value, std::nullopt);
    EXPECT_EQ(s.fields(kLabel).size(), 1u);

    // The embedder hands the reported value back: the levels stay as chosen.
    s.choose(1, 1);
    s.choose(2, 2);
    s.update(2, fixture());
    EXPECT_EQ(shownTexts(s), (std::vector<std::string>{"Auto", "Fuel", "-- All / Direct Fuel --"}));
}

TEST(CategoryCascade, AddEntriesOpenTheDialogUnderTheLevelAbove) {
    CategoryCascadeState s;
    s.update(2, fixture());
    // An add entry yields a request with the parent's id instead of a value to report; Auto (1) is
    // the choice one level above.
    CascadeEffect e = s.choose(2, kAddSubcategoryValue);
    EXPECT_EQ(e.kind, CascadeEffect::Kind::addCategory);
    EXPECT_EQ(e.parentId, 1);
    // A cancelled dialog changes nothing and reports nothing.
    EXPECT_EQ(s.completeAdd(2, std::nullopt), std::nullopt);
    EXPECT_EQ(shownTexts(s), (std::vector<std::string>{"Auto", "Fuel", "-- All / Direct Fuel --"}));

    e = s.choose(3, kAddSubSubcategoryValue);
    EXPECT_EQ(e.parentId, 2);
    EXPECT_EQ(s.completeAdd(3, 50), 50);
    // Until the list brings it, the new category is not among the options.
    s.update(50, fixture());
    // Id 50 is chosen but unknown, so the third field falls back to its first entry while Auto and
    // Fuel stay. A fresh state given an unknown id shows no category instead, as 999 does above.
    EXPECT_EQ(shownTexts(s), (std::vector<std::string>{"Auto", "Fuel", "-- All / Direct Fuel --"}));
    auto grown = fixture();
    grown.push_back(cat(50, "LPG", 2));
    s.update(50, grown);
    EXPECT_EQ(shownTexts(s), (std::vector<std::string>{"Auto", "Fuel", "LPG"}));

    // A new first-level category has no parent, even while Auto and Fuel are still chosen.
    e = s.choose(1, kAddCategoryValue);
    EXPECT_EQ(e.kind, CascadeEffect::Kind::addCategory);
    EXPECT_EQ(e.parentId, std::nullopt);
}

TEST(CategoryCascade, CategoriesNotYetDeliveredAreNamedByStandIns) {
    CategoryCascadeState s;
    s.update(std::nullopt, {});
    // With an empty list, id 77 still counts as the first-level choice, so the second field opens;
    // having no name to show, it is captioned with "Root".
    s.completeAdd(1, 77);
    auto fields = s.fields(kLabel);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[1].label, "Subcategory of \"Root\"");
    s.completeAdd(2, 78);
    fields = s.fields(kLabel);
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[2].label, "Sub-subcategory of \"Sub\"");
    EXPECT_EQ(fields[1].entries.front().text, "-- All / Direct Root --");
}

TEST(CategoryCascade, AValueInALoopShowsNoFirstLevelChoice) {
    CategoryCascadeState s;
    // Categories 9 and 10 are each other's parent, so neither is a top-level option and the first
    // field shows its empty choice. Level 1 still holds 10, the parent of the given value 9, and
    // the update must come to an end despite the loop.
    s.update(9, {cat(9, "A", 10), cat(10, "B", 9)});
    EXPECT_EQ(shownTexts(s).front(), "-- No Category (Uncategorized) --");
    EXPECT_EQ(s.level1Id(), 10);
}

}  // namespace
}  // namespace kebro::accounts
