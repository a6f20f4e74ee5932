#pragma once
// Whether a journal entry is income, an expense or neither: the one rule behind every figure of
// income and expenses the program shows (dashboard, periodic reports, statements, chart of accounts).
//
// An entry is income or an expense only when money crosses the edge of the user's own balance
// sheet: into or out of an asset or liability account from an account that is neither. Money
// moving between two of the user's accounts (a transfer, a card payment) is neither, and so is every
// entry with an equity account on one side (an opening balance, an owner's move): it explains a
// balance, it is not earned or spent. Where money does cross, a known category decides by its type
// ("income", "expense"; "transfer" is neither); without one the far side decides: an expense account
// makes it an expense, anything else on the way in is income and on the way out an expense.
//
// An entry that runs against its flow (a refund into checking filed under an expense, income paid
// back) lowers that flow, so over all time income less expenses is exactly the change in net worth
// that no equity entry explains.
//
// Which entries count at all is decided here too: those that are not voided and touch no hidden
// account. What it does not do: it decides nothing about periods (the callers choose the entries)
// and reads no provider.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "store/rows.h"

namespace kebro::store {

// The five root accounts, seeded with these ids into empty books.
inline constexpr std::int64_t kAssetsRootId = 1;
inline constexpr std::int64_t kLiabilitiesRootId = 2;
inline constexpr std::int64_t kEquityRootId = 3;
inline constexpr std::int64_t kIncomeRootId = 4;
inline constexpr std::int64_t kExpensesRootId = 5;

// Categories and account types by id, the two lookups the classification needs.
class FlowIndex {
public:
    FlowIndex() = default;
    FlowIndex(const std::vector<Category>& categories, const std::vector<Account>& accounts);

    void addCategory(const Category& category);
    void addAccount(const Account& account) { accountTypes_[account.id] = account.accountType; }

    const Category* category(std::optional<std::int64_t> id) const;
    // The category's type in lower case, worked out once when the category was added.
    const std::string* lowerCaseType(std::int64_t id) const;
    // The stored type of an account; a root account missing from the list keeps its seeded type;
    // none for any other account that is not known.
    const std::string* accountType(std::int64_t id) const;

private:
    struct IndexedCategory {
        Category row;
        std::string lowerCaseType;
    };
    std::unordered_map<std::int64_t, IndexedCategory> categories_;
    std::unordered_map<std::int64_t, std::string> accountTypes_;
};

enum class Flow { neither, income, expense };

struct FlowClassification {
    Flow flow = Flow::neither;
    // The known category the entry names (also for an entry that counts as neither); nullptr when the
    // entry has no category or names one that is not known.
    const Category* category = nullptr;
    // What the entry adds to its flow, in cents: the amount, negated for an entry that runs against
    // its flow; 0 for neither.
    std::int64_t cents = 0;
};

// Voided entries and entries of amount 0 are neither; see the top of this file for the rest.
FlowClassification classifyFlow(const Transaction& entry, const FlowIndex& index);

// True when one side of the entry is an equity account (the Equity root included).
bool touchesEquity(const Transaction& entry, const FlowIndex& index);

using AccountIdSet = std::unordered_set<std::int64_t>;

// Ids of the accounts whose hidden flag is set.
AccountIdSet hiddenAccountIds(const std::vector<Account>& accounts);
// Not voided, and neither side is a hidden account: the entries every figure of income and
// expenses counts.
bool isCountedTransaction(const Transaction& entry, const AccountIdSet& hiddenIds);

// How an entry moves the money of one account, as that account's own view counts it.
enum class LedgerMove { none, in, out };

// In when the money enters the account, out when it leaves it. None for an entry that does not
// touch the account, moves money from the account to itself, or has an equity account on its other
// side: that is the account's starting balance, not money in or out. An equity account's own view
// sees all its entries.
LedgerMove ledgerMove(const Transaction& entry, std::int64_t ledgerAccountId, const FlowIndex& index);

// Income less expenses over the given entries, in cents; throws kebro::Error("Amount out of range")
// when a sum leaves the 64-bit range.
struct FlowTotals {
    std::int64_t incomeCents = 0;
    std::int64_t expenseCents = 0;
    std::int64_t netCents() const;
    void add(const FlowClassification& c);
};

// Income less expenses over all time, as the dashboard's "All Time" and the chart of accounts show
// it: the counted entries, each classified by classifyFlow. An entry with an equity account on one
// side (the opening balance of any account, income and expense accounts included) counts as neither.
// Throws kebro::Error("Amount out of range") when a sum leaves the 64-bit range.
std::int64_t allTimeNetIncomeCents(const std::vector<Transaction>& entries, const std::vector<Account>& accounts,
                                   const std::vector<Category>& categories);

}  // namespace kebro::store
