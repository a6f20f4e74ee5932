/*
 * Feeds ready-made sums per flow and category to the income and expense report and reads the
 * figures back from its widgets. The category ids come from real books, while the amounts are made
 * up by the test, so no transaction is booked. `show()` hands over the sums and waits for the
 * analysis to reach the expected totals; the widgets are read after that. The test goes from
 * changed figures on the same lines, which must keep the widgets, to an added line and a negative
 * net.
 */
#include "reports/income_vs_expenses_report.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "store/books_providers.h"
#include "support/gtk_test_support.h"

namespace kebro::reports {
namespace {

using test::runLoopUntil;

// The texts of every label under `root`, a drawn category line's name and amount among them.
std::vector<std::string> labelTexts(Gtk::Widget& root) {
    // A `CategoryLine` paints its name and amount itself, so a search for labels alone would miss
    // them; both are taken from its accessors. The order is depth first, as in the widget tree.
    std::vector<std::string> out;
    if (auto* l = dynamic_cast<Gtk::Label*>(&root)) out.push_back(l->get_text());
    if (auto* line = dynamic_cast<CategoryLine*>(&root)) {
        out.push_back(line->name());
        out.push_back(line->amountText());
    }
    if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
        for (Gtk::Widget* child : container->get_children()) {
            auto more = labelTexts(*child);
            out.insert(out.end(), more.begin(), more.end());
        }
    }
    return out;
}

// The report over the categories of real books, handed the books' sums as the dashboard hands them.
class IncomeVsExpensesReportWidgetTest : public test::GtkTest {
protected:
    void SetUp() override {
        test::GtkTest::SetUp();
        setenv("XDG_DATA_HOME", test::makeTempDir("data").c_str(), 1);
        scope = std::make_unique<ProviderScope>();
        scope->set(store::databasePasswordProvider, std::optional<std::string>("report test"));
        // The watch stays connected for the whole test and holds the categories in use; its
        // callback has nothing to do. The ids can be looked up once the list has loaded.
        keep = scope->watch(store::categoriesProvider, [](const auto&) {});
        ASSERT_TRUE(runLoopUntil([&] { return scope->read(store::categoriesProvider).hasData(); }, 10000));
        for (const auto& c : scope->read(store::categoriesProvider).value()) {
            if (c.name == "Salary & Wages") salary = c.id;
            if (c.name == "Groceries") groceries = c.id;
            if (c.name == "Utilities") utilities = c.id;
        }
        // An id of 0 means that the name was not found in the books.
        ASSERT_TRUE(salary && groceries && utilities);
    }
    // A `sigc::connection` does not disconnect when it is destroyed, so the watch is ended here,
    // while the scope still exists.
    void TearDown() override { keep.disconnect(); }

    // Fields not set here keep their defaults.
    static store::FlowSum sum(store::Flow flow, std::int64_t category, std::int64_t cents) {
        store::FlowSum s;
        s.flow = flow;
        s.categoryId = category;
        s.cents = cents;
        return s;
    }

    // Hands the report `sums` and waits until it shows them.
    void show(IncomeVsExpensesReport& report, std::vector<store::FlowSum> sums, std::int64_t income, std::int64_t expenses) {
        report.setFlowSums(std::move(sums));
        // The two totals are the sign that the new sums have been worked through, so successive
        // calls need different totals; with equal ones the wait would end on the old analysis.
        ASSERT_TRUE(runLoopUntil([&] {
            const auto& a = report.analysis();
            return a && a->totalIncomeCents == income && a->totalExpensesCents == expenses;
        }, 5000));
        // The analysis can be ready before the labels are, so the loop runs a little longer to let
        // them follow.
        test::runLoopFor(50);
    }

    static Gtk::Label& label(Gtk::Widget& root, const std::string& name) {
        auto* found = dynamic_cast<Gtk::Label*>(test::findNamedWidget(root, name));
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }

    std::unique_ptr<ProviderScope> scope;
    sigc::connection keep;
    std::int64_t salary = 0;
    std::int64_t groceries = 0;
    std::int64_t utilities = 0;
    test::ShownWindow window{1400, 900};
};

TEST_F(IncomeVsExpensesReportWidgetTest, NewFiguresOnTheSameLinesChangeTheShownTextsAndNewLinesAreShown) {
    IncomeVsExpensesReport report(false, {}, *scope);
    window.show(report);
    show(report, {sum(store::Flow::income, salary, 500000), sum(store::Flow::expense, groceries, 12345)}, 500000, 12345);
    // The address is kept to tell an update in place from a rebuilt body. The net is 5,000.00 -
    // 123.45 = 4,876.55.
    Gtk::Label* net = &label(report, "net-cash-flow");
    EXPECT_NE(net->get_text().find("$4,876.55"), std::string::npos) << net->get_text();

    // The same lines with other figures: every figure follows, on the widgets already shown.
    show(report, {sum(store::Flow::income, salary, 600000), sum(store::Flow::expense, groceries, 20000)}, 600000, 20000);
    EXPECT_EQ(&label(report, "net-cash-flow"), net) << "the body was built again for new figures alone";
    EXPECT_NE(net->get_text().find("$5,800.00"), std::string::npos) << net->get_text();
    EXPECT_NE(label(report, "Income Breakdown total").get_text().find("$6,000.00"), std::string::npos);
    EXPECT_NE(label(report, "Expense Breakdown total").get_text().find("$200.00"), std::string::npos);
    const auto expenseTexts = labelTexts(*test::findNamedWidget(report, "expense-table"));
    // With groceries as the one expense, its line, the heading and the total all read $200.00; a
    // count below 3 means that one of them kept the old figure.
    EXPECT_EQ(std::count(expenseTexts.begin(), expenseTexts.end(), "$200.00"), 3) << "the line, the heading and the total";

    // A new line, and a net below zero: both are shown.
    show(report,
         {sum(store::Flow::income, salary, 600000), sum(store::Flow::expense, groceries, 20000),
          sum(store::Flow::expense, utilities, 700000)},
         600000, 720000);
    // Expenses are now 200.00 + 7,000.00 = 7,200.00 against 6,000.00 of income, a net of
    // -1,200.00. The falling marker shows the direction, and the amount is searched for without
    // its sign.
    EXPECT_NE(test::findNamedWidget(report, "net-trend-falling"), nullptr);
    // The label is looked up again instead of using `net`, since an added line may build the body
    // anew.
    EXPECT_NE(label(report, "net-cash-flow").get_text().find("$1,200.00"), std::string::npos);
    const auto withUtilities = labelTexts(*test::findNamedWidget(report, "expense-table"));
    EXPECT_NE(std::find(withUtilities.begin(), withUtilities.end(), "Utilities"), withUtilities.end());
    test::screenshot(window.window, "income-vs-expenses-lines-light");
    report.setDark(true);
    test::runLoopFor(100);
    test::screenshot(window.window, "income-vs-expenses-lines-dark");
    // The report is local to the test and is destroyed before the fixture's window, so it is taken
    // out of the window first.
    window.window.remove();
}

}  // namespace
}  // namespace kebro::reports
