#include "intake/qif_workspace_parser.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <iterator>

#include "intake/qif_categories.h"
#include "platform/format.h"
#include "platform/text.h"

namespace kebro::intake {
namespace {

// Sections whose records are no transactions of an account: they never set up a default account.
bool isInvestmentSection(const std::string& section) {
    return section.find("invst") != std::string::npos || section.find("port") != std::string::npos;
}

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

using CalendarDate = QifWorkspaceParser::Day;

// The date of a QIF date text with its calendar fields; not readable when the text is no calendar day.
CalendarDate readQifDate(std::string_view raw, std::optional<DateOrder> order) {
    const auto day = readCalendarDay(raw, order, kQifYearPivot);
    if (!day) return CalendarDate{sql::DateTime{}, 0, 0, 0, false};
    return CalendarDate{sql::fromUnixSeconds(format::localUnixSeconds(day->year, day->month, day->day)), day->year,
                        day->month, day->day, true};
}

// The account an "L[Name]" (or "L[Name]/Class") line names; none for a category.
std::optional<std::string> transferAccountOf(std::string_view category) {
    if (category.size() < 2 || category.front() != '[') return std::nullopt;
    const std::size_t close = category.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string name = text::trimWhitespace(category.substr(1, close - 1));
    if (name.empty()) return std::nullopt;
    return name;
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

std::optional<std::int64_t> parseQifAmountCents(std::string_view raw, std::optional<DecimalMark> fileMark) {
    return readAmountCents(raw, fileMark);
}

std::optional<sql::DateTime> parseQifDate(std::string_view text, std::optional<DateOrder> order) {
    const CalendarDate date = readQifDate(text, order);
    if (!date.readable) return std::nullopt;
    return date.at;
}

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
    joinTransferHalves();
    return std::move(workspace_);
}

void QifWorkspaceParser::joinTransferHalves() {
    auto& lists = workspace_.transactionsByAccount;
    // Accounts of the file by lower-case name: a half without a category may name the other
    // account as its payee only.
    std::unordered_map<std::string, std::string> accountNamed;
    for (const auto& list : lists) accountNamed.emplace(text::lowerCase(text::trimWhitespace(list.accountName)), list.accountName);
    // The other account a transaction of `from` names: its "L[Name]" line, or, without a category,
    // its payee; none for a transaction that cannot be half of a transfer.
    const auto otherOf = [&accountNamed](const std::string& from, const QifTransaction& t) -> std::optional<std::string> {
        if (t.unreadable || t.openingBalance || t.investment) return std::nullopt;
        std::optional<std::string> other = t.transferAccount;
        if (!other && (!t.category || text::trimWhitespace(*t.category).empty())) {
            const auto named = accountNamed.find(text::lowerCase(text::trimWhitespace(t.payee)));
            if (named != accountNamed.end()) other = named->second;
        }
        if (!other || *other == from) return std::nullopt;
        return other;
    };
    // "from\x1Fto\x1Fseconds\x1Fcents" → the halves not yet joined, in file order.
    const auto keyOf = [](std::string_view from, std::string_view to, const QifTransaction& t, bool otherSide) {
        std::string key(from);
        key += '\x1F';
        key += to;
        key += '\x1F';
        key += std::to_string(sql::toUnixSeconds(t.date));
        key += '\x1F';
        key += std::to_string(otherSide ? -t.amountCents : t.amountCents);
        return key;
    };
    std::vector<std::vector<std::optional<std::string>>> others(lists.size());
    std::unordered_map<std::string, std::vector<std::pair<std::size_t, std::size_t>>> halves;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        for (std::size_t j = 0; j < lists[i].transactions.size(); ++j) {
            others[i].push_back(otherOf(lists[i].accountName, lists[i].transactions[j]));
            if (others[i][j]) halves[keyOf(lists[i].accountName, *others[i][j], lists[i].transactions[j], false)].push_back({i, j});
        }
    }
    if (halves.empty()) return;
    std::vector<std::vector<char>> state(lists.size());  // 0 open, 1 kept with its other half, 2 dropped
    for (std::size_t i = 0; i < lists.size(); ++i) state[i].assign(lists[i].transactions.size(), 0);
    for (std::size_t i = 0; i < lists.size(); ++i) {
        for (std::size_t j = 0; j < lists[i].transactions.size(); ++j) {
            QifTransaction& t = lists[i].transactions[j];
            if (state[i][j] != 0 || !others[i][j]) continue;
            auto other = halves.find(keyOf(*others[i][j], lists[i].accountName, t, true));
            if (other == halves.end()) continue;
            for (auto& [oi, oj] : other->second) {
                if (state[oi][oj] != 0 || (oi == i && oj == j)) continue;
                state[i][j] = 1;
                state[oi][oj] = 2;
                // The kept half is the transfer, whichever way the file named the other account.
                t.transferAccount = others[i][j];
                break;
            }
        }
    }
    for (std::size_t i = 0; i < lists.size(); ++i) {
        auto& list = lists[i].transactions;
        std::size_t kept = 0;
        for (std::size_t j = 0; j < list.size(); ++j) {
            if (state[i][j] == 2) continue;
            if (kept != j) list[kept] = std::move(list[j]);
            ++kept;
        }
        list.resize(kept);
    }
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
    else if (isInvestmentSection(s))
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
    accountNamedByFile_ = true;
    workspace_.transactionsByAccount[currentList_].namedByFile = true;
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

std::size_t QifWorkspaceParser::OccurrenceCounter::next(std::string_view text) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    const std::size_t hash = std::hash<std::string_view>{}(text);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        if (slot.count == 0) {
            slot = Slot{hash, keys_.keep(text).data(), text.size(), 1};
            ++used_;
            return 0;
        }
        if (slot.hash == hash && std::string_view(slot.data, slot.size) == text) return slot.count++;
    }
}

void QifWorkspaceParser::OccurrenceCounter::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(1024, old.size() * 2), Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.count == 0) continue;
        std::size_t i = slot.hash & mask;
        while (slots_[i].count != 0) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

void QifWorkspaceParser::flushQifTransactionRecord() {
    if (transactionLines_.empty()) return;
    if (isListSection(currentSection_)) {
        transactionLines_.clear();
        return;
    }
    // Views into the record's lines, copied only into what the transaction keeps.
    TransactionFields fields;
    // Split lines ($, S, E) are left out: the T line holds the whole amount of the transaction. The
    // record's date is its first D line; one after an "S" line is that split's own.
    bool inSplits = false;
    forEachField(transactionLines_, [&fields, &inSplits](char code, std::string_view value) {
        if (code == 'D') {
            if (!fields.date && !inSplits) fields.date = value;
        } else if (code == 'S') inSplits = true;
        else if (code == 'T' || code == 'U') fields.amount = value;
        else if (code == 'P') fields.payee = value;
        else if (code == 'M') fields.memo = value;
        else if (code == 'L') fields.category = qifCategoryOfLine(value);
        else if (code == 'N') fields.number = value;
    });
    // Records before any section line are bank records: exports of one account often start so.
    if ((fields.date || fields.amount || fields.payee) && !currentAccountName_ && currentSection_.empty())
        enterSection("bank");
    if ((fields.date || fields.amount || fields.payee) && currentAccountName_) addTransaction(fields);
    transactionLines_.clear();
}

void QifWorkspaceParser::addTransaction(const TransactionFields& fields) {
    // Exports repeat the same dates thousands of times; the local-time conversion is the costly part.
    const std::string_view dateKey = fields.date.value_or(std::string_view());
    auto cached = dateCache_.find(dateKey);
    if (cached == dateCache_.end()) cached = dateCache_.emplace(std::string(dateKey), readQifDate(dateKey, dateOrder_)).first;
    const CalendarDate& date = cached->second;
    // An amount line that does not read is no zero, and neither is a missing one: the record cannot
    // be read. In an investment account a record without one moves shares, not money.
    std::optional<std::int64_t> cents;
    if (fields.amount)
        cents = parseQifAmountCents(*fields.amount, decimalMark_);
    else if (isInvestmentSection(currentSection_))
        cents = 0;

    // Unreadable fields go into the id as written: it never holds a date or amount made up.
    std::string& key = keyBuffer_;
    key.clear();
    key += *currentAccountName_;
    key += '_';
    if (date.readable) {
        appendPadded(key, date.year, 4);
        key += '-';
        appendPadded(key, date.month, 2);
        key += '-';
        appendPadded(key, date.day, 2);
    } else {
        key += dateKey;
    }
    key += '_';
    char digits[24];
    if (cents) {
        const auto written = std::to_chars(std::begin(digits), std::end(digits), cents.value_or(0));
        key.append(digits, written.ptr);
    } else {
        key += fields.amount.value_or(std::string_view());
    }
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
    const std::size_t occurrence = occurrences_.next(id);
    id += '_';
    const auto end = std::to_chars(std::begin(digits), std::end(digits), occurrence);
    id.append(digits, end.ptr);

    transaction.date = date.at;
    transaction.amountCents = cents.value_or(0);
    transaction.unreadable = !date.readable || !cents;
    transaction.investment = isInvestmentSection(currentSection_);
    transaction.payee = fields.payee ? std::string(*fields.payee) : std::string("QIF Entry");
    if (fields.memo) transaction.memo = std::string(*fields.memo);
    if (fields.number) transaction.number = std::string(*fields.number);
    if (fields.category) {
        transaction.category = std::string(*fields.category);
        transaction.transferAccount = transferAccountOf(*fields.category);
    }
    // In an account the file does not name, any account its opening balance names is this one.
    const std::string_view self = accountNamedByFile_ ? std::string_view(*currentAccountName_) : std::string_view();
    if (isQifOpeningBalance(fields.payee, fields.memo, fields.category, self)) {
        transaction.openingBalance = true;
        transaction.transferAccount.reset();
    }
    workspace_.transactionsByAccount[currentList_].transactions.push_back(std::move(transaction));
}

QifWorkspace parseQifWorkspace(std::string_view text) {
    QifWorkspaceParser parser(qifDateOrderOf(text), qifDecimalMarkOf(text));
    forEachQifLine(text, [&parser](std::string_view line) {
        parser.readLine(line);
        return true;
    });
    return parser.finish();
}

}  // namespace kebro::intake
