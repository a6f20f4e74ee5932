#pragma once
// Reading a whole QIF export of a personal-finance program (a "workspace": the account list, the
// category list and the transaction blocks of many accounts in one text) into a QifWorkspace.
//
// What it does not do: it touches no books and resolves no category; it never fails on content
// (unreadable dates and amounts fall back, lines of no known kind are ignored). The bulk import
// writes what it returns.
//
// Every transaction gets an importId built from its account, date, amount, payee and number, made
// safe for storage, and ended by how often that id occurred before in the file: the same file always
// yields the same ids, which is how a second import recognises what the first one stored.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "intake/statement_fields.h"
#include "platform/sql/value.h"
#include "store/rows.h"

namespace kebro::intake {

struct QifTransaction {
    sql::DateTime date{};
    // Negative: money out of the account.
    std::int64_t amountCents = 0;
    std::string payee;
    std::optional<std::string> memo;
    std::string importId;
    // A check number, or the action word of an investment record.
    std::optional<std::string> number;
    // The L line's category, or its transfer account in brackets, without the class after a "/".
    std::optional<std::string> category;
    // The account an "L[Name]" line names: the transaction moves money between the two accounts.
    // Of the two halves of one transfer in a workspace only the first read is kept; a half without
    // a category whose payee is the other account's name, matched by its other half (same day,
    // opposite amount), is a transfer too.
    std::optional<std::string> transferAccount;
    // The account's opening balance (payee or memo "Opening Balance" or "Starting Balance", with no
    // category or the account itself): posted against Equity. Its transferAccount is left empty.
    bool openingBalance = false;
    // The date or the amount could not be read, or (outside an investment account) there is no
    // amount: never imported.
    bool unreadable = false;
    // A record of an investment section (shares bought, sold, moved): the bulk import does not read
    // these, it counts them.
    bool investment = false;
};

struct QifAccountTransactions {
    std::string accountName;
    std::vector<QifTransaction> transactions;
    // An "!Account" record of the file names it; otherwise the parser made it up for a section.
    bool namedByFile = false;
};

struct QifWorkspace {
    std::vector<store::Category> categories;
    // One per account name, in order of first appearance.
    std::vector<store::Account> accounts;
    // The transactions of each account, accounts in the order they were first named.
    std::vector<QifAccountTransactions> transactionsByAccount;

    std::size_t transactionCount() const;
};

// "$1,234.56" → 123456, "12.50-" → -1250, "+7" → 700; "1.000" as `fileMark`, the decimal mark of
// the file's amounts, reads it (see readAmountCents); none for anything unreadable (or empty).
std::optional<std::int64_t> parseQifAmountCents(std::string_view text,
                                                std::optional<DecimalMark> fileMark = std::nullopt);

// A QIF date at local midnight: "1/15'24", "01/15/1998", "2024-01-15", "20240115", "15.01.2024",
// two-digit years pivoting at 50 (49 → 2049, 50 → 1950); day and month in `order` (see
// readCalendarDay). None for a text that is no calendar day.
std::optional<sql::DateTime> parseQifDate(std::string_view text, std::optional<DateOrder> order = std::nullopt);

// One pass over a workspace text; feed it line by line (a caller may pause between lines) or use
// parseQifWorkspace.
class QifWorkspaceParser {
public:
    // `dateOrder` and `decimalMark`: the order of the workspace's dates and the decimal mark of its
    // amounts, each read once from the whole text (qifDateOrderOf, qifDecimalMarkOf).
    explicit QifWorkspaceParser(std::optional<DateOrder> dateOrder = std::nullopt,
                                std::optional<DecimalMark> decimalMark = std::nullopt,
                                sql::DateTime now = sql::nowInSeconds())
        : dateOrder_(dateOrder), decimalMark_(decimalMark), now_(now) {}

    void readLine(std::string_view line);

    // A date with its local calendar day, as the import id writes it.
    struct Day {
        sql::DateTime at;
        int year = 0;
        int month = 0;
        int day = 0;
        bool readable = true;
    };
    // Flushes the last record and hands over the result; the parser is spent afterwards.
    QifWorkspace finish();

private:
    void flush();
    void flushQifCategoryRecord();
    void flushQifAccountRecord();
    void flushQifTransactionRecord();
    struct TransactionFields {
        std::optional<std::string_view> date, amount, payee, memo, category, number;
    };
    void addTransaction(const TransactionFields& fields);
    void enterSection(std::string section);
    // Makes `name` current, adding the account (with `type` and `description`) unless one of that
    // name exists; transactions read earlier under the name stay.
    void useAccount(const std::string& name, const std::string& type, std::optional<std::string> description);

    // Keeps the first half of each transfer whose other half the workspace holds too, as a transfer.
    void joinTransferHalves();

    std::optional<DateOrder> dateOrder_;
    std::optional<DecimalMark> decimalMark_;
    sql::DateTime now_;
    QifWorkspace workspace_;
    std::string currentSection_;
    std::optional<std::string> currentAccountName_;
    // The current account was named by an "!Account" record, not made up for a section.
    bool accountNamedByFile_ = false;
    // The lines of one record as read, kept in one reused text (a workspace has millions of lines).
    struct RecordLines {
        std::string text;
        std::vector<std::pair<std::size_t, std::size_t>> spans;
        void add(std::string_view line) {
            spans.emplace_back(text.size(), line.size());
            text.append(line);
        }
        bool empty() const { return spans.empty(); }
        void clear() {
            text.clear();
            spans.clear();
        }
    };

    RecordLines categoryLines_;
    RecordLines accountLines_;
    RecordLines transactionLines_;
    // The transaction list of the current account.
    std::size_t currentList_ = 0;
    // Texts kept in large blocks: a million import ids as strings of their own would cost a
    // million allocations to make and as many to free.
    class TextArena {
    public:
        std::string_view keep(std::string_view text);

    private:
        static constexpr std::size_t kBlock = 1 << 20;
        std::vector<std::unique_ptr<char[]>> blocks_;
        char* current_ = nullptr;
        std::size_t used_ = 0;
    };
    // Looks up by a view, so that finding a text needs no copy of it.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    template <typename Value>
    using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

    // How often each import id occurred before, in one flat table: a million ids as nodes of a hash
    // map of their own cost a million allocations, a cache miss to find each, and as many to free.
    class OccurrenceCounter {
    public:
        // The number of earlier occurrences of `text`, which then counts once more.
        std::size_t next(std::string_view text);

    private:
        struct Slot {
            std::size_t hash = 0;
            const char* data = nullptr;
            std::size_t size = 0;
            // 0: the slot is free.
            std::size_t count = 0;
        };
        void grow();
        std::vector<Slot> slots_;
        std::size_t used_ = 0;
        TextArena keys_;
    };
    OccurrenceCounter occurrences_;
    std::unordered_map<std::string, std::size_t> accountIndex_;
    std::unordered_map<std::string, std::size_t> listIndex_;
    TextMap<Day> dateCache_;
    // The raw key of the transaction being read, reused from one to the next.
    std::string keyBuffer_;
};

QifWorkspace parseQifWorkspace(std::string_view text);

// Calls `each` with every line of `text`, split at LF, CR LF or a lone CR; a break at the very end
// adds no empty line. Answers false as soon as `each` does.
template <typename Each>
bool forEachQifLine(std::string_view text, Each&& each) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) return each(text.substr(start));
        if (!each(text.substr(start, end - start))) return false;
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return true;
}

}  // namespace kebro::intake
