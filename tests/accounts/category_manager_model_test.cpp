// The categories manager's tabs, the edit dialog's choices and save, and the deletion cascade, on a
// fixture of three types and four levels (real books where something is written).
#include "accounts/category_manager_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/category_deletion.h"
#include "accounts/category_edit_model.h"
#include "accounts/category_fixtures.h"
#include "platform/error.h"
#include "store/data_bridge_repository.h"

namespace kebro::accounts {
namespace {

using test::cat;

// Auto (expense) > Fuel > Diesel > Premium; Auto > Parking (income, under an expense parent);
// Salary (income) > Bonus (expense, under an income parent); Moves ("Transfer", odd case);
// apple (expense, small first letter).
std::vector<store::Category> fixture() {
    // Tests pick entries by position as well as by id: position 0 is Auto with id 1, position 1 is
    // Fuel with id 2, position 6 is Bonus with id 7. An entry put in between shifts them.
    return {
        cat(1, "Auto", std::nullopt, "expense", "#ef4444"),
        cat(2, "Fuel", 1),
        cat(3, "Diesel", 2),
        cat(4, "Premium", 3),
        cat(5, "Parking", 1, "income"),
        cat(6, "Salary", std::nullopt, "income", "#10b981"),
        cat(7, "Bonus", 6, "expense"),
        cat(8, "Moves", std::nullopt, "Transfer"),
        cat(9, "apple", std::nullopt),
    };
}

// Turns the view into one string per shown line, so that a whole tab compares in a single check.
// Sub-rows get two spaces per depth, so Diesel at depth 2 becomes "    - Diesel". A quick-add line
// has no dash and carries the depth of the category it adds under, so Fuel's stands level with
// Fuel.
std::vector<std::string> describe(const std::vector<ManagerTopRow>& rows) {
    std::vector<std::string> out;
    for (const ManagerTopRow& r : rows) {
        out.push_back(r.category.name + " | " + r.subtitle);
        for (const ManagerSubRow& s : r.rows)
            out.push_back(s.kind == ManagerSubRow::Kind::quickAdd
                              ? std::string(std::size_t(s.depth) * 2, ' ') + s.text
                              : std::string(std::size_t(s.depth) * 2, ' ') + "- " + s.category.name +
                                    (s.hasChildren ? " (bold)" : ""));
        if (r.quickAddText) out.push_back(*r.quickAddText);
    }
    return out;
}

TEST(CategoryManagerTree, TabsTimesFilters) {
    struct Case {
        std::size_t tab;
        const char* filter;
        std::vector<std::string> rows;
    };
    // The unfiltered order shows two sorting rules: types stand together, so Salary comes before
    // Moves, and names compare without case, so apple comes before Auto. A count covers all shown
    // levels and types, so Auto has 4: Fuel, Diesel, Premium and Parking. Filtered by "diesel" it
    // drops to 2, because Parking and Premium neither match nor lead to a match.
    const std::vector<Case> cases = {
        {0, "",
         {"apple | EXPENSE • 0 Subcategories", "Auto | EXPENSE • 4 Subcategories", "  - Fuel (bold)",
          "    - Diesel (bold)", "      - Premium", "  - Parking", "Salary | INCOME • 1 Subcategories", "  - Bonus",
          "Moves | TRANSFER • 0 Subcategories"}},
        // A child of another type than its parent is not a top row in its own type's tab.
        {1, "", {"apple | EXPENSE • 0 Subcategories", "Auto | EXPENSE • 4 Subcategories", "  - Fuel (bold)",
                 "    - Diesel (bold)", "      - Premium", "  - Parking"}},
        {2, "", {"Salary | INCOME • 1 Subcategories", "  - Bonus"}},
        // "Transfer" differs in case: missing from the typed tab.
        {3, "", {"No categories found."}},
        // Only the grandchild matches: its ancestors come along, each with a quick-add entry.
        {0, "diesel",
         {"Auto | EXPENSE • 2 Subcategories", "  - Fuel (bold)", "  ＋ Add \"diesel\" under Fuel", "    - Diesel",
          "    ＋ Add \"diesel\" under Diesel", "＋ Add \"diesel\" as subcategory under Auto"}},
        {2, "diesel", {"No categories found."}},
        {0, "zzz", {"No categories found."}},
    };
    for (const Case& c : cases) {
        CategoryManagerDialogState state;
        state.setCategoryFilter(c.filter);
        std::vector<std::string> rows = describe(buildCategoryTreeView(fixture(), managerTabs()[c.tab].type, state.filterText()));
        // The view gives no rows when nothing matches. The sentence is put in here by the test, so
        // these cases prove an empty result and not the wording the dialog shows.
        if (rows.empty()) rows.push_back("No categories found.");
        EXPECT_EQ(rows, c.rows) << "tab " << c.tab << " filter \"" << c.filter << '"';
    }
}

TEST(CategoryManagerTree, FilterIsStoredTrimmedAndLowerCasedAndBlanksCountAsNone) {
    CategoryManagerDialogState state;
    state.setCategoryFilter("  FuEl ");
    EXPECT_EQ(state.filterText(), "fuel");
    const auto rows = buildCategoryTreeView(fixture(), std::nullopt, state.filterText());
    ASSERT_EQ(rows.size(), 1u);
    // Auto holds just Fuel and Fuel's quick-add entry, since Diesel and Premium do not contain
    // "fuel".
    ASSERT_EQ(rows[0].rows.size(), 2u);
    EXPECT_EQ(rows[0].rows[0].indent, 36);  // depth 1: 1 × 20 + 16
    EXPECT_EQ(rows[0].rows[1].indent, 56);  // its quick-add entry: 2 × 20 + 16
    EXPECT_EQ(rows[0].quickAddText, "＋ Add \"fuel\" as subcategory under Auto");
    state.setCategoryFilter("   ");
    EXPECT_EQ(state.filterText(), "");
    // All four top categories return, which a filter still holding the three blanks would not
    // allow, as no name contains them.
    EXPECT_EQ(buildCategoryTreeView(fixture(), std::nullopt, state.filterText()).size(), 4u);
}

TEST(CategoryEditDialog, OpeningValuesAndEligibleParents) {
    const auto all = fixture();
    // The request takes the parent to add under first and the category to edit second. With
    // neither given, the dialog opens for a top-level expense category named by the filter text.
    CategoryEditDialogState add({}, "pets", all);
    EXPECT_EQ(add.title(), "New Category");
    EXPECT_EQ(add.initialName(), "pets");
    EXPECT_EQ(add.type(), "expense");
    EXPECT_EQ(add.color(), "#6366f1");
    EXPECT_TRUE(add.showsTypeChips());

    CategoryEditDialogState under({all[0], std::nullopt, std::string("")}, "pets", all);
    EXPECT_EQ(under.title(), "New Subcategory");
    EXPECT_EQ(under.initialName(), "");
    EXPECT_EQ(under.parentId(), 1);
    EXPECT_EQ(under.color(), "#ef4444");
    EXPECT_EQ(under.parentFieldText(), "Auto");

    // Editing Fuel: same type only, never itself nor anything beneath it.
    CategoryEditDialogState edit({std::nullopt, all[1], std::nullopt}, "", all);
    std::vector<std::string> labels;
    for (const auto& item : edit.parentItems()) labels.push_back(item.label);
    // Fuel's subtree is Fuel, Diesel and Premium, so those three are out, and Parking and Salary
    // are out as income. Bonus qualifies by its own type although its parent does not, and its
    // label shows the path.
    EXPECT_EQ(labels, (std::vector<std::string>{"[None] (Top-Level Category)", "apple", "Auto", "Salary : Bonus"}));

    // Bonus's stored parent is an income category: dropped at opening, chips back.
    CategoryEditDialogState bonus({std::nullopt, all[6], std::nullopt}, "", all);
    EXPECT_EQ(bonus.parentId(), std::nullopt);
    EXPECT_TRUE(bonus.showsTypeChips());

    // A dismissed chooser clears a chosen parent; with none chosen it changes nothing.
    edit.chooseParentResult(9);
    EXPECT_EQ(edit.parentFieldText(), "apple");
    edit.chooseParentResult(std::nullopt);
    EXPECT_EQ(edit.parentId(), std::nullopt);
    EXPECT_EQ(edit.parentFieldText(), "Select Parent Category");
    // Changing the type swaps the colour to #10b981 and the parent list to income categories.
    // Parking is now offered, labelled through its expense parent, as only a candidate's own type
    // counts.
    edit.chooseType("income");
    EXPECT_EQ(edit.color(), "#10b981");
    labels.clear();
    for (const auto& item : edit.parentItems()) labels.push_back(item.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"[None] (Top-Level Category)", "Auto : Parking", "Salary"}));
}

class CategoryBooksTest : public ::testing::Test {
protected:
    // Builds Auto > Fuel > Diesel with Rent beside it. Fuel is stored with #ef4444 while Rent
    // keeps the default colour, so a colour taken over from Fuel can be told apart.
    void SetUp() override {
        autoId = books.add("Auto", std::nullopt, "expense", "#ef4444");
        fuel = books.add("Fuel", autoId, "expense", "#ef4444");
        diesel = books.add("Diesel", fuel);
        rent = books.add("Rent");
    }
    store::BooksDatabase& db() { return books.db(); }

    test::BooksScope books;
    std::int64_t autoId = 0, fuel = 0, diesel = 0, rent = 0;
};

TEST_F(CategoryBooksTest, SaveTakesTheParentsLooksAndKeepsTheOtherColumns) {
    store::CategoriesCompanion extra;
    extra.icon = std::string("car");
    extra.isTaxDeductible = true;
    extra.description = std::string("cars");
    extra.categoryGroup = std::string("Transport");
    db().update(extra, sql::equals(db().categories().col("id"), rent));
    const auto all = db().allCategories();

    CategoryEditDialogState edit({std::nullopt, *books.byId(rent), std::nullopt}, "", all);
    edit.chooseParentResult(fuel);
    // The picked #8b5cf6 is held as selected yet does not reach the books: Rent is saved beneath
    // Fuel, and the row ends up with Fuel's #ef4444.
    edit.chooseColor("#8b5cf6");
    EXPECT_TRUE(edit.isSelectedColor("#8b5cf6"));
    // A name of blanks is refused without spoiling the dialog state, so the next call on the same
    // object saves. The stored name is trimmed: "  Parking " becomes "Parking".
    EXPECT_FALSE(edit.saveCategory("   ", db()));
    ASSERT_TRUE(edit.saveCategory("  Parking ", db()));
    const auto row = *books.byId(rent);
    EXPECT_EQ(row.name, "Parking");
    EXPECT_EQ(row.parentCategoryId, fuel);
    EXPECT_EQ(row.color, "#ef4444");
    EXPECT_EQ(row.icon, "car");
    EXPECT_TRUE(row.isTaxDeductible);
    EXPECT_EQ(row.description, "cars");
    EXPECT_EQ(row.categoryGroup, "Transport");
}

TEST_F(CategoryBooksTest, AStaleSnapshotCannotWriteALoop) {
    // In this snapshot Rent stands apart from Auto's tree, so Diesel looks like a fair parent for
    // it.
    const auto snapshot = db().allCategories();
    // Meanwhile Auto is moved under Rent.
    store::CategoriesCompanion move;
    move.parentCategoryId = rent;
    db().update(move, sql::equals(db().categories().col("id"), autoId));
    // The stale dialog would now put Rent under Diesel, beneath Auto: refused, nothing written.
    CategoryEditDialogState edit({std::nullopt, *books.byId(rent), std::nullopt}, "", snapshot);
    edit.chooseParentResult(diesel);
    // The books now hold Rent > Auto > Fuel > Diesel, so saving Rent under Diesel would close a
    // ring with no top. Only a check against the current books can see this, since the snapshot
    // shows no ring.
    EXPECT_FALSE(edit.saveCategory("Rent", db()));
    EXPECT_EQ(books.byId(rent)->parentCategoryId, std::nullopt);
}

TEST_F(CategoryBooksTest, DeletionTakesTheSubtreeUncategorisesEntriesAndDropsTheirRules) {
    store::TigerBeetleClient ledger;
    store::DataBridgeRepository repo(db(), ledger);
    const auto checking = runSync(repo.createAccount("asset", "Checking", 1));
    const auto shop = runSync(repo.createAccount("expense", "Shop", 5));
    std::vector<std::int64_t> entries;
    // One entry per category in this order, so entries[3] is Rent's, the only one that must keep
    // its category.
    for (std::int64_t c : {autoId, fuel, diesel, rent})
        entries.push_back(runSync(repo.recordTransaction(1234, sql::fromUnixSeconds(1700000000), shop, std::string("memo"),
                                                         "Payee", checking, {.categoryId = c})));
    for (std::int64_t c : {autoId, fuel, diesel, rent})
        db().customStatement("INSERT INTO payee_rules (pattern, category_id, priority) VALUES (?, ?, 0)",
                             {std::string("p") + std::to_string(c), c}, {"payee_rules"});
    // A child stored after any list was read is found all the same.
    const auto late = books.add("Late", diesel);

    // The result begins with the chosen category; with its descendants Fuel, Diesel and Late that
    // makes 4. The order of the rest is not checked.
    const auto deleted = runSync(deleteCategoryWithDescendants(repo, autoId));
    EXPECT_EQ(deleted.front(), autoId);
    EXPECT_EQ(deleted.size(), 4u);
    for (std::int64_t id : {autoId, fuel, diesel, late}) EXPECT_FALSE(books.byId(id)) << id;
    EXPECT_TRUE(books.byId(rent));
    const auto kept = db().allTransactions();
    ASSERT_EQ(kept.size(), 4u);
    for (const auto& t : kept) {
        EXPECT_EQ(t.amount, 1234);
        EXPECT_EQ(t.memo, "memo");
        EXPECT_EQ(t.destinationAccountId, shop) << "an account not named like its category stays";
        EXPECT_EQ(t.categoryId, t.id == entries[3] ? std::optional<std::int64_t>(rent) : std::nullopt);
    }
    const auto rules = db().customSelect("SELECT category_id FROM payee_rules");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].integer("category_id"), rent);
}

TEST_F(CategoryBooksTest, TheMoneyOfADeletedCategoryMovesToUncategorized) {
    store::TigerBeetleClient ledger;
    store::DataBridgeRepository repo(db(), ledger);
    const auto checking = runSync(repo.createAccount("asset", "Checking", 1));
    const auto card = runSync(repo.createAccount("liability", "Card", 2));
    // The account is written "fuel" and the category "Fuel": the two are paired by name without
    // regard to case.
    const auto fuelAccount = runSync(repo.createAccount("expense", "fuel", 5));
    const auto day = sql::fromUnixSeconds(1700000000);
    // The third argument is the destination account and the sixth the source. So 3000 goes from
    // Checking into fuel, the refund brings 500 back, and 700 goes to Card under the same category
    // without touching the fuel account.
    const auto paid = runSync(repo.recordTransaction(3000, day, fuelAccount, std::nullopt, "Pump", checking, {.categoryId = fuel}));
    runSync(repo.recordTransaction(500, day, checking, std::nullopt, "Pump refund", fuelAccount, {.categoryId = fuel}));
    const auto onCard = runSync(repo.recordTransaction(700, day, card, std::nullopt, "Card", checking, {.categoryId = fuel}));
    // A reconciled entry's category side may still follow its category.
    db().customStatement("UPDATE transactions SET reconciled = 1 WHERE id = ?", {sql::Value(paid)}, {"transactions"});

    runSync(deleteCategoryWithDescendants(repo, fuel));
    std::int64_t uncategorized = 0;
    for (const auto& e : repo.accountsWithBalances()) {
        EXPECT_NE(e.account.id, fuelAccount) << "the emptied category account leaves the books";
        if (e.account.name == "Uncategorized") {
            EXPECT_EQ(e.account.accountType, "expense") << "a refund stays on the expense side";
            // 3000 paid less the 500 refund gives 2500, so both entries moved over. Checking keeps
            // its own sum: -3000 + 500 - 700 = -3200.
            EXPECT_EQ(e.balance, 2500);
            uncategorized = e.account.id;
        }
        if (e.account.id == checking) {
            EXPECT_EQ(e.balance, -3200);
        }
    }
    ASSERT_NE(uncategorized, 0);
    for (const auto& t : db().allTransactions()) {
        EXPECT_EQ(t.categoryId, std::nullopt);
        if (t.id == onCard) {
            EXPECT_EQ(t.destinationAccountId, card) << "a balance-sheet counter side stays";
        } else {
            // The payment had the category account as its destination and the refund had it as its
            // source, so either side may hold the new account.
            EXPECT_TRUE(t.destinationAccountId == uncategorized || t.sourceAccountId == uncategorized) << t.payee;
        }
    }
}

TEST_F(CategoryBooksTest, AFailingDeletionChangesNothing) {
    store::TigerBeetleClient ledger;
    store::DataBridgeRepository repo(db(), ledger);
    // An entry on Fuel's own account would move to an "Uncategorized" account made for it.
    const auto checking = runSync(repo.createAccount("asset", "Checking", 1));
    const auto fuelAccount = runSync(repo.createAccount("expense", "Fuel", 5));
    const auto paid = runSync(repo.recordTransaction(3000, sql::fromUnixSeconds(1700000000), fuelAccount, std::nullopt,
                                                     "Pump", checking, {.categoryId = fuel}));
    // Diesel lies two levels below Auto, so the failure comes from within the subtree and not from
    // the chosen category itself. Whatever the deletion did before reaching that row has to be
    // undone.
    db().customStatement(
        "CREATE TRIGGER refuse BEFORE DELETE ON categories WHEN old.name = 'Diesel' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END",
        {}, {});
    const auto before = db().allCategories().size();
    const auto accountsBefore = db().getAllAccounts().size();
    // The ledger client is an object of its own beside the database, so its size is compared
    // separately: unchanged rows alone would not show that nothing was left there.
    const auto registered = ledger.debitsPosted().size();
    EXPECT_THROW(runSync(deleteCategoryWithDescendants(repo, autoId)), Error);
    EXPECT_EQ(db().allCategories().size(), before);
    EXPECT_EQ(books.byId(diesel)->parentCategoryId, fuel);
    EXPECT_EQ(db().getAllAccounts().size(), accountsBefore) << "no \"Uncategorized\" account is left behind";
    EXPECT_EQ(ledger.debitsPosted().size(), registered);
    const auto entry = db().allTransactions().at(0);
    EXPECT_EQ(entry.id, paid);
    EXPECT_EQ(entry.destinationAccountId, fuelAccount);
    EXPECT_EQ(entry.categoryId, fuel);
}

// A confirmation that runs the deletion when the answer is yes, as "Delete" does.
Task<bool> answer(bool yes, std::function<Task<void>()> remove) {
    // On a no, remove is not called, so the removal never starts. On a yes, true is returned only
    // after the removal has finished. remove is taken by value, so it lives in the coroutine's
    // frame, with whatever its lambda captured, until then.
    if (!yes) co_return false;
    Task<void> removing = remove();
    co_await std::move(removing);
    co_return true;
}

TEST_F(CategoryBooksTest, DeleteConfirmsFirstAndNamesOnlyTheChosenCategory) {
    std::vector<std::string> asked, messages;
    CategoryDeletionUi ui;
    // Captured by reference below, so one set of callbacks answers no on the first run and yes on
    // the second.
    bool yes = false;
    ui.confirm = [&](std::string title, std::string text, std::function<Task<void>()> remove) {
        asked.push_back(title + " / " + text);
        return answer(yes, std::move(remove));
    };
    store::TigerBeetleClient ledger;
    store::DataBridgeRepository repo(db(), ledger);
    // The written return type matters: without it the lambda would return the repository by value.
    ui.repository = [&repo]() -> store::DataBridgeRepository& { return repo; };
    ui.showMessage = [&](const std::string& text, widgets::Rgb colour, int ms) {
        EXPECT_EQ(colour, widgets::colours::green);
        EXPECT_EQ(ms, 2000);
        messages.push_back(text);
    };
    ui.stillShown = [] { return true; };
    runSync(deleteCategory(*books.byId(fuel), ui));
    EXPECT_TRUE(books.byId(fuel));
    EXPECT_TRUE(messages.empty());
    yes = true;
    runSync(deleteCategory(*books.byId(fuel), ui));
    EXPECT_FALSE(books.byId(diesel));
    EXPECT_EQ(messages, (std::vector<std::string>{"Category \"Fuel\" removed successfully."}));
    // front() is the question from the refused run, so it was asked before anything was deleted.
    // Diesel is covered only by "any subcategories".
    EXPECT_EQ(asked.front(),
              "Delete Category \"Fuel\"? / Are you sure you want to delete \"Fuel\"? Any subcategories under it will "
              "also be deleted, and assigned transactions will be set to uncategorized.");
}

}  // namespace
}  // namespace kebro::accounts
