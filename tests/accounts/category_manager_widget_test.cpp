// The categories manager on real books over the real modal host: expansion across filter typing,
// adding through the edit dialog, and deleting after the confirmation.
#include "accounts/category_manager_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "accounts/category_edit_dialog.h"
#include "accounts/category_fixtures.h"
#include "support/gtk_test_support.h"
#include "widgets/movable_panel.h"

namespace kebro::accounts {
namespace {

using kebro::test::runLoopUntil;
using widgets::ModalHost;

class CategoryManagerWidgetTest : public kebro::test::GtkTest {
protected:
    // The order matters: the categories exist before the manager opens, and the host is shown
    // before the dialog is presented in it. The rows arrive through the main loop, so SetUp ends
    // only once Auto's row is there.
    void SetUp() override {
        kebro::test::GtkTest::SetUp();
        autoId = books.add("Auto", std::nullopt, "expense", "#ef4444");
        fuel = books.add("Fuel", autoId);
        host.setHome(home);
        window.show(host);
        host.present(makeCategoryManagerDialog(books.scope), widgets::ModalOptions{true, "category-manager"});
        manager = top<CategoryManagerDialog>();
        ASSERT_NE(manager, nullptr);
        ASSERT_TRUE(runLoopUntil([&] { return manager->topRow(key(autoId)) != nullptr; }));
    }

    template <class T>
    T* top() {
        // The content of the top modal may be the dialog itself or a movable panel around it, so a
        // panel is looked into first. The answer is null when no modal is open or the top one is
        // of another type.
        auto route = host.topRoute();
        if (!route) return nullptr;
        if (auto* panel = dynamic_cast<widgets::MovablePanel*>(route->content())) return dynamic_cast<T*>(&panel->child());
        return dynamic_cast<T*>(route->content());
    }
    void shoot(const std::string& name) { kebro::test::screenshot(window.window, name); }
    static std::string key(std::int64_t id) { return "cat_" + std::to_string(id); }
    // Compares whole texts, so a sub-row must be asked for with its indent and dash, as "  -
    // Fuel".
    bool shows(const std::string& text) {
        const auto texts = manager->shownTexts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    // Members are destroyed in reverse order, so books, whose scope the dialog was made with,
    // outlives the window and the host. manager is a plain pointer and keeps nothing alive.
    test::BooksScope books;
    kebro::test::ShownWindow window;
    ModalHost host;
    Gtk::Label home{"home"};
    CategoryManagerDialog* manager = nullptr;
    std::int64_t autoId = 0, fuel = 0;
};

TEST_F(CategoryManagerWidgetTest, ExpansionSurvivesTypingInTheFilter) {
    EXPECT_FALSE(manager->topRow(key(autoId))->get_expanded());
    manager->topRow(key(autoId))->set_expanded(true);
    window.settle();
    EXPECT_TRUE(shows("  - Fuel"));
    manager->filterField().set_text("F");
    // Two changes follow with no settling between them, as in quick typing. The row is looked up
    // anew after each step instead of being kept in a variable, since filtering may replace it.
    manager->filterField().set_text("Fu");
    window.settle();
    ASSERT_NE(manager->topRow(key(autoId)), nullptr);
    EXPECT_TRUE(manager->topRow(key(autoId))->get_expanded());
    EXPECT_TRUE(shows("＋ Add \"fu\" under Fuel"));
    manager->filterField().set_text("");
    window.settle();
    EXPECT_TRUE(manager->topRow(key(autoId))->get_expanded());
}

TEST_F(CategoryManagerWidgetTest, AddMainCategoryIsNamedByTheFilterAndShowsUpAfterSaving) {
    manager->filterField().set_text("  Pets ");
    manager->addMainCategory();
    window.settle();
    auto* edit = top<CategoryEditDialog>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->titleLabel().get_text(), "New Category");
    // The filter keeps its text trimmed and in lower case, so "  Pets " opens the dialog with
    // "pets"; the test then types the capital back in.
    EXPECT_EQ(edit->nameField().get_text(), "pets");
    EXPECT_TRUE(kebro::test::focusIsIn(window.window, edit->nameField()));
    EXPECT_EQ(kebro::test::unnamedFields(*edit), std::vector<std::string>{});
    edit->nameField().set_text("Pets");
    kebro::test::clickOn(edit->saveButton());
    // There are two waits because closing the dialog and refreshing the list are separate steps:
    // first the same manager is on top again, then its list shows the new row.
    ASSERT_TRUE(runLoopUntil([&] { return top<CategoryManagerDialog>() == manager; }));
    ASSERT_TRUE(runLoopUntil([&] { return shows("Pets | EXPENSE • 0 Subcategories"); }));
}

TEST_F(CategoryManagerWidgetTest, DeleteAsksThenRemovesTheSubtreeWithAGreenMessage) {
    manager->deleteCategoryFromRow(*books.byId(autoId));
    window.settle();
    ASSERT_EQ(host.openCount(), 2u);
    // "Cancel" deletes nothing.
    ModalHost::closeDialogOf(*host.topRoute()->content(), std::any(false));
    window.settle();
    EXPECT_TRUE(books.byId(fuel));

    manager->deleteCategoryFromRow(*books.byId(autoId));
    window.settle();
    kebro::test::clickOn(kebro::test::named<Gtk::Button>(*host.topRoute()->content(), "category-delete-yes"));
    ASSERT_TRUE(runLoopUntil([&] { return !books.byId(fuel).has_value(); }));
    // Auto is checked without another wait once Fuel is gone, so the test relies on both leaving
    // the books together.
    EXPECT_FALSE(books.byId(autoId));
    ASSERT_TRUE(runLoopUntil([&] { return host.currentMessage().has_value(); }));
    EXPECT_EQ(host.currentMessage(), "Category \"Auto\" removed successfully.");
    ASSERT_TRUE(runLoopUntil([&] { return manager->topRow(key(autoId)) == nullptr; }));
}

// Every write of the manager, refused by the books as a full disk would refuse it: the dialog the
// person acted in stays with their input and says why; nothing is written, and once the disk has
// room the same press writes what was typed.
TEST_F(CategoryManagerWidgetTest, AWriteTheBooksRefuseIsToldInItsDialogWhichKeepsItsInput) {
    // The trigger aborts the chosen kind of write and puts "disk full" in the error. A temporary
    // trigger belongs to this connection and is not stored in the books' file. Its name is fixed,
    // so each one must be dropped before the next is made.
    const auto fullDisk = [&](const std::string& when) {
        books.db().customStatement("CREATE TEMP TRIGGER full " + when +
                                       " ON categories BEGIN SELECT RAISE(ABORT, 'disk full'); END",
                                   {}, {});
    };
    const auto diskFreed = [&] { books.db().customStatement("DROP TRIGGER temp.full", {}, {}); };
    struct Case {
        const char* what;
        const char* when;
        std::function<void()> open;
        std::function<void(CategoryEditDialog&)> change;
        std::function<bool()> written;
    };
    // The cases run in order on the same books and build on each other: Tolls stays beneath Auto
    // for the deletion at the end, and Fuel is already called Gas when it moves to the top level.
    // The lambdas read the rows when called, so each sees what earlier cases wrote.
    const std::vector<Case> cases{
        {"add main", "BEFORE INSERT", [&] { manager->addMainCategory(); },
         [](CategoryEditDialog& d) { d.nameField().set_text("Pets"); }, [&] { return !books.named("Pets").empty(); }},
        {"add sub", "BEFORE INSERT", [&] { manager->addChildFromRow(*books.byId(autoId)); },
         [](CategoryEditDialog& d) { d.nameField().set_text("Tolls"); },
         [&] { return !books.named("Tolls").empty() && books.named("Tolls")[0].parentCategoryId == autoId; }},
        {"edit", "BEFORE UPDATE", [&] { manager->editCategoryFromRow(*books.byId(fuel)); },
         [](CategoryEditDialog& d) { d.nameField().set_text("Gas"); }, [&] { return books.byId(fuel)->name == "Gas"; }},
        {"move", "BEFORE UPDATE", [&] { manager->editCategoryFromRow(*books.byId(fuel)); },
         [](CategoryEditDialog& d) { d.parentField().onChanged(std::nullopt); },
         [&] { return !books.byId(fuel)->parentCategoryId.has_value(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = books.db().allCategories();
        c.open();
        window.settle();
        auto* edit = top<CategoryEditDialog>();
        ASSERT_NE(edit, nullptr);
        c.change(*edit);
        // The move case types nothing, so the expected text is read from the field.
        const std::string typed = edit->nameField().get_text();
        // The trigger comes after the dialog is open and filled, so it can only hit the save.
        fullDisk(c.when);
        kebro::test::clickOn(edit->saveButton());
        window.settle();
        EXPECT_EQ(top<CategoryEditDialog>(), edit) << "the dialog stays";
        EXPECT_TRUE(edit->errorLabel().get_mapped());
        EXPECT_EQ(edit->errorLabel().get_text(), "The category was not saved: disk full (code 1811)");
        EXPECT_EQ(edit->nameField().get_text(), typed);
        if (std::string(c.what) == "add main") shoot("category-not-saved");
        EXPECT_EQ(books.db().allCategories().size(), before.size());
        // For an edit or a move the number of rows is the same either way; only written() can tell
        // that nothing went through.
        EXPECT_FALSE(c.written());
        diskFreed();
        kebro::test::clickOn(edit->saveButton());
        ASSERT_TRUE(runLoopUntil([&] { return top<CategoryManagerDialog>() == manager; }));
        EXPECT_TRUE(c.written());
    }

    // Delete: the confirmation stays with the reason, and the category with everything beneath it.
    manager->deleteCategoryFromRow(*books.byId(autoId));
    window.settle();
    ASSERT_EQ(host.openCount(), 2u);
    // This reference stays good over the refused press because the dialog stays open, which the
    // count of 2 asserts before it is used again.
    Gtk::Widget& confirmation = *host.topRoute()->content();
    fullDisk("BEFORE DELETE");
    kebro::test::clickOn(kebro::test::named<Gtk::Button>(confirmation, "category-delete-yes"));
    window.settle();
    ASSERT_EQ(host.openCount(), 2u) << "the confirmation stays";
    auto& error = kebro::test::named<Gtk::Label>(confirmation, "category-delete-error");
    EXPECT_TRUE(error.get_mapped());
    EXPECT_EQ(error.get_text(), "The category was not deleted: disk full (code 1811)");
    shoot("category-not-deleted");
    EXPECT_TRUE(books.byId(autoId));
    // Tolls is the row that "add sub" saved. Fuel cannot serve here, as "move" took it out from
    // under Auto.
    EXPECT_EQ(books.named("Tolls").at(0).parentCategoryId, autoId) << "nothing beneath it was touched";
    EXPECT_EQ(host.currentMessage(), std::nullopt);
    diskFreed();
    kebro::test::clickOn(kebro::test::named<Gtk::Button>(confirmation, "category-delete-yes"));
    ASSERT_TRUE(runLoopUntil([&] { return host.currentMessage().has_value(); }));
    EXPECT_EQ(host.currentMessage(), "Category \"Auto\" removed successfully.");
    EXPECT_EQ(host.openCount(), 1u);
    EXPECT_FALSE(books.byId(autoId));
}

}  // namespace
}  // namespace kebro::accounts
