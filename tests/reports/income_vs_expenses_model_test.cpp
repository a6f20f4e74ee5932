#include "reports/income_vs_expenses_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "platform/error.h"

namespace kebro::reports {
namespace {

using store::Account;
using store::Category;
using store::Transaction;

Account account(std::int64_t id, std::string type) {
    Account a;
    a.id = id;
    a.name = "Account " + std::to_string(id);
    a.accountType = std::move(type);
    return a;
}

Category category(std::int64_t id, std::string name, std::string type, std::string color = "#6366f1") {
    Category c;
    c.id = id;
    c.name = std::move(name);
    c.type = std::move(type);
    c.color = std::move(color);
    return c;
}

Transaction entry(std::int64_t source, std::int64_t destination, std::int64_t cents,
                  std::optional<std::int64_t> categoryId = std::nullopt, bool voided = false) {
    Transaction t;
    t.sourceAccountId = source;
    t.destinationAccountId = destination;
    t.amount = cents;
    t.categoryId = categoryId;
    t.voided = voided;
    return t;
}

// Roots 1 to 5, a bank (10), a credit card (11), an owner's equity account (12).
FlowIndex sampleIndex(std::vector<Category> categories = {}) {
    return FlowIndex(categories, {account(1, "asset"), account(2, "liability"), account(3, "equity"),
                                  account(4, "income"), account(5, "expense"), account(10, "asset"),
                                  account(11, "liability"), account(12, "equity")});
}

TEST(IncomeVsExpensesAnalysis, TotalsLinesAndSummaryInCents) {
    const FlowIndex index = sampleIndex({category(1, "Salary", "income", "#22C55E"), category(2, "Rent", "expense", "#123456"),
                                         category(3, "Rent", "income", "#654321"), category(4, "Food", "expense", "#AABBCC"),
                                         category(5, "Food", "Expense", "#DDEEFF")});
    // 0.10 + 0.20 in cents is exactly 0.30: no binary drift.
    const std::vector<Transaction> entries{
        entry(10, 5, 10, 2),  entry(10, 5, 20, 2),  entry(4, 10, 500000, 1), entry(10, 5, 1000, 4),
        entry(10, 5, 250, 5), entry(10, 5, -50, 4), entry(12, 10, 99, 3),    entry(10, 11, 7000),
        entry(4, 10, 123),    entry(10, 5, 0, 2),   entry(4, 10, 1, 1, true),
    };
    const IncomeVsExpensesAnalysis a = analyseIncomeVsExpenses(entries, index);

    // The entry from the equity account is an opening balance, filed under "Rent" or not: no income.
    EXPECT_EQ(a.totalIncomeCents, 500000 + 123);
    EXPECT_EQ(a.totalExpensesCents, 30 + 1000 + 250 - 50);
    EXPECT_EQ(a.netCents(), 500123 - 1230);

    ASSERT_EQ(a.incomeSlices.size(), 2u);
    EXPECT_EQ(a.incomeSlices[0], makeSlice("Salary", 500000, 0xFF22C55E));
    EXPECT_EQ(a.incomeSlices[1], makeSlice("Uncategorized Income", 123, kIncomeGreen));

    // Two "Food" categories make one line, coloured by the last entry met; a negative amount lowers it.
    ASSERT_EQ(a.expenseSlices.size(), 2u);
    EXPECT_EQ(a.expenseSlices[0], makeSlice("Food", 1200, 0xFFAABBCC));
    EXPECT_EQ(a.expenseSlices[1], makeSlice("Rent", 30, 0xFF123456));
    EXPECT_DOUBLE_EQ(a.expenseSlices[1].value, 0.30);

    ASSERT_EQ(a.summarySlices.size(), 2u);
    EXPECT_EQ(a.summarySlices[0], makeSlice("Income", 500123, kIncomeGreen));
    EXPECT_EQ(a.summarySlices[1], makeSlice("Expenses", 1230, kExpenseRed));
}

TEST(IncomeVsExpensesAnalysis, EmptySidesAndNonPositiveTotals) {
    const FlowIndex index = sampleIndex();
    const IncomeVsExpensesAnalysis empty = analyseIncomeVsExpenses(std::vector<Transaction>{}, index);
    EXPECT_TRUE(empty.incomeSlices.empty());
    EXPECT_TRUE(empty.expenseSlices.empty());
    EXPECT_TRUE(empty.summarySlices.empty());
    EXPECT_EQ(empty.netCents(), 0);

    // Expenses only, and income that nets to below zero: the income side stays out of the summary.
    const IncomeVsExpensesAnalysis a = analyseIncomeVsExpenses(std::vector{entry(10, 5, 400), entry(4, 10, -100)}, index);
    EXPECT_EQ(a.totalIncomeCents, -100);
    ASSERT_EQ(a.summarySlices.size(), 1u);
    EXPECT_EQ(a.summarySlices[0].label, "Expenses");
    EXPECT_EQ(a.netCents(), -500);
}

TEST(IncomeVsExpensesAnalysis, DefaultColouredLinesTakeThePaletteByPosition) {
    std::vector<Category> categories;
    std::vector<Transaction> entries;
    // Thirteen income categories in the default colour, amounts 1300, 1200, ... 100; line 1 keeps an
    // own colour and still moves the palette position on.
    for (int i = 0; i < 13; ++i) {
        categories.push_back(category(100 + i, "C" + std::to_string(i), "income", i == 1 ? "#000001" : "#6366F1"));
        entries.push_back(entry(4, 10, (13 - i) * 100, 100 + i));
    }
    const IncomeVsExpensesAnalysis a = analyseIncomeVsExpenses(entries, sampleIndex(categories));
    ASSERT_EQ(a.incomeSlices.size(), 13u);
    EXPECT_EQ(a.incomeSlices[0].color, 0xFF6366F1u);
    EXPECT_EQ(a.incomeSlices[1].color, 0xFF000001u);
    EXPECT_EQ(a.incomeSlices[2].color, 0xFFF59E0Bu);
    EXPECT_EQ(a.incomeSlices[12].color, breakdownPalette[0]);

    // The thirteenth line in the default colour starts the palette again: position 13 is #10B981.
    categories.push_back(category(200, "Small", "income"));
    entries.push_back(entry(4, 10, 1, 200));
    const IncomeVsExpensesAnalysis b = analyseIncomeVsExpenses(entries, sampleIndex(categories));
    ASSERT_EQ(b.incomeSlices.size(), 14u);
    EXPECT_EQ(b.incomeSlices[13].label, "Small");
    EXPECT_EQ(b.incomeSlices[13].color, 0xFF10B981u);
}

TEST(IncomeVsExpensesAnalysis, EqualAmountsKeepFirstAppearance) {
    const FlowIndex index = sampleIndex({category(1, "B", "expense"), category(2, "A", "expense")});
    const auto a = analyseIncomeVsExpenses(std::vector{entry(10, 5, 100, 1), entry(10, 5, 100, 2)}, index);
    ASSERT_EQ(a.expenseSlices.size(), 2u);
    EXPECT_EQ(a.expenseSlices[0].label, "B");
    EXPECT_EQ(a.expenseSlices[1].label, "A");
}

TEST(IncomeVsExpensesAnalysis, OverflowIsAnErrorNotAWrongTotal) {
    const FlowIndex index = sampleIndex();
    EXPECT_THROW(analyseIncomeVsExpenses(std::vector{entry(4, 10, INT64_MAX), entry(4, 10, 1)}, index), Error);
}

TEST(IncomeVsExpensesColours, ParsesStoredTexts) {
    EXPECT_EQ(parseCategoryColor("#10b981"), 0xFF10B981u);
    EXPECT_EQ(parseCategoryColor("10B981"), 0xFF10B981u);
    EXPECT_EQ(parseCategoryColor("#80FF0000"), 0x80FF0000u);
    EXPECT_EQ(parseCategoryColor("##6366F1"), 0xFF6366F1u);
    for (const char* bad : {"", "#", "#12345", "#GGGGGG", "#1234567", "#-12345", "#123456789", "#+12345"}) {
        EXPECT_EQ(parseCategoryColor(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(categoryColorOrDefault("red"), kDefaultCategoryColor);
}

TEST(DonutGeometry, ArcsGapsAndSkippedSlices) {
    constexpr double pi = std::numbers::pi;
    // 30 and 10: the first arc from the top over 3π/2 − gap, the second from the left over π/2 − gap.
    DonutGeometry g = donutGeometry({makeSlice("a", 3000, 1), makeSlice("b", 1000, 2)}, 40.0, 260, 260);
    EXPECT_DOUBLE_EQ(g.centerX, 130.0);
    EXPECT_DOUBLE_EQ(g.radius, 130.0 - 24.0);
    ASSERT_EQ(g.arcs.size(), 2u);
    EXPECT_DOUBLE_EQ(g.arcs[0].startAngle, -pi / 2);
    EXPECT_NEAR(g.arcs[0].sweep, 3 * pi / 2 - 0.08, 1e-12);
    EXPECT_NEAR(g.arcs[1].startAngle, pi, 1e-12);
    EXPECT_NEAR(g.arcs[1].sweep, pi / 2 - 0.08, 1e-12);

    // One slice: a closed ring.
    g = donutGeometry({makeSlice("a", 500, 1)}, 5.0, 300, 200);
    ASSERT_EQ(g.arcs.size(), 1u);
    EXPECT_NEAR(g.arcs[0].sweep, 2 * pi, 1e-12);
    EXPECT_DOUBLE_EQ(g.radius, 100.0 - 24.0);

    // A zero slice still counts for the gap.
    g = donutGeometry({makeSlice("a", 500, 1), makeSlice("b", 0, 2)}, 5.0, 260, 260);
    ASSERT_EQ(g.arcs.size(), 1u);
    EXPECT_NEAR(g.arcs[0].sweep, 2 * pi - 0.08, 1e-12);

    // A part narrower than the gap moves the angle but is not painted.
    g = donutGeometry({makeSlice("tiny", 1, 1), makeSlice("big", 100000, 2)}, 1000.01, 260, 260);
    ASSERT_EQ(g.arcs.size(), 1u);
    EXPECT_NEAR(g.arcs[0].startAngle, -pi / 2 + 0.01 / 1000.01 * 2 * pi, 1e-12);

    EXPECT_TRUE(donutGeometry({makeSlice("a", 0, 1)}, 0.0, 260, 260).arcs.empty());
    EXPECT_TRUE(donutGeometry({}, -1.0, 260, 260).arcs.empty());
}

}  // namespace
}  // namespace kebro::reports
