#pragma once
// Folder intake: statement import and bank link; includes platform, store, widgets, accounts and register.
// OfxQfxParser: the text of a bank statement turned into StatementTransaction rows, whatever the
// format. Four strategies are tried in a fixed order and the first that yields a row wins:
//
//   QIF-looking text ──▶ C (QIF)
//   ",", ";" or tab ────▶ D (CSV/TSV) ──failure or nothing──┐
//                          A (XML reader over normalised OFX) ◀┘ ──failure or nothing──▶ B (tag scanner)
//                          nothing yet and "^" or "!" in the text ──▶ C, whatever it finds
//
// What it does not do: it writes nothing and asks nobody anything; the categories a QIF file names
// and the books lack travel with the rows (StatementTransaction::newCategory) to the commit that
// posts them. It never makes up a date or an amount: a row whose field does not read is returned
// marked unreadable, and a text none of whose rows reads is refused with an Error that says what a
// row needs.
//
// Duplicate marking runs once per statement after the rows are built: stored identifiers from one
// read, and the fuzzy test (same amount by magnitude, within a day, payee contained) from one query
// over the statement's date span, so a statement of a million rows costs no query per row.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "intake/ofx_text.h"
#include "intake/qif_categories.h"
#include "intake/statement_fields.h"
#include "platform/async/task.h"
#include "platform/regex.h"
#include "platform/sql/value.h"
#include "store/books_database.h"
#include "store/rows.h"

namespace kebro::intake {

using StoredFitids = std::unordered_set<std::string>;
using StatementRows = std::vector<StatementTransaction>;

// The whole parse. `database` must outlive the task. Database failures of Strategies B and C reach
// the caller; those of A and D are logged and the next strategy runs.
Task<StatementRows> parseStatement(store::BooksDatabase* database, std::string text);

// A statement date as local midnight (see readCalendarDay); none when the text holds no calendar day.
std::optional<sql::DateTime> parseStatementDate(std::string_view text, std::optional<DateOrder> order = std::nullopt);
// Cents of an amount text (see readAmountCents, `fileMark` the file's decimal mark); none when it is
// no amount.
std::optional<std::int64_t> parseStatementAmountCents(std::string_view text,
                                                      std::optional<DecimalMark> fileMark = std::nullopt,
                                                      AmountFault* fault = nullptr);
// The category of the first stored rule whose pattern finds the payee. Never fails.
std::optional<std::int64_t> matchPayeeRule(std::string_view payee, const std::vector<store::PayeeRule>& rules);

// Payee rules compiled once. A pattern that does not compile, or that spends its match limit on a
// payee, is passed over: a stored pattern cannot stop or hang an import.
class PayeeRuleMatcher {
public:
    explicit PayeeRuleMatcher(const std::vector<store::PayeeRule>& rules);
    std::optional<std::int64_t> match(std::string_view payee) const;

private:
    struct Compiled {
        Regex pattern;
        std::int64_t categoryId;
    };
    std::vector<Compiled> rules_;
};

// The stable number in generated identifiers: 32-bit FNV-1a over the UTF-8 bytes. Identifiers of
// imported entries depend on it, so it never changes.
std::uint32_t payeeHash(std::string_view payee);

// The four strategies. Each reads the payee rules once; `fitids` are the stored identifiers.
Task<StatementRows> parseStatementXmlDom(std::string text, store::BooksDatabase* database,
                                         std::shared_ptr<const StoredFitids> fitids);
Task<StatementRows> parseStatementByTagRegex(std::string text, store::BooksDatabase* database,
                                             std::shared_ptr<const StoredFitids> fitids);
Task<StatementRows> parseStatementCsv(std::string text, store::BooksDatabase* database,
                                      std::shared_ptr<const StoredFitids> fitids);
// Why a table (two lines or more, the first cut into cells by ",", ";" or a tab as the second is)
// is refused when no line among its first fifteen names a date and an amount (or a pair) column:
// what its header names and lacks, or that it has none. None for a text that is no such table.
std::optional<std::string> csvHeaderRefusal(std::string_view text);
inline constexpr const char* kCsvHeaderMissingText =
    "This table has no header line naming its columns. A statement in CSV needs, within its first 15 lines, a "
    "header with a date column (\"Date\", \"Posted Date\", \"Transaction Date\", \"Booking Date\"...) and an "
    "amount column (\"Amount\", \"Net\", or \"Debit\" and \"Credit\", \"Withdrawal\" and \"Deposit\", \"Paid out\" "
    "and \"Paid in\", \"Increase\" and \"Decrease\"); each row then needs a date such as 2024-01-31 and an amount "
    "such as -12.34.";
// Why an amount such as "0.125" is not read: it is not rounded into cents.
inline constexpr const char* kAmountPastCentsText =
    "it has a digit other than zero past the cents, and the books hold cents";
// Why "1.000" is not read in a file whose other amounts show no decimal mark, or both.
inline constexpr const char* kAmountAmbiguousText =
    "it is ambiguous: one \".\" or \",\" followed by three digits may be the decimal mark or a thousands "
    "separator, and the file's other amounts do not show which of the two marks it writes before the cents";
// Why an OFX amount such as "1.000.000" is not read.
inline constexpr const char* kAmountSeveralMarksText =
    "it has more than one mark, and an OFX amount has a decimal mark only, no thousands separators";
// The reason of an unreadable row for what readAmountCents or readOfxAmountCents found; none when it
// has nothing to add to the text itself.
std::optional<std::string> amountFaultReason(AmountFault fault);
// What the staging tells of an unreadable row: the text that did not read and, when the reader
// knows, why ("The amount "0.125" does not read: it has a digit other than zero past the cents, and
// the books hold cents. The row is not imported.").
std::string unreadableRowText(const StatementTransaction::Unreadable& unreadable);
Task<StatementRows> parseStatementQif(std::string text, store::BooksDatabase* database,
                                      std::shared_ptr<const StoredFitids> fitids);

// A row as a strategy reads it, before identifiers are made unique and duplicates are marked.
using StatementDraft = StatementTransaction;

// Identifiers repeated within the statement get "_2", "_3"... (the first keeps its own, so a
// re-import still matches); then each row is a duplicate when its identifier is stored or, for a
// generated one, when a stored entry of the same magnitude lies within a day and its payee holds
// the row's payee (Unicode case folded; a blank payee matches any). The rows are marked in place.
StatementRows finishStatementRows(store::BooksDatabase& database, const StoredFitids& fitids,
                                  std::vector<StatementDraft> drafts);

// Strategy C's record state, one per call.
struct QifStatementState {
    store::BooksDatabase* database = nullptr;
    const PayeeRuleMatcher* rules = nullptr;
    // The order of the file's dates and the decimal mark of its amounts, each decided once from all
    // of them.
    std::optional<DateOrder> dateOrder;
    std::optional<DecimalMark> decimalMark;
    // Accounts of the books by lower-case name, for "L[Name]" transfers.
    std::unordered_map<std::string, std::int64_t> accounts;
    QifCategoryPaths* categories = nullptr;
    std::string section;
    std::vector<std::string> buffer;
    std::vector<StatementDraft> rows;
    // The account the last "!Account" record named ("" before any).
    std::string accountName;
};

// The accounts a QIF text holds records of, in order ("" for records before any "!Account"
// record): a one-account import refuses a text of several.
std::vector<std::string> qifAccountsWithRecords(const std::vector<std::string_view>& lines);

void flushStatementQifCategory(QifStatementState& state);
void flushStatementQifTransaction(QifStatementState& state);

}  // namespace kebro::intake
