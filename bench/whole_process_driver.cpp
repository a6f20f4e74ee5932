// A whole process on the books, for bench_whole_process to time: reads the password from standard
// input (never from the command line, where other users could see it), opens the books at PATH and
// prints one answer on standard output.
//
//   whole_process_driver key PATH              keys one plain connection and reads the schema: the
//                                              key derivation with the program's libraries loaded
//                                              (key_derivation_floor does it without them)
//   whole_process_driver balances PATH         every account's balance, as the sidebar shows them
//   whole_process_driver monthly PATH YEAR     income and expenses by category for each month of
//                                              YEAR, from the books' own sums
//   whole_process_driver monthly-entries PATH YEAR
//                                              the same report from every entry read into memory
//                                              and classified one by one
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/format.h"
#include "platform/sql/connection.h"
#include "platform/sql/value.h"
#include "store/books_database.h"
#include "store/data_bridge_repository.h"
#include "store/flow_classification.h"
#include "store/flow_sums.h"
#include "store/tiger_beetle_client.h"

namespace {

using namespace kebro;

// The status 2 sets a wrong call apart from a failure while working on the books, which ends in
// main's handler with 1.
int usage() {
    std::fprintf(stderr, "usage: whole_process_driver key|balances|monthly|monthly-entries PATH [YEAR] < password\n");
    return 2;
}

// Works on a bare connection, without a BooksDatabase, so the run holds little besides the keying
// and one small read.
int keyOnly(std::string password, const std::string& path) {
    sql::Connection c = sql::Connection::open(path, false);
    std::string statement = "PRAGMA key = '";
    for (char ch : password) {
        // A quote inside the SQL literal has to be doubled or it would end the literal early: the
        // password ab'c is sent as 'ab''c'.
        if (ch == '\'') statement.push_back('\'');
        statement.push_back(ch);
    }
    statement += "';";
    c.execute(statement);
    std::printf("%lld objects\n",
                static_cast<long long>(c.query("SELECT count(*) AS n FROM sqlite_master;").at(0).integer("n").value_or(0)));
    return 0;
}

int balances(store::BooksDatabase& db) {
    // Declared before the repository built on it, so it is destroyed after it.
    store::TigerBeetleClient ledger;
    store::DataBridgeRepository repo(db, ledger);
    for (const auto& a : repo.accountsWithBalances())
        std::printf("%-40s %20s\n", a.account.name.c_str(), format::formatCents(a.balance).c_str());
    return 0;
}

// A span of Unix seconds with both ends included, as the date checks in monthly expect.
struct Month {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// Gives twelve spans in calendar order that touch without gap or overlap, in local time. The
// search in monthly depends on that order.
std::vector<Month> monthsOf(int year) {
    std::vector<Month> out;
    for (int m = 1; m <= 12; ++m) {
        const std::int64_t start = format::localUnixSeconds(year, m, 1);
        // December has no month 13 to ask for, so it ends where January of the next year starts:
        // for 2024 that is 1 January 2025.
        const std::int64_t next = m == 12 ? format::localUnixSeconds(year + 1, 1, 1) : format::localUnixSeconds(year, m + 1, 1);
        // The end is the last second before the next month, so an entry dated exactly at midnight
        // on the first counts in the new month alone.
        out.push_back({start, next - 1});
    }
    return out;
}

// Both ways of computing the report print through here, so their output has the same form and can
// be compared.
void printMonth(int year, int month, const std::vector<store::FlowSum>& sums,
                const std::map<std::int64_t, std::string>& names) {
    const store::FlowTotals totals = store::flowTotalsOf(sums);
    std::printf("%04d-%02d  income %s  expenses %s  net %s\n", year, month, format::formatCents(totals.incomeCents).c_str(),
                format::formatCents(totals.expenseCents).c_str(), format::formatCents(totals.netCents()).c_str());
    for (const auto& s : sums) {
        // The end iterator stands for two cases, a sum without a category and an id missing from
        // the names; both print as "Uncategorized".
        const auto name = s.categoryId ? names.find(*s.categoryId) : names.end();
        std::printf("    %-8s %-40s %16s\n", s.flow == store::Flow::income ? "income" : "expense",
                    name == names.end() ? "Uncategorized" : name->second.c_str(), format::formatCents(s.cents).c_str());
    }
}

// Computes one report in two ways. The first asks the books for sums, one call per month; the
// second reads all entries once and sorts them into months in memory.
int monthly(store::BooksDatabase& db, int year, bool entryByEntry) {
    std::map<std::int64_t, std::string> names;
    const std::vector<store::Category> categories = db.allCategories();
    for (const auto& c : categories) names[c.id] = c.name;
    const std::vector<Month> months = monthsOf(year);
    if (!entryByEntry) {
        for (std::size_t m = 0; m < months.size(); ++m)
            printMonth(year, static_cast<int>(m + 1),
                       store::flowSumsByCategory(db, store::kProgramNamespace, store::DateSpan{months[m].start, months[m].end}),
                       names);
        return 0;
    }
    std::vector<store::Account> accounts;
    // Keeps the accounts of the namespace that the other way passes to flowSumsByCategory, so both
    // cover the same accounts.
    for (const auto& a : db.getAllAccounts())
        if (a.projectNamespace == store::kProgramNamespace) accounts.push_back(a);
    const store::FlowIndex index(categories, accounts);
    const store::AccountIdSet hidden = store::hiddenAccountIds(accounts);
    // perMonth holds the sums to print, and at tells where in them a pair of flow and category
    // sits. It stores positions, not pointers, because perMonth's vectors move their elements as
    // they grow.
    std::vector<std::vector<store::FlowSum>> perMonth(months.size());
    std::vector<std::map<std::pair<store::Flow, std::optional<std::int64_t>>, std::size_t>> at(months.size());
    for (const auto& entry : db.allTransactions()) {
        const std::int64_t date = sql::toUnixSeconds(entry.date);
        // Dropping dates outside the year first is what keeps the month search below within
        // bounds: a date no later than the last end stops it at index 11 at the latest.
        if (date < months.front().start || date > months.back().end || !store::isCountedTransaction(entry, hidden)) continue;
        // Walks to the first month that has not ended before the date. For a day in March the ends
        // of January and February lie earlier, so m stops at 2.
        std::size_t m = 0;
        while (date > months[m].end) ++m;
        const store::FlowClassification c = store::classifyFlow(entry, index);
        if (c.flow == store::Flow::neither) continue;
        const std::optional<std::int64_t> category = c.category ? std::optional(c.category->id) : std::nullopt;
        // The size before the push is the position the new sum will get. With two sums stored, a
        // new pair is mapped to 2 and the push fills index 2; a known pair keeps its old position
        // and nothing is pushed.
        auto [it, added] = at[m].try_emplace({c.flow, category}, perMonth[m].size());
        if (added) perMonth[m].push_back({c.flow, category, 0, date, entry.id});
        perMonth[m][it->second].cents = format::addCents(perMonth[m][it->second].cents, c.cents);
    }
    for (std::size_t m = 0; m < months.size(); ++m) printMonth(year, static_cast<int>(m + 1), perMonth[m], names);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string mode = argv[1];
    const std::string path = argv[2];
    std::string password;
    // The line end is not part of the password. An empty line counts as an empty password, while
    // input that ends before any line gives the usage text.
    if (!std::getline(std::cin, password)) return usage();
    try {
        // Leaves before a BooksDatabase exists, so this mode does not pay for opening one.
        if (mode == "key") return keyOnly(std::move(password), path);
        store::BooksDatabase db(store::EncryptedConnection(std::move(password), path));
        // The result is kept instead of returned at once, so that closeDatabase also runs after an
        // unknown mode or a missing year. An exception skips that call and goes to the handler.
        int rc = 0;
        if (mode == "balances") {
            rc = balances(db);
        } else if ((mode == "monthly" || mode == "monthly-entries") && argc == 4) {
            rc = monthly(db, std::atoi(argv[3]), mode == "monthly-entries");
        } else {
            rc = usage();
        }
        db.closeDatabase();
        return rc;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "whole_process_driver: %s\n", describeError(e).c_str());
        return 1;
    }
}
