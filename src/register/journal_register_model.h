#pragma once
// The journal register of one account without GTK: the page state (search, sort, paging, column
// widths), and how the loaded entries become grid rows with the account's balance after each one.
//
// The balance walk starts from the account's current balance and undoes the entries from the newest
// backwards in the books' one order (date, id), so the loaded page is right without the older
// entries. Search and sort never change a balance: they only choose and order the rows.
//
// What it does not do: load anything, write anything or draw anything; the page does that.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/data_bridge_repository.h"
#include "store/rows.h"
#include "widgets/colour.h"

namespace kebro::journal {

using EntryList = std::vector<store::Transaction>;
using AccountList = std::vector<store::AccountWithBalance>;
using CategoryList = std::vector<store::Category>;

// How many entries a page loads at first and adds per "Load +500", and the bound of "Load All".
inline constexpr std::int64_t kRegisterPageSize = 500;
inline constexpr std::int64_t kRegisterLoadAllLimit = 100000;

// One column of the grid: its key, header, and width limits in logical pixels.
struct RegisterColumn {
    const char* key;
    const char* header;
    const char* sortKey;
    double initialWidth;
    double minWidth;
    double maxWidth;
};
inline constexpr std::size_t kRegisterColumnCount = 9;
extern const std::array<RegisterColumn, kRegisterColumnCount> kRegisterColumns;
// The index of a column key in kRegisterColumns, or none.
std::optional<std::size_t> registerColumnIndex(std::string_view key);

// One grid row: the entry and the account's balance right after it, in cents.
struct RegisterRow {
    store::Transaction transaction;
    std::int64_t balance = 0;
};

// The name tables of one build, made once from the provider values.
struct RegisterLookups {
    RegisterLookups() = default;
    RegisterLookups(const AccountList& accounts, const CategoryList& categories);
    std::unordered_map<std::int64_t, const store::Account*> accountsById;
    std::unordered_map<std::int64_t, std::string> categoryNames;
    std::unordered_map<std::int64_t, std::string> categoryNamesLower;
    // The account's name, or "Account " + id when it is not among the accounts.
    std::string accountName(std::int64_t id) const;
};

// Whether the lower-cased search text stands for "no category": a part of "uncategorized", "none"
// or "null".
bool isUncategorizedAlias(std::string_view lowered);

// Whether an entry passes the lower-cased search text (empty: every entry).
bool matchesRegisterSearch(const store::Transaction& t, std::string_view lowered, const RegisterLookups& lookups);

// The text the "category" sort orders an entry by: a transfer label when both sides are ordinary
// asset or liability accounts, else the category's name unless it is "uncategorized", else empty.
std::string registerCategoryLabel(const store::Transaction& t, std::int64_t pageAccountId,
                                  const RegisterLookups& lookups);

// The entries' balances in cents by entry id, walking back from `currentBalance` in (date, id)
// order, newest first. `entries` may come in any order.
std::unordered_map<std::int64_t, std::int64_t> runningBalances(const EntryList& entries, const store::Account& account,
                                                                std::int64_t currentBalance);

// The status rank the "status" sort uses: voided 0, reconciled 1, imported 2, else 3.
int registerStatusRank(const store::Transaction& t);

// The sort of one build.
struct RegisterSort {
    std::string column = "date";
    bool ascending = false;
};

// Negative, zero or positive: a before b in the grid. Ties go by (date, id); the whole result is
// reversed when descending.
int compareRegisterRows(const RegisterRow& a, const RegisterRow& b, const RegisterSort& sort,
                        std::int64_t pageAccountId, const RegisterLookups& lookups);

// What one build computes rows from. The lists are shared so the row cache can tell whether a
// delivery brought a new list.
struct RegisterSources {
    std::shared_ptr<const EntryList> entries;  // the kept entries, newest first
    std::shared_ptr<const AccountList> accounts;
    std::shared_ptr<const CategoryList> categories;
    std::int64_t currentBalance = 0;
};

// The list a shared list points at, or an empty one that lives for the program's life.
const AccountList& accountsOrEmpty(const std::shared_ptr<const AccountList>& accounts);
const CategoryList& categoriesOrEmpty(const std::shared_ptr<const CategoryList>& categories);

class JournalRegisterPageState {
public:
    JournalRegisterPageState();

    const std::string& searchText() const { return searchText_; }
    const std::string& sortColumn() const { return sort_.column; }
    bool sortAscending() const { return sort_.ascending; }
    const RegisterSort& sort() const { return sort_; }
    std::int64_t rowLimit() const { return rowLimit_; }
    double columnWidth(std::size_t index) const { return widths_.at(index); }
    double columnWidth(std::string_view key) const;
    // The grid's whole width: the nine columns, the EDIT column, the separators and the margins.
    double gridWidth() const;

    // The widths the grid draws with in `available` logical pixels (the grid's whole width, margins
    // included): DEBIT, CREDIT and BALANCE at least `moneyWidth` so that no amount is cut, and the
    // payee, memo and category columns the user has not sized giving up their width above their
    // minimum, each in proportion to what it has, until the grid fits. Past that the grid scrolls
    // sideways.
    std::array<double, kRegisterColumnCount> fittedColumnWidths(double available, double moneyWidth) const;
    // The grid's whole width with the given column widths.
    static double gridWidthOf(const std::array<double, kRegisterColumnCount>& widths);

    // Stored lower-cased.
    void setRegisterSearchText(std::string_view text);
    // The sort key in use flips direction; another becomes the key, ascending.
    void toggleRegisterSort(const std::string& sortKey);
    // Adds the drag distance to the column's width within its limits; an unknown key does nothing.
    void resizeRegisterColumn(std::string_view columnKey, double dx);
    void loadMoreRegisterRows();
    void loadAllRegisterRows();
    // Back to the first page; the row cache is dropped.
    void resetRegisterPaging();

    // The rows of the grid for the page account. An empty entry list gives no rows and leaves the
    // cache alone; otherwise a computation whose inputs all equal the cached ones answers the cache.
    const std::vector<RegisterRow>& computeRegisterRows(const RegisterSources& sources, const store::Account& account);
    // How many times the rows were really computed (the cache missed).
    int computations() const { return computations_; }

private:
    struct Cache {
        std::shared_ptr<const EntryList> source;
        std::optional<std::int64_t> accountId;
        std::string searchText;
        RegisterSort sort{"", true};
        std::int64_t currentBalance = 0;
        std::shared_ptr<const AccountList> accounts;
        std::shared_ptr<const CategoryList> categories;
        std::optional<std::vector<RegisterRow>> rows;
    };
    // Lower-cased payees and memos of one entry list, made once per list so a keystroke only
    // searches.
    struct SearchIndex {
        std::shared_ptr<const EntryList> source;
        std::vector<std::string> payees;
        std::vector<std::string> memos;
    };
    const SearchIndex& searchIndexFor(const std::shared_ptr<const EntryList>& entries);

    std::string searchText_;
    RegisterSort sort_;
    std::int64_t rowLimit_ = kRegisterPageSize;
    std::array<double, kRegisterColumnCount> widths_{};
    Cache cache_;
    SearchIndex index_;
    int computations_ = 0;
    const std::vector<RegisterRow> empty_;
};

// The title of the toolbar: the name whole up to 20 characters, else its first 20 and "...".
std::string registerTitle(std::string_view name);

// The text of the category cell: the category's name (or "Uncategorized", flagged) when a side is
// a root account, else the transfer marker naming the other account.
struct CategoryCellText {
    std::string text;
    bool uncategorized = false;
    bool transfer = false;
};
CategoryCellText registerCategoryCell(const store::Transaction& t, std::int64_t pageAccountId,
                                      const RegisterLookups& lookups);

// The register's colours in one theme. Every text tone reads at 4.5:1 or better on the plain rows,
// on the striped rows and inside a chip's tint, so that no status or amount is hard to make out.
struct RegisterPalette {
    widgets::Rgb page;     // behind the toolbar
    widgets::Rgb rows;     // the grid
    widgets::Rgb stripe;   // laid over every second row at `stripeAlpha`
    double stripeAlpha;
    widgets::Rgb text;
    widgets::Rgb muted;    // dashes, "Uncategorized", voided entries, captions
    widgets::Rgb transfer; // the ⇄ marker and the sorted column's header
    widgets::Rgb debit;
    widgets::Rgb credit;
    widgets::Rgb balance;
    widgets::Rgb voided;   // the chips' tones
    widgets::Rgb reconciled;
    widgets::Rgb cleared;
    widgets::Rgb posted;
};
const RegisterPalette& registerPalette(bool dark);

// How strongly a chip's tone tints the box behind its text.
inline constexpr double kChipTintAlpha = 0.14;

// The status chip of an entry: its text, and the tone of its text, border and tint.
struct StatusChip {
    const char* text;
    widgets::Rgb colour;
};
StatusChip registerStatusChip(const store::Transaction& t, bool dark = false);

}  // namespace kebro::journal
