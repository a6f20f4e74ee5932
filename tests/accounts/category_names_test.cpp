// Sibling categories never share a name: the rule itself, and the new-category and edit dialogs'
// saves that keep it, on real books.
#include "accounts/category_names.h"

#include <gtest/gtest.h>

#include "accounts/category_edit_model.h"
#include "accounts/category_fixtures.h"
#include "accounts/new_category_dialog_model.h"

namespace kebro::accounts {
namespace {

class CategoryNamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        food = books.add("Food");
        fuel = books.add("Fuel", food);
        travel = books.add("Travel");
        all = books.db().allCategories();
    }
    std::size_t count() { return books.db().allCategories().size(); }

    test::BooksScope books;
    std::int64_t food = 0, fuel = 0, travel = 0;
    // Read once, after the three adds. The new-category dialogs get a pointer to it, so it must
    // outlive them, and it does not learn of rows saved later.
    std::vector<store::Category> all;
};

TEST_F(CategoryNamesTest, ASiblingsNameIsRefusedInAnyCaseAndNamed) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> parent;
        std::optional<std::string> refusal;
    };
    // The refusal quotes the stored name, so "  FOOD " is answered with "Food". The three accepted
    // names are really saved and stay in the books for the later cases, but none of them clashes
    // with a later one.
    const Case cases[] = {
        {"food", std::nullopt, "A category named \"Food\" already exists at the top level."},
        {"  FOOD ", std::nullopt, "A category named \"Food\" already exists at the top level."},
        {"fUEL", food, "A category named \"Fuel\" already exists under \"Food\"."},
        {"Fuel", std::nullopt, std::nullopt},  // a cousin's name is free at another place
        {"Food", travel, std::nullopt},
        {"Foods", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Asked before the save, since an accepted name would clash with its own new row
        // afterwards.
        EXPECT_EQ(siblingNameClash(books.db(), c.name, c.parent), c.refusal);
        NewCategoryDialogState dialog(c.parent, std::nullopt, &all);
        const auto before = count();
        const auto id = dialog.saveNewCategory(c.name, books.db());
        EXPECT_EQ(id.has_value(), !c.refusal);
        EXPECT_EQ(dialog.refusal(), c.refusal);
        EXPECT_EQ(count(), before + (c.refusal ? 0 : 1));
    }
    // The name is free before the add and taken after it. Both accented letters differ in case
    // between the two spellings, so folding plain ASCII letters alone would miss the clash.
    EXPECT_EQ(siblingNameClash(books.db(), "Ünïcode", std::nullopt), std::nullopt);
    books.add("Ünïcode");
    EXPECT_TRUE(siblingNameClash(books.db(), "üNÏCODE", std::nullopt)) << "letter case beyond ASCII";
}

TEST_F(CategoryNamesTest, TheEditDialogRefusesARenameOrMoveOntoASiblingsName) {
    const auto snapshot = books.db().allCategories();
    {
        CategoryEditDialogState rename(CategoryEditRequest{std::nullopt, books.byId(travel), std::nullopt}, "", snapshot);
        EXPECT_FALSE(rename.saveCategory("FOOD", books.db()));
        EXPECT_EQ(rename.refusal(), "A category named \"Food\" already exists at the top level.");
        EXPECT_EQ(books.byId(travel)->name, "Travel");
    }
    {
        // Travel's child "food" moved to the top level would stand beside "Food".
        const std::int64_t child = books.add("food", travel);
        CategoryEditDialogState move(CategoryEditRequest{std::nullopt, books.byId(child), std::nullopt}, "",
                                     books.db().allCategories());
        move.chooseParentResult(std::nullopt);
        // The name is unchanged and only the place differs, so the rule has to look at the
        // siblings of the new place, not of the old.
        EXPECT_FALSE(move.saveCategory("food", books.db()));
        EXPECT_TRUE(move.refusal());
        EXPECT_EQ(books.byId(child)->parentCategoryId, travel);
    }
    {
        // Here a parent is given and no category to edit, so this is a new subcategory beneath
        // Food.
        CategoryEditDialogState fresh(CategoryEditRequest{books.byId(food), std::nullopt, std::nullopt}, "", snapshot);
        EXPECT_FALSE(fresh.saveCategory("fuel", books.db()));
        EXPECT_EQ(fresh.refusal(), "A category named \"Fuel\" already exists under \"Food\".");
    }
    {
        // Travel's own row matches "TRAVEL" when case is ignored, so it has to be left out of the
        // comparison.
        CategoryEditDialogState recase(CategoryEditRequest{std::nullopt, books.byId(travel), std::nullopt}, "", snapshot);
        EXPECT_TRUE(recase.saveCategory("TRAVEL", books.db())) << "a category may change the case of its own name";
        EXPECT_EQ(recase.refusal(), std::nullopt);
    }
}

TEST_F(CategoryNamesTest, DuplicatesAlreadyInTheBooksStayReadableAndEditable) {
    // add inserts straight into the books, without the dialogs' name check, which is how a twin of
    // "Food" gets in.
    const std::int64_t twin = books.add("FOOD");
    EXPECT_EQ(books.named("Food").size() + books.named("FOOD").size(), 2u);
    CategoryEditDialogState recolour(CategoryEditRequest{std::nullopt, books.byId(twin), std::nullopt}, "",
                                     books.db().allCategories());
    recolour.chooseColor("#10b981");
    // "FOOD" is refused as a new name for Travel in the test above, but passes here, where neither
    // the name nor the place changes.
    EXPECT_TRUE(recolour.saveCategory("FOOD", books.db()));
    EXPECT_EQ(books.byId(twin)->color, "#10b981");
}

}  // namespace
}  // namespace kebro::accounts
