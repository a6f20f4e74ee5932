// The category-list import dialog over the real modal host and real books: browsing to a list shows
// the result card; a list that cannot be read leaves the dialog open with the red error.
#include "intake/quicken_category_import_dialog.h"
#include "intake/quicken_category_import_model.h"

#include <gtest/gtest.h>

#include <string>

#include "accounts/category_fixtures.h"
#include "support/gtk_test_support.h"
#include "widgets/file_picker.h"
#include "widgets/movable_panel.h"

namespace kebro::intake {
namespace {

using kebro::test::runLoopUntil;
using widgets::ModalHost;

// Drives the category-list dialog as a user would: the file picker is replaced by a function that
// answers with a prepared path, and a click on the browse button starts the import. SetUp shows
// the window, presents the dialog on the modal host and keeps a pointer to it. The outcome arrives
// through the main loop, so the tests wait with runLoopUntil before they read anything. On success
// the texts come from named labels on the host's top route and the stored categories from the
// books; on failure they come from the dialog itself.
class CategoryImportDialogTest : public kebro::test::GtkTest {
protected:
    void SetUp() override {
        kebro::test::GtkTest::SetUp();
        dir = kebro::test::makeTempDir("lists");
        host.setHome(home);
        window.show(host);
        host.present(makeQuickenCategoryImportDialog(books.scope), widgets::ModalOptions{true, "import"});
        // The route's content is the movable panel, with the dialog as the panel's child, so it
        // takes two casts to get from the route to the dialog.
        auto* panel = dynamic_cast<widgets::MovablePanel*>(host.topRoute()->content());
        dialog = dynamic_cast<QuickenCategoryImportDialog*>(&panel->child());
        ASSERT_NE(dialog, nullptr);
        window.settle();
    }
    // The override is set through a free function and its lambda captures this fixture. Clearing
    // it here keeps a later picker call from running into a destroyed fixture.
    void TearDown() override { widgets::setFilePickerOverride({}); }

    // Holds its own copy of the path, so it can answer after this call has returned. It also notes
    // the patterns of the first filter in offered, which lets a test check what the picker was
    // asked to show.
    void pickAnswers(const std::string& path) {
        widgets::setFilePickerOverride([this, path](const std::string&, const std::vector<widgets::FileFilter>& filters,
                                                    const std::string&) -> std::optional<std::string> {
            offered = filters.empty() ? std::vector<std::string>{} : filters.front().patterns;
            return path;
        });
    }
    std::string textOf(const std::string& name) {
        std::vector<Gtk::Widget*> stack{host.topRoute()->content()};
        while (!stack.empty()) {
            Gtk::Widget* w = stack.back();
            stack.pop_back();
            if (w->get_name() == name) {
                if (auto* label = dynamic_cast<Gtk::Label*>(w)) return label->get_text();
            }
            if (auto* c = dynamic_cast<Gtk::Container*>(w))
                for (Gtk::Widget* child : c->get_children()) stack.push_back(child);
        }
        return "<none>";
    }

    accounts::test::BooksScope books;
    kebro::test::ShownWindow window;
    ModalHost host;
    Gtk::Label home{"home"};
    QuickenCategoryImportDialog* dialog = nullptr;
    std::string dir;
    std::vector<std::string> offered;
};

TEST_F(CategoryImportDialogTest, BrowsingToAListShowsTheResultCard) {
    // One "X" and 64 times ":X" make 65 names, one level past the 64 that the result card quotes.
    std::string tooDeep = "X";
    for (int i = 0; i < 64; ++i) tooDeep += ":X";
    kebro::test::writeFile(dir + "/cats.csv",
                           "Category,Type\nHome,Expense\n  Rent\n  Repairs\n  Garden\nCar\n  Fuel\n  Tolls\nJob,Income\n  Pay\n"
                           "Car\n" + tooDeep + "\n");
    // Stored before: the only category the list names that counts as already in the books (the
    // repeated Car is the list's own).
    books.add("Job", std::nullopt, "income");
    pickAnswers(dir + "/cats.csv");
    kebro::test::clickOn(dialog->browseButton());
    ASSERT_TRUE(runLoopUntil([&] { return textOf("category-import-parents") != "<none>"; }));
    EXPECT_EQ(offered, (std::vector<std::string>{"*.csv", "*.tsv", "*.json", "*.txt"}));
    // The result card stands in place of the dialog and not on top of it, so one route is open.
    EXPECT_EQ(host.openCount(), 1u);
    EXPECT_EQ(textOf("category-import-result-file"), "Successfully processed \"cats.csv\":");
    // Home and Car are the new parents, since Job is stored already. The six subcategories are
    // Rent, Repairs, Garden, Fuel, Tolls and Pay, the last one under the stored Job.
    EXPECT_EQ(textOf("category-import-parents"), "• Parent Categories Added: 2");
    EXPECT_EQ(textOf("category-import-subs"), "• Subcategories Linked: 6");
    EXPECT_EQ(textOf("category-import-samples"), "Home, Rent, Repairs, Garden, Car, Fuel...");
    EXPECT_EQ(textOf("category-import-known"), "• Already in the books: 1");
    EXPECT_EQ(textOf("category-import-not-read"), "• Lines not read (nested deeper than 64 levels): 12");
    kebro::test::screenshot(window.window, "category-import-result");
    // Tolls is cut from the sample text, so the books are asked whether it was stored, and stored
    // once.
    EXPECT_EQ(books.named("Tolls").size(), 1u);
}

TEST_F(CategoryImportDialogTest, AnUnreadableListLeavesTheDialogWithTheError) {
    kebro::test::writeFile(dir + "/cats.json", "{name: Auto");
    pickAnswers(dir + "/cats.json");
    dialog->browseButton().clicked();
    ASSERT_TRUE(runLoopUntil([&] { return dialog->state().errorText().has_value(); }));
    const std::string said = dialog->errorLabel().get_text();
    EXPECT_TRUE(said.starts_with("This file is a JSON category list, and it could not be imported: ")) << said;
    EXPECT_TRUE(said.ends_with(". Nothing was added; correct the list and import it again.")) << said;
    EXPECT_TRUE(dialog->errorLabel().is_visible());
    EXPECT_FALSE(dialog->state().isProcessing());
    // Had the broken JSON been read as a plain list, its one line would have become a category
    // name.
    EXPECT_TRUE(books.named("{name: Auto").empty());

    // The same dialog takes another file after a failure, and the new error replaces the old one.
    start(dialog->state().onCategoryFileDropped({dir + "/missing.csv"}));
    ASSERT_TRUE(runLoopUntil([&] { return dialog->errorLabel().get_text().rfind("Failed to read file: ", 0) == 0; }));
}

// A list is named by what it is: a CSV list keeps the dialog's own lead-in, a refusal that names
// the file's kind stands alone.
TEST(CategoryImportFailureText, NamesTheFileByWhatItIs) {
    EXPECT_EQ(categoryImportFailureText("Category\nA:B:\n", "Line 2: a name is empty"),
              "Failed to parse Quicken CSV file: Line 2: a name is empty");
    // A byte order mark and a space before the bracket must not hide that the text is JSON.
    EXPECT_EQ(categoryImportFailureText("\xEF\xBB\xBF [{\"name\": 1}]", "A category has no \"name\" text"),
              "This file is a JSON category list, and it could not be imported: A category has no \"name\" text. "
              "Nothing was added; correct the list and import it again.");
    const std::string refusal = "This file is a QIF bank statement, not a category list.";
    EXPECT_EQ(categoryImportFailureText("!Type:Bank\n", refusal), refusal);
}

}  // namespace
}  // namespace kebro::intake
