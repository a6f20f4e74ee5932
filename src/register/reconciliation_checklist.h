#pragma once
// The working half of a reconciliation without GTK: which delivered entries the checklist lists,
// the statement bucket of a ticked entry, the cleared totals in cents, what "Finish Reconciliation"
// marks and reports, and the two writes (marking the finished entries, clearing every mark).
//
// Totals come only from entries that are both listed and ticked, and Finish marks exactly those:
// a tick whose entry left the list (the statement day moved earlier, the filter turned off) neither
// counts nor gets marked. Balanced means a difference of exactly 0 cents.
//
// Every keyword test is a plain substring test on lower-cased text, so a word that merely contains
// a keyword counts ("coffee" contains "fee").
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "register/journal_register_model.h"
#include "register/reconciliation_model.h"
#include "store/books_database.h"
#include "store/rows.h"

namespace kebro::journal {

enum class ClearedItemBucket { depositsAndCredits, dividendsAndInterest, checksAndPayments, serviceChargesAndFees };
inline constexpr std::size_t kClearedBucketCount = 4;
inline constexpr std::array<ClearedItemBucket, kClearedBucketCount> kClearedBuckets = {
    ClearedItemBucket::depositsAndCredits, ClearedItemBucket::dividendsAndInterest,
    ClearedItemBucket::checksAndPayments, ClearedItemBucket::serviceChargesAndFees};

// Money into the account (deposits, dividends) rather than out of it.
bool isInflowBucket(ClearedItemBucket bucket);
// "Deposits & Credits", "Dividends & Interest Paid", "Checks & Payments", "Service Charges & Fees".
const char* bucketSummaryLabel(ClearedItemBucket bucket);
// The finished dialog's line: "(+) Deposits & Credits (3):".
std::string bucketFinishLabel(ClearedItemBucket bucket, std::int64_t count);

// What a category's lower-cased name says to the classification, worked out once per category.
struct CategoryKeywords {
    bool interest = false;  // "dividend" or "interest"
    bool fee = false;       // "fee", "service charge" or "bank charge"
};
// Category id → the keywords of its name. Kept as a list sorted by id, so that the lookup made for
// every ticked entry neither hashes nor allocates.
class ReconciliationCategories {
public:
    ReconciliationCategories() = default;
    explicit ReconciliationCategories(const CategoryList& categories);
    // An id of no category has no keywords.
    CategoryKeywords keywords(std::int64_t categoryId) const;

private:
    std::vector<std::pair<std::int64_t, CategoryKeywords>> byId_;
};

ClearedItemBucket classifyClearedItem(const store::Transaction& t, std::int64_t accountId,
                                      const ReconciliationCategories& categories);
// The bucket of every delivered entry, in delivered order. Worked out once for each delivery (and
// again when the categories change) so that ticks and keystrokes only sum.
using EntryBuckets = std::vector<ClearedItemBucket>;
EntryBuckets classifyEntries(const EntryList& delivered, std::int64_t accountId,
                             const ReconciliationCategories& categories);

// Listed: the filter shows reconciled entries, or the entry is not reconciled, or it is ticked.
bool isShownInChecklist(const store::Transaction& t, const ReconciliationPageState& state);
// A listed entry (pointing into the delivered list) and its bucket.
struct ListedEntry {
    const store::Transaction* entry = nullptr;
    ClearedItemBucket bucket = ClearedItemBucket::depositsAndCredits;
};
// The delivered entries the checklist lists, in delivered order. `buckets` holds one bucket per
// delivered entry; an entry beyond its end counts as a deposit.
using ListedEntries = std::vector<ListedEntry>;
ListedEntries listedEntries(const EntryList& delivered, const EntryBuckets& buckets,
                            const ReconciliationPageState& state);

struct ClearedTotals {
    std::array<std::int64_t, kClearedBucketCount> counts{};
    std::array<std::int64_t, kClearedBucketCount> sums{};  // cents, never negative
    std::int64_t beginning = 0;
    std::int64_t ending = 0;
    std::int64_t calculatedBalance = 0;
    std::int64_t difference = 0;  // ending − calculatedBalance
    bool isBalanced() const { return difference == 0; }
    std::int64_t count(ClearedItemBucket b) const { return counts[static_cast<std::size_t>(b)]; }
    std::int64_t sum(ClearedItemBucket b) const { return sums[static_cast<std::size_t>(b)]; }
};
// Throws kebro::Error("Amount out of range") when a sum leaves the 64-bit range.
ClearedTotals computeClearedTotals(const ListedEntries& listed, const std::unordered_set<std::int64_t>& clearedIds,
                                   std::string_view beginningText, std::string_view endingText);

// "Select All": ticks every listed entry. "Uncheck All" is clearedIds.clear(), listed or not.
void selectAllListed(ReconciliationPageState& state, const ListedEntries& listed);

// What "Finish Reconciliation" does with the page as it stands.
struct FinishPlan {
    ClearedTotals totals;  // recomputed now, not taken from the last drawing
    // The listed, ticked entries: the ones marked and counted.
    std::vector<std::int64_t> idsToMark;
    sql::DateTime oldStatementDate{};
    bool balanced() const { return totals.isBalanced(); }
};
FinishPlan planFinishReconciliation(const ReconciliationPageState& state, const ListedEntries& listed);

// Sets `reconciled` on the given entries, all in one database transaction.
void markEntriesReconciled(store::BooksDatabase& db, const std::vector<std::int64_t>& ids);
// Clears `reconciled` on every entry of the account, whatever its date, voided ones included.
void clearReconciledMarks(store::BooksDatabase& db, std::int64_t accountId);

// Texts of the dialogs.
std::string unbalancedWarningText(std::int64_t differenceCents);
std::string reconciledDialogText(const std::string& accountName, sql::DateTime oldStatementDate, std::size_t count);
std::string resetMarksConfirmText(const std::string& accountName);
// "Cleared Items Checklist (12 Total on or before Jan 31, 2024)".
std::string checklistHeading(std::size_t listedCount, sql::DateTime statementDate);
std::string noChecklistEntriesText(sql::DateTime statementDate);

}  // namespace kebro::journal
