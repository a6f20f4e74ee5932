/*
 * Turns a list of stored entries into the rows a register shows, with running balances, search,
 * sorting and column widths. computeRegisterRows is the main path: it works out balances over the
 * whole list, filters by the search text, sorts through prepared keys and caches the result until
 * an input changes. Balances come before the filter, so a search never alters the figures. The
 * free functions give the same search, sort and balance rules for use without the page state, and
 * the last ones supply the texts and colours of single cells.
 */
#include "register/journal_register_model.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "platform/format.h"
#include "platform/text.h"

namespace kebro::journal {

// Each row gives the key, heading, sort key, then the initial, smallest and largest width. DEBIT
// and CREDIT share the sort key "amount", so sorting by either is the same sort. Code below looks
// columns up by these keys and dereferences the answer, so a renamed key must be changed there
// too.
const std::array<RegisterColumn, kRegisterColumnCount> kRegisterColumns{{
    {"date", "DATE", "date", 95, 50, 300},
    {"check", "CHECK #", "check", 70, 40, 200},
    {"payee", "PAYEE", "payee", 180, 80, 500},
    {"memo", "MEMO", "memo", 180, 80, 500},
    {"category", "CATEGORY SELECTOR", "category", 160, 80, 400},
    {"debit", "DEBIT ($)", "amount", 105, 60, 300},
    {"credit", "CREDIT ($)", "amount", 105, 60, 300},
    {"balance", "BALANCE ($)", "balance", 115, 60, 300},
    {"status", "STATUS", "status", 65, 40, 150},
}};

std::optional<std::size_t> registerColumnIndex(std::string_view key) {
    for (std::size_t i = 0; i < kRegisterColumns.size(); ++i) {
        if (key == kRegisterColumns[i].key) return i;
    }
    return std::nullopt;
}

// accountsById points into `accounts`, so that list must outlive the lookups; the category names
// are copies. On a duplicate id, emplace keeps the first one.
RegisterLookups::RegisterLookups(const AccountList& accounts, const CategoryList& categories) {
    accountsById.reserve(accounts.size());
    for (const auto& a : accounts) accountsById.emplace(a.account.id, &a.account);
    categoryNames.reserve(categories.size());
    categoryNamesLower.reserve(categories.size());
    for (const auto& c : categories) {
        categoryNames.emplace(c.id, c.name);
        categoryNamesLower.emplace(c.id, text::lowerCase(c.name));
    }
}

// An id that is not in the list still gets a readable text, such as "Account 12".
std::string RegisterLookups::accountName(std::int64_t id) const {
    auto it = accountsById.find(id);
    if (it != accountsById.end()) return it->second->name;
    return "Account " + std::to_string(id);
}

namespace {

// Kept in lower case because it is compared only with lower-cased text.
constexpr std::string_view kUncategorized = "uncategorized";

// Decides which side of an entry raises the balance: the destination for these types, the source
// for the others.
bool isDebitNormal(const store::Account& account) {
    return account.accountType == "asset" || account.accountType == "expense";
}

// Root accounts are left out, so an entry against a root is not labelled as a transfer.
bool isBalanceSheetAccount(const store::Account& a) {
    return !a.isRoot && (a.accountType == "asset" || a.accountType == "liability");
}

// The category's name when the entry has one that is known, not empty and not "uncategorized".
std::optional<std::string> namedCategory(const store::Transaction& t, const RegisterLookups& lookups) {
    if (!t.categoryId) return std::nullopt;
    auto it = lookups.categoryNames.find(*t.categoryId);
    if (it == lookups.categoryNames.end() || it->second.empty()) return std::nullopt;
    // at() cannot throw here, since the constructor fills both name maps from the same categories.
    if (lookups.categoryNamesLower.at(*t.categoryId) == kUncategorized) return std::nullopt;
    return it->second;
}

// Newest first in the books' one order.
bool newerFirst(const store::Transaction& a, const store::Transaction& b) {
    // The id breaks ties within one date, so entries with equal dates keep a fixed order and their
    // running balances stay stable.
    if (a.date != b.date) return a.date > b.date;
    return a.id > b.id;
}

int threeWay(auto a, auto b) { return a < b ? -1 : (b < a ? 1 : 0); }

int compareDates(const store::Transaction& a, const store::Transaction& b) {
    if (int c = threeWay(a.date, b.date)) return c;
    return threeWay(a.id, b.id);
}

// The text a text column sorts by, or none for the other columns.
std::optional<std::string> sortText(const RegisterRow& row, const std::string& column, std::int64_t pageAccountId,
                                    const RegisterLookups& lookups) {
    const auto& t = row.transaction;
    // Check numbers are compared as text, so "10" sorts before "9", and an entry without one sorts
    // as empty.
    if (column == "check") return t.checkNumber.value_or("");
    if (column == "payee") return text::lowerCase(t.payee);
    if (column == "memo") return text::lowerCase(t.memo.value_or(""));
    if (column == "category") return text::lowerCase(registerCategoryLabel(t, pageAccountId, lookups));
    return std::nullopt;
}

// Compares by a non-text key (date, amount, balance, status); 0 for the text keys.
int compareNumbers(const RegisterRow& a, const RegisterRow& b, const std::string& column) {
    if (column == "amount") return threeWay(a.transaction.amount, b.transaction.amount);
    if (column == "balance") return threeWay(a.balance, b.balance);
    if (column == "status") return threeWay(registerStatusRank(a.transaction), registerStatusRank(b.transaction));
    // "date" and unknown columns end here as well; the callers then fall through to compareDates,
    // which is the whole of the date sort.
    return 0;
}

// The search rule over an entry whose payee and memo are already lower-cased.
bool matchesLowered(const store::Transaction& t, std::string_view lowered, std::string_view payee,
                    std::string_view memo, const RegisterLookups& lookups) {
    // Payee and memo are tried before the category. An entry without a category matches by the
    // words for "uncategorized" instead, while a category id missing from the lookups matches
    // nothing.
    if (lowered.empty()) return true;
    if (payee.find(lowered) != std::string_view::npos) return true;
    if (t.memo && memo.find(lowered) != std::string_view::npos) return true;
    if (!t.categoryId) return isUncategorizedAlias(lowered);
    auto it = lookups.categoryNamesLower.find(*t.categoryId);
    return it != lookups.categoryNamesLower.end() && it->second.find(lowered) != std::string::npos;
}

bool isTextColumn(const std::string& column) {
    return column == "check" || column == "payee" || column == "memo" || column == "category";
}

}  // namespace

// Any part of the word counts, so "cat" or "uncat" finds entries without a category. "none" and
// "null" must be typed in full.
bool isUncategorizedAlias(std::string_view lowered) {
    return kUncategorized.find(lowered) != std::string_view::npos || lowered == "none" || lowered == "null";
}

// `lowered` must already be in lower case. This version lowers the payee and memo on each call;
// computeRegisterRows uses its search index to avoid that.
bool matchesRegisterSearch(const store::Transaction& t, std::string_view lowered, const RegisterLookups& lookups) {
    if (lowered.empty()) return true;
    return matchesLowered(t, lowered, text::lowerCase(t.payee), text::lowerCase(t.memo.value_or("")), lookups);
}

std::string registerCategoryLabel(const store::Transaction& t, std::int64_t pageAccountId,
                                  const RegisterLookups& lookups) {
    auto source = lookups.accountsById.find(t.sourceAccountId);
    auto destination = lookups.accountsById.find(t.destinationAccountId);
    // An entry between two asset or liability accounts is shown as a transfer, and its category is
    // ignored. For Checking to Savings, the Checking page reads "[Savings]" and the Savings page
    // "[Checking]". A page of neither account gets both names with an arrow.
    if (source != lookups.accountsById.end() && destination != lookups.accountsById.end() &&
        isBalanceSheetAccount(*source->second) && isBalanceSheetAccount(*destination->second)) {
        if (t.sourceAccountId == pageAccountId) return "[" + destination->second->name + "]";
        if (t.destinationAccountId != pageAccountId)
            return "[" + source->second->name + " ➔ " + destination->second->name + "]";
        return "[" + source->second->name + "]";
    }
    return namedCategory(t, lookups).value_or("");
}

namespace {

// The balance after each entry, by its position in `entries`.
std::vector<std::int64_t> balancesByPosition(const EntryList& entries, const store::Account& account,
                                             std::int64_t currentBalance) {
    // Sorts positions instead of entries, so the caller's list stays untouched and the result
    // lines up with it index by index.
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    // The stream delivers newest first already; sort only when it did not.
    auto newer = [&](std::size_t a, std::size_t b) { return newerFirst(entries[a], entries[b]); };
    if (!std::is_sorted(order.begin(), order.end(), newer)) std::sort(order.begin(), order.end(), newer);

    std::vector<std::int64_t> balances(entries.size(), 0);
    const bool debitNormal = isDebitNormal(account);
    // Walks from newest to oldest, undoing each entry. `currentBalance` must therefore be the
    // balance after the newest entry in the list, and a gap in the list would shift the older
    // figures.
    std::int64_t running = currentBalance;
    for (std::size_t i : order) {
        const store::Transaction& t = entries[i];
        // Stored before the entry is undone, since the figure is the balance after it. A voided
        // entry shows the running balance but does not move it.
        balances[i] = running;
        if (t.voided) continue;
        const bool isSource = t.sourceAccountId == account.id;
        const bool isDestination = t.destinationAccountId == account.id;
        // Debit and credit of an entry on the account itself cancel out.
        if (isSource == isDestination) continue;
        // The direction is reversed because the entry is being taken back. For an asset at 10000
        // cents, a newest deposit of 2500 shows 10000, the withdrawal of 1000 before it shows
        // 7500, and the balance before both is 8500.
        const bool lowers = debitNormal ? isDestination : isSource;
        running = format::addCents(running, lowers ? -t.amount : t.amount);
    }
    return balances;
}

}  // namespace

// Same figures keyed by entry id, so ids must be unique: for a repeated id the last position wins.
std::unordered_map<std::int64_t, std::int64_t> runningBalances(const EntryList& entries, const store::Account& account,
                                                                std::int64_t currentBalance) {
    const auto byPosition = balancesByPosition(entries, account, currentBalance);
    std::unordered_map<std::int64_t, std::int64_t> balances;
    for (std::size_t i = 0; i < entries.size(); ++i) balances[entries[i].id] = byPosition[i];
    return balances;
}

// The first flag that holds decides, in the same order as registerStatusChip, so a voided entry
// that is also reconciled ranks as void. Ascending order puts void entries first.
int registerStatusRank(const store::Transaction& t) {
    if (t.voided) return 0;
    if (t.reconciled) return 1;
    if (t.imported) return 2;
    return 3;
}

// Must order rows as the sort in computeRegisterRows does. Descending negates the tie-break too,
// so equal amounts run from newest to oldest.
int compareRegisterRows(const RegisterRow& a, const RegisterRow& b, const RegisterSort& sort,
                        std::int64_t pageAccountId, const RegisterLookups& lookups) {
    int result = 0;
    if (isTextColumn(sort.column)) {
        result = threeWay(*sortText(a, sort.column, pageAccountId, lookups),
                          *sortText(b, sort.column, pageAccountId, lookups));
    } else {
        result = compareNumbers(a, b, sort.column);
    }
    if (result == 0) result = compareDates(a.transaction, b.transaction);
    return sort.ascending ? result : -result;
}

// The static empty list gives callers a valid reference when there is no list. Otherwise the
// reference is good only while some shared_ptr still owns the list.
const AccountList& accountsOrEmpty(const std::shared_ptr<const AccountList>& accounts) {
    static const AccountList none;
    return accounts ? *accounts : none;
}

const CategoryList& categoriesOrEmpty(const std::shared_ptr<const CategoryList>& categories) {
    static const CategoryList none;
    return categories ? *categories : none;
}

JournalRegisterPageState::JournalRegisterPageState() {
    for (std::size_t i = 0; i < kRegisterColumns.size(); ++i) widths_[i] = kRegisterColumns[i].initialWidth;
}

double JournalRegisterPageState::columnWidth(std::string_view key) const {
    auto index = registerColumnIndex(key);
    return index ? widths_[*index] : 0;
}

// The fixed part is 40 + 72 + 40 = 152 for nine columns. The initial widths add up to 1075, which
// makes a grid of 1227. The 0.0 start value makes std::accumulate add in double.
double JournalRegisterPageState::gridWidthOf(const std::array<double, kRegisterColumnCount>& widths) {
    return std::accumulate(widths.begin(), widths.end(), 0.0) + 40 + 8 * kRegisterColumnCount + 2 * 20;
}

double JournalRegisterPageState::gridWidth() const { return gridWidthOf(widths_); }

// Works on a copy, so the user's widths are kept and return once there is room again. Money
// columns are first widened to `moneyWidth`, and only payee, memo and category give way.
std::array<double, kRegisterColumnCount> JournalRegisterPageState::fittedColumnWidths(double available,
                                                                                      double moneyWidth) const {
    std::array<double, kRegisterColumnCount> fitted = widths_;
    for (const char* key : {"debit", "credit", "balance"}) {
        const std::size_t i = *registerColumnIndex(key);
        fitted[i] = std::max(fitted[i], moneyWidth);
    }
    const double overflow = gridWidthOf(fitted) - available;
    if (overflow <= 0) return fitted;
    double spare = 0;
    std::array<double, kRegisterColumnCount> above{};
    for (const char* key : {"payee", "memo", "category"}) {
        const std::size_t i = *registerColumnIndex(key);
        // A column the user has sized keeps that size.
        if (fitted[i] != kRegisterColumns[i].initialWidth) continue;
        above[i] = std::max(0.0, fitted[i] - kRegisterColumns[i].minWidth);
        spare += above[i];
    }
    if (spare <= 0) return fitted;
    // Each column gives up the same share of its room above the minimum. With initial widths, 1127
    // available and money fitting, the overflow is 100 and the spare 100 + 100 + 80 = 280. About
    // 0.643 is kept: payee and memo become 144 and category 131. When the overflow exceeds the
    // spare, all three stop at their minimum and the grid stays wider than `available`.
    const double kept = std::max(0.0, 1.0 - overflow / spare);
    for (std::size_t i = 0; i < kRegisterColumnCount; ++i) {
        // Rounding down keeps the total from going over the available width by a fraction.
        if (above[i] > 0) fitted[i] = std::floor(kRegisterColumns[i].minWidth + above[i] * kept);
    }
    return fitted;
}

// Lowered once here, because the matching code expects lower-case text and does not convert it
// again.
void JournalRegisterPageState::setRegisterSearchText(std::string_view text) { searchText_ = text::lowerCase(text); }

// Takes a sort key, not a column key. A new key starts ascending; the same key again flips the
// direction.
void JournalRegisterPageState::toggleRegisterSort(const std::string& sortKey) {
    if (sortKey == sort_.column) {
        sort_.ascending = !sort_.ascending;
    } else {
        sort_.column = sortKey;
        sort_.ascending = true;
    }
}

// The result is held within the column's limits: the date column at 95 moved by -60 stops at 50.
// An unknown key does nothing.
void JournalRegisterPageState::resizeRegisterColumn(std::string_view columnKey, double dx) {
    auto index = registerColumnIndex(columnKey);
    if (!index) return;
    const auto& column = kRegisterColumns[*index];
    widths_[*index] = std::clamp(widths_[*index] + dx, column.minWidth, column.maxWidth);
}

void JournalRegisterPageState::loadMoreRegisterRows() { rowLimit_ += kRegisterPageSize; }

void JournalRegisterPageState::loadAllRegisterRows() { rowLimit_ = kRegisterLoadAllLimit; }

// Dropping the rows forces a new computation and releases the cached hold on the old entry list.
// The search index is left alone, as it checks its own source.
void JournalRegisterPageState::resetRegisterPaging() {
    rowLimit_ = kRegisterPageSize;
    cache_.source.reset();
    cache_.rows.reset();
}

// Position i in both vectors belongs to entry i. A missing memo is stored as an empty string so
// the positions stay aligned.
const JournalRegisterPageState::SearchIndex& JournalRegisterPageState::searchIndexFor(
    const std::shared_ptr<const EntryList>& entries) {
    // Comparing pointers is enough only if a list is replaced, not changed in place. Holding the
    // shared_ptr also keeps the old list's address from being reused by a new one.
    if (index_.source == entries) return index_;
    index_.source = entries;
    index_.payees.clear();
    index_.memos.clear();
    index_.payees.reserve(entries->size());
    index_.memos.reserve(entries->size());
    for (const auto& t : *entries) {
        index_.payees.push_back(text::lowerCase(t.payee));
        index_.memos.push_back(t.memo ? text::lowerCase(*t.memo) : std::string());
    }
    return index_;
}

// The returned reference points into the cache, so it holds only until a later call recomputes or
// resetRegisterPaging drops the rows. With no entries it refers to a permanent empty list and
// leaves the cache as it was.
const std::vector<RegisterRow>& JournalRegisterPageState::computeRegisterRows(const RegisterSources& sources,
                                                                             const store::Account& account) {
    if (!sources.entries || sources.entries->empty()) return empty_;
    // Every input that affects the rows must be compared here and stored again at the end; one
    // left out would let stale rows be served. The lists are compared by pointer, not by content.
    if (cache_.rows && cache_.source == sources.entries && cache_.accountId == account.id &&
        cache_.searchText == searchText_ && cache_.sort.column == sort_.column &&
        cache_.sort.ascending == sort_.ascending && cache_.currentBalance == sources.currentBalance &&
        cache_.accounts == sources.accounts && cache_.categories == sources.categories)
        return *cache_.rows;

    // Counts real computations only, since cache hits have already returned.
    ++computations_;
    const EntryList& entries = *sources.entries;
    const RegisterLookups lookups(accountsOrEmpty(sources.accounts), categoriesOrEmpty(sources.categories));
    // Uses all entries, including those the search will drop, because each one moves the balance
    // of the older ones.
    const auto balances = balancesByPosition(entries, account, sources.currentBalance);
    const SearchIndex& index = searchIndexFor(sources.entries);

    // Rows that pass the search, with the text each sorts by when the sort is on a text column.
    std::vector<std::size_t> kept;
    kept.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (matchesLowered(entries[i], searchText_, index.payees[i], index.memos[i], lookups)) kept.push_back(i);
    }

    std::vector<RegisterRow> rows;
    rows.reserve(kept.size());
    // rows[r] comes from entry kept[r]; the sort keys below rely on this pairing to reach the
    // search index.
    for (std::size_t i : kept) rows.push_back(RegisterRow{entries[i], balances[i]});

    // Sort through precomputed keys: a text key made once per row instead of once per comparison.
    std::vector<std::size_t> order(rows.size());
    std::iota(order.begin(), order.end(), 0);
    const RegisterSort sort = sort_;
    if (isTextColumn(sort.column)) {
        std::vector<std::string> keys;
        keys.reserve(rows.size());
        for (std::size_t r = 0; r < rows.size(); ++r) {
            // Payee and memo reuse the index's lowered text, which gives the same keys as sortText
            // without converting again.
            if (sort.column == "payee") keys.push_back(index.payees[kept[r]]);
            else if (sort.column == "memo") keys.push_back(index.memos[kept[r]]);
            else keys.push_back(*sortText(rows[r], sort.column, account.id, lookups));
        }
        // std::sort needs a strict order, so equal rows must answer false both ways. Ending on
        // date and id leaves a tie only between rows that share both.
        std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
            int c = keys[x].compare(keys[y]);
            c = c < 0 ? -1 : (c > 0 ? 1 : 0);
            if (c == 0) c = compareDates(rows[x].transaction, rows[y].transaction);
            return sort.ascending ? c < 0 : c > 0;
        });
    } else {
        std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
            int c = compareNumbers(rows[x], rows[y], sort.column);
            if (c == 0) c = compareDates(rows[x].transaction, rows[y].transaction);
            return sort.ascending ? c < 0 : c > 0;
        });
    }
    std::vector<RegisterRow> sorted;
    sorted.reserve(rows.size());
    // `order` holds each position once, so no row is moved from twice.
    for (std::size_t i : order) sorted.push_back(std::move(rows[i]));

    cache_.source = sources.entries;
    cache_.accountId = account.id;
    cache_.searchText = searchText_;
    cache_.sort = sort_;
    cache_.currentBalance = sources.currentBalance;
    cache_.accounts = sources.accounts;
    cache_.categories = sources.categories;
    cache_.rows = std::move(sorted);
    return *cache_.rows;
}

// Counts UTF-8 characters, not bytes, so a cut never splits an accented letter. A name of 20
// characters stays whole; one of 21 becomes its first 20 plus three dots. The name must be valid
// UTF-8.
std::string registerTitle(std::string_view name) {
    const glong length = g_utf8_strlen(name.data(), static_cast<gssize>(name.size()));
    if (length <= 20) return std::string(name);
    const char* end = g_utf8_offset_to_pointer(name.data(), 20);
    return std::string(name.data(), end) + "...";
}

CategoryCellText registerCategoryCell(const store::Transaction& t, std::int64_t pageAccountId,
                                      const RegisterLookups& lookups) {
    // The bound takes in the Income root 4 and the Expenses root 5, so an entry against either
    // shows its category. Two ids of 6 or more show the other account instead, as with 12 and 15.
    if (t.sourceAccountId < 6 || t.destinationAccountId < 6) {
        if (auto name = namedCategory(t, lookups)) return {*name, false, false};
        return {"Uncategorized", true, false};
    }
    // When the page's account is neither side, this picks the source account.
    const std::int64_t other = t.sourceAccountId == pageAccountId ? t.destinationAccountId : t.sourceAccountId;
    return {"[" + lookups.accountName(other) + "]", false, true};
}

// Both palettes are static, so the returned reference stays valid for the whole run.
const RegisterPalette& registerPalette(bool dark) {
    // The hues of the light theme deepened, and of the dark theme lightened, until they read.
    static const RegisterPalette light{
        .page = {0xF8, 0xFA, 0xFC},
        .rows = {0xFF, 0xFF, 0xFF},
        .stripe = {0x0F, 0x17, 0x2A},
        .stripeAlpha = 0.035,
        .text = {0x0F, 0x17, 0x2A},
        .muted = {0x47, 0x55, 0x69},
        .transfer = {0x43, 0x38, 0xCA},
        .debit = {0xB9, 0x1C, 0x1C},
        .credit = {0x04, 0x78, 0x57},
        .balance = {0x1D, 0x4E, 0xD8},
        .voided = {0xB9, 0x1C, 0x1C},
        .reconciled = {0x06, 0x5F, 0x46},
        .cleared = {0x43, 0x38, 0xCA},
        .posted = {0x4B, 0x55, 0x63},
    };
    static const RegisterPalette darkPalette{
        .page = {0x09, 0x09, 0x0B},
        .rows = {0x18, 0x18, 0x1B},
        .stripe = {0xFF, 0xFF, 0xFF},
        .stripeAlpha = 0.04,
        .text = {0xFA, 0xFA, 0xFA},
        .muted = {0xA1, 0xA1, 0xAA},
        .transfer = {0xA5, 0xB4, 0xFC},
        .debit = {0xF8, 0x71, 0x71},
        .credit = {0x34, 0xD3, 0x99},
        .balance = {0x60, 0xA5, 0xFA},
        .voided = {0xF8, 0x71, 0x71},
        .reconciled = {0x34, 0xD3, 0x99},
        .cleared = {0xA5, 0xB4, 0xFC},
        .posted = {0xD4, 0xD4, 0xD8},
    };
    return dark ? darkPalette : light;
}

// Shows one state only, the first that holds. Keep the order in step with registerStatusRank, or
// sorting by status would no longer group equal chips.
StatusChip registerStatusChip(const store::Transaction& t, bool dark) {
    const RegisterPalette& p = registerPalette(dark);
    if (t.voided) return {"VOID", p.voided};
    if (t.reconciled) return {"R", p.reconciled};
    if (t.imported) return {"CLR", p.cleared};
    return {"POST", p.posted};
}

}  // namespace kebro::journal
