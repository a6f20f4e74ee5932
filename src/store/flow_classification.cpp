/*
 * Turns single journal entries into signed income and expense cents and adds them up. A FlowIndex
 * is filled with categories and accounts first; classifyFlow looks up both account types and the
 * category in it, and FlowTotals sums the cents that come back. ledgerMove asks the same index how
 * an entry moves one account. The index keeps its own copies of the rows, and the category pointer
 * in a FlowClassification points into it, so the index must outlive the result.
 */
#include "store/flow_classification.h"

#include <string_view>

#include "platform/error.h"
#include "platform/format.h"
#include "platform/text.h"

namespace kebro::store {

FlowIndex::FlowIndex(const std::vector<Category>& categories, const std::vector<Account>& accounts) {
    for (const auto& c : categories) addCategory(c);
    for (const auto& a : accounts) addAccount(a);
}

void FlowIndex::addCategory(const Category& category) {
    // Assigning by id lets a later row with the same id replace the earlier one, and its
    // lower-case type is replaced with it, so the two cannot drift apart.
    categories_[category.id] = IndexedCategory{category, text::lowerCase(category.type)};
}

const Category* FlowIndex::category(std::optional<std::int64_t> id) const {
    if (!id) return nullptr;
    auto it = categories_.find(*id);
    return it == categories_.end() ? nullptr : &it->second.row;
}

const std::string* FlowIndex::lowerCaseType(std::int64_t id) const {
    auto it = categories_.find(id);
    return it == categories_.end() ? nullptr : &it->second.lowerCaseType;
}

const std::string* FlowIndex::accountType(std::int64_t id) const {
    auto it = accountTypes_.find(id);
    if (it != accountTypes_.end()) return &it->second;
    // While the accounts load the roots still speak for themselves, as the seeding made them.
    static const std::string rootTypes[] = {"asset", "liability", "equity", "income", "expense"};
    // The array follows the order of the root ids, which start at 1: id 4 reads rootTypes[3],
    // "income". A change to either order must be made in both.
    if (id >= kAssetsRootId && id <= kExpensesRootId) return &rootTypes[id - kAssetsRootId];
    return nullptr;
}

namespace {

// A null type, that of an unknown account, matches nothing. Account types are compared exactly as
// stored, while category types are lowered first.
bool typeIs(const std::string* type, std::string_view wanted) { return type && *type == wanted; }

bool isBalanceSheet(const std::string* type) { return typeIs(type, "asset") || typeIs(type, "liability"); }

std::int64_t negated(std::int64_t cents) {
    // The smallest 64-bit value has no positive counterpart, so negating it would overflow.
    if (cents == INT64_MIN) throw Error("Amount out of range");
    return -cents;
}

}  // namespace

bool touchesEquity(const Transaction& entry, const FlowIndex& index) {
    return typeIs(index.accountType(entry.sourceAccountId), "equity") ||
           typeIs(index.accountType(entry.destinationAccountId), "equity");
}

FlowClassification classifyFlow(const Transaction& entry, const FlowIndex& index) {
    FlowClassification out;
    out.category = index.category(entry.categoryId);
    if (entry.voided || entry.amount == 0 || touchesEquity(entry, index)) return out;

    const std::string* sourceType = index.accountType(entry.sourceAccountId);
    const std::string* destinationType = index.accountType(entry.destinationAccountId);
    // An unknown account is not on the balance sheet, so a payment from an asset to it counts as
    // money going out.
    const bool into = !isBalanceSheet(sourceType) && isBalanceSheet(destinationType);
    const bool outOf = isBalanceSheet(sourceType) && !isBalanceSheet(destinationType);
    // Between two of the user's accounts, or between two accounts that are neither: no money was
    // earned or spent.
    if (!into && !outOf) return out;

    if (out.category) {
        // The lookup cannot return null here: the category was just found in the same map, where
        // it is stored under its own id.
        const std::string& type = *index.lowerCaseType(out.category->id);
        if (type == "transfer") return out;
        out.flow = type == "income" ? Flow::income : Flow::expense;
    } else if (into) {
        // A refund comes back from an expense account; anything else that comes in was earned.
        out.flow = typeIs(sourceType, "expense") ? Flow::expense : Flow::income;
    } else {
        // Income handed back goes to an income account; anything else that goes out was spent.
        out.flow = typeIs(destinationType, "income") ? Flow::income : Flow::expense;
    }
    // A refund of 500 into checking, filed under an expense category, has `into` true and `outOf`
    // false; it runs against the expense flow and gives -500.
    const bool withTheFlow = out.flow == Flow::income ? into : outOf;
    out.cents = withTheFlow ? entry.amount : negated(entry.amount);
    return out;
}

LedgerMove ledgerMove(const Transaction& entry, std::int64_t ledgerAccountId, const FlowIndex& index) {
    const bool fromLedger = entry.sourceAccountId == ledgerAccountId;
    const bool toLedger = entry.destinationAccountId == ledgerAccountId;
    if (fromLedger == toLedger) return LedgerMove::none;
    // The account's own type is tested first, because touchesEquity is true for every entry of an
    // equity account and would empty its view.
    if (!typeIs(index.accountType(ledgerAccountId), "equity") && touchesEquity(entry, index)) return LedgerMove::none;
    return fromLedger ? LedgerMove::out : LedgerMove::in;
}

AccountIdSet hiddenAccountIds(const std::vector<Account>& accounts) {
    AccountIdSet ids;
    for (const auto& a : accounts) {
        if (a.isHidden) ids.insert(a.id);
    }
    return ids;
}

bool isCountedTransaction(const Transaction& entry, const AccountIdSet& hiddenIds) {
    return !entry.voided && !hiddenIds.contains(entry.sourceAccountId) && !hiddenIds.contains(entry.destinationAccountId);
}

std::int64_t allTimeNetIncomeCents(const std::vector<Transaction>& entries, const std::vector<Account>& accounts,
                                   const std::vector<Category>& categories) {
    const FlowIndex index(categories, accounts);
    const AccountIdSet hidden = hiddenAccountIds(accounts);
    FlowTotals totals;
    for (const auto& entry : entries) {
        if (isCountedTransaction(entry, hidden)) totals.add(classifyFlow(entry, index));
    }
    return totals.netCents();
}

// Refunds can outweigh spending and leave expenses negative, which raises the net: 1000 and -200
// give 1200.
std::int64_t FlowTotals::netCents() const { return format::addCents(incomeCents, negated(expenseCents)); }

void FlowTotals::add(const FlowClassification& c) {
    if (c.flow == Flow::income) incomeCents = format::addCents(incomeCents, c.cents);
    if (c.flow == Flow::expense) expenseCents = format::addCents(expenseCents, c.cents);
}

}  // namespace kebro::store
