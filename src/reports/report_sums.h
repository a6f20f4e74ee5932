#pragma once
// What the periodic reports and the statements read from the books for a span of dates: the
// entries of the span summed in groups that every flow rule sees alike (the same two account types,
// the same category, the same sides of one chosen account, amount zero or not), the span's entries
// themselves for the lists that show them, and the years in which entries are dated.
//
// A group stands for its entries: an entry made of the group's types and category (`groupEntry`)
// is classified by the store's one rule, and the group's sum takes the sign the rule gives that
// entry. So a figure summed over groups equals the same figure summed entry by entry, while the
// books read only the span, by their date index.
//
// What it does not do: it names no line and decides no flow; the report engines do that with the
// rules of store/flow_classification.h.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "reports/counted_entries.h"
#include "reports/income_vs_expenses_model.h"
#include "store/books_database.h"
#include "store/flow_sums.h"
#include "store/rows.h"

namespace kebro::reports {

using store::DateSpan;

// Which entries of the books a figure reads.
struct FlowGroupQuery {
    // The spans to sum, each on its own (they may overlap); none: every date, summed once.
    std::vector<DateSpan> spans;
    // None: the whole books; else only the entries with this account on one side.
    std::optional<std::int64_t> accountId;
    // Entries touching a hidden account are left out unless this is set.
    bool withHidden = false;
};

// Entries that are not voided, summed by what the flow rules read of them.
struct FlowGroup {
    // The stored types of the two sides ("" for an account of no known type).
    std::string sourceType;
    std::string destinationType;
    // A known category, or none (no category, or one that does not exist).
    std::optional<std::int64_t> categoryId;
    // Which side is the query's account.
    bool fromAccount = false;
    bool toAccount = false;
    bool zeroAmount = false;
    std::int64_t count = 0;
    std::int64_t cents = 0;
    // The newest and the oldest entry of the group, by date then id.
    std::int64_t newestDate = 0;
    std::int64_t newestId = 0;
    std::int64_t oldestDate = 0;
    std::int64_t oldestId = 0;
    bool operator==(const FlowGroup&) const = default;
};

// Groups the entries of each span of a query as they come, in any order: what both readers below
// build on. What an entry's group is depends on the entry alone, so it is worked out once for all
// the spans that hold its date.
class FlowGroupSums {
public:
    // `flows` gives the accounts' types and the known categories; `hidden` the hidden accounts.
    FlowGroupSums(const store::FlowIndex& flows, const AccountIdSet& hidden, const FlowGroupQuery& query);
    // Adds an entry that is not voided to every span that holds its date; one the query leaves out
    // is skipped. Throws kebro::Error("Amount out of range") when a sum leaves the 64-bit range.
    void add(std::int64_t sourceId, std::int64_t destinationId, std::optional<std::int64_t> categoryId,
             std::int64_t cents, std::int64_t date, std::int64_t id);
    // One list per span, in the query's order (one list for every date when it names none).
    std::vector<std::vector<FlowGroup>> groups() const;
    // The first and last second any span holds.
    DateSpan reach() const;

private:
    struct Key {
        int sourceType;
        int destinationType;
        std::int64_t category;  // kNoCategory for none
        int sides;              // bits: from the account, to it, amount zero
        bool operator==(const Key&) const = default;
    };
    // One group's running figures in one span.
    struct Running {
        bool used = false;
        std::int64_t cents = 0;
        std::int64_t count = 0;
        std::pair<std::int64_t, std::int64_t> newest;
        std::pair<std::int64_t, std::int64_t> oldest;
    };
    static constexpr std::int64_t kNoCategory = INT64_MIN;
    // Ids below this are looked up in flat tables rather than hashed: a year holds hundreds of
    // thousands of entries over a few hundred accounts and categories.
    static constexpr std::int64_t kFlatIds = 1 << 16;
    static constexpr int kUnseen = -2;

    // The index of the account's type in types_, or -1 for a hidden account the query leaves out.
    int typeOf(std::int64_t accountId);
    int lookUpType(std::int64_t accountId);
    // Whether the category exists.
    bool knownCategory(std::int64_t categoryId);
    // The group's slot, made on first sight.
    int slotOf(const Key& key, std::optional<std::int64_t> categoryId);
    // The spans that hold `date` (indexes into spans_), or null for none.
    const std::vector<std::uint32_t>* spansHolding(std::int64_t date);

    const store::FlowIndex& flows_;
    const AccountIdSet& hidden_;
    const FlowGroupQuery& query_;
    std::vector<DateSpan> spans_;
    // The dates where the set of spans holding a date changes, ascending, and the spans holding the
    // dates from each of them to the next: the entries come by date, so the piece of the last one
    // is nearly always the next one's too.
    std::vector<std::int64_t> cuts_;
    std::vector<std::vector<std::uint32_t>> pieces_;
    std::size_t lastPiece_ = 0;
    std::vector<std::string> types_;
    std::vector<int> flatTypes_;
    std::unordered_map<std::int64_t, int> accountTypes_;
    std::vector<signed char> flatKnown_;
    std::unordered_map<std::int64_t, bool> knownCategories_;
    // Open addressing, a power of two long and at most half full.
    std::vector<std::pair<Key, int>> slotTable_;
    std::vector<FlowGroup> shapes_;
    // A group is found once per entry, whatever the number of spans: each span keeps its groups'
    // figures by the group's slot.
    std::vector<std::vector<Running>> running_;
};

// An index that knows the accounts of the groups' types: `entryOf` makes, for a group, an entry that
// classifyFlow, touchesEquity and ledgerMove treat as they treat each of the group's entries.
class GroupEntries {
public:
    // `flows`: the categories and accounts the figures are computed against.
    GroupEntries(const store::FlowIndex& flows, std::optional<std::int64_t> accountId);
    store::Transaction entryOf(const FlowGroup& group);
    const store::FlowIndex& flows() const { return flows_; }

private:
    std::int64_t accountOfType(const std::string& type);

    store::FlowIndex flows_;
    std::optional<std::int64_t> accountId_;
    std::vector<std::string> types_;
};

// The group's sum with the sign the rule gave its entry (cents of -1 run against the flow).
std::int64_t signedGroupCents(const FlowGroup& group, std::int64_t ruleCents);

// One group per entry, for entries already chosen and read: the figures summed over these are the
// entry-by-entry figures.
std::vector<FlowGroup> groupsOfEntries(const TransactionRefs& entries, const store::FlowIndex& flows);

// The books' reading, as the pages use it.
class ReportReader {
public:
    virtual ~ReportReader() = default;
    // One list of groups per span of the query (one list when it has none).
    virtual std::vector<std::vector<FlowGroup>> flowGroups(const FlowGroupQuery& query) = 0;
    // The span's entries, voided and hidden ones too, newest first (date, then id): those after
    // `after` in that order (from the newest when none), at most `limit` of them.
    virtual std::vector<store::Transaction> entriesIn(const DateSpan& span, const std::optional<store::EntryPlace>& after,
                                                      std::size_t limit) = 0;
    // The local years of the entries that are not voided (and, without `withHidden`, touch no
    // hidden account), newest first.
    virtual std::vector<int> entryYears(bool withHidden) = 0;
};

// The entries readFlowGroups reads (?1 to ?2 the span, ?3 the account), and the newest counted date
// at or before ?2 (for entryYears).
extern const std::string kSpanEntriesSql;
extern const char* const kAccountSpanEntriesSql;
extern const char* const kNewestEntryDateSql;

// The query's entries read from the books in one pass over their dates, and grouped here: the
// books' own sorting of groups costs several times the reading itself. Throws
// kebro::Error("Amount out of range") when a sum leaves the 64-bit range.
std::vector<std::vector<FlowGroup>> readFlowGroups(store::BooksDatabase& db, const std::string& ns,
                                                   const FlowGroupQuery& query);
std::vector<int> readEntryYears(store::BooksDatabase& db, const std::string& ns, bool withHidden);

// The books themselves.
class BooksReportReader : public ReportReader {
public:
    BooksReportReader(store::BooksDatabase& db, std::string ns) : db_(db), ns_(std::move(ns)) {}
    std::vector<std::vector<FlowGroup>> flowGroups(const FlowGroupQuery& query) override;
    std::vector<store::Transaction> entriesIn(const DateSpan& span, const std::optional<store::EntryPlace>& after,
                                              std::size_t limit) override;
    std::vector<int> entryYears(bool withHidden) override;

private:
    store::BooksDatabase& db_;
    std::string ns_;
};

// A list of entries already read (newest first), grouped here as the books would group them:
// `accounts` are the namespace's accounts, `categories` the existing ones.
class EntryListReader : public ReportReader {
public:
    EntryListReader(std::shared_ptr<const std::vector<store::Transaction>> entries,
                    const std::vector<store::Account>& accounts, const std::vector<store::Category>& categories);
    std::vector<std::vector<FlowGroup>> flowGroups(const FlowGroupQuery& query) override;
    std::vector<store::Transaction> entriesIn(const DateSpan& span, const std::optional<store::EntryPlace>& after,
                                              std::size_t limit) override;
    std::vector<int> entryYears(bool withHidden) override;

private:
    std::shared_ptr<const std::vector<store::Transaction>> entries_;
    store::FlowIndex flows_;
    AccountIdSet hidden_;
};

}  // namespace kebro::reports
