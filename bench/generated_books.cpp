/*
 * Builds repeatable test books from one seeded stream of entries and delivers them as database
 * rows, as companions for an import, or as plain structs in memory. Generated entries name
 * accounts and categories by position in fixed lists, and a GeneratedIds table turns those
 * positions into row ids, so accounts and categories have to be in place before the entries that
 * refer to them. The database route and the in-memory route share the same lists, ledger numbers
 * and entry generator, so a change to one of those helpers reaches both.
 */
#include "bench/generated_books.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "platform/error.h"
#include "platform/format.h"
#include "store/data_bridge_repository.h"
#include "store/ledger_id.h"

namespace kebro::bench {

namespace {

// Runs parallel to kRootNames: index r - 1 belongs to the root with ledger number r, so 4 gives
// "income" and "Income". Reordering one list alone would give roots the wrong type.
const char* const kTypes[] = {"asset", "liability", "equity", "income", "expense"};
const char* const kRootNames[] = {"Assets", "Liabilities", "Equity", "Income", "Expenses"};

// The categories a first opening writes, in its order.
struct DefaultCategory {
    const char* name;
    const char* type;
};
const DefaultCategory kDefaultCategories[] = {
    {"Groceries", "expense"},        {"Dining & Restaurants", "expense"}, {"Housing & Rent", "expense"},
    {"Utilities", "expense"},        {"Transportation", "expense"},       {"Salary & Wages", "income"},
    {"Investments", "income"},       {"Uncategorized Expense", "expense"}, {"Uncategorized Income", "income"},
    {"Transfer", "transfer"},        {"Credit Card Payment", "transfer"},
};
constexpr std::size_t kDefaults = std::size(kDefaultCategories);

const char* const kPayeeFirst[] = {
    "Corner", "City",   "Acme",    "North",  "South",   "Golden", "Blue",    "Green",  "River",  "Lake",
    "Harbor", "Summit", "Pioneer", "Maple",  "Cedar",   "Oak",    "Pine",    "Valley", "Union",  "Liberty",
    "Sunset", "Metro",  "Central", "Eagle",  "Lion",    "Star",   "Royal",   "Crown",  "Silver", "Iron",
    "Café",   "Old",    "New",     "Grand",  "Little",  "Happy",  "Bright",  "Rapid",  "First",  "Prime",
    "Urban",  "Rural",  "Coastal", "Alpine", "Prairie", "Desert", "Island",  "Bay",    "Hill",   "Forest",
    "Stone",  "Bridge", "Market",  "Park",   "Garden",  "Field",  "Meadow",  "Spring", "Winter", "Autumn"};
const char* const kPayeeSecond[] = {
    "Market",   "Grocers",  "Power",    "Water",     "Gas",       "Fuel",     "Pharmacy", "Bakery",  "Diner",
    "Bistro",   "Hardware", "Books",    "Cinema",    "Fitness",   "Dental",   "Clinic",   "Garage",  "Motors",
    "Insurance","Bank",     "Credit",   "Telecom",   "Internet",  "Cable",    "Payroll",  "Rentals", "Realty",
    "Florist",  "Tailor",   "Cleaners", "Pets",      "Toys",      "Outfitters","Supply",  "Traders", "Foods",
    "Coffee",   "Tea House","Brewery",  "Winery",    "Pizza",     "Tacos",    "Sushi",    "Noodles", "Grill",
    "Parking",  "Transit",  "Airlines", "Hotel",     "Charity"};
// 60 first words times 50 second words make 3,000. With a larger constant, payeeName would read
// past the end of the second list.
static_assert(std::size(kPayeeFirst) * std::size(kPayeeSecond) == kGeneratedPayees);

// The remainder picks the first word and the quotient the second, so each n below kGeneratedPayees
// gets its own pair: 125 gives 125 % 60 = 5 and 125 / 60 = 2, "Golden Power".
std::string payeeName(std::size_t n) {
    return std::string(kPayeeFirst[n % std::size(kPayeeFirst)]) + " " + kPayeeSecond[n / std::size(kPayeeFirst)];
}

struct AccountSpec {
    std::string name;
    std::string type;
    std::int64_t root;
};

// Deals the accounts out to the five roots in turn, 40 to each: position 7 becomes "Account 8"
// under root 7 % 5 + 1 = 3, an equity account.
std::vector<AccountSpec> accountSpecs() {
    std::vector<AccountSpec> out;
    for (int i = 0; i < kGeneratedAccounts; ++i) {
        const std::int64_t root = i % 5 + 1;
        out.push_back({"Account " + std::to_string(i + 1), kTypes[root - 1], root});
    }
    return out;
}

struct CategorySpec {
    std::string name;
    std::string type;
    std::optional<std::size_t> parent;  // position in this list
};

// The defaults, three children under each, and one grandchild under each of the first 16 children.
std::vector<CategorySpec> categorySpecs() {
    std::vector<CategorySpec> out;
    for (const DefaultCategory& d : kDefaultCategories) out.push_back({d.name, d.type, std::nullopt});
    // The children of default p take its type and fill positions 11 + 3p to 13 + 3p. A parent
    // always stands before its children, which lets later code look up the parent's row id while
    // walking the list once.
    for (std::size_t p = 0; p < kDefaults; ++p)
        for (int k = 1; k <= 3; ++k) out.push_back({out[p].name + " " + std::to_string(k), out[p].type, p});
    // 11 defaults and 33 children make 44, so 16 more reach 60. Their parents are positions 11 to
    // 26: all children of the first five defaults, then "Salary & Wages 1".
    for (std::size_t c = kDefaults; out.size() < static_cast<std::size_t>(kGeneratedCategories); ++c)
        out.push_back({out[c].name + ".1", out[c].type, c});
    return out;
}

// Counts down from -1000, so these numbers cannot meet the roots' 1 to 5.
std::int64_t ledgerLowOfAccount(std::size_t i) { return -1000 - static_cast<std::int64_t>(i); }

}  // namespace

// Some draws from rng happen only when an earlier one calls for them, so adding, dropping or
// reordering a draw changes everything generated after it. The count and the spread touch only the
// dates: with the same seed, a longer run begins with the entries of a shorter one, dates aside.
std::vector<GeneratedEntry> generateEntries(std::size_t count, std::uint64_t seed, Spread spread) {
    std::mt19937_64 rng(seed);
    const std::int64_t end = format::localUnixSeconds(2025, 1, 1);
    // The five years 2020-2024 hold 1,827 days; a zero or negative spread.days falls back to them.
    const std::int64_t days = spread.days > 0 ? spread.days : (end - format::localUnixSeconds(2020, 1, 1)) / 86400;
    const std::int64_t first = end - days * 86400;
    std::vector<GeneratedEntry> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        GeneratedEntry e;
        // Everyday accounts carry most entries; the first of them the most.
        const std::uint64_t pick = rng() % 100;
        // Position 0 gets 20% outright, 4% as one of the first ten and 0.2% from the draw over all
        // 200, about 24% together. BooksFile::busiestAccount relies on this by answering the first
        // account.
        e.source = pick < 20 ? 0 : pick < 60 ? rng() % 10 : rng() % kGeneratedAccounts;
        e.destination = rng() % kGeneratedAccounts;
        // An entry never has the same account on both sides: a clash moves the destination one on,
        // and 199 wraps to 0.
        if (e.destination == e.source) e.destination = (e.destination + 1) % kGeneratedAccounts;
        if (rng() % 5 != 0) e.category = rng() % kGeneratedCategories;
        e.amount = static_cast<std::int64_t>(rng() % 500'000) + 1;
        // Spaces entries evenly in ascending order. As i is below count, day stays below days and
        // no date reaches the end: with 10 entries over 30 days, i = 9 gives 9 * 30 / 10 = 27.
        const auto day = static_cast<std::int64_t>(i) * days / static_cast<std::int64_t>(std::max<std::size_t>(count, 1));
        e.date = first + day * 86400;
        // Few payees often, most rarely.
        const double u = std::generate_canonical<double, 32>(rng);
        // Squaring u favours low numbers: half of the draws (u below 0.5) land in the first 750
        // payees. The modulo keeps the index in range should generate_canonical round up to 1.0,
        // as some libraries let it.
        e.payee = payeeName(static_cast<std::size_t>(u * u * kGeneratedPayees) % kGeneratedPayees);
        if (rng() % 3 == 0) e.memo = "memo " + std::to_string(rng() % 1000);
        // Only position 0 writes checks, on about one entry in ten. Numbers come from i, so they
        // lie between 1001 and 101000 and can repeat only after 100,000 entries.
        if (e.source == 0 && rng() % 10 == 0) e.checkNumber = std::to_string(1001 + i % 100'000);
        e.reconciled = rng() % 4 == 0;
        e.voided = rng() % 20 == 0;
        out.push_back(std::move(e));
    }
    return out;
}

GeneratedIds addAccountsAndCategories(store::BooksDatabase& db) {
    GeneratedIds ids;
    db.transaction([&] {
        // Roots are written only when there are no accounts at all. Otherwise the books must
        // already hold roots numbered 1 to 5, because the generated accounts name their parent by
        // that number.
        if (db.getAllAccounts().empty()) {
            for (std::int64_t r = 1; r <= 5; ++r) {
                db.insert(store::AccountsCompanion::insert(
                    r, kRootNames[r - 1], kTypes[r - 1],
                    {.parentTbIdLow = 0, .isRoot = true, .tbLedgerId = 1000, .projectNamespace = std::string("kebro")}));
            }
        }
        const std::vector<AccountSpec> accounts = accountSpecs();
        for (std::size_t i = 0; i < accounts.size(); ++i) {
            const AccountSpec& a = accounts[i];
            ids.accounts.push_back(db.insert(store::AccountsCompanion::insert(
                ledgerLowOfAccount(i), a.name, a.type,
                {.tbAccountIdHigh = 1, .parentTbIdLow = a.root, .tbLedgerId = 1000,
                 .projectNamespace = std::string("kebro")})));
            ids.accountTypes.push_back(a.type);
        }
        std::vector<store::Category> present = db.allCategories();
        const std::vector<CategorySpec> categories = categorySpecs();
        for (const CategorySpec& c : categories) {
            // Matching is by name alone. A default category already in the books is reused, and
            // its id still lands at its own position in ids.categories.
            auto found = std::find_if(present.begin(), present.end(), [&](const store::Category& p) { return p.name == c.name; });
            if (found != present.end()) {
                ids.categories.push_back(found->id);
                continue;
            }
            std::optional<std::int64_t> parent;
            if (c.parent) parent = ids.categories[*c.parent];
            ids.categories.push_back(
                db.insert(store::CategoriesCompanion::insert(c.name, {.type = c.type, .parentCategoryId = parent})));
        }
    });
    return ids;
}

void addEntries(store::BooksDatabase& db, const GeneratedIds& ids, const std::vector<GeneratedEntry>& entries) {
    const std::string sql =
        "INSERT INTO transactions (tb_transfer_id_high, tb_transfer_id_low, source_account_id, destination_account_id, "
        "category_id, amount, date, payee, memo, check_number, reconciled, voided) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    db.transaction([&] {
        // Ledger numbers run -1, -2, -3 in entry order and start over with each call; generateRows
        // numbers its entries the same way.
        std::int64_t n = 0;
        for (const GeneratedEntry& e : entries) {
            ++n;
            // The values must keep the column order of the statement above.
            std::vector<sql::Value> args{
                std::int64_t{1},
                -n,
                ids.accounts[e.source],
                ids.accounts[e.destination],
                e.category ? sql::Value{ids.categories[*e.category]} : sql::Value{},
                e.amount,
                e.date,
                e.payee,
                e.memo ? sql::Value{*e.memo} : sql::Value{},
                e.checkNumber ? sql::Value{*e.checkNumber} : sql::Value{},
                std::int64_t{e.reconciled},
                std::int64_t{e.voided}};
            db.customStatement(sql, args, {});
        }
    });
}

// Fitids count up from firstFitid, so a following batch has to start past this one to stay
// distinct: three entries from 100 use GEN100 to GEN102, and the next batch starts at 103. The
// reconciled and voided flags are not carried over.
std::vector<store::TransactionsCompanion> asCompanions(const GeneratedIds& ids, const std::vector<GeneratedEntry>& entries,
                                                       std::size_t firstFitid) {
    std::vector<store::TransactionsCompanion> out;
    out.reserve(entries.size());
    std::size_t n = firstFitid;
    for (const GeneratedEntry& e : entries) {
        const store::LedgerId id = store::generateLedgerId();
        std::optional<std::int64_t> category;
        if (e.category) category = ids.categories[*e.category];
        out.push_back(store::TransactionsCompanion::insert(
            id.low, ids.accounts[e.source], ids.accounts[e.destination], e.amount, sql::fromUnixSeconds(e.date), e.payee,
            {.tbTransferIdHigh = id.high, .categoryId = category, .memo = e.memo, .checkNumber = e.checkNumber,
             .fitid = "GEN" + std::to_string(n++), .imported = true}));
    }
    return out;
}

BooksFile::BooksFile(std::size_t entries, std::string path) : path_(std::move(path)) {
    if (path_.empty()) {
        // temp_ owns the folder and deletes it with this object. With a caller's path it stays
        // null, so nothing is removed.
        temp_ = std::make_unique<TempBooksFile>("kebro-bench-XXXXXX");
        dir_ = temp_->dir;
        path_ = temp_->path;
    } else {
        gchar* parent = g_path_get_dirname(path_.c_str());
        dir_ = parent;
        g_free(parent);
    }
    store::BooksDatabase db(store::EncryptedConnection(kBenchPassword, path_));
    ids_ = addAccountsAndCategories(db);
    addEntries(db, ids_, generateEntries(entries));
    // Moves what is in the write-ahead log into the main file and empties the log, so that
    // copyFile, which copies a single file, gets the complete books.
    db.customSelect("PRAGMA wal_checkpoint(TRUNCATE);");
    db.closeDatabase();
}

// Fills the structs directly, with ids assigned here: roots take 1 to 5 and the generated accounts
// 6 to 205.
BookRows generateRows(std::size_t entries, std::uint64_t seed, Spread spread) {
    BookRows b;
    std::int64_t id = 0;
    for (std::int64_t r = 1; r <= 5; ++r) {
        store::Account a;
        a.id = ++id;
        a.tbAccountIdLow = r;
        a.name = kRootNames[r - 1];
        a.accountType = kTypes[r - 1];
        a.isRoot = true;
        a.currency = "USD";
        a.nextCheckNumber = 1001;
        a.tbLedgerId = 1000;
        a.projectNamespace = "kebro";
        b.accounts.push_back(std::move(a));
    }
    GeneratedIds ids;
    const std::vector<AccountSpec> accounts = accountSpecs();
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        store::Account a;
        a.id = ++id;
        a.tbAccountIdHigh = 1;
        a.tbAccountIdLow = ledgerLowOfAccount(i);
        a.name = accounts[i].name;
        a.accountType = accounts[i].type;
        a.parentTbIdLow = accounts[i].root;
        a.currency = "USD";
        a.nextCheckNumber = 1001;
        a.tbLedgerId = 1000;
        a.projectNamespace = "kebro";
        ids.accounts.push_back(a.id);
        b.accounts.push_back(std::move(a));
    }
    // Categories are numbered from 1 again, independently of the accounts.
    id = 0;
    for (const CategorySpec& c : categorySpecs()) {
        store::Category row;
        row.id = ++id;
        row.name = c.name;
        row.type = c.type;
        row.color = "#6366f1";
        if (c.parent) row.parentCategoryId = ids.categories[*c.parent];
        ids.categories.push_back(row.id);
        b.categories.push_back(std::move(row));
    }
    const std::vector<GeneratedEntry> generated = generateEntries(entries, seed, spread);
    b.entries.reserve(generated.size());
    // Walks backwards to put the newest first, while ids still follow age: the oldest entry has id
    // 1 and comes last. The decrement inside the test lets the unsigned i stop after 0, and an
    // empty list skips the loop.
    for (std::size_t i = generated.size(); i-- > 0;) {
        const GeneratedEntry& e = generated[i];
        store::Transaction t;
        t.id = static_cast<std::int64_t>(i + 1);
        t.tbTransferIdHigh = 1;
        t.tbTransferIdLow = -t.id;
        t.sourceAccountId = ids.accounts[e.source];
        t.destinationAccountId = ids.accounts[e.destination];
        if (e.category) t.categoryId = ids.categories[*e.category];
        t.amount = e.amount;
        t.date = sql::fromUnixSeconds(e.date);
        t.payee = e.payee;
        t.memo = e.memo;
        t.checkNumber = e.checkNumber;
        t.reconciled = e.reconciled;
        t.voided = e.voided;
        b.entries.push_back(std::move(t));
    }
    return b;
}

void copyFile(const std::string& from, const std::string& to) {
    std::error_code error;
    // Replaces an existing target. The error_code overload reports failure without throwing, so
    // the caller gets an Error naming both paths.
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    if (error) throw Error("Could not copy " + from + " to " + to + ": " + error.message());
}

}  // namespace kebro::bench
