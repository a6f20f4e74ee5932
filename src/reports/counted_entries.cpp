/*
 * Collects the ids of hidden accounts into a set and tests both sides of an entry against it to
 * decide whether the entry counts.
 */
#include "reports/counted_entries.h"

namespace kebro::reports {

AccountIdSet hiddenAccountIds(const std::vector<store::Account>& accounts) {
    AccountIdSet ids;
    for (const auto& a : accounts) {
        if (a.isHidden) ids.insert(a.id);
    }
    return ids;
}

bool isCountedTransaction(const store::Transaction& entry, const AccountIdSet& hiddenIds) {
    return !entry.voided && !hiddenIds.contains(entry.sourceAccountId) && !hiddenIds.contains(entry.destinationAccountId);
}

}  // namespace kebro::reports
