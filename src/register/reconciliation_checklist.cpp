#include "register/reconciliation_checklist.h"

#include <algorithm>
#include <string_view>

#include "platform/format.h"
#include "platform/sql/condition.h"
#include "platform/text.h"
#include "store/companions.h"

namespace kebro::journal {

namespace {

bool containsAny(const std::string& text, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words) {
        if (text.find(w) != std::string::npos) return true;
    }
    return false;
}

std::size_t indexOf(ClearedItemBucket b) { return static_cast<std::size_t>(b); }

}  // namespace

bool isInflowBucket(ClearedItemBucket bucket) {
    return bucket == ClearedItemBucket::depositsAndCredits || bucket == ClearedItemBucket::dividendsAndInterest;
}

const char* bucketSummaryLabel(ClearedItemBucket bucket) {
    switch (bucket) {
        case ClearedItemBucket::depositsAndCredits: return "Deposits & Credits";
        case ClearedItemBucket::dividendsAndInterest: return "Dividends & Interest Paid";
        case ClearedItemBucket::checksAndPayments: return "Checks & Payments";
        case ClearedItemBucket::serviceChargesAndFees: return "Service Charges & Fees";
    }
    return "";
}

std::string bucketFinishLabel(ClearedItemBucket bucket, std::int64_t count) {
    const char* text = "";
    switch (bucket) {
        case ClearedItemBucket::depositsAndCredits: text = "(+) Deposits & Credits ("; break;
        case ClearedItemBucket::dividendsAndInterest: text = "(+) Dividends / Interest ("; break;
        case ClearedItemBucket::checksAndPayments: text = "(-) Checks & Payments ("; break;
        case ClearedItemBucket::serviceChargesAndFees: text = "(-) Service Charges & Fees ("; break;
    }
    return text + std::to_string(count) + "):";
}

CategoryNames reconciliationCategoryNames(const CategoryList& categories) {
    CategoryNames names;
    names.reserve(categories.size());
    for (const auto& c : categories) names.emplace(c.id, text::lowerCase(c.name));
    return names;
}

bool isShownInChecklist(const store::Transaction& t, const ReconciliationPageState& state) {
    return state.showReconciled || !t.reconciled || state.clearedIds.count(t.id) > 0;
}

ListedEntries listedEntries(const EntryList& delivered, const ReconciliationPageState& state) {
    ListedEntries listed;
    listed.reserve(delivered.size());
    for (const auto& t : delivered) {
        if (isShownInChecklist(t, state)) listed.push_back(&t);
    }
    return listed;
}

ClearedItemBucket classifyClearedItem(const store::Transaction& t, std::int64_t accountId, const CategoryNames& names) {
    std::string category;
    if (t.categoryId) {
        if (auto it = names.find(*t.categoryId); it != names.end()) category = it->second;
    }
    const std::string payee = text::lowerCase(t.payee);
    const std::string memo = t.memo ? text::lowerCase(*t.memo) : std::string();
    if (t.destinationAccountId == accountId) {
        const bool interest = containsAny(category, {"dividend", "interest"}) ||
                              containsAny(payee, {"dividend", "interest"}) ||
                              containsAny(memo, {"dividend", "interest"});
        return interest ? ClearedItemBucket::dividendsAndInterest : ClearedItemBucket::depositsAndCredits;
    }
    const bool fee = containsAny(category, {"fee", "service charge", "bank charge"}) ||
                     containsAny(payee, {"fee", "service charge", "maintenance fee", "bank fee", "monthly fee"}) ||
                     containsAny(memo, {"fee", "service charge"});
    return fee ? ClearedItemBucket::serviceChargesAndFees : ClearedItemBucket::checksAndPayments;
}

ClearedTotals computeClearedTotals(const ListedEntries& listed, const std::unordered_set<std::int64_t>& clearedIds,
                                   std::string_view beginningText, std::string_view endingText,
                                   std::int64_t accountId, const CategoryNames& names) {
    ClearedTotals totals;
    totals.beginning = readBalanceField(beginningText);
    totals.ending = readBalanceField(endingText);
    if (!clearedIds.empty()) {
        for (const store::Transaction* t : listed) {
            if (!clearedIds.count(t->id)) continue;
            const std::size_t b = indexOf(classifyClearedItem(*t, accountId, names));
            totals.sums[b] = format::addCents(totals.sums[b], t->amount);
            ++totals.counts[b];
        }
    }
    using B = ClearedItemBucket;
    const std::int64_t in = format::addCents(totals.sums[indexOf(B::depositsAndCredits)],
                                             totals.sums[indexOf(B::dividendsAndInterest)]);
    const std::int64_t out = format::addCents(totals.sums[indexOf(B::checksAndPayments)],
                                              totals.sums[indexOf(B::serviceChargesAndFees)]);
    totals.calculatedBalance = format::addCents(format::addCents(totals.beginning, in), -out);
    totals.difference = format::addCents(totals.ending, -totals.calculatedBalance);
    return totals;
}

void selectAllListed(ReconciliationPageState& state, const ListedEntries& listed) {
    for (const store::Transaction* t : listed) state.clearedIds.insert(t->id);
}

FinishPlan planFinishReconciliation(const ReconciliationPageState& state, const ListedEntries& listed,
                                    const CategoryNames& names) {
    FinishPlan plan;
    const std::int64_t accountId = state.account() ? state.account()->id : 0;
    plan.totals = computeClearedTotals(listed, state.clearedIds, state.beginningBalanceText, state.endingBalanceText,
                                       accountId, names);
    plan.oldStatementDate = state.statementEndingDate();
    for (const store::Transaction* t : listed) {
        if (state.clearedIds.count(t->id)) plan.idsToMark.push_back(t->id);
    }
    return plan;
}

void markEntriesReconciled(store::BooksDatabase& db, const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return;
    const std::size_t chunk = static_cast<std::size_t>(std::clamp<std::int64_t>(db.maxBoundValues(), 1, 900));
    store::TransactionsCompanion change;
    change.reconciled = true;
    const auto& idColumn = db.transactions().col("id");
    db.batch([&](store::BooksBatch& batch) {
        for (std::size_t start = 0; start < ids.size(); start += chunk) {
            const auto end = ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), start + chunk));
            const std::vector<std::int64_t> part(ids.begin() + static_cast<std::ptrdiff_t>(start), end);
            batch.update(change, sql::isIn(idColumn, part));
        }
    });
}

void clearReconciledMarks(store::BooksDatabase& db, std::int64_t accountId) {
    store::TransactionsCompanion change;
    change.reconciled = false;
    db.update(change, sql::equals(db.transactions().col("source_account_id"), accountId) ||
                          sql::equals(db.transactions().col("destination_account_id"), accountId));
}

std::string unbalancedWarningText(std::int64_t differenceCents) {
    return "Your cleared balance does not match the statement ending balance. Difference: " +
           format::formatCents(differenceCents) + ".\n\nPlease check remaining uncleared transactions before finishing.";
}

std::string reconciledDialogText(const std::string& accountName, sql::DateTime oldStatementDate, std::size_t count) {
    return "Account \"" + accountName + "\" is 100% reconciled for statement ending " +
           format::formatMediumDate(sql::toUnixSeconds(oldStatementDate)) + ".\nAll " + std::to_string(count) +
           " cleared transactions are now locked in your journal.";
}

std::string resetMarksConfirmText(const std::string& accountName) {
    return "Are you sure you want to remove the [R] Reconciled mark from all transactions in \"" + accountName +
           "\"? This allows you to restart reconciliation from scratch.";
}

std::string checklistHeading(std::size_t listedCount, sql::DateTime statementDate) {
    return "Cleared Items Checklist (" + std::to_string(listedCount) + " Total on or before " +
           format::formatMediumDate(sql::toUnixSeconds(statementDate)) + ")";
}

std::string noChecklistEntriesText(sql::DateTime statementDate) {
    return "No transactions found on or before " + format::formatMediumDate(sql::toUnixSeconds(statementDate)) + ".";
}

}  // namespace kebro::journal
