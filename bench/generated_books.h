#pragma once
// Books for every benchmark, made the same way: 200 accounts of the five types under their roots,
// 60 categories in a tree (the defaults, children under them, grandchildren under some children),
// and N journal entries spread over the five years 2020-2024 (or the last days of 2024) between random non-root accounts, with a
// few thousand payees, four in five categorised, one in four reconciled, one in twenty voided, some
// with a memo or a check number. The same seed gives the same books, in a file or in memory.
//
//   kebro::bench::BooksFile file(1'000'000);           // keyed with kBenchPassword, removed at the end
//   BooksDatabase db(EncryptedConnection(kBenchPassword, file.path()));
//   auto rows = kebro::bench::generateRows(100'000);    // the same data as rows, newest first
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/temp_books_file.h"

#include "store/books_database.h"
#include "store/rows.h"

namespace kebro::bench {

inline constexpr const char* kBenchPassword = "bench password";
inline constexpr int kGeneratedAccounts = 200;
inline constexpr int kGeneratedCategories = 60;
inline constexpr int kGeneratedPayees = 3'000;

// One generated entry, before it has a row id.
struct GeneratedEntry {
    // Positions in the generated account and category lists, not row ids.
    std::size_t source = 0;
    std::size_t destination = 0;
    std::optional<std::size_t> category;
    std::int64_t amount = 0;
    std::int64_t date = 0;  // Unix seconds
    std::string payee;
    std::optional<std::string> memo;
    std::optional<std::string> checkNumber;
    bool reconciled = false;
    bool voided = false;
};

// Where the entries' dates fall: the last `days` days of 2024 (0: all five years 2020-2024).
struct Spread {
    int days = 0;
};

// `count` entries, oldest first, from `seed`. Accounts and categories are referred to by position.
std::vector<GeneratedEntry> generateEntries(std::size_t count, std::uint64_t seed = 42, Spread spread = {});

// Adds the generated accounts and categories to open books (which hold only what a first opening
// made) and answers their row ids in generated order.
struct GeneratedIds {
    std::vector<std::int64_t> accounts;
    std::vector<std::int64_t> categories;
    std::vector<std::string> accountTypes;
};
GeneratedIds addAccountsAndCategories(store::BooksDatabase& db);

// Writes entries in one transaction through one prepared statement, as fast as the engine takes them.
void addEntries(store::BooksDatabase& db, const GeneratedIds& ids, const std::vector<GeneratedEntry>& entries);

// The entries as a batch for the repository or the books object (fresh ledger ids, fitids "GEN<n>"
// from `firstFitid`).
std::vector<store::TransactionsCompanion> asCompanions(const GeneratedIds& ids, const std::vector<GeneratedEntry>& entries,
                                                       std::size_t firstFitid = 0);

// Keyed books of `entries` generated entries in a private temporary folder, removed with the object.
// With `path` the books are made there instead (and left in place).
class BooksFile {
public:
    explicit BooksFile(std::size_t entries, std::string path = {});
    BooksFile(const BooksFile&) = delete;
    BooksFile& operator=(const BooksFile&) = delete;

    const std::string& path() const { return path_; }
    const std::string& folder() const { return dir_; }
    const GeneratedIds& ids() const { return ids_; }
    // The account with the most entries, for register-sized reads.
    std::int64_t busiestAccount() const { return ids_.accounts.front(); }

private:
    std::unique_ptr<TempBooksFile> temp_;
    std::string dir_;
    std::string path_;
    GeneratedIds ids_;
};

// The same books as rows, without a file: accounts (roots first, ids from 1), categories and the
// entries newest first, as the streams deliver them.
struct BookRows {
    std::vector<store::Account> accounts;
    std::vector<store::Category> categories;
    std::vector<store::Transaction> entries;
};
BookRows generateRows(std::size_t entries, std::uint64_t seed = 42, Spread spread = {});

// A copy of a file, for benchmarks that change the books they run on.
void copyFile(const std::string& from, const std::string& to);

}  // namespace kebro::bench
