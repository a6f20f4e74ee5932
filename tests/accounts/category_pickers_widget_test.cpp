// The new-category dialog and the two category pickers on real books, over the real modal host.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/category_cascade_picker.h"
#include "accounts/category_fixtures.h"
#include "accounts/category_search_picker.h"
#include "accounts/new_category_dialog.h"
#include "support/gtk_test_support.h"
#include "widgets/movable_panel.h"

namespace kebro::accounts {
namespace {

using kebro::test::runLoopUntil;
using widgets::ModalHost;
using Answer = std::optional<std::optional<std::int64_t>>;

class CategoryPickersTest : public kebro::test::GtkTest {
protected:
    void SetUp() override {
        kebro::test::GtkTest::SetUp();
        salary = books.add("Salary", std::nullopt, "income", "#10b981");
        autoId = books.add("Auto", std::nullopt, "expense", "#ef4444");
        fuel = books.add("Fuel", autoId);
        diesel = books.add("Diesel", fuel);
    }

    void show(Gtk::Widget& home) {
        host.setHome(home);
        window.show(host);
    }

    // The card of the top dialog, when it is a T.
    template <class T>
    T* top() {
        auto route = host.topRoute();
        if (!route) return nullptr;
        if (auto* panel = dynamic_cast<widgets::MovablePanel*>(route->content()))
            return dynamic_cast<T*>(&panel->child());
        return nullptr;
    }

    std::vector<store::Category> categories() { return books.db().allCategories(); }

    CategorySearchPicker* openSearchPicker();

    test::BooksScope books;
    kebro::test::ShownWindow window;
    ModalHost host;
    Gtk::Label home{"home"};
    std::int64_t salary = 0, autoId = 0, fuel = 0, diesel = 0;
    // The answer of the dialog under test, shared with the coroutine that waits for it: a dialog
    // still open when a test fails is answered later, from the loop, after the test has ended.
    std::shared_ptr<Answer> answer = std::make_shared<Answer>();
    Answer& result = *answer;
};

Task<void> awaitInto(Task<std::optional<std::int64_t>> task, std::shared_ptr<Answer> out) {
    *out = co_await std::move(task);
}

CategorySearchPicker* CategoryPickersTest::openSearchPicker() {
    show(home);
    start(awaitInto(showCategorySearchPicker(host, categories(), false, &books.scope), answer));
    window.settle();
    return top<CategorySearchPicker>();
}

TEST_F(CategoryPickersTest, NewCategoryUnderAParentStoresItsTypeAndColour) {
    show(home);
    // The dialog looks the parent up in what the stream holds when it opens.
    ASSERT_TRUE(runLoopUntil([this] { return books.scope.read(store::categoriesProvider).hasData(); }));
    start(awaitInto(showNewCategoryDialog(host, false, salary, std::nullopt, &books.scope), answer));
    window.settle();
    NewCategoryDialog* dialog = top<NewCategoryDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->titleLabel().get_text(), "New Subcategory under \"Salary\"");
    EXPECT_FALSE(dialog->typeRow().is_visible() && dialog->typeRow().get_parent()->is_visible());

    // "[None]" brings the chips back with the parent's type still chosen.
    dialog->parentMenu().set_active(0);
    window.settle();
    EXPECT_TRUE(dialog->typeRow().get_parent()->is_visible());
    EXPECT_TRUE(dialog->typeChip("income")->get_style_context()->has_class("selected"));

    dialog->nameField().set_text("  Bonus ");
    kebro::test::clickOn(dialog->createButton());
    ASSERT_TRUE(runLoopUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(*result);
    const auto row = books.byId(**result);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->name, "Bonus");
    EXPECT_EQ(row->type, "income");
    EXPECT_EQ(row->color, "#10b981");
    EXPECT_EQ(row->parentCategoryId, std::nullopt);
}

TEST_F(CategoryPickersTest, EnterSavesOnceAndBlankTakenOrRefusedNamesKeepTheDialogOpen) {
    show(home);
    start(awaitInto(showNewCategoryDialog(host, true, std::nullopt, std::string("   "), &books.scope), answer));
    window.settle();
    NewCategoryDialog* dialog = top<NewCategoryDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->titleLabel().get_text(), "New Category");
    EXPECT_TRUE(kebro::test::focusIsIn(window.window, dialog->nameField()));
    EXPECT_EQ(kebro::test::unnamedFields(*dialog), std::vector<std::string>{});
    dialog->createButton().clicked();
    window.settle();
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(host.openCount(), 1u);

    // A top-level "Auto" exists: the same name in other letters is refused and said.
    dialog->nameField().set_text(" AUTO ");
    dialog->createButton().clicked();
    window.settle();
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(host.currentMessage(), "A category named \"Auto\" already exists at the top level.");
    EXPECT_EQ(books.named("AUTO").size(), 0u);

    // A write the books refuse (a full disk) is told in the dialog, which keeps what was typed.
    books.db().customStatement(
        "CREATE TEMP TRIGGER full BEFORE INSERT ON categories BEGIN SELECT RAISE(ABORT, 'disk full'); END", {}, {});
    dialog->nameField().set_text("Pets");
    dialog->createButton().clicked();
    window.settle();
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(host.openCount(), 1u);
    EXPECT_TRUE(dialog->errorLabel().get_mapped());
    EXPECT_EQ(dialog->errorLabel().get_text(), "The category was not saved: disk full (code 1811)");
    EXPECT_EQ(dialog->nameField().get_text(), "Pets");
    EXPECT_EQ(books.named("Pets").size(), 0u);
    books.db().customStatement("DROP TRIGGER temp.full", {}, {});

    dialog->nameField().activate();
    dialog->createButton().clicked();
    ASSERT_TRUE(runLoopUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(*result);
    EXPECT_EQ(books.named("Pets").size(), 1u);
}

TEST_F(CategoryPickersTest, SearchPickerAnswersTheTappedLine) {
    CategorySearchPicker* picker = openSearchPicker();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->shownIds().front(), kUncategorizedId);
    picker->searchField().set_text("fuel");
    window.settle();
    EXPECT_EQ(picker->shownIds(), (std::vector<std::int64_t>{fuel, diesel}));
    EXPECT_FALSE(picker->createLine().is_visible());

    // The second line activated, as a tap on it does.
    picker->list().row_activated(Gtk::TreeModel::Path("1"), *picker->list().get_column(0));
    ASSERT_TRUE(runLoopUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, std::optional<std::int64_t>(diesel));
}

TEST_F(CategoryPickersTest, SearchPickerCreatesFromTheTypedTextAndClosesWithTheNewId) {
    CategorySearchPicker* picker = openSearchPicker();
    ASSERT_NE(picker, nullptr);

    // An empty search opens an empty dialog; cancelling it leaves the picker open.
    picker->createNewButton().clicked();
    window.settle();
    NewCategoryDialog* dialog = top<NewCategoryDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->nameField().get_text(), "");
    ModalHost::closeDialogOf(*dialog);
    window.settle();
    EXPECT_EQ(top<CategorySearchPicker>(), picker);
    EXPECT_FALSE(result.has_value());

    picker->searchField().set_text("Pets ");
    ASSERT_TRUE(picker->createLine().is_visible());
    // A real click lands where the line is drawn: it has to be laid out and on screen first.
    ASSERT_TRUE(runLoopUntil([&] {
        return picker->createLine().get_mapped() && picker->createLine().get_allocated_width() > 1;
    }));
    window.settle();
    kebro::test::clickOn(picker->createLine());
    ASSERT_TRUE(runLoopUntil([&] { return top<NewCategoryDialog>() != nullptr; }));
    dialog = top<NewCategoryDialog>();
    EXPECT_EQ(dialog->nameField().get_text(), "Pets");
    // A real click lands where the button is drawn: on a loaded machine the new dialog may not be
    // laid out yet.
    ASSERT_TRUE(runLoopUntil([&] { return dialog->createButton().get_mapped(); }));
    window.settle();
    kebro::test::clickOn(dialog->createButton());
    ASSERT_TRUE(runLoopUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(*result);
    EXPECT_EQ(books.byId(**result)->name, "Pets");
    EXPECT_EQ(host.openCount(), 0u);
}

// An embedder as the transfer dialog is one: it holds the value and feeds the picker the stream.
struct CascadeEmbedder {
    CascadeEmbedder(ProviderScope& scope, std::optional<std::int64_t> initial)
        : scope(scope), value(initial), picker("Specific Transfer Category (Optional)", false, scope) {
        picker.onChanged = [this](std::optional<std::int64_t> v) {
            reports.push_back(v);
            value = v;
            rebuild();
        };
        watch = scope.watch(store::categoriesProvider,
                            [this](const AsyncValue<std::vector<store::Category>>&) { rebuild(); });
        rebuild();
    }
    ~CascadeEmbedder() { watch.disconnect(); }
    void rebuild() {
        const auto* list = scope.read(store::categoriesProvider).valueOrNull();
        picker.update(value, list ? *list : std::vector<store::Category>{});
    }
    std::vector<std::string> shown() const {
        std::vector<std::string> out;
        for (const auto& f : picker.shownFields()) out.push_back(f.entries[f.shown].text);
        return out;
    }

    ProviderScope& scope;
    std::optional<std::int64_t> value;
    CategoryCascadePicker picker;
    std::vector<std::optional<std::int64_t>> reports;
    sigc::connection watch;
};

TEST_F(CategoryPickersTest, CascadeCreatesASubSubcategoryAndShowsItOnceDelivered) {
    CascadeEmbedder embedder(books.scope, fuel);
    show(embedder.picker);
    ASSERT_TRUE(runLoopUntil([&] { return embedder.picker.shownFields().size() == 3; }));
    EXPECT_EQ(embedder.shown(), (std::vector<std::string>{"Auto", "Fuel", "-- All / Direct Fuel --"}));
    EXPECT_TRUE(embedder.picker.field(3).is_visible());

    // A cancelled add reports nothing and changes nothing.
    embedder.picker.choose(2, embedder.picker.shownFields()[1].entries.size() - 1);
    window.settle();
    NewCategoryDialog* dialog = top<NewCategoryDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->titleLabel().get_text(), "New Subcategory under \"Auto\"");
    ModalHost::closeDialogOf(*dialog);
    window.settle();
    EXPECT_TRUE(embedder.reports.empty());
    EXPECT_EQ(embedder.shown(), (std::vector<std::string>{"Auto", "Fuel", "-- All / Direct Fuel --"}));

    // The third field's add entry, through the real combo box.
    Gtk::ComboBox& third = embedder.picker.field(3);
    third.set_active(int(embedder.picker.shownFields()[2].entries.size() - 1));
    window.settle();
    dialog = top<NewCategoryDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->titleLabel().get_text(), "New Subcategory under \"Fuel\"");
    dialog->nameField().set_text("LPG");
    kebro::test::clickOn(dialog->createButton());
    ASSERT_TRUE(runLoopUntil([&] { return !embedder.reports.empty(); }));
    const auto created = books.named("LPG");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(embedder.reports, (std::vector<std::optional<std::int64_t>>{created[0].id}));
    ASSERT_TRUE(runLoopUntil([&] { return embedder.shown().back() == "LPG"; }));
    EXPECT_EQ(embedder.shown(), (std::vector<std::string>{"Auto", "Fuel", "LPG"}));
    EXPECT_EQ(third.get_active_row_number(), 2);  // All / Direct, Diesel, LPG
}

}  // namespace
}  // namespace kebro::accounts
