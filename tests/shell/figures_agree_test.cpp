// Generated books in a real keyed file: opening balances on assets, liabilities and income and
// expense accounts, payments and deposits with and without categories, transfers, card and loan
// payments, refunds, owner's moves, voided and re-categorised entries, hidden accounts with money
// moving to and from them, and a deleted category that had entries. For every period of every
// interval kind the dashboard, the periodic reports (consolidated) and the Banking Summary show the
// same income and expenses; over all time income less expenses is the change in net worth that no
// equity entry explains, the chart of accounts shows the same net income and balances, and the
// sidebar and the dashboard show one net worth: every visible account at its true balance.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "accounts/category_deletion.h"
#include "accounts/chart_of_accounts_model.h"
#include "platform/async/task.h"
#include "platform/format.h"
#include "platform/sql/value.h"
#include "reports/financial_statements_model.h"
#include "reports/income_vs_expenses_model.h"
#include "reports/period_engine.h"
#include "shell/dashboard/dashboard_model.h"
#include "shell/main/main_screen_model.h"
#include "store/data_bridge_repository.h"
#include "store/flow_classification.h"
#include "store/flow_sums.h"
#include "support/test_env.h"

namespace kebro::shell {
namespace {

using store::Transaction;
using store::TransactionsCompanion;

class FiguresAgree : public ::testing::TestWithParam<unsigned> {
protected:
    std::int64_t account(const std::string& type, const std::string& name, std::int64_t root) {
        return runSync(repo.createAccount(type, name, root));
    }
    std::int64_t categoryNamed(const std::string& name) {
        for (const auto& c : db.allCategories())
            if (c.name == name) return c.id;
        ADD_FAILURE() << "no category " << name;
        return 0;
    }

    std::int64_t category(const std::string& name, std::optional<std::int64_t> parent) {
        db.customStatement("INSERT INTO categories (name, type, color, parent_category_id) VALUES (?, 'expense', '#888888', ?)",
                           {sql::Value(name), parent ? sql::Value(*parent) : sql::Value()}, {"categories"});
        return categoryNamed(name);
    }

    // The books of one seed.
    void generate(unsigned seed) {
        const std::int64_t checking = account("asset", "Checking", 1);
        const std::int64_t savings = account("asset", "Savings", 1);
        const std::int64_t oldBank = account("asset", "Old Bank", 1);
        const std::int64_t visa = account("liability", "Visa", 2);
        const std::int64_t loan = account("liability", "Car Loan", 2);
        const std::int64_t owner = account("equity", "Owner", 3);
        const std::int64_t salary = account("income", "Salary & Wages", 4);
        const std::int64_t groceries = account("expense", "Groceries", 5);
        const std::int64_t rent = account("expense", "Housing & Rent", 5);
        const std::int64_t oldCard = account("liability", "Old Card", 2);
        const std::int64_t consulting = account("income", "Consulting", 4);
        const std::int64_t yarn = account("expense", "Yarn", 5);
        for (std::int64_t hidden : {oldBank, oldCard})
            db.customStatement("UPDATE accounts SET is_hidden = 1 WHERE id = ?", {sql::Value(hidden)}, {"accounts"});
        const std::int64_t hobbies = category("Hobbies", std::nullopt);
        const std::int64_t crafts = category("Crafts", hobbies);
        const std::int64_t yarnCat = category("Yarn", crafts);
        const std::int64_t groceriesCat = categoryNamed("Groceries");
        const std::int64_t rentCat = categoryNamed("Housing & Rent");
        const std::int64_t salaryCat = categoryNamed("Salary & Wages");
        const std::int64_t transferCat = categoryNamed("Transfer");
        const std::int64_t cardCat = categoryNamed("Credit Card Payment");
        // Lines merge by name: two "Dining" categories of their own colours, and categories that
        // share their names with the uncategorized lines.
        std::vector<std::int64_t> sameNames;
        for (const char* made : {"('Dining', 'expense', '#112233')", "('Dining', 'expense', '#445566')",
                                 "('Uncategorized Expense', 'expense', '#6366F1')",
                                 "('Uncategorized Income', 'income', '#0A0B0C')"}) {
            db.customStatement(std::string("INSERT INTO categories (name, type, color) VALUES ") + made, {}, {"categories"});
            sameNames.push_back(db.customSelect("SELECT MAX(id) AS id FROM categories", {})[0].integer("id").value());
        }

        std::mt19937 rng(seed);
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        auto day = [&] { return format::localUnixSeconds(2024, 1, 1 + pick(730), 12); };
        std::vector<TransactionsCompanion> rows;
        auto add = [&](std::int64_t source, std::int64_t destination, std::optional<std::int64_t> category,
                       std::int64_t date) {
            TransactionsCompanion others;
            others.categoryId = category;
            others.voided = pick(10) == 0;
            const store::LedgerId id = store::generateLedgerId();
            others.tbTransferIdHigh = id.high;
            rows.push_back(TransactionsCompanion::insert(id.low, source, destination, 1 + pick(500000),
                                                         sql::fromUnixSeconds(date), "Payee", others));
        };
        const std::int64_t opening = format::localUnixSeconds(2024, 1, 1, 12);
        for (std::int64_t asset : {checking, savings, oldBank}) add(store::kEquityRootId, asset, std::nullopt, opening);
        for (std::int64_t debt : {visa, loan, oldCard}) add(debt, store::kEquityRootId, std::nullopt, opening);
        // Income and expense accounts opened with a balance, as the create dialog posts them.
        add(consulting, store::kEquityRootId, std::nullopt, opening);
        add(store::kEquityRootId, rent, std::nullopt, opening);
        auto maybe = [&](std::int64_t category) { return pick(2) ? std::optional(category) : std::nullopt; };
        for (int i = 0; i < 300; ++i) {
            const std::int64_t date = day();
            switch (pick(12)) {
                case 0: {  // a payment from the bank or the card, to its category's account or the root
                    const std::int64_t from = pick(2) ? checking : visa;
                    const bool isRent = pick(3) == 0;
                    if (pick(2)) {
                        add(from, isRent ? rent : groceries, isRent ? rentCat : groceriesCat, date);
                    } else {
                        add(from, store::kExpensesRootId, std::nullopt, date);
                    }
                    break;
                }
                case 1:  // a deposit
                    if (pick(2)) {
                        add(salary, checking, salaryCat, date);
                    } else {
                        add(store::kIncomeRootId, pick(2) ? checking : savings, std::nullopt, date);
                    }
                    break;
                case 2: add(pick(2) ? checking : savings, pick(2) ? savings : checking, maybe(transferCat), date); break;
                case 3: add(checking, visa, maybe(cardCat), date); break;
                case 4: add(checking, loan, std::nullopt, date); break;
                case 5: add(groceries, checking, groceriesCat, date); break;  // a refund
                case 6: add(checking, owner, maybe(groceriesCat), date); break;  // an owner's draw
                case 7: add(pick(2) ? checking : visa, yarn, yarnCat, date); break;  // a category deleted below
                case 8: add(oldCard, pick(2) ? groceries : store::kExpensesRootId, maybe(groceriesCat), date); break;
                case 9: add(pick(2) ? consulting : salary, pick(3) ? checking : oldBank, maybe(salaryCat), date); break;
                case 10: {  // under a name another line has too
                    const std::int64_t named = sameNames[static_cast<std::size_t>(pick(4))];
                    if (named == sameNames[3]) {
                        add(salary, checking, named, date);
                    } else {
                        add(pick(2) ? checking : visa, groceries, named, date);
                    }
                    break;
                }
                default: add(oldBank, checking, std::nullopt, date); break;      // from the hidden account
            }
        }
        runSync(repo.recordTransactionBatch(std::move(rows)));
        // Re-categorised as the register does it: the category and its account move together.
        db.customStatement(
            "UPDATE transactions SET category_id = ?, destination_account_id = ? "
            "WHERE category_id = ? AND destination_account_id = ? AND id % 3 = 0",
            {sql::Value(rentCat), sql::Value(rent), sql::Value(groceriesCat), sql::Value(groceries)}, {"transactions"});
        // Deleted with its money: Yarn's entries go to "Uncategorized", the emptied account goes.
        runSync(accounts::deleteCategoryWithDescendants(repo, hobbies));
    }

    std::vector<store::FlowSum> sumsOf(const std::optional<PeriodRange>& range) {
        return store::flowSumsByCategory(db, store::kProgramNamespace,
                                         range ? std::optional(store::DateSpan{range->start, range->end}) : std::nullopt);
    }

    static void expectSameRing(const reports::IncomeVsExpensesAnalysis& got, const reports::IncomeVsExpensesAnalysis& want) {
        EXPECT_EQ(got.incomeSlices, want.incomeSlices);
        EXPECT_EQ(got.expenseSlices, want.expenseSlices);
        EXPECT_EQ(got.summarySlices, want.summarySlices);
        EXPECT_EQ(got.totalIncomeCents, want.totalIncomeCents);
        EXPECT_EQ(got.totalExpensesCents, want.totalExpensesCents);
    }

    std::string path = test::makeTempDir("books") + "/sorvane_kebro.sqlite";
    store::BooksDatabase db{store::EncryptedConnection("figures test", path)};
    store::TigerBeetleClient ledger;
    store::DataBridgeRepository repo{db, ledger};
};

TEST_P(FiguresAgree, DashboardReportsStatementsAndChart) {
    generate(GetParam());
    const std::vector<store::AccountWithBalance> balances = repo.accountsWithBalances();
    const std::vector<store::Account> accounts = reports::accountsOf(balances);
    const std::vector<store::Category> categories = db.allCategories();
    const std::vector<Transaction> entries = db.allTransactions();
    const reports::AccountIdSet hidden = store::hiddenAccountIds(accounts);
    // The counted entries, newest first, as the entry-by-entry reading meets them.
    reports::TransactionRefs kept;
    for (const Transaction& e : entries)
        if (store::isCountedTransaction(e, hidden)) kept.push_back(&e);
    auto keptIn = [&](const PeriodRange& range) {
        reports::TransactionRefs out;
        for (const Transaction* e : kept)
            if (const std::int64_t d = sql::toUnixSeconds(e->date); d >= range.start && d <= range.end) out.push_back(e);
        return out;
    };
    const store::FlowIndex flows(categories, accounts);

    const reports::ReportIntervalMode modes[] = {
        reports::ReportIntervalMode::weekly, reports::ReportIntervalMode::monthly, reports::ReportIntervalMode::quarterly,
        reports::ReportIntervalMode::semiannual, reports::ReportIntervalMode::astronomicalSeason};
    int periodsWithMoney = 0;
    for (int year : {2024, 2025}) {
        for (const auto mode : modes) {
            const reports::PeriodicReport report =
                reports::computePeriodicReport(accounts, categories, entries, hidden, mode, std::nullopt, year);
            for (const reports::PeriodSummary& p : report.periods) {
                SCOPED_TRACE(reports::toString(mode) + " " + p.id);
                const PeriodRange range{p.start, p.end};
                const DashboardKpis dashboard = computeDashboardKpis(balances, sumsOf(range));
                EXPECT_EQ(dashboard.periodRevenue, p.inflowCents);
                EXPECT_EQ(dashboard.periodExpenses, p.outflowCents);

                const reports::TransactionRefs statementEntries =
                    reports::statementTransactions(entries, hidden, std::nullopt, range);
                const reports::FinancialStatement banking =
                    reports::buildBankingSummary({reports::groupsOfEntries(statementEntries, flows), categories, balances, range});
                EXPECT_EQ(banking.sections[0].totalCents, p.inflowCents);
                EXPECT_EQ(banking.sections[1].totalCents, p.outflowCents);

                const auto ring = reports::analyseIncomeVsExpenses(keptIn(range), flows);
                EXPECT_EQ(ring.totalIncomeCents, p.inflowCents);
                EXPECT_EQ(ring.totalExpensesCents, p.outflowCents);
                // The same ring from the books' own sums: every line, colour and place.
                expectSameRing(reports::analyseFlowSums(sumsOf(range), flows), ring);
                if (p.inflowCents != 0 && p.outflowCents != 0) ++periodsWithMoney;
            }
        }
    }
    EXPECT_GT(periodsWithMoney, 20) << "the generated books should move money in most periods";

    // Over all time: income less expenses is the change in net worth that the counted entries made
    // and no equity entry explains.
    auto isBalanceSheet = [&](std::int64_t id) {
        const std::string* type = flows.accountType(id);
        return type && (*type == "asset" || *type == "liability");
    };
    auto netWorthMove = [&](const Transaction& e) {
        return (isBalanceSheet(e.destinationAccountId) ? e.amount : 0) - (isBalanceSheet(e.sourceAccountId) ? e.amount : 0);
    };
    std::int64_t unexplained = 0;
    for (const Transaction* e : kept) {
        if (!store::touchesEquity(*e, flows)) unexplained += netWorthMove(*e);
    }
    const DashboardKpis allTime = computeDashboardKpis(balances, sumsOf(std::nullopt));
    expectSameRing(reports::analyseFlowSums(sumsOf(std::nullopt), flows),
                   reports::analyseIncomeVsExpenses(kept, flows));
    EXPECT_NE(allTime.netCashFlow, 0);
    EXPECT_EQ(allTime.netCashFlow, unexplained);

    // One net worth: every visible asset and liability account at its true balance, entries that
    // touch a hidden account included for the visible side.
    std::int64_t trueNetWorth = 0;
    for (const Transaction& e : entries) {
        if (e.voided) continue;
        if (isBalanceSheet(e.destinationAccountId) && !hidden.contains(e.destinationAccountId)) trueNetWorth += e.amount;
        if (isBalanceSheet(e.sourceAccountId) && !hidden.contains(e.sourceAccountId)) trueNetWorth -= e.amount;
    }
    EXPECT_EQ(allTime.netWorth, trueNetWorth);
    EXPECT_EQ(netWorthCents(balances), allTime.netWorth) << "the sidebar";
    EXPECT_EQ(allTime.hiddenLeftOut, 2);

    // The chart: Assets = Liabilities + Equity, with the same net income.
    const auto sections = accounts::buildAccountSections(balances, store::allTimeNetIncomeCents(entries, accounts, categories));
    std::map<std::string, std::int64_t> totals;
    std::optional<std::int64_t> netIncome;
    for (const auto& s : sections) {
        totals[s.key] = s.totalCents;
        if (s.netIncomeCents) netIncome = s.netIncomeCents;
    }
    EXPECT_EQ(totals["asset"], totals["liability"] + totals["equity"]);
    EXPECT_EQ(netIncome, allTime.netCashFlow);

    // The deleted category's money sits in "Uncategorized"; its emptied account is gone.
    std::int64_t uncategorized = 0;
    for (const auto& b : balances) {
        EXPECT_NE(b.account.name, "Yarn");
        if (b.account.name == "Uncategorized" && b.account.accountType == "expense") uncategorized = b.balance;
    }
    EXPECT_GT(uncategorized, 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, FiguresAgree, ::testing::Values(1u, 7u, 41u, 2026u));

}  // namespace
}  // namespace kebro::shell
