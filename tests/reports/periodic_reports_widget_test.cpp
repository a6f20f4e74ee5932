#include "reports/periodic_reports_screen.h"

#include <gtest/gtest.h>

#include <filesystem>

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

// Saves the window as a PNG when KEBRO_SCREENSHOT_DIR is set, for looking at the page by eye.
void screenshot(Gtk::Window& window, const std::string& name) {
    const char* dir = std::getenv("KEBRO_SCREENSHOT_DIR");
    if (!dir) return;
    test::runLoopFor(300);
    auto gdkWindow = window.get_window();
    auto pixbuf = Gdk::Pixbuf::create(gdkWindow, 0, 0, gdkWindow->get_width(), gdkWindow->get_height());
    pixbuf->save(std::string(dir) + "/" + name + ".png", "png");
}

// Scrolls the page so that `widget` stands in view, as a person would before tapping it.
void scrollIntoView(PeriodicReportsScreen& page, Gtk::Widget& widget) {
    int x = 0, y = 0;
    widget.translate_coordinates(*page.get_child(), 0, 0, x, y);
    page.get_vadjustment()->set_value(std::max(0, y - 100));
    test::runLoopFor(150);
}

// The page under the window's modal host, over real books, its clock at 15 May 2024.
class PeriodicReportsWidgetTest : public test::GtkTest {
protected:
    void SetUp() override {
        test::GtkTest::SetUp();
        appScope().set(store::databasePasswordProvider, std::optional<std::string>("periodic test"));
        checking = runSync(repository().createAccount("asset", "Checking", 1));
        store = runSync(repository().createAccount("expense", "Corner Store", 5));
    }

    store::DataBridgeRepository& repository() { return appScope().read(store::repositoryProvider); }

    void record(std::int64_t cents, std::int64_t when, std::int64_t destination, std::int64_t source,
                const std::string& payee) {
        runSync(repository().recordTransaction(cents, sql::fromUnixSeconds(when), destination, std::nullopt, payee, source));
    }

    PeriodicReportsScreen& show() {
        screen = std::make_unique<PeriodicReportsScreen>(
            PeriodicReportsHooks{}, PeriodicReportsEnvironment{.clock = [] { return format::localUnixSeconds(2024, 5, 15, 12); }});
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
    appScope().set(widgets::darkModeProvider, true);
    page.flush();
    EXPECT_EQ(page.state().intervalMode(), ReportIntervalMode::quarterly);
    screenshot(window.window, "periodic-dark");
    appScope().set(widgets::darkModeProvider, false);
}

}  // namespace
}  // namespace kebro::reports
