#pragma once
// The rules of a period's itemized list: which entry counts as money in, which entries pass the
// type filter, the category filter and the search, in what order they stand, and how a category's
// colour text becomes a display colour. The list, its chips and the period card's counts share them.
//
// What it does not do: it reads no provider and keeps nothing; the caller hands over the period's
// entries and the page's filter fields.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "reports/counted_entries.h"
#include "reports/income_vs_expenses_model.h"
#include "reports/period_engine.h"
#include "store/rows.h"

namespace kebro::reports {

// The entry counts as money in where the period's sums count it (periodFlow): income for the books
// as a whole, money entering the chosen ledger.
bool isItemInflow(const store::Transaction& entry, std::optional<std::int64_t> selectedLedgerId,
                  const store::FlowIndex& flows);

// The page fields the list filters and sorts by.
struct ItemFilterFields {
    std::optional<std::int64_t> selectedLedgerId;
    std::string itemTypeFilter = "all";
    std::optional<std::string> categoryFilter;
    std::string searchQuery;
};

// The filters of one keystroke, prepared once (the query folded, category names folded on first use)
// and then applied to every entry of the period.
class ItemMatcher {
public:
    // The category filter holds the name of a breakdown line (a tile): an entry passes when the period
    // counts it under that line.
    ItemMatcher(const ItemFilterFields& fields, const store::FlowIndex& flows);
    bool operator()(const store::Transaction& entry) const;

private:
    const std::string& foldedCategoryName(const store::Category& category) const;

    const ItemFilterFields& fields_;
    const store::FlowIndex& flows_;
    std::string query_;
    mutable std::unordered_map<std::int64_t, std::string> foldedNames_;
};

bool matchesItemFilters(const store::Transaction& entry, const ItemFilterFields& fields, const store::FlowIndex& flows);

// Negative, zero or positive as a comes before, with or after b under the sort key ("date_desc",
// "date_asc", "amount_desc", "amount_asc", "payee_asc"; anything else orders as "date_desc").
int compareItemized(const store::Transaction& a, const store::Transaction& b, std::string_view itemSortKey);

// Whether the sort key orders as "date_desc": newest first, as the books list a period.
bool keepsBooksOrder(std::string_view itemSortKey);

// Sorts in place by compareItemized; entries that compare equal keep their order.
void sortItemized(TransactionRefs& entries, std::string_view itemSortKey);

// The period's entries that pass the filters, sorted.
TransactionRefs visibleItems(const TransactionRefs& periodEntries, const ItemFilterFields& fields,
                             std::string_view itemSortKey, const store::FlowIndex& flows);

// A colour text of six or eight hexadecimal digits ("#" anywhere is dropped; six digits are opaque);
// anything else gives green when incomeFallback is set and red otherwise.
Argb parseHexColor(std::string_view text, bool incomeFallback);

// |cents| / 100 with exactly two decimals, no sign and no grouping: 12345 gives "123.45".
std::string plainAmountText(std::int64_t cents);

// Whether `haystack`, lower-cased, contains `foldedNeedle` (already lower-cased). ASCII text is folded
// without a copy, so a search over many entries stays fast.
bool containsFolded(std::string_view haystack, std::string_view foldedNeedle);

}  // namespace kebro::reports
