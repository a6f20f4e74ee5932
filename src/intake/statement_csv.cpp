// Strategy D of the statement parser: comma-, semicolon- or tab-separated statements.
//
// The header line names the columns; among several cells that could be the date or the amount the
// best one is taken (an exact "Date" or "Amount" first, a booking or transaction date over a value
// date, the account's amount over an original or foreign one). The money may stand in one signed
// column, in a pair (Debit/Credit, Withdrawal/Deposit, Paid out/Paid in, Money out/Money in), or in
// an unsigned column whose sign a type column gives (debit/credit, DR/CR). The order of day and
// month is decided once per file, from all its dates; so is the decimal mark of a value that may be
// read either way ("1.000"), from all its amounts.
#include <glib.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "intake/ofx_qfx_parser.h"
#include "platform/async/sleep.h"
#include "platform/message_text.h"
#include "platform/text.h"

namespace kebro::intake {
namespace {

constexpr std::size_t kRowsPerYield = 2000;
constexpr std::size_t kHeaderSearchLines = 15;

bool isSeparator(char c) { return c == ',' || c == ';' || c == '\t'; }

// Records of a CSV text: line breaks inside a quoted field belong to the field. A quote opens a
// field only where a field begins, so a stray inch mark cannot swallow the rest of the file.
std::vector<std::string_view> splitCsvRecords(std::string_view text) {
    std::vector<std::string_view> records;
    std::size_t start = 0;
    bool inQuotes = false;
    bool atFieldStart = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inQuotes) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"')
                    ++i;
                else
                    inQuotes = false;
            }
            continue;
        }
        if (c == '\n' || c == '\r') {
            records.push_back(text.substr(start, i - start));
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
            atFieldStart = true;
        } else if (isSeparator(c)) {
            atFieldStart = true;
        } else if (c == '"' && atFieldStart) {
            inQuotes = true;
            atFieldStart = false;
        } else if (c != ' ') {
            atFieldStart = false;
        }
    }
    if (start < text.size()) records.push_back(text.substr(start));
    return records;
}

// The fields of one record: empty fields are fields; a quoted field keeps separators and line
// breaks and reads "" as one quote.
std::vector<std::string> splitCsvFields(std::string_view record, char separator) {
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (true) {
        std::string value;
        std::size_t p = i;
        while (p < record.size() && record[p] == ' ') ++p;
        if (p < record.size() && record[p] == '"') {
            ++p;
            while (p < record.size()) {
                if (record[p] == '"') {
                    if (p + 1 < record.size() && record[p + 1] == '"') {
                        value.push_back('"');
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                value.push_back(record[p++]);
            }
            while (p < record.size() && record[p] != separator) value.push_back(record[p++]);
        } else {
            p = i;
            while (p < record.size() && record[p] != separator) value.push_back(record[p++]);
        }
        fields.push_back(std::move(value));
        if (p >= record.size()) break;
        i = p + 1;
    }
    return fields;
}

std::string cellText(const std::string& cell) {
    std::string out;
    out.reserve(cell.size());
    for (char c : cell)
        if (c != '"') out.push_back(c);
    return text::trimWhitespace(out);
}

enum Role : std::size_t { date, payee, amount, memo, number, debit, credit, sign, roleCount };

// The best cell found so far for each role; a later cell takes a role only by scoring higher.
struct CsvColumns {
    struct Pick {
        std::size_t column;
        int score;
    };
    std::array<std::optional<Pick>, roleCount> picks;

    void offer(Role role, std::size_t column, int score) {
        auto& p = picks[role];
        if (!p || score > p->score) p = Pick{column, score};
    }
    std::optional<std::size_t> at(Role role) const {
        return picks[role] ? std::optional(picks[role]->column) : std::nullopt;
    }
    bool hasPair() const { return at(debit) && at(credit); }
    bool hasMoney() const { return at(amount) || hasPair(); }
    bool complete() const { return at(date) && hasMoney(); }
    // A line that names two of the date, the description and the money is a header, even when
    // one of the three is missing.
    bool looksLikeHeader() const {
        return (at(date) ? 1 : 0) + (at(payee) ? 1 : 0) + (hasMoney() ? 1 : 0) >= 2;
    }
    std::size_t found() const {
        std::size_t n = 0;
        for (const auto& p : picks) n += p ? 1 : 0;
        return n;
    }
};

bool equalsAny(std::string_view cell, std::initializer_list<std::string_view> words) {
    for (auto w : words)
        if (cell == w) return true;
    return false;
}

bool containsAny(std::string_view cell, std::initializer_list<std::string_view> words) {
    for (auto w : words)
        if (cell.find(w) != std::string_view::npos) return true;
    return false;
}

void offerHeaderCell(std::string_view cell, std::size_t i, CsvColumns& columns) {
    // A running balance is never the row's amount, nor its date.
    if (cell.empty() || containsAny(cell, {"balance", "saldo"})) return;
    const auto has = [cell](std::string_view word) { return cell.find(word) != std::string_view::npos; };

    if (cell == "date") columns.offer(date, i, 100);
    else if (containsAny(cell, {"value date", "valuta", "wertstellung"})) columns.offer(date, i, 20);
    else if (containsAny(cell, {"transaction date", "trans date", "trans. date"})) columns.offer(date, i, 85);
    else if (containsAny(cell, {"booking date", "buchungstag", "posting date", "posted date", "date posted", "post date"}) ||
             (cell.starts_with("created") && !has(" by")))
        columns.offer(date, i, 80);
    else if (has("date") || has("datum")) columns.offer(date, i, 50);

    if (has("payee")) columns.offer(payee, i, 90);
    else if (has("merchant")) columns.offer(payee, i, 80);
    else if (cell == "name") columns.offer(payee, i, 70);
    else if (containsAny(cell, {"counterparty", "beneficiary"})) columns.offer(payee, i, 65);
    else if (has("description") || has("beschreibung")) columns.offer(payee, i, 60);
    else if (containsAny(cell, {"narrative", "details"})) columns.offer(payee, i, 50);

    if (has("memo")) columns.offer(memo, i, 90);
    else if (has("note")) columns.offer(memo, i, 80);

    if (has("check") || has("cheque")) columns.offer(number, i, 90);
    else if (equalsAny(cell, {"num", "no", "no.", "number", "ref", "ref."})) columns.offer(number, i, 70);
    else if (has("num")) columns.offer(number, i, 30);

    // The type of the row, whose words give the sign of an unsigned amount.
    const bool both = (has("debit") && has("credit")) || has("dr/cr") || has("cr/dr") || equalsAny(cell, {"d/c", "c/d"});
    if (both || cell == "type" || has("transaction type") || has("indicator")) {
        columns.offer(sign, i, 80);
        return;
    }
    const int pairScore = has("amount") ? 90 : 80;
    if (has("debit") || has("withdrawal") || has("paid out") || has("money out") || has("outflow") || has("decrease") ||
        cell == "out") {
        columns.offer(debit, i, pairScore);
        return;
    }
    if (has("credit") || has("deposit") || has("paid in") || has("money in") || has("inflow") || has("increase") ||
        cell == "in") {
        columns.offer(credit, i, pairScore);
        return;
    }
    if (cell == "amount") columns.offer(amount, i, 100);
    else if (cell == "in/out") columns.offer(amount, i, 90);
    // What was paid after fees; its gross column beside it is no amount of the account.
    else if (cell == "net" || cell.starts_with("net ")) columns.offer(amount, i, 95);
    else if (has("gross")) return;
    else if (has("amount") || has("betrag"))
        columns.offer(amount, i, containsAny(cell, {"original", "orig.", "foreign", "instructed"}) ? 20 : 80);
    else if (has("total")) columns.offer(amount, i, 40);
}

// A header word lower-cased and without its accents ("Débit" is "debit"): decomposed, and the
// combining marks (U+0300 to U+036F) left out.
std::string headerWord(const std::string& cell) {
    const std::string lower = text::lowerCase(cellText(cell));
    gchar* decomposed = g_utf8_normalize(lower.data(), static_cast<gssize>(lower.size()), G_NORMALIZE_NFD);
    if (!decomposed) return lower;
    std::string out;
    for (const gchar* p = decomposed; *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (c >= 0x300 && c <= 0x36F) continue;
        out.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
    g_free(decomposed);
    return out;
}

void readHeaderCells(const std::vector<std::string>& cells, CsvColumns& columns) {
    for (std::size_t i = 0; i < cells.size(); ++i) offerHeaderCell(headerWord(cells[i]), i, columns);
}

struct CsvHeader {
    char separator = ',';
    std::size_t line = 0;
    CsvColumns columns;
};

// How many of the few lines after a header candidate, up to the next line that names the columns,
// read as rows of it: their cell under its date column is a calendar day in either order. A title or
// summary line that names a date and an amount ("Statement date: 2026-01-31;Total amount: -23.50")
// is followed by the real header, not by rows.
std::size_t rowsReadingAfter(const std::vector<std::string_view>& records, const CsvHeader& header) {
    constexpr std::size_t kLinesLookedAt = 5;
    const std::size_t column = *header.columns.at(date);
    std::size_t looked = 0, reading = 0;
    for (std::size_t k = header.line + 1; k < records.size() && looked < kLinesLookedAt; ++k) {
        if (text::trimmedWhitespace(records[k]).empty()) continue;
        ++looked;
        const std::vector<std::string> cells = splitCsvFields(records[k], header.separator);
        CsvColumns named;
        readHeaderCells(cells, named);
        if (named.complete()) break;
        if (column >= cells.size()) continue;
        const std::string cell = cellText(cells[column]);
        if (parseStatementDate(cell, DateOrder::monthFirst) || parseStatementDate(cell, DateOrder::dayFirst)) ++reading;
    }
    return reading;
}

// The header under each separator: the line among the first fifteen that names a date and the
// money by itself (a title or a total above it lends it nothing) and after which the rows read; when
// no such line has rows after it, the first that names them. Across separators the one with rows
// after it wins, then the one that names most columns, a tab before ";" before ",". With `partial`,
// the first line that names only two of the date, the description and the money counts too, so that
// a refusal can say what it has and what it lacks.
std::optional<CsvHeader> findCsvHeader(const std::vector<std::string_view>& records, bool partial = false) {
    struct Found {
        CsvHeader header;
        bool rowsFollow = false;
    };
    std::optional<Found> best;
    for (char separator : {'\t', ';', ','}) {
        std::optional<Found> first;
        for (std::size_t k = 0; k < records.size() && k < kHeaderSearchLines; ++k) {
            if (records[k].find(separator) == std::string_view::npos) continue;
            CsvColumns columns;
            readHeaderCells(splitCsvFields(records[k], separator), columns);
            if (!(partial ? columns.looksLikeHeader() : columns.complete())) continue;
            Found candidate{CsvHeader{separator, k, columns}, false};
            if (partial) {
                first = candidate;
                break;
            }
            candidate.rowsFollow = rowsReadingAfter(records, candidate.header) > 0;
            if (!first) first = candidate;
            if (candidate.rowsFollow) {
                first = candidate;
                break;
            }
        }
        if (!first) continue;
        if (!best || std::pair(first->rowsFollow, first->header.columns.found()) >
                         std::pair(best->rowsFollow, best->header.columns.found()))
            best = first;
    }
    if (!best) return std::nullopt;
    return best->header;
}

// A header that lacks the date or the money: what it names and what is missing.
std::string incompleteHeaderText(const CsvHeader& header, const std::vector<std::string_view>& records) {
    const std::vector<std::string> cells = splitCsvFields(records[header.line], header.separator);
    const auto named = [&](Role role, const char* what) -> std::string {
        const auto column = header.columns.at(role);
        if (!column || *column >= cells.size()) return {};
        return std::string(what) + " (\"" + clipForMessage(cellText(cells[*column])) + "\")";
    };
    std::vector<std::string> found;
    for (const auto& [role, what] : std::initializer_list<std::pair<Role, const char*>>{
             {date, "a date column"}, {payee, "a description column"}, {amount, "an amount column"},
             {debit, "a money-out column"}, {credit, "a money-in column"}, {sign, "a type column"},
             {memo, "a memo column"}, {number, "a number column"}}) {
        if (std::string n = named(role, what); !n.empty()) found.push_back(std::move(n));
    }
    std::string list;
    for (std::size_t i = 0; i < found.size(); ++i)
        list += (i == 0 ? "" : i + 1 == found.size() ? " and " : ", ") + found[i];
    const std::string missing =
        !header.columns.at(date)
            ? "no date column (\"Date\", \"Booking Date\", \"Created\"...)"
            : "no amount column (\"Amount\", \"Net\"...) nor a pair of columns (\"Debit\" and \"Credit\", "
              "\"Withdrawal\" and \"Deposit\", \"Increase\" and \"Decrease\"...)";
    return "The header of this table (line " + std::to_string(header.line + 1) + ") names " + list + " but " + missing +
           ", so no row can be read and nothing was imported.";
}

// The sign a type cell gives: -1 for money out, 1 for money in, 0 when its word says neither.
int signOfType(std::string_view cell) {
    if (cell.starts_with("debit") || cell.starts_with("withdraw") || equalsAny(cell, {"dr", "d", "out"})) return -1;
    if (cell.starts_with("credit") || cell.starts_with("deposit") || equalsAny(cell, {"cr", "c", "in"})) return 1;
    return 0;
}

struct CsvAmount {
    std::optional<std::int64_t> cents;
    // The text the row's identifier and an unreadable row show.
    std::string text;
    // Why it does not read.
    AmountFault fault = AmountFault::none;
};

CsvAmount csvAmount(const CsvColumns& columns, const std::vector<std::string>& cells,
                    std::optional<DecimalMark> fileMark) {
    const auto cell = [&cells](std::optional<std::size_t> column) {
        return column && *column < cells.size() ? cellText(cells[*column]) : std::string();
    };
    CsvAmount out;
    if (columns.hasPair()) {
        const std::string paidText = cell(columns.at(debit)), receivedText = cell(columns.at(credit));
        if (!paidText.empty() || !receivedText.empty()) {
            AmountFault paidFault = AmountFault::none, receivedFault = AmountFault::none;
            const auto paid =
                paidText.empty() ? std::optional<std::int64_t>(0) : readAmountCents(paidText, fileMark, &paidFault);
            const auto received = receivedText.empty() ? std::optional<std::int64_t>(0)
                                                       : readAmountCents(receivedText, fileMark, &receivedFault);
            if (!paid) return {std::nullopt, paidText, paidFault};
            if (!received) return {std::nullopt, receivedText, receivedFault};
            // Each magnitude fits below 2^63, so their difference fits too.
            const std::int64_t paidMagnitude = *paid < 0 ? -*paid : *paid;
            const std::int64_t receivedMagnitude = *received < 0 ? -*received : *received;
            out.cents = receivedMagnitude - paidMagnitude;
            out.text = receivedText.empty() ? "-" + paidText
                                            : (paidText.empty() ? receivedText : receivedText + "-" + paidText);
            return out;
        }
    }
    out.text = cell(columns.at(amount));
    out.cents = out.text.empty() ? std::nullopt : readAmountCents(out.text, fileMark, &out.fault);
    if (out.cents && columns.at(sign)) {
        const int s = signOfType(text::lowerCase(cell(columns.at(sign))));
        const std::int64_t magnitude = *out.cents < 0 ? -*out.cents : *out.cents;
        if (s != 0) out.cents = s * magnitude;
    }
    return out;
}

}  // namespace

std::optional<std::string> csvHeaderRefusal(std::string_view text) {
    if (findIgnoringAsciiCase(text, "<OFX") != std::string_view::npos) return std::nullopt;
    const std::vector<std::string_view> records = splitCsvRecords(text);
    if (findCsvHeader(records)) return std::nullopt;
    if (records.size() >= 2) {
        if (const auto partial = findCsvHeader(records, true)) return incompleteHeaderText(*partial, records);
    }
    std::vector<std::string_view> filled;
    for (std::string_view r : records) {
        if (!text::trimmedWhitespace(r).empty()) filled.push_back(r);
        if (filled.size() == 2) break;
    }
    if (filled.size() < 2) return std::nullopt;
    for (char separator : {'\t', ';', ','})
        if (filled[0].find(separator) != std::string_view::npos && filled[1].find(separator) != std::string_view::npos)
            return std::string(kCsvHeaderMissingText);
    return std::nullopt;
}

Task<StatementRows> parseStatementCsv(std::string text, store::BooksDatabase* database,
                                      std::shared_ptr<const StoredFitids> fitids) {
    const PayeeRuleMatcher rules(database->select(database->payeeRules()));
    const std::vector<std::string_view> records = splitCsvRecords(text);
    if (records.size() < 2) co_return StatementRows{};
    const std::optional<CsvHeader> header = findCsvHeader(records);
    if (!header) co_return StatementRows{};
    const CsvColumns& columns = header->columns;
    const std::vector<std::string> headerCells = splitCsvFields(records[header->line], header->separator);

    struct Line {
        std::size_t k;
        std::vector<std::string> cells;
    };
    std::vector<Line> lines;
    std::vector<std::string> dates, amounts;
    for (std::size_t k = header->line + 1; k < records.size(); ++k) {
        if (text::trimWhitespace(records[k]).empty()) continue;
        std::vector<std::string> cells = splitCsvFields(records[k], header->separator);
        // A header repeated further down (files put together from several exports) is no row.
        if (cells == headerCells) continue;
        if (*columns.at(date) < cells.size()) dates.push_back(cellText(cells[*columns.at(date)]));
        for (const Role money : {amount, debit, credit})
            if (const auto column = columns.at(money); column && *column < cells.size())
                amounts.push_back(cellText(cells[*column]));
        lines.push_back({k, std::move(cells)});
    }
    const std::optional<DateOrder> order = dateOrderOf(dates);
    const std::optional<DecimalMark> decimalMark = decimalMarkOf(amounts);

    std::vector<StatementDraft> drafts;
    std::size_t counted = 0;
    for (const Line& line : lines) {
        const std::vector<std::string>& cells = line.cells;
        auto cell = [&cells](std::optional<std::size_t> column) -> std::optional<std::string> {
            if (!column || *column >= cells.size()) return std::nullopt;
            return cellText(cells[*column]);
        };
        std::size_t filled = 0;
        for (const auto& c : cells) filled += cellText(c).empty() ? 0 : 1;
        // A blank line (";;;" as a spreadsheet writes an empty row) is no row; nor is a title or
        // footer of one cell; a longer line without a date cell is one that cannot be read.
        if (filled == 0) continue;
        if (*columns.at(date) >= cells.size() && filled < 2) continue;
        const std::string dateText = cell(columns.at(date)).value_or("");
        const std::string payeeText =
            cell(columns.at(payee)).value_or("CSV Entry #" + std::to_string(static_cast<long long>(line.k)));
        if (dateText.empty() && payeeText.empty()) continue;
        const std::int64_t r = static_cast<std::int64_t>(++counted);
        const CsvAmount money = csvAmount(columns, cells, decimalMark);
        const auto when = parseStatementDate(dateText, order);

        StatementDraft d;
        d.fitid = "csv_" + dateText + "_" + std::to_string(r) + "_" + money.text;
        d.fitidGenerated = true;
        d.date = when.value_or(sql::DateTime{});
        d.amountCents = money.cents.value_or(0);
        if (!when || !money.cents)
            d.unreadable = StatementTransaction::Unreadable{
                when ? std::nullopt : std::optional(dateText), money.cents ? std::nullopt : std::optional(money.text),
                money.cents ? std::nullopt : amountFaultReason(money.fault)};
        d.memo = cell(columns.at(memo));
        d.checkNumber = cell(columns.at(number));
        d.categoryId = rules.match(payeeText);
        d.payee = payeeText.empty() ? "CSV Entry #" + std::to_string(r) : payeeText;
        drafts.push_back(std::move(d));
        if (drafts.size() % kRowsPerYield == 0) co_await yieldToLoop();
    }
    co_return finishStatementRows(*database, *fitids, std::move(drafts));
}

}  // namespace kebro::intake
