#include "intake/qif_workspace_parser.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <iterator>

#include "platform/format.h"
#include "platform/text.h"

namespace kebro::intake {
namespace {

// Sections whose records are no transactions of an account: they never set up a default account.
bool isListSection(const std::string& section) {
    return section == "cat" || section == "memorized" || section == "prices" || section == "security" ||
           section == "class";
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool isAsciiBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// `text` without white space at either end, as a view into `text` (a record's fields are kept as
// views until the record is read). Lines are nearly always ASCII at their ends, so the Unicode trim
// is only needed when a non-ASCII byte is left at an end.
std::string_view trimmed(std::string_view text, std::string& spill) {
    while (!text.empty() && isAsciiBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isAsciiBlank(text.back())) text.remove_suffix(1);
    if (text.empty() || (static_cast<unsigned char>(text.front()) < 0x80 && static_cast<unsigned char>(text.back()) < 0x80))
        return text;
    spill = text::trimWhitespace(text);
    // The trimmed text begins at the first character that is no white space, so its first
    // occurrence is where it lies.
    const std::size_t at = spill.empty() ? std::string_view::npos : text.find(spill);
    return at == std::string_view::npos ? text.substr(0, 0) : text.substr(at, spill.size());
}

// A record's fields: the letter (upper-cased) and the trimmed rest of each line. A line that begins
// with white space, or with no letter, carries no field.
template <typename Lines, typename Visit>
void forEachField(const Lines& lines, Visit&& visit) {
    std::string spill;
    for (const auto& [offset, length] : lines.spans) {
        const std::string_view line = std::string_view(lines.text).substr(offset, length);
        if (line.empty()) continue;
        const unsigned char first = static_cast<unsigned char>(line.front());
        if (first >= 0x80 || !g_ascii_isalpha(static_cast<char>(first))) continue;
        const char code = g_ascii_toupper(static_cast<char>(first));
        visit(code, trimmed(line.substr(1), spill));
    }
}

// The whole text as a decimal integer; none when it is anything else (or out of range).
std::optional<long long> wholeNumber(std::string_view text) {
    long long value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

using CalendarDate = QifWorkspaceParser::Day;

CalendarDate calendarDateOf(sql::DateTime at) {
    const std::time_t seconds = static_cast<std::time_t>(sql::toUnixSeconds(at));
    std::tm tm{};
    localtime_r(&seconds, &tm);
    return CalendarDate{at, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

// The date of a QIF date text with its calendar fields (after a day past the month's end rolled on).
CalendarDate readQifDate(std::string_view raw, sql::DateTime now) {
    if (raw.empty()) return calendarDateOf(now);
    std::string cleaned;
    cleaned.reserve(raw.size());
    for (char c : raw) {
        if (c == ' ') continue;
        cleaned.push_back(c == '\'' || c == '.' || c == '-' ? '/' : c);
    }
    std::vector<std::string_view> parts;
    std::string_view rest(cleaned);
    for (;;) {
        const auto slash = rest.find('/');
        parts.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (parts.size() < 3) return calendarDateOf(now);
    const long long a = wholeNumber(parts[0]).value_or(1);
    const long long b = wholeNumber(parts[1]).value_or(1);
    const long long c = wholeNumber(parts[2]).value_or(1970);
    long long year = 0, month = 0, day = 0;
    if (a > 1000) {
        year = a;
        month = b;
        day = c;
    } else {
        month = a;
        day = b;
        if (c > 1000 || parts[2].size() == 4 || c >= 100)
            year = c;
        else
            year = c >= 50 ? c + 1900 : c + 2000;
    }
    // Years the books cannot show as four digits are no dates.
    if (year < 1 || year > 9999) return calendarDateOf(now);
    month = std::clamp(month, 1LL, 12LL);
    day = std::clamp(day, 1LL, 31LL);
    std::tm tm{};
    tm.tm_year = static_cast<int>(year) - 1900;
    tm.tm_mon = static_cast<int>(month) - 1;
    tm.tm_mday = static_cast<int>(day);
    tm.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&tm);
    if (seconds == static_cast<std::time_t>(-1)) return calendarDateOf(now);
    return CalendarDate{sql::fromUnixSeconds(static_cast<std::int64_t>(seconds)), tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday};
}

void appendPadded(std::string& out, int value, int width) {
    const std::string digits = std::to_string(value);
    for (int i = static_cast<int>(digits.size()); i < width; ++i) out.push_back('0');
    out += digits;
}

// Appends the key with every character other than A-Z, a-z, 0-9, "_" and "-" replaced by one "_"
// (a character of several UTF-8 bytes included).
void appendSanitisedKey(std::string& out, std::string_view key) {
    bool checked = false, utf8 = false;
    for (std::size_t i = 0; i < key.size();) {
        const unsigned char c = static_cast<unsigned char>(key[i]);
        if (c < 0x80) {
            out.push_back(g_ascii_isalnum(static_cast<char>(c)) || c == '_' || c == '-' ? static_cast<char>(c) : '_');
            ++i;
            continue;
        }
        out.push_back('_');
        if (!checked) {
            utf8 = g_utf8_validate(key.data(), static_cast<gssize>(key.size()), nullptr);
            checked = true;
        }
        i = utf8 ? static_cast<std::size_t>(g_utf8_next_char(key.data() + i) - key.data()) : i + 1;
    }
}

}  // namespace

std::size_t QifWorkspace::transactionCount() const {
    std::size_t total = 0;
    for (const auto& list : transactionsByAccount) total += list.transactions.size();
    return total;
}

std::int64_t parseQifAmountCents(std::string_view raw) {
    if (raw.empty()) return 0;
    std::string cleaned;
    cleaned.reserve(raw.size());
    for (char c : raw)
        if (c != '$' && c != ',' && c != '+' && c != ' ') cleaned.push_back(c);
    cleaned = text::trimWhitespace(cleaned);
    if (!cleaned.empty() && cleaned.back() == '-') {
        cleaned.pop_back();
        cleaned.insert(cleaned.begin(), '-');
    }
    return format::parseAmountCents(cleaned).value_or(0);
}

sql::DateTime parseQifDate(std::string_view text, sql::DateTime now) { return readQifDate(text, now).at; }

sql::DateTime parseQifDate(std::string_view text) { return parseQifDate(text, sql::nowInSeconds()); }

void QifWorkspaceParser::readLine(std::string_view line) {
    std::string spill;
    const std::string_view t = trimmed(line, spill);
    if (t.empty()) return;
    if (t == "!Account") {
        flush();
        currentSection_ = "account";
    } else if (startsWith(t, "!Type:Cat")) {
        flush();
        currentSection_ = "cat";
    } else if (startsWith(t, "!Type:")) {
        flush();
        enterSection(text::lowerCase(text::trimWhitespace(t.substr(6))));
    } else if (startsWith(t, "!Option:")) {
        return;
    } else if (t == "^") {
        flush();
    } else if (currentSection_ == "cat") {
        categoryLines_.add(line);
    } else if (currentSection_ == "account") {
        accountLines_.add(line);
    } else {
        transactionLines_.add(line);
    }
}

QifWorkspace QifWorkspaceParser::finish() {
    flush();
    return std::move(workspace_);
}

void QifWorkspaceParser::flush() {
    if (currentSection_ == "cat")
        flushQifCategoryRecord();
    else if (currentSection_ == "account")
        flushQifAccountRecord();
    else
        flushQifTransactionRecord();
}

void QifWorkspaceParser::enterSection(std::string section) {
    currentSection_ = std::move(section);
    if (currentAccountName_ || isListSection(currentSection_)) return;
    const std::string& s = currentSection_;
    const auto has = [&s](const char* word) { return s.find(word) != std::string::npos; };
    if (has("ccard"))
        useAccount("Imported Credit Card", "ccard", std::nullopt);
    else if (has("cash"))
        useAccount("Imported Cash Account", "bank", std::nullopt);
    else if (has("invst") || has("port"))
        useAccount("Imported Investment Account", "bank", std::nullopt);
    else
        useAccount("Imported Bank Account", "bank", std::nullopt);
}

void QifWorkspaceParser::useAccount(const std::string& name, const std::string& type,
                                    std::optional<std::string> description) {
    if (!accountIndex_.contains(name)) {
        store::Account account;
        account.id = static_cast<std::int64_t>(workspace_.accounts.size()) + 1;
        account.name = name;
        account.accountType = type;
        account.currency = "USD";
        account.nextCheckNumber = 1000;
        account.nickname = std::move(description);
        account.createdAt = now_;
        account.tbLedgerId = 1000;
        account.projectNamespace = "kebro";
        accountIndex_.emplace(name, workspace_.accounts.size());
        workspace_.accounts.push_back(std::move(account));
    }
    currentAccountName_ = name;
    auto list = listIndex_.find(name);
    if (list == listIndex_.end()) {
        list = listIndex_.emplace(name, workspace_.transactionsByAccount.size()).first;
        workspace_.transactionsByAccount.push_back(QifAccountTransactions{name, {}});
    }
    currentList_ = list->second;
}

void QifWorkspaceParser::flushQifCategoryRecord() {
    if (categoryLines_.empty()) return;
    std::optional<std::string> name, description;
    std::string type = "expense";
    bool taxDeductible = false;
    forEachField(categoryLines_, [&](char code, std::string_view value) {
        if (code == 'N') name = std::string(value);
        else if (code == 'I') type = "income";
        else if (code == 'T') taxDeductible = true;
        else if (code == 'D') description = std::string(value);
    });
    categoryLines_.clear();
    if (!name) return;
    store::Category category;
    category.id = static_cast<std::int64_t>(workspace_.categories.size()) + 1;
    category.name = std::move(*name);
    category.type = std::move(type);
    category.color = "#6366f1";
    category.isTaxDeductible = taxDeductible;
    category.description = std::move(description);
    workspace_.categories.push_back(std::move(category));
}

void QifWorkspaceParser::flushQifAccountRecord() {
    if (accountLines_.empty()) return;
    std::optional<std::string> name, type, description;
    forEachField(accountLines_, [&](char code, std::string_view value) {
        if (code == 'N') name = std::string(value);
        else if (code == 'T') type = std::string(value);
        else if (code == 'D') description = std::string(value);
    });
    accountLines_.clear();
    if (!name) return;
    // Exports list every account first and repeat each record before its transactions: the repeat
    // names the account again and must not lose what was read under it.
    useAccount(*name, type ? text::lowerCase(*type) : std::string("asset"), std::move(description));
}

std::string_view QifWorkspaceParser::TextArena::keep(std::string_view text) {
    if (text.size() > kBlock) {
        // A text larger than a block gets one of its own; the block being filled stays in use.
        blocks_.push_back(std::make_unique<char[]>(text.size()));
        std::copy(text.begin(), text.end(), blocks_.back().get());
        return std::string_view(blocks_.back().get(), text.size());
    }
    if (current_ == nullptr || kBlock - used_ < text.size()) {
        blocks_.push_back(std::make_unique<char[]>(kBlock));
        current_ = blocks_.back().get();
        used_ = 0;
    }
    char* at = current_ + used_;
    std::copy(text.begin(), text.end(), at);
    used_ += text.size();
    return std::string_view(at, text.size());
}

void QifWorkspaceParser::flushQifTransactionRecord() {
    if (transactionLines_.empty()) return;
    if (isListSection(currentSection_)) {
        transactionLines_.clear();
        return;
    }
    // Views into the record's lines, copied only into what the transaction keeps.
    TransactionFields fields;
    // Split lines ($, S, E) are left out: the T line holds the whole amount of the transaction.
    forEachField(transactionLines_, [&fields](char code, std::string_view value) {
        if (code == 'D') fields.date = value;
        else if (code == 'T' || code == 'U') fields.amount = value;
        else if (code == 'P') fields.payee = value;
        else if (code == 'M') fields.memo = value;
        else if (code == 'L') fields.category = value;
        else if (code == 'N') fields.number = value;
    });
    if ((fields.date || fields.amount || fields.payee) && currentAccountName_) addTransaction(fields);
    transactionLines_.clear();
}

void QifWorkspaceParser::addTransaction(const TransactionFields& fields) {
    // Exports repeat the same dates thousands of times; the local-time conversion is the costly part.
    const std::string_view dateKey = fields.date.value_or(std::string_view());
    auto cached = dateCache_.find(dateKey);
    if (cached == dateCache_.end()) cached = dateCache_.emplace(std::string(dateKey), readQifDate(dateKey, now_)).first;
    const CalendarDate& date = cached->second;
    const std::int64_t cents = parseQifAmountCents(fields.amount.value_or("0"));

    std::string& key = keyBuffer_;
    key.clear();
    key += *currentAccountName_;
    key += '_';
    appendPadded(key, date.year, 4);
    key += '-';
    appendPadded(key, date.month, 2);
    key += '-';
    appendPadded(key, date.day, 2);
    key += '_';
    char digits[24];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), cents);
    key.append(digits, written.ptr);
    key += '_';
    key += fields.payee.value_or(std::string_view());
    key += '_';
    key += fields.number.value_or(std::string_view());

    QifTransaction transaction;
    std::string& id = transaction.importId;
    id.reserve(key.size() + 12);
    id = "qif_";
    appendSanitisedKey(id, key);
    // Counted on the id as stored: keys that differ only in replaced characters (Joe's, Joe&s) would
    // otherwise share an id, and the second transaction would pass for a duplicate of the first.
    auto counted = occurrenceCounts_.find(std::string_view(id));
    if (counted == occurrenceCounts_.end()) counted = occurrenceCounts_.emplace(occurrenceKeys_.keep(id), 0).first;
    const std::size_t occurrence = counted->second++;
    id += '_';
    const auto end = std::to_chars(std::begin(digits), std::end(digits), occurrence);
    id.append(digits, end.ptr);

    transaction.date = date.at;
    transaction.amountCents = cents;
    transaction.payee = fields.payee ? std::string(*fields.payee) : std::string("QIF Entry");
    if (fields.memo) transaction.memo = std::string(*fields.memo);
    if (fields.number) transaction.number = std::string(*fields.number);
    if (fields.category) transaction.category = std::string(*fields.category);
    workspace_.transactionsByAccount[currentList_].transactions.push_back(std::move(transaction));
}

QifWorkspace parseQifWorkspace(std::string_view text) {
    QifWorkspaceParser parser;
    forEachQifLine(text, [&parser](std::string_view line) {
        parser.readLine(line);
        return true;
    });
    return parser.finish();
}

}  // namespace kebro::intake
