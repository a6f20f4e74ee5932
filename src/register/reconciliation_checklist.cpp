/*
 * Sorts an account's entries into four buckets, totals the ticked ones against the typed beginning
 * and ending balances, and writes or clears the reconciled mark in the database. Category names
 * are reduced to keyword flags first, classifyEntries uses them to give one bucket per delivered
 * entry, and listedEntries pairs the entries to be shown with their buckets. Totals, select-all
 * and the finish plan all work on that list together with the ticked ids in the page state.
 * Planning writes nothing; the plan's ids are what markEntriesReconciled takes.
 */
#include "register/reconciliation_checklist.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/format.h"
#include "platform/sql/condition.h"
#include "platform/text.h"
#include "store/companions.h"

namespace kebro::journal {

namespace {

char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool containsAnyLowered(std::string_view lowered, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words) {
        if (lowered.find(w) != std::string_view::npos) return true;
    }
    return false;
}

// Whether `text`, lower-cased, contains one of `words` (lower-case ASCII). ASCII text, nearly all of
// it, is folded as it is compared, without a copy; any other text is lower-cased in full first, as
// some of its letters fold to ASCII ones.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
    // The bytes are read as unsigned char because a signed char would never compare as 0x80 or
    // above.
    for (unsigned char c : text) {
        if (c >= 0x80) return containsAnyLowered(text::lowerCase(text), words);
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = foldAscii(text[i]);
        for (std::string_view w : words) {
            // Words must not be empty, since w[0] is read unchecked. The length test keeps text[i
            // + k] inside the text: in "Bank Fee" the match for "fee" starts at i = 5, where 8 - 5
            // = 3 characters are left, just enough.
            if (c != w[0] || text.size() - i < w.size()) continue;
            std::size_t k = 1;
            while (k < w.size() && foldAscii(text[i + k]) == w[k]) ++k;
            if (k == w.size()) return true;
        }
    }
    return false;
}

bool hasInterestWord(std::string_view text) { return containsAny(text, {"dividend", "interest"}); }

// The enumerator's value is the position in the sums and counts of ClearedTotals, so renumbering
// the buckets moves their totals too.
std::size_t indexOf(ClearedItemBucket b) { return static_cast<std::size_t>(b); }

}  // namespace

// These are the two buckets that computeClearedTotals adds to the beginning balance and that carry
// "(+)" in the finish labels; the three places must agree.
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

// The text ends in an open bracket that the count closes: 3 deposits give "(+) Deposits & Credits
// (3):".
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

// Names are lower-cased and searched once here, so classifying an entry costs only a lookup by id
// however many entries share the category.
ReconciliationCategories::ReconciliationCategories(const CategoryList& categories) {
    byId_.reserve(categories.size());
    for (const auto& c : categories) {
        const std::string name = text::lowerCase(c.name);
        const CategoryKeywords keywords{.interest = containsAnyLowered(name, {"dividend", "interest"}),
                                        .fee = containsAnyLowered(name, {"fee", "service charge", "bank charge"})};
        byId_.emplace_back(c.id, keywords);
    }
    // keywords() finds ids by binary search, which needs them in ascending order.
    std::sort(byId_.begin(), byId_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

CategoryKeywords ReconciliationCategories::keywords(std::int64_t categoryId) const {
    const auto it = std::lower_bound(byId_.begin(), byId_.end(), categoryId,
                                     [](const auto& entry, std::int64_t id) { return entry.first < id; });
    // lower_bound may stop at the next higher id, hence the equality test. An unknown id gets the
    // same default keywords as an entry without a category.
    return it != byId_.end() && it->first == categoryId ? it->second : CategoryKeywords{};
}

// The last condition keeps a ticked entry listed even when it is already reconciled and such
// entries are hidden. Totals count listed entries only, so without it the entry's amount would
// drop out of the balance.
bool isShownInChecklist(const store::Transaction& t, const ReconciliationPageState& state) {
    return state.showReconciled || !t.reconciled || state.clearedIds.count(t.id) > 0;
}

ClearedItemBucket classifyClearedItem(const store::Transaction& t, std::int64_t accountId,
                                      const ReconciliationCategories& categories) {
    const CategoryKeywords category = t.categoryId ? categories.keywords(*t.categoryId) : CategoryKeywords{};
    static const std::string kNoMemo;
    const std::string& payee = t.payee;
    // Both arms are existing const strings, so memo is bound without a copy; the empty one is
    // static and outlives the call.
    const std::string& memo = t.memo ? static_cast<const std::string&>(*t.memo) : kNoMemo;
    // Direction is decided before any wording. A payee "Loan interest" on an entry leaving the
    // account is therefore not dividendsAndInterest but, lacking a fee word, checksAndPayments.
    if (t.destinationAccountId == accountId) {
        const bool interest = category.interest || hasInterestWord(payee) || hasInterestWord(memo);
        return interest ? ClearedItemBucket::dividendsAndInterest : ClearedItemBucket::depositsAndCredits;
    }
    // The payee's own names of fees ("maintenance fee", "bank fee", "monthly fee") all hold "fee".
    const bool fee = category.fee || containsAny(payee, {"fee", "service charge"}) ||
                     containsAny(memo, {"fee", "service charge"});
    return fee ? ClearedItemBucket::serviceChargesAndFees : ClearedItemBucket::checksAndPayments;
}

// The result runs parallel to `delivered`: buckets[i] belongs to delivered[i]. It doesn't depend
// on the page state, so ticking or filtering needs no new classification.
EntryBuckets classifyEntries(const EntryList& delivered, std::int64_t accountId,
                             const ReconciliationCategories& categories) {
    EntryBuckets buckets;
    buckets.reserve(delivered.size());
    for (const auto& t : delivered) buckets.push_back(classifyClearedItem(t, accountId, categories));
    return buckets;
}

ListedEntries listedEntries(const EntryList& delivered, const EntryBuckets& buckets,
                            const ReconciliationPageState& state) {
    ListedEntries listed;
    listed.reserve(delivered.size());
    for (std::size_t i = 0; i < delivered.size(); ++i) {
        if (!isShownInChecklist(delivered[i], state)) continue;
        // The list points into `delivered`, which must stay alive and unchanged while the list is
        // in use. The index test guards against a bucket list shorter than the entries.
        listed.push_back({&delivered[i], i < buckets.size() ? buckets[i] : ClearedItemBucket::depositsAndCredits});
    }
    return listed;
}

// Amounts are summed as stored and the bucket alone decides the sign. With 100000 cents at the
// beginning, a ticked deposit of 50000 and a ticked check of 20000, the calculated balance is
// 130000; an ending balance of 131000 leaves a difference of 1000.
ClearedTotals computeClearedTotals(const ListedEntries& listed, const std::unordered_set<std::int64_t>& clearedIds,
                                   std::string_view beginningText, std::string_view endingText) {
    ClearedTotals totals;
    totals.beginning = readBalanceField(beginningText);
    totals.ending = readBalanceField(endingText);
    if (!clearedIds.empty()) {
        for (const ListedEntry& l : listed) {
            // A ticked id counts only if its entry is listed.
            if (!clearedIds.count(l.entry->id)) continue;
            const std::size_t b = indexOf(l.bucket);
            totals.sums[b] = format::addCents(totals.sums[b], l.entry->amount);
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

// Adds to the ticks already there; ids of entries not listed stay as they were.
void selectAllListed(ReconciliationPageState& state, const ListedEntries& listed) {
    for (const ListedEntry& l : listed) state.clearedIds.insert(l.entry->id);
}

FinishPlan planFinishReconciliation(const ReconciliationPageState& state, const ListedEntries& listed) {
    FinishPlan plan;
    plan.totals = computeClearedTotals(listed, state.clearedIds, state.beginningBalanceText, state.endingBalanceText);
    plan.oldStatementDate = state.statementEndingDate();
    for (const ListedEntry& l : listed) {
        // This is the same test as in computeClearedTotals, so the ids to mark are exactly the
        // entries behind the totals.
        if (state.clearedIds.count(l.entry->id)) plan.idsToMark.push_back(l.entry->id);
    }
    return plan;
}

void markEntriesReconciled(store::BooksDatabase& db, const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return;
    // The lower bound of 1 keeps the loop below advancing. With a chunk of 900, 2000 ids go out as
    // 900, 900 and 200.
    const std::size_t chunk = static_cast<std::size_t>(std::clamp<std::int64_t>(db.maxBoundValues(), 1, 900));
    store::TransactionsCompanion change;
    change.reconciled = true;
    const auto& idColumn = db.transactions().col("id");
    db.batch([&](store::BooksBatch& batch) {
        for (std::size_t start = 0; start < ids.size(); start += chunk) {
            // In the last round start + chunk may pass the end; min stops it at the final id.
            const auto end = ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), start + chunk));
            const std::vector<std::int64_t> part(ids.begin() + static_cast<std::ptrdiff_t>(start), end);
            batch.update(change, sql::isIn(idColumn, part));
        }
    });
}

// An entry has one mark for both its accounts, so clearing this account also unmarks its transfers
// as seen from the other account.
void clearReconciledMarks(store::BooksDatabase& db, std::int64_t accountId) {
    store::TransactionsCompanion change;
    change.reconciled = false;
    db.update(change, sql::equals(db.transactions().col("source_account_id"), accountId) ||
                          sql::equals(db.transactions().col("destination_account_id"), accountId));
}

// A difference from computeClearedTotals is ending minus calculated, so it is positive when the
// statement shows more than the cleared entries add up to.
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
