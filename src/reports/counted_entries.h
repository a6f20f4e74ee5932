#pragma once
// Which journal entries the reports and the dashboard count: entries that are not voided and touch
// no hidden account on either side. One copy, shared by every screen that sums the books.
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "store/rows.h"

namespace kebro::reports {

using AccountIdSet = std::unordered_set<std::int64_t>;

// Ids of the accounts whose hidden flag is set.
AccountIdSet hiddenAccountIds(const std::vector<store::Account>& accounts);
// Not voided, and neither side is a hidden account.
bool isCountedTransaction(const store::Transaction& entry, const AccountIdSet& hiddenIds);

}  // namespace kebro::reports
