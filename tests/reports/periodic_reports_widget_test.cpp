#include "reports/period_card_rules.h"
#include "reports/periodic_reports_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "platform/async/task.h"
#include "platform/format.h"
#include "platform/sql/value.h"
#include "store/books_providers.h"
#include "store/data_bridge_repository.h"
#include "support/gtk_test_support.h"
#include "widgets/modal_host.h"
#include "widgets/widget_providers.h"

namespace kebro::reports {
namespace {

using test::runLoopUntil;
using test::screenshot;

// Keys typed in the tests reach text fields through GTK's own input method, whatever the desktop's is.
const bool kSimpleInputMethod = (setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1), true);

Gtk::Widget* findNamed(Gtk::Widget& root, const std::string& name) {
    if (root.get_name() == name) return &root;
    if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
        for (Gtk::Widget* child : container->get_children()) {
            if (Gtk::Widget* found = findNamed(*child, name)) return found;
        }
    }
    return nullptr;
}


// Scrolls the page so that `widget` stands in view, as a person would before tapping it.
void scrollIntoView(PeriodicReportsScreen& page, Gtk::Widget& widget) {
    // Twice: the first scroll may lay out parts of the page anew and move the widget.
    for (int i = 0; i < 2; ++i) {
        test::runLoopFor(150);
        // The page's widgets have no windows of their own between them and the scrolled content, so
        // their allocations are in the content's coordinates.
        page.get_vadjustment()->set_value(std::max(0, widget.get_allocation().get_y() - 100));
    }
    test::runLoopFor(150);
}

// The page under the window's modal host, over real books, its clock at 15 May 2024.
class PeriodicReportsWidgetTest : public test::GtkTest {
protected:
    void SetUp() override {
        test::GtkTest::SetUp();
        // Books of its own for every test: a fresh data folder and a fresh provider scope.
        setenv("XDG_DATA_HOME", test::makeTempDir("data").c_str(), 1);
        scope = std::make_unique<ProviderScope>();
        scope->set(store::databasePasswordProvider, std::optional<std::string>("periodic test"));
        checking = runSync(repository().createAccount("asset", "Checking", 1));
        store = runSync(repository().createAccount("expense", "Corner Store", 5));
    }

    store::DataBridgeRepository& repository() { return scope->read(store::repositoryProvider); }

    void record(std::int64_t cents, std::int64_t when, std::int64_t destination, std::int64_t source,
                const std::string& payee) {
        runSync(repository().recordTransaction(cents, sql::fromUnixSeconds(when), destination, std::nullopt, payee, source));
    }

    PeriodicReportsScreen& show() {
        screen = std::make_unique<PeriodicReportsScreen>(
            PeriodicReportsHooks{}, PeriodicReportsEnvironment{.scope = scope.get(), .clock = [] { return format::localUnixSeconds(2024, 5, 15, 12); }});
        host.setHome(*screen);
        window.show(host);
        return *screen;
    }

    // Waits until the totals card titled `title` shows `value`.
    bool totalsShow(const std::string& title, const std::string& value) {
        return runLoopUntil([&] {
            for (const auto& card : screen->totals().shown()) {
                if (card.title == title) return card.value == value;
            }
            return false;
        }, 10000);
    }

    std::unique_ptr<ProviderScope> scope;
    std::int64_t checking = 0;
    std::int64_t store = 0;
    test::ShownWindow window{1400, 900};
    widgets::ModalHost host;
    std::unique_ptr<PeriodicReportsScreen> screen;
};

TEST_F(PeriodicReportsWidgetTest, FollowsTheBooksAndExportsWhatItShows) {
    PeriodicReportsScreen& page = show();
    ASSERT_TRUE(totalsShow("TOTAL INFLOWS", "$0.00"));
    EXPECT_EQ(page.chartBadgeText(), "12 Months");
    EXPECT_EQ(page.performanceTable().highlightedRow(), 4);  // May, the current month
    screenshot(window.window, "periodic-empty");

    // A new entry in the books reaches the totals and the table without any action.
    record(100000, format::localUnixSeconds(2024, 2, 10, 9), checking, 4, "Acme Payroll");
    record(25000, format::localUnixSeconds(2024, 5, 3, 9), store, checking, "Landlord");
    ASSERT_TRUE(totalsShow("TOTAL INFLOWS", "$1,000.00"));
    ASSERT_TRUE(totalsShow("NET CASH FLOW", "$750.00"));
    const auto rows = page.performanceTable().rowTexts();
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows[1], (std::vector<std::string>{"February", "Feb 01 - Feb 29, 2024", "$1,000.00", "$0.00", "$1,000.00",
                                                 "100.0%", "1"}));
    EXPECT_EQ(rows[4][5], "0.0%");  // outflow only

    // A tap on a row focuses its period.
    scrollIntoView(page, *page.performanceTable().row(1));
    test::clickOn(*page.performanceTable().row(1));
    page.flush();
    EXPECT_EQ(page.performanceTable().highlightedRow(), 1);
    EXPECT_EQ(page.state().selectedPeriod()->id, "2024-02");

    // Quarterly, as the selector chooses it; the export names the file and holds the seeded totals.
    page.header().intervalSelector().set_active_id(toString(ReportIntervalMode::quarterly));
    page.flush();
    EXPECT_EQ(page.chartBadgeText(), "4 Quarters");
    EXPECT_EQ(page.performanceTable().highlightedRow(), 1);  // Q2: the picked month is cleared
    screenshot(window.window, "periodic-quarterly");
    page.header().exportButton().clicked();
    const std::optional<std::string> message = host.currentMessage();
    ASSERT_TRUE(message);
    const std::string prefix = "Periodic Report CSV Exported: ";
    ASSERT_EQ(message->rfind(prefix, 0), 0u) << *message;
    const std::string path = message->substr(prefix.size());
    EXPECT_NE(path.find("/exports/periodic_report_quarter_2024_"), std::string::npos);
    const std::string csv = test::readFile(path);
    EXPECT_NE(csv.find("\"Q1 (First Quarter)\",\"Jan 01 - Mar 31, 2024\",2024-01-01,2024-03-31,1000.00,0.00,1000.00,100.0,1,"
                       "\"Uncategorized Income\"\n"),
              std::string::npos)
        << csv;

    // The dark theme restyles the page and keeps every choice.
    scope->set(widgets::darkModeProvider, true);
    page.flush();
    EXPECT_EQ(page.state().intervalMode(), ReportIntervalMode::quarterly);
    screenshot(window.window, "periodic-dark");
    scrollIntoView(page, page.periodCard());
    screenshot(window.window, "periodic-dark-card");
}

// Moves the real pointer onto the middle of a widget.
void hoverOver(Gtk::Widget& widget) {
    int x = 0, y = 0, originX = 0, originY = 0;
    test::centreIn(widget, x, y);
    widget.get_toplevel()->get_window()->get_origin(originX, originY);
    auto pointer = widget.get_display()->get_default_seat()->get_pointer();
    pointer->warp(widget.get_screen(), originX + x, originY + y);
    test::runLoopFor(200);
}

TEST_F(PeriodicReportsWidgetTest, ChartInspectorCardAndSearch) {
    record(300000, format::localUnixSeconds(2024, 3, 1, 9), checking, 4, "Acme Payroll");
    record(4250, format::localUnixSeconds(2024, 3, 5, 9), store, checking, "Corner Market");
    record(1299, format::localUnixSeconds(2024, 3, 9, 9), store, checking, "Corner Bakery");
    record(8000, format::localUnixSeconds(2024, 3, 20, 9), store, checking, "Fuel Stop");
    PeriodicReportsScreen& page = show();
    ASSERT_TRUE(totalsShow("TOTAL INFLOWS", "$3,000.00"));
    page.flush();
    ASSERT_EQ(page.chart().groupCount(), 12u);

    // Hovering the March group shows its figures; a tap on it focuses March everywhere.
    Gtk::Widget& march = *page.chart().group(2);
    scrollIntoView(page, march);
    hoverOver(march);
    ASSERT_TRUE(runLoopUntil([&] { return page.chart().hoverText().has_value(); }));
    EXPECT_EQ(*page.chart().hoverText(), "March: In $3,000.00 | Out $135.49 | Net $2,864.51");
    test::clickOn(march);
    page.flush();
    EXPECT_EQ(page.state().selectedPeriod()->id, "2024-03");
    EXPECT_EQ(page.performanceTable().highlightedRow(), 2);
    auto* title = dynamic_cast<Gtk::Label*>(findNamed(page.inspectorBar(), "inspector-title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->get_text(), "Inspecting: March");
    ItemizedList& list = page.periodCard().itemizedList();
    EXPECT_EQ(list.badgeText(), "4 of 4");
    ASSERT_EQ(page.periodCard().tileCount(), 2u);  // Uncategorized Income and Expense
    // The tiles stand side by side in equal columns, as many as the grid's width holds, from the
    // first layout on.
    ASSERT_TRUE(runLoopUntil([&] { return page.periodCard().tile(1)->get_allocated_width() > 1; }));
    {
        const Gtk::Allocation first = page.periodCard().tile(0)->get_allocation();
        const Gtk::Allocation second = page.periodCard().tile(1)->get_allocation();
        const int gridWidth = page.periodCard().tile(0)->get_parent()->get_allocated_width();
        EXPECT_EQ(first.get_y(), second.get_y());
        EXPECT_EQ(first.get_width(), second.get_width());
        EXPECT_EQ(second.get_x() - first.get_x(), first.get_width() + 12);
        EXPECT_NEAR(first.get_width(), allocationTileWidth(gridWidth), 1.0);
        EXPECT_GT(allocationColumns(gridWidth), 2);
        // The hand cursor shows over the tile's own input window, not over the card it paints into.
        Gtk::Widget& tile = *page.periodCard().tile(0);
        GdkWindow* parent = tile.get_window()->gobj();
        GList* inputs = gdk_window_get_children_with_user_data(parent, tile.gobj());
        ASSERT_EQ(g_list_length(inputs), 1u);
        GdkCursor* cursor = gdk_window_get_cursor(GDK_WINDOW(inputs->data));
        g_list_free(inputs);
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(gdk_window_get_cursor(parent), nullptr);
    }
    // A tile of a line that is no category name keeps the entries counted under it. Answers once the
    // list shows `badge`.
    auto tapTile = [&](std::size_t index, const std::string& badge) {
        // A tile sits in a grid of its own: its place on the page is found by translation. A tap
        // builds the tiles anew, and the page may still be growing to take the card in and cannot
        // scroll that far yet: scroll until the tile is laid out and stands in the window.
        const bool inView = runLoopUntil([&] {
            Gtk::Widget& tile = *page.periodCard().tile(index);
            int x = 0, y = 0;
            tile.translate_coordinates(page.periodCard(), 0, 0, x, y);
            page.get_vadjustment()->set_value(std::max(0, page.periodCard().get_allocation().get_y() + y - 100));
            tile.translate_coordinates(window.window, 0, 0, x, y);
            return tile.get_mapped() && tile.get_allocated_height() > 1 && y >= 0 &&
                   y + tile.get_allocated_height() <= window.window.get_allocated_height();
        });
        if (!inView) return false;
        gdk_display_sync(gdk_display_get_default());
        test::clickOn(*page.periodCard().tile(index));
        return runLoopUntil([&] { return list.badgeText() == badge; });
    };
    EXPECT_TRUE(tapTile(1, "3 of 4"));
    EXPECT_EQ(page.state().categoryFilter(), "Uncategorized Expense");
    EXPECT_TRUE(tapTile(1, "4 of 4"));
    screenshot(window.window, "periodic-march");

    // Typing narrows the list in place: the field keeps its focus.
    scrollIntoView(page, list.searchField());
    list.searchField().grab_focus();
    for (char c : std::string("cor")) test::pressKey(window.window, gdk_unicode_to_keyval(static_cast<guint32>(c)), GdkModifierType(0));
    page.flush();
    EXPECT_TRUE(list.searchField().has_focus());
    EXPECT_EQ(list.searchField().get_text(), "cor");
    EXPECT_EQ(list.badgeText(), "2 of 4");
    EXPECT_EQ(list.rowCount(), 2u);
    screenshot(window.window, "periodic-search");

    // "Close Inspector" empties the search and returns to the current month.
    auto* close = dynamic_cast<Gtk::Button*>(findNamed(page.periodCard(), "Close Inspector"));
    ASSERT_NE(close, nullptr);
    close->clicked();
    page.flush();
    EXPECT_EQ(page.state().selectedPeriod()->id, "2024-05");
    EXPECT_EQ(list.searchField().get_text(), "");
    EXPECT_EQ(list.badgeText(), "0 of 0");
}

TEST_F(PeriodicReportsWidgetTest, ALongMonthListsItsFirstPageWithTheFiguresAndTheRestOnceDrawn) {
    // 450 entries in May, newest first by date then id; five of them on one second.
    store::BooksDatabase& db = scope->read(store::databaseProvider);
    db.transaction([&] {
        for (int i = 0; i < 450; ++i) {
            const std::int64_t when = format::localUnixSeconds(2024, 5, 1 + i % 14, 8) + (i < 5 ? 0 : i * 7);
            db.insert(store::TransactionsCompanion::insert(9000 + i, checking, store, 100 + i, sql::fromUnixSeconds(when),
                                                           i % 3 == 0 ? "Corner Bakery" : "Fuel Stop"));
        }
    });
    screen = std::make_unique<PeriodicReportsScreen>(
        PeriodicReportsHooks{}, PeriodicReportsEnvironment{.scope = scope.get(), .clock = [] { return format::localUnixSeconds(2024, 5, 15, 12); }});
    PeriodicReportsScreen& page = *screen;
    ItemizedList& list = page.periodCard().itemizedList();
    // Before it is drawn the page holds the first page of the list; the counts stand already.
    EXPECT_EQ(page.state().card().visibleCount, 450u);
    EXPECT_EQ(page.state().card().itemOutflowCount, 450);
    EXPECT_LT(page.state().card().visibleItems.size(), 450u);
    EXPECT_EQ(list.badgeText(), "450 of 450");
    host.setHome(page);
    window.show(host);
    ASSERT_TRUE(runLoopUntil([&] { return page.state().focusEntriesComplete() && list.rowCount() == 450u; }));
    EXPECT_EQ(list.badgeText(), "450 of 450");
    std::vector<std::pair<std::int64_t, std::int64_t>> order;
    for (const store::Transaction* e : page.state().card().visibleItems) order.emplace_back(sql::toUnixSeconds(e->date), e->id);
    EXPECT_TRUE(std::is_sorted(order.rbegin(), order.rend()));
    EXPECT_EQ(std::set(order.begin(), order.end()).size(), 450u);
    scrollIntoView(page, list.searchField());
    screenshot(window.window, "periodic-long-month");
    scope->set(widgets::darkModeProvider, true);
    page.flush();
    test::runLoopFor(150);
    screenshot(window.window, "periodic-long-month-dark");

    // A search reads nothing more and narrows the whole month.
    page.periodCard().itemizedList().searchField().set_text("bakery");
    page.flush();
    EXPECT_EQ(list.badgeText(), "150 of 450");
}

}  // namespace
}  // namespace kebro::reports
