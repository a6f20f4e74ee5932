// The create-account dialog and the chart page as real widgets over real books in the app scope:
// the bank flow from a typed routing number to the import offer, and the page following the books.
#include <gtest/gtest.h>

#include <tuple>

#include "accounts/chart_of_accounts_page.h"
#include "accounts/create_account_dialog.h"
#include "store/books_providers.h"
#include "store/flow_classification.h"
#include "support/gtk_test_support.h"
#include "widgets/modal_host.h"
#include "widgets/widget_providers.h"

namespace kebro::accounts {
namespace {

using test::findNamedWidget;
using test::namedWidget;
using test::runLoopFor;
using test::runLoopUntil;

// Gives each test its own app scope and books file, and a modal host in a shown window. The
// helpers look widgets up by name in the top dialog, so they need an open one, and what they find
// changes as soon as another dialog opens above it.
class CreateAccountDialogTest : public test::GtkTest {
protected:
    void SetUp() override {
        test::GtkTest::SetUp();
        resetAppScope();
        ::remove(store::booksFilePath().c_str());
        // The password goes in after the reset, which would otherwise discard it, and before
        // anything reads the database. The old file is removed first, so the account count of six
        // later on starts from fresh books.
        appScope().set(store::databasePasswordProvider, std::optional<std::string>("dialog test"));
        host.setHome(home);
        window.show(host);
    }
    void TearDown() override { resetAppScope(); }

    Gtk::Widget& top() { return *host.topRoute()->content(); }
    // The cast is to a reference, so it throws std::bad_cast when another kind of dialog, such as
    // a prompt, is on top.
    CreateAccountForm& form() { return dynamic_cast<CreateAccountDialog&>(top()).form(); }
    template <class W>
    W& in(const std::string& name) {
        return namedWidget<W>(top(), name);
    }
    bool visible(const std::string& name) {
        Gtk::Widget* w = findNamedWidget(top(), name);
        // GTK's is_visible reads only the widget's own flag, so a field inside a hidden row would
        // still count as visible. The parent is asked too, and a name that is not found counts as
        // not visible.
        return w && w->is_visible() && w->get_parent()->is_visible();
    }
    std::int64_t count(const char* table) {
        return *appScope().read(store::databaseProvider).customSelect(std::string("SELECT COUNT(*) AS n FROM ") + table)[0].integer("n");
    }

    test::ShownWindow window{1200, 900};
    widgets::ModalHost host;
    Gtk::Label home{"home"};
    Alive mainScreen;
    std::optional<store::Account> selected;
    std::optional<std::int64_t> importFor;
};

TEST_F(CreateAccountDialogTest, KnownRoutingNumberLeadsThroughTheStepsToTheImportOffer) {
    CreateAccountHooks hooks;
    hooks.selectAccount = [this](const store::Account& a) { selected = a; };
    hooks.quickenImport = [this](std::int64_t id, std::string) { importFor = id; };
    showCreateAccountDialog(host, hooks, mainScreen.watch(), false);
    runLoopFor(100);
    EXPECT_FALSE(in<Gtk::Button>("create-account-next").get_sensitive());

    // Eight digits are not enough to go on. The ninth completes a number whose checksum holds: 3 x
    // (1+0+2) + 7 x (2+0+4) + (1+0+8) = 60, a multiple of ten, and the lookup then moves to the
    // bank details by itself.
    in<Gtk::Entry>("create-account-routing").set_text("12100024");
    EXPECT_FALSE(in<Gtk::Button>("create-account-next").get_sensitive());
    in<Gtk::Entry>("create-account-routing").set_text("121000248");
    ASSERT_TRUE(runLoopUntil([&] { return visible("create-account-verify"); }));
    EXPECT_EQ(in<Gtk::Entry>("create-account-name").get_text(), "Wells Fargo Bank, N.A.");
    EXPECT_EQ(in<Gtk::TextView>("create-account-address").get_buffer()->get_text(),
              "420 Montgomery St, San Francisco, CA 94104");
    EXPECT_FALSE(visible("create-account-routing"));

    in<Gtk::Button>("create-account-verify").clicked();
    EXPECT_TRUE(visible("create-account-create"));
    EXPECT_TRUE(visible("create-account-opening-balance"));
    in<Gtk::Entry>("create-account-name").set_text("Everyday Checking");
    in<Gtk::Entry>("create-account-opening-balance").set_text("1,250.00");
    window.settle(100);
    Gtk::Button& create = in<Gtk::Button>("create-account-create");
    // Both clicks are sent before the main loop gets to run between them, so the second arrives
    // right behind the first. The account count below shows that only one of them created
    // anything.
    create.clicked();
    create.clicked();  // a double click
    // The route is tested for null on every pass, since there may be no dialog open while one
    // gives way to the next.
    ASSERT_TRUE(runLoopUntil([&] { return host.topRoute() && host.topRoute()->options().name == std::string("statement-import-offer"); }));
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->name, "Everyday Checking");
    EXPECT_EQ(count("accounts"), 6) << "five roots and the one new account";
    // The offer takes the place of the create dialog instead of lying over it, so a single route
    // is open.
    EXPECT_EQ(host.openCount(), 1u);

    in<Gtk::Button>("statement-import-offer-qif").clicked();
    EXPECT_EQ(importFor, selected->id);
    runLoopFor(50);
    EXPECT_EQ(host.openCount(), 0u);
}

TEST_F(CreateAccountDialogTest, ChecksumFailureStaysInStepOneButNextWorks) {
    showCreateAccountDialog(host, {}, mainScreen.watch(), false);
    runLoopFor(50);
    // The last digit is one higher than in the valid number, which brings the weighted sum to 61,
    // no multiple of ten. Nine digits are still enough for the Next button to work.
    in<Gtk::Entry>("create-account-routing").set_text("121000249");
    runLoopFor(50);
    EXPECT_TRUE(visible("create-account-error"));
    EXPECT_EQ(in<Gtk::Label>("create-account-error").get_text(), kChecksumFailedText);
    EXPECT_TRUE(visible("create-account-routing"));
    in<Gtk::Button>("create-account-next").clicked();
    EXPECT_TRUE(visible("create-account-verify"));
    EXPECT_TRUE(visible("create-account-error")) << "the message stays until the bank details are confirmed";
}

// Where `widget` lies inside the visible part of the dialog's scrolled rows: its top and bottom.
std::pair<int, int> spanInScroller(Gtk::Widget& widget) {
    // Climbs from the widget to the nearest scrolled window, however many boxes lie between them.
    Gtk::Widget* scroller = widget.get_parent();
    while (scroller && !GTK_IS_SCROLLED_WINDOW(scroller->gobj())) scroller = scroller->get_parent();
    int x = 0, y = 0;
    // The position is relative to the scroller's own frame, not to its contents, so it changes
    // with scrolling, and a negative top means the widget starts above the visible part. The pair
    // -1, -1 stands for no scroller or no common coordinates.
    if (!scroller || !widget.translate_coordinates(*scroller, 0, 0, x, y)) return {-1, -1};
    return {y, y + widget.get_allocated_height()};
}

TEST_F(CreateAccountDialogTest, OpensOnItsFirstFieldAndEveryFieldHasASpokenName) {
    showCreateAccountDialog(host, {}, mainScreen.watch(), false);
    ASSERT_TRUE(runLoopUntil([&] { return test::focusIsIn(window.window, in<Gtk::Entry>("create-account-routing")); }))
        << "the first text field takes the keyboard";
    EXPECT_EQ(test::unnamedFields(top()), std::vector<std::string>{});
    in<Gtk::Entry>("create-account-routing").set_text("121000248");
    ASSERT_TRUE(runLoopUntil([&] { return visible("create-account-verify"); }));
    // The same entry serves two steps, so its spoken name has to change with the step: the
    // institution here, the account once the bank details are confirmed.
    EXPECT_EQ(in<Gtk::Entry>("create-account-name").get_accessible()->get_name(), "Bank / Institution Name");
    in<Gtk::Button>("create-account-verify").clicked();
    runLoopFor(50);
    EXPECT_EQ(test::unnamedFields(top()), std::vector<std::string>{});
    EXPECT_EQ(in<Gtk::Entry>("create-account-name").get_accessible()->get_name(), "Account Name (e.g. Chase Checking)");
    EXPECT_EQ(in<Gtk::TextView>("create-account-address").get_accessible()->get_name(), "Institution Address");
}

TEST_F(CreateAccountDialogTest, TheRoutingFieldTakesDigitsOnlyAndSaysWhy) {
    showCreateAccountDialog(host, {}, mainScreen.watch(), false);
    runLoopFor(50);
    auto& routing = in<Gtk::Entry>("create-account-routing");
    // Keys are sent to the window, which passes them to whichever widget has the focus, so the
    // field must hold it first.
    routing.grab_focus();
    test::pressKey(window.window, GDK_KEY_1, GdkModifierType(0));
    test::pressKey(window.window, GDK_KEY_x, GdkModifierType(0));
    EXPECT_EQ(routing.get_text(), "1");
    EXPECT_TRUE(visible("create-account-routing-hint")) << "a refused letter is said, not ignored";
    test::pressKey(window.window, GDK_KEY_2, GdkModifierType(0));
    EXPECT_EQ(routing.get_text(), "12");
    EXPECT_FALSE(visible("create-account-routing-hint"));
    // Text set as a whole is filtered like typed keys: the dash is dropped, the six digits stay,
    // and the hint appears as it does for a refused letter.
    routing.set_text("121-000");
    EXPECT_EQ(routing.get_text(), "121000");
    EXPECT_TRUE(visible("create-account-routing-hint"));
    // The dashes have to go before the length is limited. Cutting these eleven characters to nine
    // first would leave "121-000-2", only seven digits, and no lookup would follow.
    routing.set_text("121-000-248");  // as pasted from a cheque: nine digits, not cut at nine characters
    EXPECT_EQ(form().routingField, "121000248");
    ASSERT_TRUE(runLoopUntil([&] { return visible("create-account-verify"); })) << "the digits were looked up";
}

TEST_F(CreateAccountDialogTest, StepThreeOpensAtItsTopAndABannerLeavesTheEditedFieldInView) {
    showCreateAccountDialog(host, {}, mainScreen.watch(), g_getenv("SHOT_DARK") != nullptr);
    runLoopFor(50);
    in<Gtk::Entry>("create-account-routing").set_text("121000248");
    ASSERT_TRUE(runLoopUntil([&] { return visible("create-account-verify"); }));
    // The focus is put on a field before the step changes, so the next step has to open at its top
    // even though the keyboard was already in one of the rows.
    in<Gtk::Entry>("create-account-name").grab_focus();
    in<Gtk::Button>("create-account-verify").clicked();
    window.settle(200);
    auto& website = in<Gtk::Entry>("create-account-website");
    // Four parents up is the scrolled window in the present layout. The cast gives null if a
    // container is added or removed on the way, and the assertion below then stops the test.
    auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(website.get_parent()->get_parent()->get_parent()->get_parent());
    ASSERT_TRUE(scroller);
    EXPECT_EQ(scroller->get_vadjustment()->get_value(), 0.0);
    EXPECT_GE(spanInScroller(in<Gtk::Entry>("create-account-number")).first, 0) << "the first field is in view";
    test::screenshot(window.window, "create-account-step3");

    // The user scrolls down to the last field, empties the name and presses "Create Account".
    auto adjustment = scroller->get_vadjustment();
    website.grab_focus();
    // The address lines measure their height late: scroll until the last field rests at the bottom.
    std::pair<int, int> before{-1, -1};
    // Each pass scrolls to the largest value the adjustment allows, lets the layout run and
    // compares the field's span with that of the pass before. The exchange stores the new span and
    // hands back the old one, so the loop ends when two passes agree, and `before` then holds the
    // resting place.
    ASSERT_TRUE(runLoopUntil([&] {
        adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
        runLoopFor(50);
        const auto now = spanInScroller(website);
        return std::exchange(before, now) == now;
    }));
    // Changing the name from code leaves the focus in the website field. That is the field which
    // has to stay put when the missing name brings up the error banner.
    in<Gtk::Entry>("create-account-name").set_text("");
    in<Gtk::Button>("create-account-create").clicked();
    ASSERT_TRUE(runLoopUntil([&] { return visible("create-account-error"); }));
    window.settle(200);
    test::screenshot(window.window, "create-account-banner");
    EXPECT_EQ(spanInScroller(website), before);
    // Equal spans alone would also hold if both lookups had failed with -1, so the span is checked
    // to lie within the visible part as well.
    EXPECT_GE(before.first, 0);
    EXPECT_LE(before.second, scroller->get_allocated_height());
    int x = 0, y = 0;
    // Translates the lower edge of the field into window coordinates, because a dialog that grew
    // past the window could still have the field inside its own scroller.
    website.translate_coordinates(window.window, 0, website.get_allocated_height(), x, y);
    EXPECT_LE(y, window.window.get_allocated_height()) << "the dialog grew within the window";
}

TEST_F(CreateAccountDialogTest, ItsRoutingPromptClosesWithIt) {
    showCreateAccountDialog(host, {}, mainScreen.watch(), false);
    runLoopFor(50);
    // The checksum holds, 7 x (1+0+1) + (1+0+5) = 20, so it is the failed lookup and not a
    // checksum error that opens the prompt.
    in<Gtk::Entry>("create-account-routing").set_text("011000015");  // valid, in no directory
    ASSERT_TRUE(runLoopUntil([&] { return host.topRoute() && host.topRoute()->options().name == std::string("routing-not-found-dialog"); }));
    // The prompt is now the top route, so top() and in() search the prompt. The create dialog
    // below it has to be found from the host, through one of its fields.
    ASSERT_EQ(host.openCount(), 2u);
    // The dialog goes while its question is still open (the screen beneath it was left).
    std::shared_ptr<widgets::ModalRoute> dialog = widgets::ModalHost::routeOf(namedWidget<Gtk::Widget>(host, "create-account-routing"));
    ASSERT_TRUE(dialog);
    // Only the lower route is closed here, and the prompt has to go along with it, which is why
    // the count falls from two to zero.
    dialog->close();
    runLoopFor(100);
    EXPECT_EQ(host.openCount(), 0u) << "no prompt stays over the screen beneath";
    EXPECT_EQ(host.currentMessage(), std::nullopt);
}

TEST_F(CreateAccountDialogTest, ChartPageShowsTheOpeningBalanceOnTheAssetSide) {
    auto& repo = appScope().read(store::repositoryProvider);
    const AccountsValue before = AccountsValue::data(repo.accountsWithBalances());
    bool createAsked = false;
    // The second hook is left empty, so the button for managing categories has nothing to call and
    // shows a message instead, as checked near the end.
    ChartOfAccountsPage page(ChartOfAccountsHooks{[&] { createAsked = true; }, {}}, AccountsValue::loading());
    host.setHome(page);
    runLoopFor(50);
    EXPECT_TRUE(findNamedWidget(page, "chart-loading"));
    page.setAccounts(before);
    // The label is looked up again on every pass, because a pointer kept from an earlier one may
    // be stale once the page has rebuilt its sections. A label not there yet only means another
    // pass, until the time limit.
    auto shows = [&](const char* name, const char* text) {
        return runLoopUntil([&] {
            auto* label = dynamic_cast<Gtk::Label*>(findNamedWidget(page, name));
            return label && label->get_text() == text;
        }, 5000);
    };
    EXPECT_TRUE(shows("chart-total-asset", "$0.00"));

    CreateAccountForm form;
    form.nameField = "Savings";
    form.openingBalanceField = "500";
    // runSync sees the coroutine through to its end before the next line, so the pointers to the
    // local form and the repository stay valid throughout.
    ASSERT_TRUE(runSync(createAccountFromForm(&form, &repo)));
    // Opening balances of an income and an expense account are no income and no expense either.
    for (auto [kind, name, opening] : {std::tuple{"income", "Consulting", "500"}, std::tuple{"expense", "Hobbies", "40"}}) {
        CreateAccountForm other;
        other.accountClass = kind;
        // The root has to be set along with the class, or the new account would not hang under the
        // root of its own kind.
        other.parentRootId = rootOfClass(kind);
        other.nameField = name;
        other.openingBalanceField = opening;
        ASSERT_TRUE(runSync(createAccountFromForm(&other, &repo))) << name;
    }
    // The three openings leave 500 - 500 + 40 = 40.00 on the Equity root, and the income and
    // expense accounts hold 500 - 40 = 460.00 outside net income. Together they make the 500.00 of
    // equity that matches Savings.
    page.setAccounts(AccountsValue::data(repo.accountsWithBalances()));
    EXPECT_TRUE(shows("chart-total-asset", "$500.00"));
    // The opening balance is equity: Assets = Liabilities + Equity.
    EXPECT_TRUE(shows("chart-total-equity", "$500.00"));
    EXPECT_TRUE(shows("chart-net-income", "$0.00"));

    // A deposit from Consulting into Savings is income: the books' sum follows the write, and equals
    // the entry-by-entry figure to the cent.
    auto& db = appScope().read(store::databaseProvider);
    std::int64_t savings = 0;
    std::int64_t consulting = 0;
    for (const auto& a : repo.accountsWithBalances()) {
        if (a.account.name == "Savings") savings = a.account.id;
        if (a.account.name == "Consulting") consulting = a.account.id;
    }
    // Moves 12345 cents from Consulting to Savings, so the assets go from 500.00 to 623.45 and net
    // income from zero to 123.45.
    db.insert(store::TransactionsCompanion::insert(987654, consulting, savings, 12345, sql::nowInSeconds(), "Client"));
    std::vector<store::Account> accounts;
    for (const auto& a : repo.accountsWithBalances()) accounts.push_back(a.account);
    // Works the figure out a second way, from the single transactions, and the opening balances
    // must not enter this sum either.
    EXPECT_EQ(store::allTimeNetIncomeCents(db.allTransactions(), accounts, db.allCategories()), 12345);
    // The call hands over only accounts with their balances. The new net income is not part of it,
    // so the page has to get that figure from the books itself.
    page.setAccounts(AccountsValue::data(repo.accountsWithBalances()));
    EXPECT_TRUE(shows("chart-net-income", "$123.45"));
    EXPECT_TRUE(shows("chart-total-asset", "$623.45"));
    test::screenshot(window.window, "chart-outside-net-income-light");
    appScope().set(widgets::darkModeProvider, true);
    test::screenshot(window.window, "chart-outside-net-income-dark");
    appScope().set(widgets::darkModeProvider, false);
    namedWidget<Gtk::Button>(page, "chart-create-account").clicked();
    EXPECT_TRUE(createAsked);
    namedWidget<Gtk::Button>(page, "chart-manage-categories").clicked();
    EXPECT_EQ(host.currentMessage(), kCategoryManagerUnavailable);
    // An error replaces the chart that was showing, and its label can be read at once, without
    // running the loop.
    page.setAccounts(AccountsValue::error("locked"));
    EXPECT_EQ(namedWidget<Gtk::Label>(page, "chart-error").get_text(), "Error: locked");
    // The page is a local object while the host belongs to the fixture and outlives it, so the
    // host is given its old home back before the page is destroyed.
    host.setHome(home);
}

}  // namespace
}  // namespace kebro::accounts
