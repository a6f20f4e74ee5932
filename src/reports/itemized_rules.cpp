/*
 * Filters, searches and orders the entries of one period for display. visibleItems builds one
 * ItemMatcher from the page's fields, passes the entries through it and hands those that remain to
 * sortItemized. Direction and breakdown line come from periodFlow, so the list agrees with the
 * period's sums. Text is lower-cased before it is compared, with a shortcut for ASCII that avoids
 * the general conversion. The lists hold pointers to the caller's transactions, which must outlive
 * them.
 */
#include "reports/itemized_rules.h"

#include <algorithm>
#include <charconv>

#include "platform/text.h"

namespace kebro::reports {

bool isItemInflow(const store::Transaction& entry, std::optional<std::int64_t> selectedLedgerId,
                  const store::FlowIndex& flows) {
    return periodFlow(entry, selectedLedgerId, flows).direction == PeriodFlow::Direction::in;
}

namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Negates in unsigned arithmetic because the smallest 64-bit value has no positive signed
// counterpart; there the result is 9223372036854775808 instead of undefined behaviour.
std::uint64_t absoluteCents(std::int64_t cents) {
    return cents < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
}

std::int64_t dateMs(const store::Transaction& entry) { return entry.date.time_since_epoch().count(); }

// Compares with < alone rather than subtracting, so distant values cannot overflow and strings
// work too.
template <class T>
int threeWay(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

bool containsFolded(std::string_view haystack, std::string_view foldedNeedle) {
    if (foldedNeedle.empty()) return true;
    if (isAscii(haystack)) {
        if (foldedNeedle.size() > haystack.size()) return false;
        auto it = std::search(haystack.begin(), haystack.end(), foldedNeedle.begin(), foldedNeedle.end(),
                              [](char h, char n) { return asciiLower(h) == n; });
        return it != haystack.end();
    }
    // Other text goes through the full lower-casing, which may change its byte length, so the
    // search has to run on the converted copy.
    return text::lowerCase(haystack).find(foldedNeedle) != std::string::npos;
}

std::string plainAmountText(std::int64_t cents) {
    // Cents are split by integer division, so no rounding enters: -1205 becomes 1205, then "12",
    // then the digits 0 and 5, giving "12.05"; 7 gives "0.07".
    const std::uint64_t value = absoluteCents(cents);
    std::string out = std::to_string(value / 100);
    const std::uint64_t fraction = value % 100;
    out += '.';
    out += static_cast<char>('0' + fraction / 10);
    out += static_cast<char>('0' + fraction % 10);
    return out;
}

// Fields and flow index are kept by reference and must outlive the matcher. The query is trimmed
// here, so one of blanks alone counts as no search.
ItemMatcher::ItemMatcher(const ItemFilterFields& fields, const store::FlowIndex& flows)
    : fields_(fields),
      flows_(flows),
      query_(text::lowerCase(text::trimWhitespace(fields.searchQuery))) {}

// The cache is filled from a const method, so one matcher must not be used by several threads at
// once. References into an unordered_map survive rehashing, so the returned name stays valid as
// more are added.
const std::string& ItemMatcher::foldedCategoryName(const store::Category& category) const {
    auto it = foldedNames_.find(category.id);
    if (it == foldedNames_.end()) it = foldedNames_.emplace(category.id, text::lowerCase(category.name)).first;
    return it->second;
}

bool ItemMatcher::operator()(const store::Transaction& entry) const {
    const bool byType = fields_.itemTypeFilter == "inflows" || fields_.itemTypeFilter == "outflows";
    if (byType || fields_.categoryFilter) {
        const PeriodFlow flow = periodFlow(entry, fields_.selectedLedgerId, flows_);
        // Compares "is money in" with "wants money in". An entry counted in neither sum is not
        // money in, so "inflows" drops it, while "outflows" keeps it unless a category filter is
        // also set.
        if (byType && (flow.direction == PeriodFlow::Direction::in) != (fields_.itemTypeFilter == "inflows")) return false;
        // A tile counts only the entries of its line, so its filter keeps no entry counted in neither sum.
        const bool counted = flow.direction != PeriodFlow::Direction::none;
        if (fields_.categoryFilter && (!counted || flow.name != *fields_.categoryFilter)) return false;
    }
    const store::Category* category = flows_.category(entry.categoryId);
    if (query_.empty()) return true;
    if (containsFolded(entry.payee, query_)) return true;
    if (entry.memo && containsFolded(*entry.memo, query_)) return true;
    if (entry.checkNumber && containsFolded(*entry.checkNumber, query_)) return true;
    if (category && foldedCategoryName(*category).find(query_) != std::string::npos) return true;
    // The amount is searched as plain digits without sign or grouping: "2.5" finds an entry of
    // 12.50.
    return plainAmountText(entry.amount).find(query_) != std::string::npos;
}

bool matchesItemFilters(const store::Transaction& entry, const ItemFilterFields& fields, const store::FlowIndex& flows) {
    return ItemMatcher(fields, flows)(entry);
}

int compareItemized(const store::Transaction& a, const store::Transaction& b, std::string_view itemSortKey) {
    if (itemSortKey == "date_asc") return threeWay(dateMs(a), dateMs(b));
    // Swapping the operands turns the order round. Sizes are compared without sign, so -500 and
    // 500 tie.
    if (itemSortKey == "amount_desc") return threeWay(absoluteCents(b.amount), absoluteCents(a.amount));
    if (itemSortKey == "amount_asc") return threeWay(absoluteCents(a.amount), absoluteCents(b.amount));
    if (itemSortKey == "payee_asc") return threeWay(text::lowerCase(a.payee), text::lowerCase(b.payee));
    return threeWay(dateMs(b), dateMs(a));
}

// Names the same four keys that compareItemized tests; a key added there must be added here too,
// or it would be taken for the books' order.
bool keepsBooksOrder(std::string_view itemSortKey) {
    return itemSortKey != "date_asc" && itemSortKey != "amount_desc" && itemSortKey != "amount_asc" &&
           itemSortKey != "payee_asc";
}

void sortItemized(TransactionRefs& entries, std::string_view itemSortKey) {
    if (itemSortKey == "payee_asc") {
        // Fold every payee once rather than twice per comparison.
        std::vector<std::pair<std::string, const store::Transaction*>> keyed;
        keyed.reserve(entries.size());
        for (const store::Transaction* e : entries) {
            std::string key = e->payee;
            if (isAscii(key)) {
                std::transform(key.begin(), key.end(), key.begin(), asciiLower);
            } else {
                key = text::lowerCase(key);
            }
            keyed.emplace_back(std::move(key), e);
        }
        // Compares the folded names alone; stability leaves entries of one payee in the order they
        // came in.
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t i = 0; i < keyed.size(); ++i) entries[i] = keyed[i].second;
        return;
    }
    std::stable_sort(entries.begin(), entries.end(), [itemSortKey](const store::Transaction* a, const store::Transaction* b) {
        return compareItemized(*a, *b, itemSortKey) < 0;
    });
}

TransactionRefs visibleItems(const TransactionRefs& periodEntries, const ItemFilterFields& fields,
                             std::string_view itemSortKey, const store::FlowIndex& flows) {
    const ItemMatcher matches(fields, flows);
    TransactionRefs out;
    for (const store::Transaction* e : periodEntries) {
        if (matches(*e)) out.push_back(e);
    }
    sortItemized(out, itemSortKey);
    return out;
}

Argb parseHexColor(std::string_view text, bool incomeFallback) {
    // A colour that parses wins whatever the direction; incomeFallback matters just when parsing
    // fails.
    if (auto colour = parseCategoryColor(text)) return *colour;
    return incomeFallback ? kIncomeGreen : kExpenseRed;
}

}  // namespace kebro::reports
