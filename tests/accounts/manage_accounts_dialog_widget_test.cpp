// The manage-accounts dialog as a real widget over real books in the app scope.
#include <gtest/gtest.h>

#include <functional>

#include "accounts/manage_accounts_dialog.h"
#include "store/books_providers.h"
#include "store/data_bridge_repository.h"
#include "support/gtk_test_support.h"
#include "widgets/modal_host.h"

namespace kebro::accounts {
namespace {

using test::findNamedWidget;
using test::namedWidget;

// Opens the dialog inside a real window for each test, over new books holding one asset and one
// liability. Tests find widgets by name and let the main loop run until the expected state
// appears.
class ManageAccountsDialogTest : public test::GtkTest {
protected:
    void SetUp() override {
        test::GtkTest::SetUp();
        resetAppScope();
        ::remove(store::booksFilePath().c_str());
        // The password goes into the scope before the repository is first read, and both accounts
        // exist before the dialog is presented, so its loading finds them.
        appScope().set(store::databasePasswordProvider, std::optional<std::string>("manage dialog"));
        auto& repo = appScope().read(store::repositoryProvider);
        checking = runSync(repo.createAccount("asset", "Checking", 1));
        card = runSync(repo.createAccount("liability", "Visa", 2));
        host.setHome(home);
        window.show(host);
        host.present(makeManageAccountsDialog({}, false), widgets::ModalOptions{true, "manage"});
        // Loading finishes only while the main loop runs. A fatal failure here keeps the test body
        // from running on a half-loaded dialog.
        ASSERT_TRUE(test::runLoopUntil([this] {
            auto* dialog = dynamic_cast<ManageAccountsDialog*>(findNamedWidget(top(), "manage-accounts-dialog"));
            return dialog && !dialog->state().isLoading;
        }));
    }
    void TearDown() override { resetAppScope(); }
    Gtk::Widget& top() { return *host.topRoute()->content(); }
    // Waits until the form of a chosen account is laid out down to its button.
    bool formLaidOut() {
        return test::runLoopUntil([this] {
            auto& save = namedWidget<Gtk::Widget>(top(), "manage-accounts-save");
            // GTK gives a widget a 1 x 1 allocation until it is laid out, so being mapped is not
            // enough to click on it.
            return save.get_mapped() && save.get_allocated_height() > 1;
        });
    }
    bool shown(const std::string& name) {
        Gtk::Widget* w = findNamedWidget(top(), name);
        // A widget's own visible flag says nothing about its parents, so one hidden container
        // anywhere above makes the answer false.
        for (; w; w = w->get_parent())
            if (!w->get_visible()) return false;
        return true;
    }

    test::ShownWindow window{1200, 900};
    widgets::ModalHost host;
    Gtk::Label home{"home"};
    std::int64_t checking = 0, card = 0;
};

// Follows one account through the dialog: choose it, hide it, give it a nickname, save, then read
// the row back from the database instead of trusting the dialog's state.
TEST_F(ManageAccountsDialogTest, ChooseHideAndSave) {
    EXPECT_TRUE(shown("manage-accounts-empty"));
    auto& menu = namedWidget<Gtk::ComboBoxText>(top(), "manage-accounts-select");
    menu.set_active_id(std::to_string(card));
    test::drainLoop();
    EXPECT_FALSE(shown("manage-accounts-ofx-org")) << "a liability has no OFX block";
    menu.set_active_id(std::to_string(checking));
    ASSERT_TRUE(formLaidOut());
    EXPECT_TRUE(shown("manage-accounts-ofx-org"));
    EXPECT_EQ(namedWidget<Gtk::Entry>(top(), "manage-accounts-name").get_text(), "Checking");
    // For an entry, visibility means whether typed text is readable; false means the password is
    // masked.
    EXPECT_FALSE(namedWidget<Gtk::Entry>(top(), "manage-accounts-ofx-password").get_visibility());

    auto* dialog = dynamic_cast<ManageAccountsDialog*>(findNamedWidget(top(), "manage-accounts-dialog"));
    ASSERT_TRUE(dialog);
    // The click lands at the switch's position on screen, so the card has to be scrolled into view
    // first.
    test::scrollIntoView(namedWidget<Gtk::Widget>(top(), "manage-accounts-visibility"));
    test::clickOn(namedWidget<Gtk::Switch>(top(), "manage-accounts-hidden-switch"));
    // Waits for the click to reach the dialog's state, so that saving afterwards includes the
    // hidden choice.
    ASSERT_TRUE(test::runLoopUntil([&] { return dialog->state().hiddenChoice; }));
    namedWidget<Gtk::Entry>(top(), "manage-accounts-nickname").set_text("  Main ");
    test::screenshot(window.window, "manage-accounts-hidden");
    namedWidget<Gtk::Button>(top(), "manage-accounts-save").clicked();
    // Read directly after the click with no loop run in between, so the save must complete within
    // the button's handler.
    EXPECT_EQ(host.currentMessage(), kAccountUpdatedText);
    EXPECT_TRUE(shown("manage-accounts-empty"));
    const auto saved = appScope().read(store::databaseProvider).getAccountById(checking);
    EXPECT_TRUE(saved->isHidden);
    // Blanks around the nickname are trimmed: "  Main " is stored as "Main".
    EXPECT_EQ(saved->nickname, "Main");
    EXPECT_EQ(dialog->state().manageableAccounts.size(), 1u) << "the hidden account left the list";
}

TEST_F(ManageAccountsDialogTest, OpensOnTheAccountChoiceAndEveryFieldHasASpokenName) {
    auto& menu = namedWidget<Gtk::ComboBoxText>(top(), "manage-accounts-select");
    // Focus arrives through the main loop after the dialog is presented, so it is awaited rather
    // than checked at once.
    ASSERT_TRUE(test::runLoopUntil([&] { return test::focusIsIn(window.window, menu); }))
        << "the first field takes the keyboard";
    menu.set_active_id(std::to_string(checking));
    test::drainLoop();
    // An account is chosen first so that the form's fields are there to examine. Comparing with an
    // empty list makes a failure print the offending fields.
    EXPECT_EQ(test::unnamedFields(top()), std::vector<std::string>{});
}

// Every way a person toggles the switch flips the account's visibility exactly once.
TEST_F(ManageAccountsDialogTest, TheVisibilitySwitchTogglesOncePerPress) {
    namedWidget<Gtk::ComboBoxText>(top(), "manage-accounts-select").set_active_id(std::to_string(checking));
    ASSERT_TRUE(formLaidOut());
    auto* dialog = dynamic_cast<ManageAccountsDialog*>(findNamedWidget(top(), "manage-accounts-dialog"));
    ASSERT_TRUE(dialog);
    auto& toggle = namedWidget<Gtk::Switch>(top(), "manage-accounts-hidden-switch");
    test::scrollIntoView(namedWidget<Gtk::Widget>(top(), "manage-accounts-visibility"));
    // The switch sits in a card that also reacts to clicks, so one press could be handled by both.
    // Two flips would return to the old state, and the wait in the loop would then fail.
    const std::pair<const char*, std::function<void()>> presses[] = {
        {"a click on the switch", [&] { test::clickOn(toggle); }},
        {"a click on the card's text", [&] { test::clickOn(namedWidget<Gtk::Label>(top(), "manage-accounts-visibility-title")); }},
        {"Space on the focused switch",
         [&] {
             toggle.grab_focus();
             test::pressKey(window.window, GDK_KEY_space, GdkModifierType(0));
         }},
        {"the accessibility action", [&] { atk_action_do_action(ATK_ACTION(toggle.get_accessible()->gobj()), 0); }},
    };
    bool hidden = false;
    for (const auto& [how, press] : presses) {
        SCOPED_TRACE(how);
        press();
        // Expected state after each press: hidden, visible, hidden, visible. Each way of pressing
        // starts from where the last one ended, and the dialog's state, the switch and the title
        // must all agree.
        hidden = !hidden;
        EXPECT_TRUE(test::runLoopUntil([&] { return dialog->state().hiddenChoice == hidden; }));
        EXPECT_EQ(toggle.get_active(), hidden);
        EXPECT_EQ(namedWidget<Gtk::Label>(top(), "manage-accounts-visibility-title").get_text(),
                  hidden ? "Account is Hidden" : "Account is Visible");
    }
}

// Where `widget` lies inside the visible part of the dialog's scrolling form.
bool inViewOfTheForm(Gtk::Widget& widget) {
    auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(widget.get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
    int x = 0, y = 0;
    // Converts the widget's top left corner into the scroller's coordinates, so the result already
    // reflects how far the form is scrolled. A widget that is unmapped or outside any scroller
    // counts as not in view.
    if (scroller == nullptr || !widget.get_mapped() || !widget.translate_coordinates(*scroller, 0, 0, x, y))
        return false;
    // Only the vertical extent counts, and the widget must fit entirely: one 40 high at y = 470 in
    // a scroller 500 high ends at 510 and is not in view.
    return y >= 0 && y + widget.get_allocated_height() <= scroller->get_allocated_height();
}

// At 1600 × 1000 a bank account's whole form shows down to "Save Changes"; in a lower window the
// dialog stays inside it and its form scrolls.
TEST_F(ManageAccountsDialogTest, TallEnoughForTheWholeFormAndScrollingInALowerWindow) {
    namedWidget<Gtk::ComboBoxText>(top(), "manage-accounts-select").set_active_id(std::to_string(checking));
    auto& dialog = namedWidget<Gtk::Widget>(top(), "manage-accounts-dialog");
    auto& hiddenSwitch = namedWidget<Gtk::Widget>(top(), "manage-accounts-hidden-switch");
    auto& save = namedWidget<Gtk::Widget>(top(), "manage-accounts-save");

    window.window.resize(1600, 1000);
    // A resize is only a request, so the test waits for the window to have the new height before
    // judging the layout.
    ASSERT_TRUE(test::runLoopUntil([&] {
        return window.window.get_allocated_height() == 1000 && inViewOfTheForm(hiddenSwitch) && inViewOfTheForm(save);
    })) << "the switch and \"Save Changes\" need scrolling at 1600 x 1000; dialog "
        << dialog.get_allocated_height() << " high, form wants " << [&] {
               int m = 0, n = 0;
               // Asks for the form's minimum and natural heights and reports the natural one. The
               // streamed message is evaluated only when the assertion fails.
               dynamic_cast<Gtk::ScrolledWindow*>(save.get_ancestor(GTK_TYPE_SCROLLED_WINDOW))->get_child()->get_preferred_height(m, n);
               return n;
           }();
    test::screenshot(window.window, "manage-accounts-1600x1000");

    window.window.resize(1280, 600);
    ASSERT_TRUE(test::runLoopUntil([&] {
        return window.window.get_allocated_height() == 600 && dialog.get_allocated_height() <= 600;
    })) << "the dialog is " << dialog.get_allocated_height() << " high in a window of 600";
    // The button must start out of view, otherwise the scrolling check below would prove nothing.
    EXPECT_FALSE(inViewOfTheForm(save));
    test::scrollIntoView(save);
    EXPECT_TRUE(test::runLoopUntil([&] { return inViewOfTheForm(save); })) << "the form scrolls to its button";
}

}  // namespace
}  // namespace kebro::accounts
