// Check printing at scale: a 500-check batch three to a page on plain paper and one voucher page
// (peak memory is reported so that a batch twice as large can be compared with it); a 10,000-page
// PRN spool; the payee choices of the write-check dialog on books of a million entries with 50,000
// distinct payees; and an account's 20,000 written checks as the print-check screen lists them.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

#include "checks/check_calibration_model.h"
#include "checks/check_pdf_renderer.h"
#include "checks/print_check_model.h"
#include "checks/prn_check_parser.h"
#include "checks/write_check_model.h"
#include "store/books_database.h"

namespace {

using namespace kebro;
using namespace kebro::checks;

// A keyed books file in a temporary folder with `entries` journal entries between two accounts,
// `payees` distinct payees among them, every `checkEvery`-th entry carrying a check number.
struct GeneratedBooks {
    std::string dir;
    // Held by pointer because it can open only once the folder exists, and so that the destructor
    // can close it before the files go.
    std::unique_ptr<store::BooksDatabase> db;
    // Id of the account every generated entry is drawn on, so its written checks are all the
    // checks in the books.
    std::int64_t checking = 0;

    GeneratedBooks(int entries, int payees, int checkEvery) {
        gchar* made = g_dir_make_tmp("kebro-bench-checks-XXXXXX", nullptr);
        // The string copies the path, so GLib's buffer can be freed straight after.
        dir = made;
        g_free(made);
        db = std::make_unique<store::BooksDatabase>(store::EncryptedConnection("bench", dir + "/books.sqlite"));
        checking = db->insert(store::AccountsCompanion::insert(100, "Checking", "asset"));
        const std::int64_t expense = db->insert(store::AccountsCompanion::insert(101, "Expense", "expense"));
        // One statement generates every entry, counting i from 1 to `entries`. The placeholders
        // bind in textual order: row limit, source, destination, payee count, check interval.
        // Payees cycle through i % payees, so all of them appear only when there are at least as
        // many entries. The CASE has no ELSE, leaving check_number NULL elsewhere: with an
        // interval of 5, entry 5 gets "1005" and entry 6 gets none.
        db->customStatement(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
            "INSERT INTO transactions (tb_transfer_id_high, tb_transfer_id_low, source_account_id, "
            "destination_account_id, amount, date, payee, check_number) "
            "SELECT 7, i, ?, ?, i, 1600000000 + i * 60, 'Payee ' || (i % ?), "
            "CASE WHEN i % ? = 0 THEN CAST(1000 + i AS TEXT) END FROM n",
            {sql::Value{std::int64_t(entries)}, sql::Value{checking}, sql::Value{expense},
             sql::Value{std::int64_t(payees)}, sql::Value{std::int64_t(checkEvery)}},
            {"transactions"});
    }
    ~GeneratedBooks() {
        // Close the books before deleting their files; g_rmdir then succeeds only if nothing is
        // left in the folder. Removing a suffix that doesn't exist fails harmlessly.
        db.reset();
        for (const char* suffix : {"", "-wal", "-shm", ".lock"}) g_remove((dir + "/books.sqlite" + suffix).c_str());
        g_rmdir(dir.c_str());
    }
};

std::vector<CheckPrintData> batch(int count) {
    std::vector<CheckPrintData> checks;
    for (int i = 0; i < count; ++i) {
        // Dates step one day per check. The sum is int arithmetic, which with 32 bits holds up to
        // i = 5179, so much larger batches need a wider type.
        CheckPrintData c = calibrationSampleCheck(1700000000 + i * 86400);
        c.payee = "Payee number " + std::to_string(i);
        c.amountCents = 1000 + i * 137;
        c.checkNumber = std::to_string(2000 + i);
        checks.push_back(std::move(c));
    }
    return checks;
}

// Linux reports this in kilobytes, as the peak since the process started. It never falls, so a
// run's figure includes whatever ran before it.
long maxResidentKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_BusinessBatchPlainPaper(benchmark::State& state) {
    const std::vector<CheckPrintData> checks = batch(int(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string pdf = renderCheckPdf(checks, CheckLayoutMode::business3PerPage, true,
                                               CheckLayoutMode::voucher, 0, 0, nullptr);
        bytes = pdf.size();
        benchmark::DoNotOptimize(pdf.data());
    }
    state.counters["pdf_kb"] = double(bytes) / 1024;
    // Read after the loop, so the peak covers all iterations.
    state.counters["max_rss_kb"] = double(maxResidentKb());
}
BENCHMARK(BM_BusinessBatchPlainPaper)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OneVoucherPage(benchmark::State& state) {
    const std::vector<CheckPrintData> checks = batch(1);
    for (auto _ : state) {
        const std::string pdf =
            renderCheckPdf(checks, CheckLayoutMode::voucher, false, CheckLayoutMode::voucher, 0, 0, nullptr);
        benchmark::DoNotOptimize(pdf.data());
    }
}
BENCHMARK(BM_OneVoucherPage)->Unit(benchmark::kMillisecond);

// The spool is built once, outside the timed loop. Each page ends in a form feed and differs from
// the others only in check number, payee and memo number.
void BM_PrnSpoolOf10000Pages(benchmark::State& state) {
    std::string spool;
    for (int i = 0; i < 10000; ++i) {
        spool += "\x1B[1mCheck No. " + std::to_string(10000 + i) + "\x1B[0m\r\n03/05/2024\r\n";
        spool += "PAY TO THE ORDER OF: Payee " + std::to_string(i) + "\r\n**1,234.56\r\n";
        spool += "One Thousand Two Hundred Thirty Four and 56/100 Dollars\r\n\r\nPayee Inc\r\n  12 Main St\r\n";
        spool += "  Springfield\r\nMemo: Invoice " + std::to_string(i) + "\r\n\f";
    }
    std::size_t records = 0;
    for (auto _ : state) records = parsePrnFile(spool, 0).size();
    state.counters["records"] = double(records);
}
BENCHMARK(BM_PrnSpoolOf10000Pages)->Unit(benchmark::kMillisecond);

void BM_WriteCheckPayeesOnAMillionEntries(benchmark::State& state) {
    // Each payee gets 20 entries, and the interval equals the entry count, so only the last entry
    // carries a check number.
    GeneratedBooks books(1'000'000, 50'000, 1'000'000);
    std::size_t payees = 0;
    for (auto _ : state) payees = distinctPayees(*books.db).size();
    state.counters["payees"] = double(payees);
}
BENCHMARK(BM_WriteCheckPayeesOnAMillionEntries)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PrintCheckListOf20000WrittenChecks(benchmark::State& state) {
    // Every fifth of 100,000 entries is a check, which gives the 20,000.
    GeneratedBooks books(100'000, 5'000, 5);
    PrintCheckServices services;
    // Captures the books by reference, so they must be declared before the screen and outlive it.
    services.database = [&books]() -> store::BooksDatabase& { return *books.db; };
    PrintCheckScreenState screen(services);
    // The dereference relies on the constructor having inserted this account.
    const store::Account account = *books.db->getAccountById(books.checking);
    std::size_t shown = 0;
    for (auto _ : state) {
        // Selecting inside the loop makes each iteration pay for the selection as well as for
        // building every label.
        screen.selectCheckBankAccount(account);
        std::vector<std::string> labels;
        labels.reserve(screen.writtenChecks().size());
        for (const auto& check : screen.writtenChecks()) labels.push_back(writtenCheckLabel(check));
        shown = labels.size();
    }
    state.counters["checks"] = double(shown);
}
BENCHMARK(BM_PrintCheckListOf20000WrittenChecks)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
