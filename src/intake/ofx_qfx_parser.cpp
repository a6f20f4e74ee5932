#include "intake/ofx_qfx_parser.h"

#include <pugixml.hpp>

#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <unordered_map>
#include <utility>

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
constexpr std::int64_t kDaySeconds = 86400;

std::string decimal(std::int64_t v) { return std::to_string(v); }

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// A whole number: an optional sign and decimal digits, nothing else; none beyond a million, which
// is no part of any date.
std::optional<std::int64_t> wholeNumber(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        i = 1;
    }
    if (i == s.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; i < s.size(); ++i) {
        if (!isAsciiDigit(s[i])) return std::nullopt;
        value = value * 10 + (s[i] - '0');
        if (value > 1'000'000) return std::nullopt;
    }
    return negative ? -value : value;
}

// Local midnight of a calendar date; month and day roll over as in calendar arithmetic. None when
// the year that results has no place on a calendar the books can hold.
std::optional<sql::DateTime> localMidnight(std::int64_t year, std::int64_t month, std::int64_t day) {
    std::int64_t yearShift = (month - 1) / 12;
    std::int64_t monthIndex = (month - 1) % 12;
    if (monthIndex < 0) {
        monthIndex += 12;
        --yearShift;
    }
    const std::int64_t y = year + yearShift;
    if (y < 1 || y > 9999 || day < -400'000 || day > 400'000) return std::nullopt;
    return sql::fromUnixSeconds(
        format::localUnixSeconds(static_cast<int>(y), static_cast<int>(monthIndex + 1), static_cast<int>(day)));
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::int64_t epochMillis(sql::DateTime t) { return t.time_since_epoch().count(); }

std::string removeChar(std::string_view s, char c) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s)
        if (ch != c) out.push_back(ch);
    return out;
}

std::vector<store::PayeeRule> readPayeeRules(store::BooksDatabase& database) {
    return database.select(database.payeeRules());
}

std::string generatedId(std::string_view prefix, sql::DateTime date, std::int64_t cents, std::string_view payee) {
    return std::string(prefix) + decimal(epochMillis(date)) + "_" + decimal(cents) + "_" +
           decimal(static_cast<std::int64_t>(payeeHash(payee)));
}

// ---- Strategy A helpers

// All text inside a node, every text and character-data piece at any depth, without recursion.
std::string innerText(pugi::xml_node node) {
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

// The first direct child of the first of `names` that has one: its text, trimmed and decoded once
// more. Its presence ends the search even when it is empty.
using FieldNames = std::initializer_list<std::string_view>;

std::optional<std::string> domField(pugi::xml_node element, FieldNames names) {
    for (std::string_view name : names) {
        if (pugi::xml_node child = element.child(std::string(name).c_str()))
            return decodeXmlEntities(text::trimWhitespace(innerText(child)));
    }
    return std::nullopt;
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
    d.date = parseStatementDate(dateText.value_or(""));
    d.amountCents = parseStatementAmountCents(amountText.value_or("0.00"));
    d.payee = payee.value_or("Unknown Payee");
    const std::string trimmedId = id ? text::trimWhitespace(*id) : std::string();
    d.generated = trimmedId.empty();
    d.fitid = d.generated ? generatedId(idPrefix, d.date, d.amountCents, d.payee) : trimmedId;
    d.categoryId = rules.match(d.payee);
    return d;
}

// ---- Strategy D helpers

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
        } else if (c == ',' || c == '\t') {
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

char separatorOf(std::string_view record) { return record.find('\t') != std::string_view::npos ? '\t' : ','; }

std::string cellText(const std::string& cell) { return text::trimWhitespace(removeChar(cell, '"')); }

struct CsvColumns {
    std::optional<std::size_t> date, payee, amount, memo, number;
    bool complete() const { return date && (payee || amount); }
};

void readHeaderCells(const std::vector<std::string>& cells, CsvColumns& columns) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const std::string cell = text::lowerCase(cellText(cells[i]));
        auto has = [&cell](std::string_view word) { return cell.find(word) != std::string::npos; };
        if (has("date")) columns.date = i;
        if (has("payee") || has("description") || has("merchant") || cell == "name") columns.payee = i;
        if (has("amount") || has("total") || cell == "in/out") columns.amount = i;
        if (has("memo") || has("note")) columns.memo = i;
        if (has("num") || has("check")) columns.number = i;
    }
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

std::string categoryKey(std::optional<std::int64_t> parent, std::string_view name) {
    return (parent ? decimal(*parent) : std::string("root")) + ":" + text::lowerCase(name);
}

std::vector<std::string> categoryPath(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = path.find(':', start);
        parts.push_back(text::trimWhitespace(path.substr(start, colon == std::string_view::npos ? std::string_view::npos
                                                                                                : colon - start)));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return parts;
}

// Walks a category path from the root, inserting each missing part under the one before.
std::int64_t ensureCategoryPath(QifStatementState& state, const std::vector<std::string>& parts, const std::string& type,
                                std::optional<bool> taxDeductible) {
    std::optional<std::int64_t> parent;
    for (const std::string& part : parts) {
        const std::string key = categoryKey(parent, part);
        auto found = state.categories.find(key);
        if (found == state.categories.end()) {
            store::CategoriesCompanion c = store::CategoriesCompanion::insert(part);
            c.type = type;
            c.color = std::string("#6366f1");
            c.parentCategoryId = parent;
            if (taxDeductible) c.isTaxDeductible = *taxDeductible;
            const std::int64_t id = state.database->insert(c);
            found = state.categories.emplace(key, id).first;
        }
        parent = found->second;
    }
    return *parent;
}

bool isQifAccountSection(const std::string& section) {
    return section == "bank" || section == "cash" || section == "ccard" || section == "oth a" || section == "oth l";
}

std::string qifSection(std::string_view line) {
    return text::lowerCase(text::trimWhitespace(line.substr(std::string_view("!Type:").size())));
}

// ---- duplicates

struct StoredEntry {
    std::int64_t seconds;
    std::string payee;
    mutable std::optional<std::string> folded;
};

struct DayKey {
    std::int64_t magnitude;
    std::int64_t day;
    bool operator==(const DayKey&) const = default;
};

struct DayKeyHash {
    std::size_t operator()(const DayKey& k) const noexcept {
        return std::hash<std::int64_t>()(k.magnitude * 1'000'003 + k.day);
    }
};

std::int64_t magnitudeOf(std::int64_t cents) { return cents < 0 ? -cents : cents; }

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

sql::DateTime parseStatementDate(std::string_view text) {
    return parseStatementDate(text, std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()));
}

sql::DateTime parseStatementDate(std::string_view raw, sql::DateTime now) {
    std::string digits;
    for (char c : raw)
        if (isAsciiDigit(c)) digits.push_back(c);
    if (digits.size() >= 8 && (raw.starts_with("20") || raw.starts_with("19"))) {
        const auto part = [&digits](std::size_t at, std::size_t len) {
            return *wholeNumber(std::string_view(digits).substr(at, len));
        };
        if (auto d = localMidnight(part(0, 4), part(4, 2), part(6, 2))) return *d;
        return now;
    }
    std::string slashed = text::trimWhitespace(raw);
    for (char& c : slashed)
        if (c == '\'' || c == '-') c = '/';
    std::vector<std::string_view> pieces;
    std::string_view rest = slashed;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        std::string_view piece = rest.substr(0, slash);
        if (!piece.empty()) pieces.push_back(piece);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (pieces.size() < 3) return now;
    auto a = wholeNumber(pieces[0]), b = wholeNumber(pieces[1]), c = wholeNumber(pieces[2]);
    if (!a || !b || !c) return now;
    std::optional<sql::DateTime> date;
    if (*a > 1000) {
        date = localMidnight(*a, *b, *c);
    } else {
        const std::int64_t year = *c >= 100 ? *c : (*c <= 70 ? 2000 + *c : 1900 + *c);
        date = localMidnight(year, *a, *b);
    }
    return date.value_or(now);
}

std::int64_t parseStatementAmountCents(std::string_view raw) {
    std::string cleaned;
    for (char c : text::trimWhitespace(raw))
        if (c != ',' && c != '$') cleaned.push_back(c);
    cleaned = text::trimWhitespace(cleaned);
    bool negate = false;
    // Accounting notation: "(12.00)" and "12.00-" are money out.
    if (cleaned.size() > 2 && cleaned.front() == '(' && cleaned.back() == ')') {
        cleaned = cleaned.substr(1, cleaned.size() - 2);
        negate = true;
    } else if (cleaned.size() > 1 && cleaned.back() == '-' && cleaned.front() != '-' && cleaned.front() != '+') {
        cleaned.pop_back();
        negate = true;
    }
    if (negate && (cleaned.empty() || cleaned.front() == '-' || cleaned.front() == '+')) return 0;
    const auto cents = format::parseAmountCents(cleaned);
    if (!cents) return 0;
    return negate ? -*cents : *cents;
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
    // equal rows would otherwise become one entry.
    std::unordered_set<std::string> seen;
    seen.reserve(drafts.size() * 2);
    for (auto& d : drafts) {
        if (seen.insert(d.fitid).second) continue;
        for (int n = 2;; ++n) {
            std::string candidate = d.fitid + "_" + decimal(n);
            if (seen.insert(candidate).second) {
                d.fitid = std::move(candidate);
                break;
            }
        }
    }

    std::vector<bool> duplicate(drafts.size(), false);
    std::vector<std::size_t> fuzzy;
    std::int64_t first = 0, last = 0;
    for (std::size_t i = 0; i < drafts.size(); ++i) {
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
        std::unordered_map<DayKey, std::vector<StoredEntry>, DayKeyHash> stored;
        const auto entries = database.customSelect(
            "SELECT amount, date, payee FROM transactions WHERE date >= ? AND date <= ?",
            {sql::Value{first - kDaySeconds}, sql::Value{last + kDaySeconds}});
        for (const auto& row : entries) {
            const std::int64_t seconds = row.integer("date").value_or(0);
            stored[{magnitudeOf(row.integer("amount").value_or(0)), floorDiv(seconds, kDaySeconds)}].push_back(
                {seconds, row.text("payee").value_or(""), std::nullopt});
        }
        for (std::size_t i : fuzzy) {
            const StatementDraft& d = drafts[i];
            const std::int64_t at = sql::toUnixSeconds(d.date);
            const std::int64_t day = floorDiv(at, kDaySeconds);
            const std::string needle = text::lowerCase(text::trimWhitespace(d.payee));
            for (std::int64_t k = day - 1; k <= day + 1 && !duplicate[i]; ++k) {
                auto bucket = stored.find({magnitudeOf(d.amountCents), k});
                if (bucket == stored.end()) continue;
                for (const StoredEntry& e : bucket->second) {
                    if (e.seconds < at - kDaySeconds || e.seconds > at + kDaySeconds) continue;
                    if (!needle.empty()) {
                        if (!e.folded) e.folded = text::lowerCase(e.payee);
                        if (e.folded->find(needle) == std::string::npos) continue;
                    }
                    duplicate[i] = true;
                    break;
                }
            }
        }
    }

    StatementRows rows;
    rows.reserve(drafts.size());
    for (std::size_t i = 0; i < drafts.size(); ++i) {
        auto& d = drafts[i];
        rows.emplace_back(std::move(d.fitid), d.date, std::move(d.payee), std::move(d.memo), std::move(d.checkNumber),
                          d.amountCents, duplicate[i], d.categoryId);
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

    // One walk, elements bucketed by name in document order; nested ones are collected too.
    std::array<std::vector<pugi::xml_node>, kDomBlockNames.size()> buckets;
    std::vector<pugi::xml_node> stack{document.document_element()};
    while (!stack.empty()) {
        pugi::xml_node n = stack.back();
        stack.pop_back();
        for (std::size_t b = 0; b < kDomBlockNames.size(); ++b) {
            if (std::string_view(n.name()) == kDomBlockNames[b]) buckets[b].push_back(n);
        }
        std::vector<pugi::xml_node> children;
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element) children.push_back(c);
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }

    const PayeeRuleMatcher rules(readPayeeRules(*database));
    std::vector<StatementDraft> drafts;
    for (const auto& bucket : buckets) {
        for (pugi::xml_node element : bucket) {
            const auto field = [element](FieldNames names) { return domField(element, names); };
            drafts.push_back(ofxDraft(field, "dom_", rules));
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
    for (std::string_view block : findOfxTransactionBlocks(text)) {
        if (++blocks % kRowsPerYield == 0) co_await yieldToLoop();
        if (text::trimWhitespace(block).empty()) continue;

        const auto field = [block](FieldNames names) { return tagField(block, names); };
        drafts.push_back(ofxDraft(field, "reg_", rules));
    }
    co_return finishStatementRows(*database, *fitids, std::move(drafts));
}

// ---------------------------------------------------------------- Strategy D

Task<StatementRows> parseStatementCsv(std::string text, store::BooksDatabase* database,
                                      std::shared_ptr<const StoredFitids> fitids) {
    const PayeeRuleMatcher rules(readPayeeRules(*database));
    const std::vector<std::string_view> records = splitCsvRecords(text);
    if (records.size() < 2) co_return StatementRows{};

    CsvColumns columns;
    std::optional<std::size_t> headerAt;
    for (std::size_t k = 0; k < records.size() && k < 15; ++k) {
        readHeaderCells(splitCsvFields(records[k], separatorOf(records[k])), columns);
        if (columns.complete()) {
            headerAt = k;
            break;
        }
    }
    if (!headerAt) co_return StatementRows{};
    const char separator = separatorOf(records[*headerAt]);

    std::vector<StatementDraft> drafts;
    std::size_t counted = 0;
    for (std::size_t k = *headerAt + 1; k < records.size(); ++k) {
        if (text::trimWhitespace(records[k]).empty()) continue;
        const std::vector<std::string> cells = splitCsvFields(records[k], separator);
        if (*columns.date >= cells.size()) continue;
        auto cell = [&cells](std::optional<std::size_t> column) -> std::optional<std::string> {
            if (!column || *column >= cells.size()) return std::nullopt;
            return cellText(cells[*column]);
        };
        const std::string dateText = *cell(columns.date);
        const std::string payeeText = cell(columns.payee).value_or("CSV Entry #" + decimal(static_cast<std::int64_t>(k)));
        const std::string amountText = cell(columns.amount).value_or("0.00");
        if (dateText.empty() && payeeText.empty()) continue;
        const std::int64_t r = static_cast<std::int64_t>(++counted);

        StatementDraft d;
        d.fitid = "csv_" + dateText + "_" + decimal(r) + "_" + amountText;
        d.generated = true;
        d.date = parseStatementDate(dateText);
        d.amountCents = parseStatementAmountCents(amountText);
        d.memo = cell(columns.memo);
        d.checkNumber = cell(columns.number);
        d.categoryId = rules.match(payeeText);
        d.payee = payeeText.empty() ? "CSV Entry #" + decimal(r) : payeeText;
        drafts.push_back(std::move(d));
        if (drafts.size() % kRowsPerYield == 0) co_await yieldToLoop();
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
    if (!name || name->empty()) return;
    ensureCategoryPath(state, categoryPath(*name), income ? "income" : "expense", tax);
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
    d.date = parseStatementDate(date.value_or(""));
    d.amountCents = parseStatementAmountCents(amount.value_or("0.00"));
    d.memo = std::move(memo);
    d.checkNumber = std::move(number);
    if (category && !category->empty()) {
        std::string path = *category;
        if (path.size() >= 2 && path.front() == '[' && path.back() == ']') path = path.substr(1, path.size() - 2);
        d.categoryId = ensureCategoryPath(state, categoryPath(path), d.amountCents < 0 ? "expense" : "income", std::nullopt);
    } else {
        d.categoryId = state.rules->match(d.payee);
    }
    state.rows.push_back(std::move(d));
}

Task<StatementRows> parseStatementQif(std::string text, store::BooksDatabase* database,
                                      std::shared_ptr<const StoredFitids> fitids) {
    const PayeeRuleMatcher rules(readPayeeRules(*database));
    QifStatementState state;
    state.database = database;
    state.rules = &rules;
    for (const auto& c : database->select(database->categories()))
        state.categories.emplace(categoryKey(c.parentCategoryId, c.name), c.id);
    const std::vector<std::string_view> lines = text::splitLines(text);

    for (std::string_view raw : lines) {
        const std::string line = text::trimWhitespace(raw);
        if (line.empty()) continue;
        if (line.starts_with("!Type:")) {
            flushStatementQifCategory(state);
            state.section = qifSection(line);
        } else if (state.section == "cat") {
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
        if (line.empty()) continue;
        if (line.starts_with("!Type:")) {
            flushStatementQifTransaction(state);
            state.section = qifSection(line);
        } else if (line == "^") {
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

Task<StatementRows> parseStatement(store::BooksDatabase* database, std::string raw) {
    const std::string text = cleanStatementText(raw);
    auto fitids = std::make_shared<const StoredFitids>(database->getAllFitids());
    const auto count = [](const StatementRows& rows) { return decimal(static_cast<std::int64_t>(rows.size())); };

    if (text.starts_with("!") || text.find("!Type:") != std::string::npos || text.find("\n^") != std::string::npos) {
        Task<StatementRows> qif = parseStatementQif(text, database, fitids);
        StatementRows rows = co_await qif;
        if (!rows.empty()) {
            logLine(kLogClass, "Strategy C (QIF/QIF Parser) successfully parsed " + count(rows) + " transactions.");
            co_return rows;
        }
    }
    if (text.find(',') != std::string::npos || text.find('\t') != std::string::npos) {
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
            co_return rows;
        }
    }
    {
        std::optional<std::string> failure;
        StatementRows rows;
        try {
            Task<StatementRows> dom = parseStatementXmlDom(text, database, fitids);
            rows = co_await dom;
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (failure) {
            logLine(kLogClass, "Strategy A XML DOM note: " + *failure +
                                   ". Falling back to Strategy B (Regex Tag Extractor)...");
        } else if (!rows.empty()) {
            logLine(kLogClass, "Strategy A (XML DOM) successfully parsed " + count(rows) + " transactions.");
            co_return rows;
        }
    }
    Task<StatementRows> tags = parseStatementByTagRegex(text, database, fitids);
    StatementRows rows = co_await tags;
    if (!rows.empty()) {
        logLine(kLogClass, "Strategy B (Regex Extractor) parsed " + count(rows) + " transactions.");
        co_return rows;
    }
    if (text.find('^') != std::string::npos || text.find('!') != std::string::npos) {
        Task<StatementRows> qif = parseStatementQif(text, database, fitids);
        co_return co_await qif;
    }
    co_return rows;
}

}  // namespace kebro::intake
