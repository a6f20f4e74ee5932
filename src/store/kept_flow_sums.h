#pragma once
// KeptFlowSums: the income and expense sums of one span of dates (flowSumsByCategory), kept between
// deliveries instead of summed anew over every entry of the span after each write (a year of a
// million-entry books takes the books a third of a second).
//
// The first delivery runs the query, the source of truth. From then on each delivery takes the
// changes committed since (KeptBalances::changesSince) and classifies each changed entry by the
// store's one rule, as the entry-by-entry reading would. Whatever it cannot account for has the
// query run again: a new epoch of the changes (a write to the accounts or categories, a batch too
// large to follow, a commit by another connection), a sum leaving 64 bits, or an entry taken away
// that was the newest or oldest of its group (the next one is not known here).
//
//   KeptFlowSums year(db, repository.keptBalances(), "kebro", DateSpan{start, end});
//   std::vector<FlowSum> sums = year.deliver();
#include <optional>
#include <string>
#include <vector>

#include "store/books_database.h"
#include "store/flow_classification.h"
#include "store/flow_sums.h"
#include "store/kept_balances.h"

namespace kebro::store {

class KeptFlowSums {
public:
    KeptFlowSums(BooksDatabase& db, KeptBalances& changes, std::string nameSpace, std::optional<DateSpan> span)
        : db_(db), changes_(changes), nameSpace_(std::move(nameSpace)), span_(span) {}

    // The list flowSumsByCategory would give now, in its order.
    std::vector<FlowSum> deliver();
    // Whether the last delivery ran the query (for tests).
    bool lastDeliveryQueried() const { return lastQueried_; }

private:
    void queryAll();
    // Moves the sums by the changes; false when the query must run instead.
    bool apply(const std::vector<EntryChange>& changes);

    BooksDatabase& db_;
    KeptBalances& changes_;
    const std::string nameSpace_;
    const std::optional<DateSpan> span_;
    bool valid_ = false;
    bool lastQueried_ = false;
    ChangeCursor cursor_;
    std::vector<FlowSum> sums_;
    // How the entries are classified, read with the sums.
    FlowIndex flows_;
    AccountIdSet hidden_;
};

}  // namespace kebro::store
