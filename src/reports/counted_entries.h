#pragma once
// Which journal entries the reports and the dashboard count: entries that are not voided and touch
// no hidden account on either side. The rule is the store's (store/flow_classification.h), shared by
// every screen that sums the books.
#include "store/flow_classification.h"

namespace kebro::reports {

using store::AccountIdSet;
using store::hiddenAccountIds;
using store::isCountedTransaction;

}  // namespace kebro::reports
