// Choosing from a closed drop-down and from the searchable choice dialog through the accessibility
// action, as a screen reader does: the choice lands and nothing is logged.
#include <gtest/gtest.h>

#include <memory>

#include "support/gtk_test_support.h"
#include "widgets/searchable_dropdown.h"
#include "widgets/widget_names.h"

namespace kebro::widgets {
namespace {

using test::runLoopUntil;

class AccessibleChoiceTest : public test::GtkTest {
protected:
    void SetUp() override {
        test::GtkTest::SetUp();
        quietComboItemActions();
    }

    // The accessible of item `index` in the closed list of `combo`.
    static AtkObject* itemOf(Gtk::ComboBox& combo, int index) {
        AtkObject* menu = atk_object_ref_accessible_child(combo.get_accessible()->gobj(), 0);
        if (menu == nullptr) return nullptr;
        AtkObject* item = atk_object_ref_accessible_child(menu, index);
        g_object_unref(menu);
        if (item != nullptr) g_object_unref(item);  // the menu item's widget keeps it
        return item;
    }

    test::ShownWindow shown;
};

TEST_F(AccessibleChoiceTest, AClosedDropDownTakesTheItemChosenThroughItsAction) {
    test::LoggedComplaints complaints;
    Gtk::Box box(Gtk::ORIENTATION_VERTICAL);
    Gtk::ComboBoxText plain;
    for (const char* text : {"All Time", "This Month", "Year 2026"}) plain.append(text);
    plain.set_active(0);
    // A drop-down whose choice takes it off the screen, as a picker that rebuilds its fields does.
    auto rebuilt = std::make_unique<Gtk::ComboBoxText>();
    rebuilt->append("Groceries");
    rebuilt->append("Utilities");
    rebuilt->signal_changed().connect([&] { box.remove(*rebuilt); rebuilt.reset(); });
    box.pack_start(plain, false, false);
    box.pack_start(*rebuilt, false, false);
    shown.show(box);

    ASSERT_TRUE(test::doAccessibleAction(itemOf(plain, 2)));
    ASSERT_TRUE(runLoopUntil([&] { return plain.get_active_row_number() == 2; }));
    EXPECT_EQ(plain.get_active_text(), "Year 2026");

    ASSERT_TRUE(test::doAccessibleAction(itemOf(*rebuilt, 1)));
    ASSERT_TRUE(runLoopUntil([&] { return rebuilt == nullptr; }));

    // The pointer still reaches the window afterwards: no grab was left behind.
    EXPECT_EQ(Gtk::Widget::get_current_modal_grab(), nullptr);
    EXPECT_EQ(complaints.lines(), std::vector<std::string>{});
}

TEST_F(AccessibleChoiceTest, TheSearchableChoiceAnswersTheEntryPressedThroughItsAction) {
    ModalHost host;
    Gtk::Label home{"home"};
    host.setHome(home);
    shown.show(host);
    test::LoggedComplaints complaints;
    std::optional<std::optional<int>> result;
    auto choose = [](ModalHost& h, std::optional<std::optional<int>>* out) -> Task<void> {
        std::vector<ChoiceEntry<int>> items{{1, "Groceries"}, {2, "Utilities"}};
        std::string label = "Parent Category";
        *out = co_await showSearchableDropdown<int>(h, std::move(items), false, std::move(label));
    };
    start(choose(host, &result));
    SearchableDropdownView* view = nullptr;
    ASSERT_TRUE(runLoopUntil([&] {
        auto route = host.topRoute();
        view = route ? dynamic_cast<SearchableDropdownView*>(route->content()) : nullptr;
        return view != nullptr && view->get_mapped();
    }));
    auto* row = view->list().get_row_at_index(1);
    ASSERT_NE(row, nullptr);
    auto* entry = dynamic_cast<Gtk::Button*>(row->get_child());
    ASSERT_NE(entry, nullptr) << "each entry is a button a screen reader can press";
    EXPECT_EQ(entry->get_accessible()->get_name(), "Utilities");
    ASSERT_TRUE(test::doAccessibleAction(entry->get_accessible()->gobj()));
    ASSERT_TRUE(runLoopUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, std::optional<int>(2));
    ASSERT_TRUE(runLoopUntil([&] { return host.topRoute() == nullptr; }));
    EXPECT_EQ(complaints.lines(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kebro::widgets
