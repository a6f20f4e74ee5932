// The new-category dialog's choices and its save, on real books.
#include "accounts/new_category_dialog_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "accounts/category_fixtures.h"
#include "platform/error.h"
#include "platform/text.h"

namespace kebro::accounts {
namespace {

// Books with one income category and a three-level expense chain, so that type, colour and depth
// can be told apart. Each test builds a dialog state from a parent id, an initial name and the
// category list, then saves by name into the same books.
class NewCategoryModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        salary = books.add("Salary", std::nullopt, "income", "#10b981");
        auto_ = books.add("Auto", std::nullopt, "expense", "#EF4444");
        fuel = books.add("Fuel", auto_, "expense", "#EF4444");
        diesel = books.add("Diesel", fuel, "expense", "#F59E0B");
        // Read after the adds, so the list holds the four categories above. What a test saves
        // later is not in it and is checked through books instead.
        all = books.db().allCategories();
    }

    test::BooksScope books;
    std::int64_t salary = 0, auto_ = 0, fuel = 0, diesel = 0;
    std::vector<store::Category> all;
};

TEST_F(NewCategoryModelTest, AParentLendsItsTypeAndColourAndHidesTheChips) {
    NewCategoryDialogState s(salary, std::nullopt, &all);
    EXPECT_EQ(s.title(), "New Subcategory under \"Salary\"");
    EXPECT_FALSE(s.showsTypeChips());
    EXPECT_EQ(s.selectedType(), "income");
    // The comparison ignores case: Salary was stored as #10b981. The row saved below keeps the
    // parent's lowercase spelling.
    EXPECT_TRUE(s.isSelectedColor("#10B981"));

    const auto id = s.saveNewCategory("Bonus", books.db());
    ASSERT_TRUE(id);
    const auto row = books.byId(*id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->type, "income");
    EXPECT_EQ(row->color, "#10b981");
    EXPECT_EQ(row->parentCategoryId, salary);
    EXPECT_EQ(row->icon, std::nullopt);
    EXPECT_FALSE(row->isTaxDeductible);
}

TEST_F(NewCategoryModelTest, NoParentBringsTheChipsBackWithTheParentsTypeKept) {
    NewCategoryDialogState s(std::nullopt, std::nullopt, &all);
    EXPECT_EQ(s.title(), "New Category");
    EXPECT_EQ(s.selectedType(), "expense");
    EXPECT_EQ(s.selectedColor(), "#6366f1");
    s.chooseParent(salary);
    EXPECT_FALSE(s.showsTypeChips());
    s.chooseParent(std::nullopt);
    EXPECT_TRUE(s.showsTypeChips());
    EXPECT_EQ(s.selectedType(), "income");
    // Choosing a type brings a colour with it, so a colour picked by hand has to come afterwards,
    // as here.
    s.chooseType("transfer");
    EXPECT_EQ(s.selectedColor(), "#0ea5e9");
    s.chooseColor("#ec4899");
    const auto id = s.saveNewCategory("  Moves  ", books.db());
    ASSERT_TRUE(id);
    const auto row = books.byId(*id);
    EXPECT_EQ(row->name, "Moves");
    EXPECT_EQ(row->type, "transfer");
    EXPECT_EQ(row->color, "#ec4899");
    EXPECT_EQ(row->parentCategoryId, std::nullopt);
}

TEST_F(NewCategoryModelTest, ParentListOffersEveryDepthByBreadcrumb) {
    NewCategoryDialogState s(std::nullopt, std::nullopt, &all);
    std::vector<std::string> labels;
    for (const auto& c : s.parentChoices()) labels.push_back(c.label);
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Auto > Fuel > Diesel"), labels.end());
    // The order ignores case and applies to the whole breadcrumb, not to the category's own name.
    EXPECT_TRUE(std::is_sorted(labels.begin(), labels.end(), [](const std::string& a, const std::string& b) {
        return text::lowerCase(a) < text::lowerCase(b);
    }));
    s.chooseParent(diesel);
    EXPECT_EQ(s.title(), "New Subcategory under \"Diesel\"");
    const auto id = s.saveNewCategory("Premium", books.db());
    ASSERT_TRUE(id);
    EXPECT_EQ(books.byId(*id)->parentCategoryId, diesel);
    // The colour comes from the immediate parent Diesel, #F59E0B, not from Auto at the top with
    // #EF4444.
    EXPECT_EQ(books.byId(*id)->color, "#F59E0B");
}

TEST_F(NewCategoryModelTest, BlankNamesAndSecondPressesStoreNothing) {
    NewCategoryDialogState s(std::nullopt, std::string("  Pets "), &all);
    // The initial name is handed out with its blanks. Trimming happens at the save, which is why
    // the row is found as plain Pets below.
    EXPECT_EQ(s.initialName(), "  Pets ");
    const std::size_t before = books.db().allCategories().size();
    // A blank name is turned down without using up the dialog: the next save still works. Once
    // that one succeeds, a further save returns no id, which keeps a double press from adding a
    // second row.
    EXPECT_EQ(s.saveNewCategory(" \t ", books.db()), std::nullopt);
    EXPECT_TRUE(s.saveNewCategory(s.initialName(), books.db()));
    EXPECT_EQ(s.saveNewCategory("Pets", books.db()), std::nullopt);
    EXPECT_EQ(books.db().allCategories().size(), before + 1);
    EXPECT_EQ(books.named("Pets").size(), 1u);
}

TEST_F(NewCategoryModelTest, AFailedInsertLeavesTheDialogReadyToTryAgain) {
    NewCategoryDialogState s(std::nullopt, std::nullopt, &all);
    // A name of 101 characters makes the save throw. The saving flag has to be cleared on that way
    // out too, so that a shorter name can still be saved through the same state.
    EXPECT_THROW(s.saveNewCategory(std::string(101, 'x'), books.db()), Error);
    EXPECT_FALSE(s.isSaving());
    EXPECT_TRUE(s.saveNewCategory("Fine", books.db()));
}

TEST_F(NewCategoryModelTest, AnUnknownParentKeepsItsIdButNamesNone) {
    NewCategoryDialogState s(424242, std::nullopt, &all);
    EXPECT_EQ(s.title(), "New Category");
    EXPECT_EQ(s.selectedParentId(), 424242);
    // The id is kept though no entry in the list matches it, so there is no position to show and
    // the type falls back to expense.
    EXPECT_EQ(s.selectedParentPosition(), std::nullopt);
    EXPECT_EQ(s.selectedType(), "expense");
    // Before the stream has a value nothing is found either.
    NewCategoryDialogState early(salary, std::nullopt, nullptr);
    EXPECT_EQ(early.title(), "New Category");
    early.setCategories(all);
    EXPECT_EQ(early.title(), "New Subcategory under \"Salary\"");
}

}  // namespace
}  // namespace kebro::accounts
