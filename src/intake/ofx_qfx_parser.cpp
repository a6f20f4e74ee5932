#include "intake/ofx_qfx_parser.h"

#include <pugixml.hpp>

#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <unordered_map>
#include <utility>

#include "intake/ofx_statements.h"
#include "intake/statement_duplicates.h"
#include "platform/async/sleep.h"
#include "platform/error.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/text.h"

namespace kebro::intake {
namespace {

constexpr std::string_view kLogClass = "OfxQfxParser";
// Rows built between two yields to the main loop, so a large statement never freezes the window.
constexpr std::size_t kRowsPerYield = 2000;

std::string decimal(std::int64_t v) { return std::to_string(v); }

std::int64_t epochMillis(sql::DateTime t) { return t.time_since_epoch().count(); }

std::vector<store::PayeeRule> readPayeeRules(store::BooksDatabase& database) {
    return database.select(database.payeeRules());
}

std::string generatedId(std::string_view prefix, sql::DateTime date, std::int64_t cents, std::string_view payee) {
    return std::string(prefix) + decimal(epochMillis(date)) + "_" + decimal(cents) + "_" +
           decimal(static_cast<std::int64_t>(payeeHash(payee)));
}

StatementTransaction::Unreadable unreadableTexts(std::optional<std::string> date, std::optional<std::string> amount) {
    return StatementTransaction::Unreadable{std::move(date), std::move(amount)};
}

// ---- Strategy A helpers

// All text inside a node, every text and character-data piece at any depth, without recursion.
std::string innerText(pugi::xml_node node) {
    // Almost every field is one piece of text: no walk for it.
    const pugi::xml_node first = node.first_child();
    if (!first) return {};
    if (!first.next_sibling() && (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata))
        return first.value();
    std::string out;
    std::vector<pugi::xml_node> stack{node};
    while (!stack.empty()) {
        pugi::xml_node n = stack.back();
        stack.pop_back();
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
            out.append(n.value());
            continue;
        }
        // Children pushed last-first so they come off the stack in document order.
        std::vector<pugi::xml_node> children;
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) children.push_back(c);
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
    return out;
}

// An element's name without its namespace prefix: "ofx:STMTTRN" is a STMTTRN.
std::string_view localName(pugi::xml_node node) {
    const std::string_view name = node.name();
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node childNamed(pugi::xml_node element, std::string_view name) {
    for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && localName(c) == name) return c;
    return {};
}

// The first direct child of the first of `names` that has one: its text, trimmed and decoded once
// more. Its presence ends the search even when it is empty.
using FieldNames = std::initializer_list<std::string_view>;

std::optional<std::string> domField(pugi::xml_node element, FieldNames names) {
    for (std::string_view name : names) {
        if (pugi::xml_node child = childNamed(element, name))
            return decodeXmlEntities(text::trimWhitespace(innerText(child)));
    }
    return std::nullopt;
}

// The account and currency of a bank (STMTRS) or card (CCSTMTRS) statement element.
OfxStatementInfo domStatementInfo(pugi::xml_node statement) {
    OfxStatementInfo info;
    if (pugi::xml_node currency = childNamed(statement, "CURDEF"))
        info.currency = decodeXmlEntities(text::trimWhitespace(innerText(currency)));
    for (std::string_view from : {"BANKACCTFROM", "CCACCTFROM"}) {
        if (pugi::xml_node account = childNamed(childNamed(statement, from), "ACCTID"))
            info.account = decodeXmlEntities(text::trimWhitespace(innerText(account)));
    }
    return info;
}

constexpr std::array<const char*, 8> kDomBlockNames{"STMTTRN", "TRANSACTION", "TXN",     "TXNDATA",
                                                     "RECORD",  "BANKTRAN",    "INVTRAN", "ENTRY"};

// ---- Strategy B helpers

std::optional<std::string> tagField(std::string_view block, FieldNames names) {
    for (std::string_view name : names) {
        if (auto v = readOfxTagValue(block, name)) return v;
    }
    return std::nullopt;
}

// One OFX entry from its fields, each read under its alternative tag names in order; `field`
// answers the first name present.
template <class Field>
StatementDraft ofxDraft(const Field& field, std::string_view idPrefix, const PayeeRuleMatcher& rules) {
    StatementDraft d;
    const auto id = field({"FITID", "ID", "TXNID", "FIT_ID"});
    const auto dateText = field({"DTPOSTED", "DATE", "DT", "POSTDATE"});
    const auto amountText = field({"TRNAMT", "AMOUNT", "AMT", "TOTAL"});
    const auto payee = field({"NAME", "PAYEE", "DESCRIPTION", "MEMO"});
    d.memo = field({"MEMO", "NOTE"});
    d.checkNumber = field({"CHECKNUM", "NUM"});
    const auto date = parseStatementDate(dateText.value_or(""));
    const auto amount = parseStatementAmountCents(amountText.value_or(""));
    d.date = date.value_or(sql::DateTime{});
    d.amountCents = amount.value_or(0);
    if (!date || !amount)
        d.unreadable = unreadableTexts(date ? std::nullopt : std::optional(dateText.value_or("")),
                                       amount ? std::nullopt : std::optional(amountText.value_or("")));
    d.payee = payee.value_or("Unknown Payee");
    const std::string trimmedId = id ? text::trimWhitespace(*id) : std::string();
    d.generated = trimmedId.empty();
    d.fitid = d.generated ? generatedId(idPrefix, d.date, d.amountCents, d.payee) : trimmedId;
    d.categoryId = rules.match(d.payee);
    return d;
}

// ---- Strategy C helpers

struct QifLine {
    char code;
    std::string value;
};

QifLine qifLine(std::string_view line) {
    const std::string trimmed = text::trimWhitespace(line);
    if (trimmed.empty()) return {'\0', {}};
    char code = trimmed[0];
    if (code >= 'a' && code <= 'z') code = static_cast<char>(code - 'a' + 'A');
    // The code is one character; a multi-byte one leaves no half character in the value.
    std::size_t width = 1;
    const auto lead = static_cast<unsigned char>(trimmed[0]);
    if (lead >= 0xF0) width = 4;
    else if (lead >= 0xE0) width = 3;
    else if (lead >= 0xC0) width = 2;
    width = std::min(width, trimmed.size());
    return {code, text::trimWhitespace(std::string_view(trimmed).substr(width))};
}

bool isQifAccountSection(const std::string& section) {
    return section == "bank" || section == "cash" || section == "ccard" || section == "oth a" || section == "oth l";
}

std::string qifSection(std::string_view line) {
    return text::lowerCase(text::trimWhitespace(line.substr(std::string_view("!Type:").size())));
}

// ---- duplicates

std::string cleanStatementText(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\0') continue;
        // U+FEFF in UTF-8, wherever it stands.
        if (c == '\xEF' && i + 2 < raw.size() && raw[i + 1] == '\xBB' && raw[i + 2] == '\xBF') {
            i += 2;
            continue;
        }
        if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        out.push_back(c);
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------- row rules

std::optional<sql::DateTime> parseStatementDate(std::string_view text, std::optional<DateOrder> order) {
    const auto day = readCalendarDay(text, order, kStatementYearPivot);
    if (!day) return std::nullopt;
    return sql::fromUnixSeconds(format::localUnixSeconds(day->year, day->month, day->day));
}

std::optional<std::int64_t> parseStatementAmountCents(std::string_view text, bool decimalComma) {
    return readAmountCents(text, decimalComma);
}

PayeeRuleMatcher::PayeeRuleMatcher(const std::vector<store::PayeeRule>& rules) {
    rules_.reserve(rules.size());
    for (const auto& rule : rules) {
        try {
            rules_.push_back({Regex(rule.pattern, {.caseInsensitive = true, .matchLimit = 1'000'000}), rule.categoryId});
        } catch (const std::exception&) {
            // A pattern that does not compile never matches; the later rules still apply.
        }
    }
}

std::optional<std::int64_t> PayeeRuleMatcher::match(std::string_view payee) const {
    for (const auto& rule : rules_) {
        try {
            if (rule.pattern.test(payee)) return rule.categoryId;
        } catch (const std::exception&) {
            // The match limit was spent: this rule is passed over for this payee.
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> matchPayeeRule(std::string_view payee, const std::vector<store::PayeeRule>& rules) {
    return PayeeRuleMatcher(rules).match(payee);
}

std::uint32_t payeeHash(std::string_view payee) {
    std::uint32_t hash = 2166136261u;
    for (char c : payee) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

StatementRows finishStatementRows(store::BooksDatabase& database, const StoredFitids& fitids,
                                  std::vector<StatementDraft> drafts) {
    // Identifiers unique within the statement: the commit inserts or replaces by identifier, so two
    // equal rows would otherwise become one entry. Two statements of one file (two accounts) may
    // number alike, as two banks may.
    std::unordered_set<std::string> seen;
    seen.reserve(drafts.size() * 2);
    for (auto& d : drafts) {
        const std::string statement = d.statementAccount.value_or("") + '\x1f';
        if (seen.insert(statement + d.fitid).second) continue;
        for (int n = 2;; ++n) {
            std::string candidate = d.fitid + "_" + decimal(n);
            if (seen.insert(statement + candidate).second) {
                d.fitid = std::move(candidate);
                break;
            }
        }
    }

    std::vector<bool> duplicate(drafts.size(), false);
    std::vector<std::size_t> fuzzy;
    std::int64_t first = 0, last = 0;
    for (std::size_t i = 0; i < drafts.size(); ++i) {
        // A row that did not read is no duplicate of anything: its date or amount is unknown.
        if (drafts[i].unreadable) continue;
        if (fitids.contains(drafts[i].fitid)) {
            duplicate[i] = true;
        } else if (drafts[i].generated) {
            const std::int64_t at = sql::toUnixSeconds(drafts[i].date);
            if (fuzzy.empty() || at < first) first = at;
            if (fuzzy.empty() || at > last) last = at;
            fuzzy.push_back(i);
        }
    }
    if (!fuzzy.empty()) {
        const FuzzyEntryIndex stored(database, first, last);
        for (std::size_t i : fuzzy) duplicate[i] = stored.matches(drafts[i].amountCents, drafts[i].date, drafts[i].payee);
    }

    StatementRows rows;
    rows.reserve(drafts.size());
    for (std::size_t i = 0; i < drafts.size(); ++i) {
        auto& d = drafts[i];
        StatementTransaction& row = rows.emplace_back(std::move(d.fitid), d.date, std::move(d.payee), std::move(d.memo),
                                                      std::move(d.checkNumber), d.amountCents, duplicate[i], d.categoryId);
        row.transferAccountId = d.transferAccountId;
        if (d.unreadable) {
            row.unreadable = std::move(d.unreadable);
            row.isSelected = false;
        }
        row.fitidGenerated = d.generated;
        row.statementAccount = std::move(d.statementAccount);
        row.statementCurrency = std::move(d.statementCurrency);
    }
    return rows;
}

// ---------------------------------------------------------------- Strategy A

Task<StatementRows> parseStatementXmlDom(std::string text, store::BooksDatabase* database,
                                         std::shared_ptr<const StoredFitids> fitids) {
    const std::string xml = normalizeOfxSgmlToXml(text);
    pugi::xml_document document;
    // No DTD and no entity expansion: pugixml reads neither.
    const pugi::xml_parse_result parsed = document.load_buffer(xml.data(), xml.size(), pugi::parse_default,
                                                               pugi::encoding_utf8);
    if (!parsed) {
        throw Error(std::string("XmlParserException: ") + parsed.description() + " at offset " +
                    decimal(static_cast<std::int64_t>(parsed.offset)));
    }
    int topElements = 0;
    for (pugi::xml_node n = document.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_element) ++topElements;
        if ((n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) && !text::trimWhitespace(n.value()).empty())
            throw Error("XmlParserException: text outside the document element");
    }
    if (topElements != 1) throw Error("XmlParserException: expected exactly one document element");

    // One walk, elements bucketed by name in document order; nested ones are collected too. In an
    // OFX document of bank or card statements only their transactions are rows, each with its
    // statement: the entries of an investment statement beside them are no bank account's.
    const bool ofx = localName(document.document_element()) == "OFX";
    std::vector<OfxStatementInfo> statements;
    struct Found {
        pugi::xml_node element;
        std::size_t statement;
    };
    constexpr std::size_t kNoStatement = static_cast<std::size_t>(-1);
    std::array<std::vector<Found>, kDomBlockNames.size()> buckets;
    std::vector<Found> stack{{document.document_element(), kNoStatement}};
    while (!stack.empty()) {
        auto [n, statement] = stack.back();
        stack.pop_back();
        const std::string_view name = localName(n);
        if (ofx && (name == "STMTRS" || name == "CCSTMTRS")) {
            statement = statements.size();
            statements.push_back(domStatementInfo(n));
        }
        for (std::size_t b = 0; b < kDomBlockNames.size(); ++b) {
            if (name == kDomBlockNames[b]) buckets[b].push_back({n, statement});
        }
        std::vector<pugi::xml_node> children;
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element) children.push_back(c);
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, statement});
    }

    if (!statements.empty()) {
        for (auto& bucket : buckets)
            std::erase_if(bucket, [](const Found& f) { return f.statement == kNoStatement; });
    }

    const PayeeRuleMatcher rules(readPayeeRules(*database));
    std::vector<StatementDraft> drafts;
    for (const auto& bucket : buckets) {
        for (const Found& found : bucket) {
            pugi::xml_node element = found.element;
            const auto field = [element](FieldNames names) { return domField(element, names); };
            drafts.push_back(ofxDraft(field, "dom_", rules));
            if (found.statement != kNoStatement) {
                drafts.back().statementAccount = statements[found.statement].account;
                drafts.back().statementCurrency = statements[found.statement].currency;
            }
            if (drafts.size() % kRowsPerYield == 0) co_await yieldToLoop();
        }
    }
    co_return finishStatementRows(*database, *fitids, std::move(drafts));
}

// ---------------------------------------------------------------- Strategy B

Task<StatementRows> parseStatementByTagRegex(std::string text, store::BooksDatabase* database,
                                             std::shared_ptr<const StoredFitids> fitids) {
    const PayeeRuleMatcher rules(readPayeeRules(*database));
    std::vector<StatementDraft> drafts;
    std::size_t blocks = 0;
    // In a file of bank or card statements only their blocks are rows, each with its statement.
    const std::vector<OfxStatementSpan> statements = findOfxStatements(text);
    std::size_t statement = 0;
    for (std::string_view block : findOfxTransactionBlocks(text)) {
        if (++blocks % kRowsPerYield == 0) co_await yieldToLoop();
        if (text::trimWhitespace(block).empty()) continue;
        const auto at = static_cast<std::size_t>(block.data() - text.data());
        while (statement < statements.size() && statements[statement].end <= at) ++statement;
        const bool inStatement = statement < statements.size() && statements[statement].begin <= at;
        if (!statements.empty() && !inStatement) continue;

        const auto field = [block](FieldNames names) { return tagField(block, names); };
        drafts.push_back(ofxDraft(field, "reg_", rules));
        if (inStatement) {
            drafts.back().statementAccount = statements[statement].info.account;
            drafts.back().statementCurrency = statements[statement].info.currency;
        }
    }
    co_return finishStatementRows(*database, *fitids, std::move(drafts));
}

// ---------------------------------------------------------------- Strategy C

void flushStatementQifCategory(QifStatementState& state) {
    if (state.buffer.empty()) return;
    std::optional<std::string> name;
    bool income = false, tax = false;
    for (const std::string& raw : state.buffer) {
        const QifLine line = qifLine(raw);
        if (line.code == 'N') name = line.value;
        if (line.code == 'I') income = true;
        if (line.code == 'T') tax = true;
    }
    state.buffer.clear();
    if (!name) return;
    const auto path = qifCategoryPath(*name);
    if (!path.empty()) state.categories->ensure(path, income ? "income" : "expense", tax);
}

void flushStatementQifTransaction(QifStatementState& state) {
    if (state.buffer.empty()) return;
    if (!isQifAccountSection(state.section)) {
        state.buffer.clear();
        return;
    }
    std::optional<std::string> date, amount, payee, memo, number, category;
    for (const std::string& raw : state.buffer) {
        QifLine line = qifLine(raw);
        switch (line.code) {
            case 'D': date = std::move(line.value); break;
            case 'T':
            case 'U': amount = std::move(line.value); break;
            case 'P': payee = std::move(line.value); break;
            case 'M': memo = std::move(line.value); break;
            case 'N': number = std::move(line.value); break;
            case 'L': category = std::move(line.value); break;
            default: break;
        }
    }
    state.buffer.clear();
    if (!payee && !amount && !date) return;

    const std::int64_t n = static_cast<std::int64_t>(state.rows.size()) + 1;
    StatementDraft d;
    d.fitid = "qif_" + date.value_or("") + "_" + decimal(n) + "_" + amount.value_or("0");
    d.generated = true;
    d.payee = payee.value_or("QIF Entry #" + decimal(n));
    const auto when = parseStatementDate(date.value_or(""), state.dateOrder);
    // A record without an amount line has no amount: zero would be made up.
    const auto cents = amount ? parseStatementAmountCents(*amount) : std::nullopt;
    d.date = when.value_or(sql::DateTime{});
    d.amountCents = cents.value_or(0);
    d.memo = std::move(memo);
    d.checkNumber = std::move(number);
    if (!when || !cents) {
        d.unreadable = unreadableTexts(when ? std::nullopt : std::optional(date.value_or("")),
                                       cents ? std::nullopt : std::optional(amount.value_or("")));
    } else if (category && !category->empty()) {
        const std::string& l = *category;
        if (l.size() >= 2 && l.front() == '[' && l.back() == ']') {
            // A transfer to another account: never income or expense.
            const std::string name = text::trimWhitespace(std::string_view(l).substr(1, l.size() - 2));
            if (const auto account = state.accounts.find(text::lowerCase(name)); account != state.accounts.end())
                d.transferAccountId = account->second;
            else
                d.categoryId = state.categories->find({"Transfer"});
        } else if (const auto path = qifCategoryPath(l); !path.empty()) {
            d.categoryId = state.categories->ensure(path, d.amountCents < 0 ? "expense" : "income", std::nullopt);
        }
    } else {
        d.categoryId = state.rules->match(d.payee);
    }
    state.rows.push_back(std::move(d));
}

Task<StatementRows> parseStatementQif(std::string text, store::BooksDatabase* database,
                                      std::shared_ptr<const StoredFitids> fitids) {
    const PayeeRuleMatcher rules(readPayeeRules(*database));
    QifCategoryPaths categories(*database);
    QifStatementState state;
    state.database = database;
    state.rules = &rules;
    state.categories = &categories;
    state.dateOrder = qifDateOrderOf(text);
    for (const auto& a : database->getAllAccounts()) state.accounts.emplace(text::lowerCase(a.name), a.id);
    const std::vector<std::string_view> lines = text::splitLines(text);

    // "!Account" opens the records that name accounts (never entries); "!Option:" and "!Clear:"
    // lines are switches, no fields of a record.
    const auto header = [&state](const std::string& line, auto flush) {
        if (line.starts_with("!Type:")) {
            flush(state);
            state.section = qifSection(line);
        } else if (line == "!Account") {
            flush(state);
            state.section = "account";
        }
        return line.starts_with("!Type:") || line.starts_with("!Account") || line.starts_with("!Option:") ||
               line.starts_with("!Clear:");
    };
    for (std::string_view raw : lines) {
        const std::string line = text::trimWhitespace(raw);
        if (line.empty() || header(line, flushStatementQifCategory)) continue;
        if (state.section == "cat") {
            if (line == "^")
                flushStatementQifCategory(state);
            else
                state.buffer.push_back(line);
        }
    }
    flushStatementQifCategory(state);

    state.section.clear();
    std::size_t done = 0;
    for (std::string_view raw : lines) {
        const std::string line = text::trimWhitespace(raw);
        if (line.empty() || header(line, flushStatementQifTransaction)) continue;
        if (line == "^") {
            flushStatementQifTransaction(state);
            if (++done % kRowsPerYield == 0) co_await yieldToLoop();
        } else {
            state.buffer.push_back(line);
        }
    }
    flushStatementQifTransaction(state);
    co_return finishStatementRows(*database, *fitids, std::move(state.rows));
}

// ---------------------------------------------------------------- entry

namespace {

// A file none of whose rows reads is no statement the program understands: it is refused with what
// was expected, rather than staged as a list of rows nobody can post.
StatementRows refuseUnreadable(StatementRows rows) {
    if (rows.empty()) return rows;
    for (const auto& r : rows)
        if (!r.unreadable) return rows;
    const auto& first = *rows.front().unreadable;
    std::string what = first.date ? "the date \"" + *first.date + "\"" : "the amount \"" + first.amount.value_or("") + "\"";
    throw Error("None of the " + decimal(static_cast<std::int64_t>(rows.size())) +
                " rows of this file could be read (the first has " + what +
                "). Each row needs a date such as 2024-01-31, 01/31/2024 or 31.01.2024 and an amount such as "
                "-12.34 or 1,234.56.");
}

}  // namespace

Task<StatementRows> parseStatement(store::BooksDatabase* database, std::string raw) {
    const std::string text = cleanStatementText(raw);
    auto fitids = std::make_shared<const StoredFitids>(database->getAllFitids());
    const auto count = [](const StatementRows& rows) { return decimal(static_cast<std::int64_t>(rows.size())); };

    if (text.starts_with("!") || text.find("!Type:") != std::string::npos || text.find("\n^") != std::string::npos) {
        Task<StatementRows> qif = parseStatementQif(text, database, fitids);
        StatementRows rows = co_await qif;
        if (!rows.empty()) {
            logLine(kLogClass, "Strategy C (QIF/QIF Parser) successfully parsed " + count(rows) + " transactions.");
            co_return refuseUnreadable(std::move(rows));
        }
    }
    if (text.find_first_of(",;\t") != std::string::npos) {
        std::optional<std::string> failure;
        StatementRows rows;
        try {
            Task<StatementRows> csv = parseStatementCsv(text, database, fitids);
            rows = co_await csv;
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (failure) {
            logLine(kLogClass, "Strategy D CSV note: " + *failure);
        } else if (!rows.empty()) {
            logLine(kLogClass, "Strategy D (CSV/TSV Parser) successfully parsed " + count(rows) + " transactions.");
            co_return refuseUnreadable(std::move(rows));
        }
    }
    // Investment statements, account information, transfers: an OFX answer with nothing for a
    // bank account says so rather than yield nothing without a reason.
    if (holdsOnlyOtherOfxMessages(text)) throw Error(kNoBankTransactionsText);
    std::optional<std::string> domFailure;
    {
        StatementRows rows;
        try {
            Task<StatementRows> dom = parseStatementXmlDom(text, database, fitids);
            rows = co_await dom;
        } catch (const std::exception& e) {
            domFailure = e.what();
        }
        if (!domFailure && !rows.empty()) {
            logLine(kLogClass, "Strategy A (XML DOM) successfully parsed " + count(rows) + " transactions.");
            co_return refuseUnreadable(std::move(rows));
        }
    }
    Task<StatementRows> tags = parseStatementByTagRegex(text, database, fitids);
    StatementRows rows = co_await tags;
    if (!rows.empty()) {
        logLine(kLogClass, "Strategy B (Regex Extractor) parsed " + count(rows) + " transactions.");
        co_return refuseUnreadable(std::move(rows));
    }
    // Only a text neither reader could use is worth the XML reader's complaint.
    if (domFailure)
        logLine(kLogClass, "Strategy A XML DOM note: " + *domFailure + ". Strategy B (Regex Tag Extractor) found nothing either.");
    if (text.find('^') != std::string::npos || text.find('!') != std::string::npos) {
        Task<StatementRows> qif = parseStatementQif(text, database, fitids);
        StatementRows last = co_await qif;
        co_return refuseUnreadable(std::move(last));
    }
    co_return refuseUnreadable(std::move(rows));
}

}  // namespace kebro::intake
