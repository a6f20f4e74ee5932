/*
 * Drives the statements page end to end: entries go into real books through the repository, the
 * page reads them through the same provider scope, and the tests compare the label texts it ends
 * up showing. Loading is asynchronous, so the tests run the GTK loop until the expected texts
 * stand in the statement area in the right order. A test books its data first and calls `show()`
 * afterwards, as `texts()` and `shows()` read the screen made there. The fixed clock makes 2024
 * the current year whatever the day of the run.
 */
#include "reports/financial_statements_screen.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/async/task.h"
#include "platform/format.h"
#include "platform/sql/value.h"
#include "store/books_providers.h"
#include "store/data_bridge_repository.h"
#include "support/gtk_test_support.h"
#include "support/test_env.h"
#include "widgets/modal_host.h"
#include "widgets/theme.h"
#include "widgets/widget_providers.h"

namespace kebro::reports {
namespace {

using test::runLoopUntil;
using test::screenshot;

// Walks depth first, a parent before its children and the children in container order. `shows()`
// relies on that order to tie an amount to the heading before it.
void collectTexts(Gtk::Widget& root, std::vector<std::string>& out) {
    if (auto* label = dynamic_cast<Gtk::Label*>(&root)) out.push_back(label->get_text());
    if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
        for (Gtk::Widget* child : container->get_children()) collectTexts(*child, out);
    }
}


// The page under the window's modal host, over real books, its clock at 15 May 2024.
class FinancialStatementsWidgetTest : public test::GtkTest {
protected:
    void SetUp() override {
        test::GtkTest::SetUp();
        // The fresh data directory and the password are in place before `repository()` is first
        // read, so the books opened by a test are its own.
        setenv("XDG_DATA_HOME", test::makeTempDir("data").c_str(), 1);
        scope = std::make_unique<ProviderScope>();
        scope->set(store::databasePasswordProvider, std::optional<std::string>("statements test"));
    }

    store::DataBridgeRepository& repository() { return scope->read(store::repositoryProvider); }

    // The destination comes before the source, as `recordTransaction` takes them: `record(5000,
    // when, card, checking)` moves $50.00 from checking to the card. `runSync` waits for the write
    // to end, so the entry is stored before the page is shown.
    void record(std::int64_t cents, std::int64_t when, std::int64_t destination, std::int64_t source) {
        runSync(repository().recordTransaction(cents, sql::fromUnixSeconds(when), destination, std::nullopt, "Payee", source));
    }

    FinancialStatementsScreen& show() {
        screen = std::make_unique<FinancialStatementsScreen>(FinancialStatementsEnvironment{
            .scope = scope.get(), .clock = [] { return format::localUnixSeconds(2024, 5, 15, 12); }});
        host.setHome(*screen);
        window.show(host);
        return *screen;
    }

    std::vector<std::string> texts() {
        std::vector<std::string> out;
        collectTexts(screen->statementArea(), out);
        return out;
    }

    // Waits until the statement area shows every one of `wanted`, in that order.
    bool shows(const std::vector<std::string>& wanted) {
        return runLoopUntil([&] {
            // Gathered anew on each pass, since the labels can change while the page loads.
            const auto all = texts();
            auto at = all.begin();
            for (const auto& w : wanted) {
                // The search goes on from the last match, and other texts may lie between. The
                // banking list wants "$1,000.00" twice with a total's heading between, so a label
                // after that heading must show it again.
                at = std::find(at, all.end(), w);
                if (at == all.end()) return false;
            }
            return true;
        }, 10000);
    }

    // Members are destroyed in reverse order. The screen, which holds a plain pointer to the
    // scope, goes first and the scope last; keep that order when adding members.
    std::unique_ptr<ProviderScope> scope;
    widgets::ThemeController theme;
    test::ShownWindow window{1300, 900};
    widgets::ModalHost host;
    std::unique_ptr<FinancialStatementsScreen> screen;
};

TEST_F(FinancialStatementsWidgetTest, ShowsTheStatementsOfTheBooksAsChosen) {
    // The last argument is the parent root account: 1 assets, 2 liabilities, 5 expenses. Root 4,
    // income, is the source of the first entry below.
    const std::int64_t checking = runSync(repository().createAccount("asset", "Checking", 1));
    const std::int64_t card = runSync(repository().createAccount("liability", "Visa", 2));
    const std::int64_t store = runSync(repository().createAccount("expense", "Corner Store", 5));
    record(100000, format::localUnixSeconds(2024, 2, 10, 9), checking, 4);
    record(123450, format::localUnixSeconds(2024, 5, 3, 9), store, checking);
    record(5000, format::localUnixSeconds(2023, 7, 1, 9), card, checking);

    FinancialStatementsScreen& page = show();
    ASSERT_TRUE(runLoopUntil([&] { return host.currentMessage() == "Filtered by current year: 2024"; }, 10000));
    // Within 2024, $1,000.00 came in and $1,234.50 went out, which leaves -$234.50. The $50.00 of
    // 2023 lies outside the range.
    ASSERT_TRUE(shows({"Banking Summary", "Jan 1, 2024 - Dec 31, 2024", "REVENUE / INCOME", "Uncategorized Income",
                       "$1,000.00", "Total Revenue / Income", "$1,000.00", "EXPENSES", "Uncategorized Expense",
                       "$1,234.50", "NET INCOME", "-$234.50"}));
    EXPECT_TRUE(page.selectorsBox().get_visible());
    EXPECT_EQ(page.periodSelector().get_active_text(), "Year 2024");
    EXPECT_EQ(page.accountSelector().get_active_text(), "All Accounts");
    screenshot(window.window, "statements-banking-light");

    // The menu: Cash Flow shows its two shaded totals, outflows with a minus.
    test::clickOn(test::named<Gtk::Widget>(page, "statement-menu-1"));
    ASSERT_TRUE(shows({"Cash Flow Statement", "Total Cash Inflows", "$1,000.00", "Total Cash Outflows", "-$1,234.50",
                       "NET CASH FLOW", "-$234.50"}));
    EXPECT_EQ(page.state().statementIndex, 1);

    // Another period: the 2023 entry alone, then a preset that covers all dates.
    page.periodSelector().set_active_id("Year 2023");
    // The card payment counts as an outflow although its destination is a liability and not an
    // expense.
    ASSERT_TRUE(shows({"Total Cash Inflows", "$0.00", "Total Cash Outflows", "-$50.00"}));
    EXPECT_EQ(page.state().periodPreset, "Year 2023");
    page.periodSelector().set_active_id("All Time");
    // Both years together: 1,234.50 + 50.00 = 1,284.50.
    ASSERT_TRUE(shows({"Total Cash Outflows", "-$1,284.50"}));

    // One account: the card's entry only; "All Accounts" clears the filter again.
    page.accountSelector().set_active_id(std::to_string(card));
    // The period is still "All Time", so the 2023 payment is in range. Seen from the card, its
    // destination, it stays an outflow.
    ASSERT_TRUE(shows({"Total Cash Inflows", "$0.00", "Total Cash Outflows", "-$50.00"}));
    EXPECT_EQ(page.state().selectedAccountId, card);
    page.accountSelector().set_active_id("all");
    ASSERT_TRUE(shows({"Total Cash Outflows", "-$1,284.50"}));
    EXPECT_EQ(page.state().selectedAccountId, std::nullopt);

    // Checking stands at 1,000.00 - 1,234.50 - 50.00 = -284.50 and the card at -50.00, so net
    // worth is -284.50 - (-50.00) = -234.50. The root "Assets" shows its own $0.00, not the sum of
    // the accounts under it.
    page.selectStatement(4);
    // Paying $50 to the card lowered the liability; the root accounts are listed with theirs.
    ASSERT_TRUE(shows({"Networth", "Balances shown are current real-time balances.", "ASSETS", "Assets", "$0.00",
                       "Checking", "-$284.50", "LIABILITIES", "Liabilities", "Visa", "-$50.00",
                       "TOTAL EQUITY / NET WORTH", "-$234.50"}));
    const auto shown = texts();
    EXPECT_EQ(std::find(shown.begin(), shown.end(), "Corner Store"), shown.end());
    screenshot(window.window, "statements-networth-light");
    // Dark mode is set in the theme and in the scope's provider. The class on the page tells that
    // the switch has arrived, so the picture is not taken too early.
    theme.setDark(true);
    scope->set(widgets::darkModeProvider, true);
    ASSERT_TRUE(runLoopUntil([&] { return page.get_style_context()->has_class("kebro-fs-dark"); }, 5000));
    screenshot(window.window, "statements-networth-dark");

    // No statement has index 7; the page shows a text in its place.
    page.selectStatement(7);
    ASSERT_TRUE(shows({"Statement not found."}));
}

TEST_F(FinancialStatementsWidgetTest, KeepsAStoredPresetThatIsNoLongerOfferedAndEmptySectionsSayso) {
    runSync(repository().createAccount("asset", "Checking", 1));
    FinancialStatementsScreen& page = show();
    // Set on the page directly, because the selector has no entry for a year without transactions.
    page.selectPeriodPreset("Year 1999");
    ASSERT_TRUE(shows({"Banking Summary", "Jan 1, 1999 - Dec 31, 1999", "REVENUE / INCOME", "No data available",
                       "Total Revenue / Income", "$0.00", "EXPENSES", "No data available", "NET INCOME", "$0.00"}));
    // The selector falls back to "All Time" for display, while the state and the dates of the
    // statement still follow 1999.
    EXPECT_EQ(page.periodSelector().get_active_text(), "All Time");
    EXPECT_EQ(page.state().periodPreset, "Year 1999");
    screenshot(window.window, "statements-empty-light");
}

}  // namespace
}  // namespace kebro::reports
