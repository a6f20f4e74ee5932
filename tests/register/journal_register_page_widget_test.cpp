/*
 * Drives the register page as a user would, over real books, with real clicks and drags in a shown
 * window. The fixture starts each test with empty books; a test records accounts and entries
 * through the repository, then open() builds the page, puts it in the modal host and waits until
 * the grid is laid out. Writes come back to the page through a stream, so a test that changes an
 * entry must wait for the new rows before it reads or clicks again. Expected texts are in cell
 * form, newest entry first until a header is clicked.
 */
#include "register/journal_register_page.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "store/books_database.h"
#include "store/books_providers.h"
#include "store/data_bridge_repository.h"
#include "support/gtk_test_support.h"
#include "widgets/modal_host.h"
#include "widgets/theme.h"
#include "widgets/widget_providers.h"

namespace kebro::journal {
namespace {

using test::runLoopUntil;

// A register page over real books (a fresh file each test) inside a modal host in a shown window.
class RegisterPageWidgetTest : public test::GtkTest {
protected:
    void SetUp() override {
        test::GtkTest::SetUp();
        const std::string books = store::booksFilePath();
        // SQLite keeps its write-ahead log and shared memory in files beside the database. They go
        // together with it, so that nothing of an earlier test's books is left for the new file.
        for (const char* suffix : {"", "-wal", "-shm"}) std::remove((books + suffix).c_str());
        // Comes ahead of the first db() or repository() call, so the password is in place when a
        // test first reads the books.
        scope.set(store::databasePasswordProvider, std::optional<std::string>("register-test"));
    }
    store::DataBridgeRepository& repository() { return scope.read(store::repositoryProvider); }
    store::BooksDatabase& db() { return scope.read(store::databaseProvider); }
    // The last argument is the parent root: these tests put assets under 1 and liabilities under
    // 2. Entries are booked directly against roots 3 and 5, for equity and expenses.
    std::int64_t createAccount(const std::string& type, const std::string& name, std::int64_t root) {
        return runSync(repository().createAccount(type, name, root));
    }
    // The destination comes before the source, the reverse of the entry builder in the model test.
    // Amounts are in cents, so 2550 shows as $25.50, and no category is given, which is why
    // root-side entries read "Uncategorized".
    std::int64_t record(std::int64_t cents, std::int64_t destination, std::int64_t source, std::int64_t day,
                        store::RecordTransactionOptions options = {}) {
        return runSync(repository().recordTransaction(cents, sql::fromUnixSeconds(1'700'000'000 + day * 86400),
                                                      destination, std::nullopt, "Entry " + std::to_string(day),
                                                      source, options));
    }
    // The account must already be in the books, since the lookup is dereferenced unchecked. The
    // window is shown before settle(), because a grid that is never mapped would not meet its
    // condition.
    JournalRegisterPage& open(std::int64_t accountId, RegisterHooks hooks = {}) {
        page = std::make_unique<JournalRegisterPage>(scope, *db().getAccountById(accountId), std::move(hooks));
        host.setHome(*page);
        shown.show(host);
        settle();
        return *page;
    }
    // Waits until the page shows the entries and its grid is laid out, and the X server has the
    // windows, so that a real click lands on the cell drawn there.
    void settle() {
        // All three conditions are needed: the content can be the visible child before the grid is
        // mapped, and GTK reports a height of 1 for a widget that has not been given its space.
        runLoopUntil([this] {
            return page->get_visible_child_name() == "content" && page->grid().get_mapped() &&
                   page->grid().get_allocated_height() > 1;
        });
        gdk_display_sync(gdk_display_get_default());
    }
    // Waits until the grid's `key` column reads `expected`, after a write the stream brings back.
    bool columnReads(const std::string& key, const std::vector<std::string>& expected) {
        return runLoopUntil([&] { return column(key) == expected; });
    }
    // Reads the page's own rows and cell texts, so it sees the current order and filter but says
    // nothing about what is drawn.
    std::vector<std::string> column(const std::string& key) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < page->rows().size(); ++i) out.push_back(page->cellText(i, key));
        return out;
    }
    // Clicks the cell of a row in a column, as a person would.
    void clickCell(std::size_t row, std::size_t columnIndex) {
        // The position passes through three coordinate systems: the tree gives cell areas relative
        // to its inner window, which starts below any header of its own, then come the tree widget
        // and the top window, where the click is made. Nothing is scrolled, so the row and column
        // must already be in view.
        Gtk::TreeView& tree = page->grid();
        Gdk::Rectangle area;
        tree.get_cell_area(Gtk::TreeModel::Path(std::to_string(row)), *tree.get_column(static_cast<int>(columnIndex)), area);
        int x = 0, y = 0;
        tree.convert_bin_window_to_widget_coords(area.get_x() + area.get_width() / 2, area.get_y() + area.get_height() / 2, x, y);
        int wx = 0, wy = 0;
        tree.translate_coordinates(shown.window, x, y, wx, wy);
        test::clickAt(shown.window, wx, wy);
    }

    // Members are destroyed from last to first: the page goes before the host and the window that
    // hold it, and the scope it was built on goes last. Keep this order when adding members.
    ProviderScope scope;
    // Wide enough for the grid's initial 1227, so clicks on the right-hand columns land without
    // scrolling.
    test::ShownWindow shown{1500, 900};
    widgets::ModalHost host;
    std::unique_ptr<JournalRegisterPage> page;
};

TEST_F(RegisterPageWidgetTest, ShowsTheEntriesWithBalancesAndTheBadge) {
    const auto checking = createAccount("asset", "Everyday Checking", 1);
    const auto visa = createAccount("liability", "Visa Card", 2);
    record(100000, checking, 3, 1);      // opening deposit from Equity
    record(2550, 5, checking, 2);        // a payment to the Expenses root
    record(40000, visa, checking, 3);    // paying the card
    JournalRegisterPage& p = open(checking);

    EXPECT_EQ(p.titleLabel().get_text(), "Everyday Checking");
    // From the oldest row up: 1000.00 paid in, less 25.50 is 974.50, less 400.00 is 574.50. The
    // newest row therefore carries the same figure as the badge.
    EXPECT_EQ(column("balance"), (std::vector<std::string>{"$574.50", "$974.50", "$1,000.00"}));
    // Debit is money leaving the account on the page and credit is money coming in; the unused
    // side shows a dash.
    EXPECT_EQ(column("debit"), (std::vector<std::string>{"$400.00", "$25.50", "-"}));
    EXPECT_EQ(column("credit"), (std::vector<std::string>{"-", "-", "$1,000.00"}));
    // The card is an ordinary account and is named in brackets. The other two entries have a root
    // on one side and no category.
    EXPECT_EQ(column("category"), (std::vector<std::string>{"[Visa Card]", "Uncategorized", "Uncategorized"}));
    EXPECT_EQ(p.balanceBadge().get_text(), "REGISTER BALANCE: $574.50");
    EXPECT_TRUE(p.balanceBadge().get_style_context()->has_class("positive"));
    EXPECT_TRUE(p.syncBankButton().get_parent() != nullptr) << "an asset account can sync";
    // Three entries are far below the first page of 500, so there is nothing more to load.
    EXPECT_FALSE(p.pagingLine().get_visible());
    EXPECT_EQ(p.grid().get_model()->children().size(), 3u);
}

// Whether the cell of `row` in grid column `index` shows its text whole, and where the column ends
// in the window's coordinates.
struct CellFit {
    bool whole;
    int rightEdge;
};
CellFit cellFit(Gtk::TreeView& tree, Gtk::Window& window, int index, int row) {
    Gtk::TreeViewColumn& column = *tree.get_column(index);
    const Gtk::TreeModel::Path path(std::to_string(row));
    // The renderer is shared by all rows of the column, so it must be loaded with this row's data
    // first; otherwise the width measured below would belong to whichever row it last held.
    column.cell_set_cell_data(tree.get_model(), tree.get_model()->get_iter(path), false, false);
    Gdk::Rectangle area;
    tree.get_cell_area(path, column, area);
    int minimum = 0, natural = 0;
    // Measures the first renderer of the column; its natural width is what the text needs to be
    // shown uncut.
    column.get_cells().front()->get_preferred_width(tree, minimum, natural);
    int x = 0, y = 0;
    // The column's offset plus its width is its right edge within the tree, moved here into window
    // coordinates so that it can be compared with the window's width.
    tree.translate_coordinates(window, column.get_x_offset() + column.get_width(), 0, x, y);
    return {natural <= area.get_width(), x};
}

// The page as the main screen lays it out: beside the sidebar (250 wide and its 1-wide divider) in a
// window of a person's width. The badge must be whole and inside the window, never behind the
// sideways scrolling of the controls, and the buttons must not be scrolled out of view either. The
// grid shows BALANCE without scrolling, and a seven-digit amount whole in every money column.
TEST_F(RegisterPageWidgetTest, TheBalanceBadgeAndEveryAmountAreWholeAndInViewFrom1280PixelsUp) {
    const auto checking = createAccount("asset", "Household Checking Account", 1);
    // The two amounts give $1,234,567.89 in and $9,876,543.21 out, so the newest balance is
    // -$8,641,975.32, the widest text in the grid because of its sign.
    record(123456789, checking, 3, 1);
    record(987654321, 5, checking, 2);
    const store::Account account = *db().getAccountById(checking);
    widgets::ThemeController theme;
    for (const int width : {1280, 1600}) {
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(std::to_string(width) + (dark ? " dark" : " light"));
            theme.setDark(dark);
            scope.set(widgets::darkModeProvider, dark);
            // Each pass builds its own window, sidebar and page instead of calling open(), since
            // the width and the theme differ every time.
            test::ShownWindow window(width, 850);
            Gtk::Box row(Gtk::ORIENTATION_HORIZONTAL, 0);
            Gtk::Box sidebar;
            // Leaves 1280 - 251 = 1029 for the page in the narrower window, the same width the
            // model test uses for its shrunken columns.
            sidebar.set_size_request(251, -1);
            row.pack_start(sidebar, false, false);
            widgets::ModalHost pageHost;
            // Declared after its host, and the host after the window, so that on leaving the pass
            // the page is destroyed before the widgets that contain it.
            JournalRegisterPage shownPage(scope, account);
            pageHost.setHome(shownPage);
            row.pack_start(pageHost, true, true);
            row.show_all();
            window.show(row);
            ASSERT_TRUE(runLoopUntil([&] { return shownPage.get_visible_child_name() == "content"; }, 5000));
            // Every later bound is compared with the requested width, so the checks mean nothing
            // if the window was given another one.
            ASSERT_EQ(window.window.get_allocated_width(), width);
            // The grid takes its widths once it knows the page's: from then on BALANCE ends inside.
            Gtk::TreeView& grid = shownPage.grid();
            // The money columns settle over a few layout passes on a busy machine: wait for all of it.
            const auto allWhole = [&] {
                for (const int row : {0, 1})
                    for (const int index : {5, 6, 7})
                        if (!cellFit(grid, window.window, index, row).whole) return false;
                return true;
            };
            auto& controls = test::namedWidget<Gtk::ScrolledWindow>(shownPage, "register-controls");
            const char* const controlNames[] = {"register-search", "register-sync-bank", "register-new-entry"};
            const auto controlsInside = [&] {
                for (const char* name : controlNames) {
                    Gtk::Widget& control = test::namedWidget<Gtk::Widget>(shownPage, name);
                    int cx = 0, cy = 0;
                    // Positions are taken relative to the scrolled area: a control pushed out on
                    // the left gets a negative x, and one cut on the right ends past the area's
                    // width.
                    control.translate_coordinates(controls, 0, 0, cx, cy);
                    if (cx < 0 || cx + control.get_allocated_width() > controls.get_allocated_width()) return false;
                }
                return true;
            };
            // Waits for all the conditions at once. The checks after it test the same things one
            // by one, so a failure names the cell or control that did not fit.
            const bool fitted = runLoopUntil([&] {
                return grid.get_mapped() && cellFit(grid, window.window, 7, 0).rightEdge <= width && allWhole() &&
                       controlsInside();
            });
            EXPECT_TRUE(fitted) << "BALANCE ends at " << cellFit(grid, window.window, 7, 0).rightEdge;
            for (const int row : {0, 1}) {
                for (const int index : {5, 6, 7}) {
                    EXPECT_TRUE(cellFit(grid, window.window, index, row).whole)
                        << "row " << row << ": " << shownPage.cellText(std::size_t(row), kRegisterColumns[index].key);
                }
            }
            // Row 1 is the older entry, the deposit; row 0 is the payment.
            EXPECT_EQ(shownPage.cellText(1, "credit"), "$1,234,567.89");
            EXPECT_EQ(shownPage.cellText(0, "debit"), "$9,876,543.21");
            EXPECT_EQ(shownPage.cellText(0, "balance"), "-$8,641,975.32");

            Gtk::Label& badge = shownPage.balanceBadge();
            EXPECT_EQ(badge.get_text(), "REGISTER BALANCE: -$8,641,975.32");
            ASSERT_TRUE(badge.get_mapped());
            int minimum = 0, natural = 0;
            badge.get_preferred_width(minimum, natural);
            // A label given at least its natural width has no need to cut its text.
            EXPECT_GE(badge.get_allocated_width(), natural) << "the badge is cut";
            int x = 0, y = 0;
            badge.translate_coordinates(window.window, 0, 0, x, y);
            // The first 251 pixels belong to the sidebar, so a smaller x would put the badge
            // underneath it.
            EXPECT_GE(x, 251);
            EXPECT_LE(x + badge.get_allocated_width(), width);
            EXPECT_EQ(badge.get_ancestor(GTK_TYPE_SCROLLED_WINDOW), nullptr) << "the badge must not scroll away";

            for (const char* name : controlNames) {
                Gtk::Widget& control = test::namedWidget<Gtk::Widget>(shownPage, name);
                int cx = 0, cy = 0;
                control.translate_coordinates(controls, 0, 0, cx, cy);
                EXPECT_GE(cx, 0) << name;
                EXPECT_LE(cx + control.get_allocated_width(), controls.get_allocated_width()) << name;
            }
            test::screenshot(window.window, "register-" + std::to_string(width) + (dark ? "-dark" : "-light"));
        }
    }
}

TEST_F(RegisterPageWidgetTest, LiabilityWithANegativeBalanceAndALongName) {
    const auto card = createAccount("liability", "Twenty-one Characters", 2);
    const auto checking = createAccount("asset", "Checking", 1);
    // Nothing was owed, so a payment of 5000 cents lowers the liability from 0 to -$50.00.
    record(5000, card, checking, 1);  // overpaid: the card owes the user
    JournalRegisterPage& p = open(card);
    EXPECT_EQ(p.titleLabel().get_text(), "Twenty-one Character...");
    EXPECT_EQ(p.balanceBadge().get_text(), "REGISTER BALANCE: -$50.00");
    EXPECT_TRUE(p.balanceBadge().get_style_context()->has_class("negative"));
    // The button object exists for every account type; whether it has a parent tells if it was
    // placed on the page.
    EXPECT_EQ(p.syncBankButton().get_parent(), nullptr) << "no bank download for a liability";
}

TEST_F(RegisterPageWidgetTest, TheStatusChipTogglesTheReconciledMark) {
    const auto checking = createAccount("asset", "Checking", 1);
    const auto voided = record(1000, checking, 3, 1);
    // An imported entry that is not reconciled reads CLR, and one without any mark reads POST.
    record(2000, checking, 3, 2, {.imported = true});
    record(3000, checking, 3, 3);
    {
        store::TransactionsCompanion change;
        change.voided = true;
        // Voids the entry directly in the table, limited to its id, before the page is opened, so
        // the first rows already show it.
        db().update(change, sql::equals(db().transactions().col("id"), voided));
    }
    open(checking);
    ASSERT_EQ(column("status"), (std::vector<std::string>{"POST", "CLR", "VOID"}));

    // The grid is filled anew from the books after every write: each click waits for the last one's
    // row to come back, laid out, before it lands.
    const auto toggle = [&](std::size_t row, const std::vector<std::string>& expected) {
        settle();
        // Column 8 is the status. The expected texts cover all three rows, so a click that changed
        // a neighbouring row would be noticed.
        clickCell(row, 8);
        return columnReads("status", expected);
    };
    EXPECT_TRUE(toggle(0, {"R", "CLR", "VOID"}));
    EXPECT_TRUE(toggle(1, {"R", "R", "VOID"}));
    // A void entry keeps its mark: the next write's rows show it still void.
    settle();
    // This click changes nothing that could be waited for. The proof comes with the next toggle,
    // whose rows must still show VOID in last place.
    clickCell(2, 8);
    EXPECT_TRUE(toggle(0, {"POST", "R", "VOID"}));
    // Taking the reconciled mark off brings back CLR, not POST: the imported mark was kept
    // underneath while the entry read R.
    EXPECT_TRUE(toggle(1, {"POST", "CLR", "VOID"}));
}

TEST_F(RegisterPageWidgetTest, HeadersSortAndHandlesResizeWithinLimits) {
    const auto checking = createAccount("asset", "Checking", 1);
    record(300, checking, 3, 1);
    record(100, 5, checking, 2);
    record(200, checking, 3, 3);
    JournalRegisterPage& p = open(checking);

    test::clickOn(p.headerCell(5));  // DEBIT ($)
    EXPECT_EQ(p.state().sortColumn(), "amount");
    // In date order the balances are 3.00, 2.00 and 4.00. Sorting by amount puts 100, 200 and 300
    // one after another, and each row keeps the balance it had by date.
    EXPECT_EQ(column("balance"), (std::vector<std::string>{"$2.00", "$4.00", "$3.00"}));
    EXPECT_EQ(p.headerLabel(5).get_text(), "DEBIT ($) ▲");
    // Debit and credit share the one sort key, "amount", so a click on either header puts the
    // arrow on both.
    EXPECT_EQ(p.headerLabel(6).get_text(), "CREDIT ($) ▲");
    EXPECT_EQ(p.headerLabel(0).get_text(), "DATE");

    // Payee starts at 180, so 400 to the left stops at the minimum of 80; from there 900 to the
    // right stops at 500. The header cell has to follow the stored width.
    test::dragBy(p.resizeHandle(2), -400, 0);
    EXPECT_EQ(p.state().columnWidth("payee"), 80);
    EXPECT_EQ(p.headerCell(2).get_allocated_width(), 80);
    test::dragBy(p.resizeHandle(2), 900, 0);
    EXPECT_EQ(p.state().columnWidth("payee"), 500);
    // The grid's own column is 8 wider than the stored width of 500.
    EXPECT_EQ(p.grid().get_column(2)->get_width(), 508);
}

TEST_F(RegisterPageWidgetTest, PagingSearchAndTheEmptyNotice) {
    const auto checking = createAccount("asset", "Checking", 1);
    db().batch([&](store::BooksBatch& b) {
        // One entry more than a page of 500, dated a second apart. The newest 500 are i = 1 to
        // 500, so the entry left out is i = 0, an "Even" one.
        for (int i = 0; i < 501; ++i) {
            b.insert(store::TransactionsCompanion::insert(i + 1, 3, checking, 100,
                                                          sql::fromUnixSeconds(1'700'000'000 + i), i % 2 ? "Odd" : "Even"));
        }
    });
    JournalRegisterPage& p = open(checking);
    EXPECT_EQ(p.rows().size(), 500u);
    EXPECT_TRUE(p.hasMore());
    EXPECT_TRUE(p.pagingLine().get_visible());

    p.searchEntry().set_text("ODD");
    // Of the 500 loaded entries 250 have an odd i. The rows are read straight after the text is
    // set, with no loop run between, so the filter must take effect at once.
    EXPECT_EQ(p.rows().size(), 250u) << "the paging line counts the rows that match";
    EXPECT_EQ(p.state().searchText(), "odd");

    test::clickOn(p.loadMoreButton());
    EXPECT_TRUE(runLoopUntil([&] { return !p.hasMore(); })) << "the next page was not loaded";
    EXPECT_FALSE(p.pagingLine().get_visible());
    // The entry that the second page adds is "Even", so the filtered count stays at 250 although
    // more was loaded.
    EXPECT_EQ(p.rows().size(), 250u);

    p.searchEntry().set_text("nothing like it");
    EXPECT_TRUE(p.emptyNotice().is_visible());
    // An empty result is told on the page itself and opens no message in the modal host.
    EXPECT_EQ(host.currentMessage(), std::nullopt);
}

TEST_F(RegisterPageWidgetTest, EmptyHooksSayTheyAreNotAvailableAndFilledOnesGetTheEntry) {
    const auto checking = createAccount("asset", "Checking", 1);
    const auto id = record(500, checking, 3, 1);
    std::optional<std::int64_t> edited;
    // Only the edit hook is filled; the others stay empty, so one page shows both outcomes.
    RegisterHooks hooks;
    hooks.editEntry = [&](Gtk::Widget&, const store::Account&, const store::Transaction& t, const AccountList&,
                          const CategoryList&) { edited = t.id; };
    open(checking, std::move(hooks));
    // A click on the payee cell calls the edit hook with the entry of that row.
    clickCell(0, 2);
    EXPECT_EQ(edited, id);
    clickCell(0, 4);
    // Column 4 is the category. Its hook is empty, so the click ends in a message in the modal
    // host.
    EXPECT_EQ(host.currentMessage(), std::string(kPickCategoryUnavailable));
}

}  // namespace
}  // namespace kebro::journal
