// The financial statements page's model on generated books of 200 accounts and 60 categories with
// entries spread over five years: each of the five statements over 100,000 and 1,000,000 entries,
// as one rebuild of the page computes it (entries chosen, then summed and laid out), over all
// dates; and the printable statement's PDF with 2,000 accounts and 2,000 categories.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/generated_books.h"
#include "platform/format.h"
#include "reports/financial_statements_model.h"
#include "reports/personal_statement_pdf.h"

namespace {

using namespace kebro;

// Holds the rows and balances that the statement runs read. The benchmark passes pointers into
// these vectors instead of copies, so a fixture has to outlive the run and stay unchanged.
struct StatementBooksFixture {
    bench::BookRows rows;
    reports::AccountBalances accounts;
};

const StatementBooksFixture& books(std::size_t count) {
    auto make = [](std::size_t n) {
        StatementBooksFixture f{bench::generateRows(n), {}};
        std::int64_t balance = 0;
        // The balance carries over from account to account, so they get 12345, 24690, 37035 and so
        // on, each a different figure.
        for (const auto& a : f.rows.accounts) f.accounts.push_back({a, balance += 12345});
        return f;
    };
    // Both sizes are built on the first call, whichever was asked for, and kept until the program
    // ends; that call comes before the timing loop. A count other than 100,000 gets the large
    // books, so a further size needs its own fixture.
    static const StatementBooksFixture small = make(100'000);
    static const StatementBooksFixture large = make(1'000'000);
    return count == 100'000 ? small : large;
}

void BM_FinancialStatement(benchmark::State& state) {
    const auto& b = books(static_cast<std::size_t>(state.range(0)));
    const int index = static_cast<int>(state.range(1));
    const reports::StatementBooks input{{&b.rows.entries, false}, {&b.accounts, false}, &b.rows.categories};
    const reports::FinancialStatementsScreenState choice{index, std::nullopt, "All Time"};
    const std::int64_t now = format::localUnixSeconds(2024, 12, 31);
    for (auto _ : state) {
        auto body = reports::buildStatementBody(input, choice, now);
        benchmark::DoNotOptimize(body);
    }
    // The index picks both the statement and its label, so this list needs one name for each value
    // in the second range of ArgsProduct, in the same order; an index of 5 would read past its
    // end.
    static const char* names[] = {"Banking Summary", "Cash Flow", "Cash Flow by Tag", "Accounts Balance", "Networth"};
    state.SetLabel(names[index]);
}
BENCHMARK(BM_FinancialStatement)->ArgsProduct({{100'000, 1'000'000}, {0, 1, 2, 3, 4}})->Unit(benchmark::kMillisecond);

void BM_PersonalStatementPdf(benchmark::State& state) {
    reports::AccountBalances accounts;
    std::vector<store::Category> categories;
    // Half of the 2,000 accounts are assets and half liabilities; 667 of the categories (0, 3, up
    // to 1998) are tax deductible.
    for (int i = 0; i < 2000; ++i) {
        store::Account a;
        a.id = i + 1;
        a.name = "Account number " + std::to_string(i);
        a.accountType = i % 2 == 0 ? "asset" : "liability";
        a.currency = "USD";
        accounts.push_back({a, 1234567 + i});
        store::Category c;
        c.id = i + 1;
        c.name = "Category number " + std::to_string(i);
        c.type = "expense";
        c.isTaxDeductible = i % 3 == 0;
        categories.push_back(c);
    }
    const std::int64_t now = format::localUnixSeconds(2024, 12, 31);
    for (auto _ : state) {
        // The PDF object is made inside the loop, so its construction is timed together with the
        // document.
        const std::string bytes = reports::PersonalStatementPdf(accounts, categories, now).buildStatementDocument();
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_PersonalStatementPdf)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
