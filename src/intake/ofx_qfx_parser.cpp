#include "intake/ofx_qfx_parser.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <unordered_map>
#include <utility>

#include "intake/ofx_statements.h"
#include "intake/statement_duplicates.h"
#include "intake/xml_event_reader.h"
#include "platform/async/sleep.h"
#include "platform/error.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/message_text.h"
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

StatementTransaction::Unreadable unreadableTexts(std::optional<std::string> date, std::optional<std::string> amount,
                                                 std::optional<std::string> amountReason) {
    // The reason speaks of the amount; a row whose amount reads has none.
    if (!amount) amountReason.reset();
    return StatementTransaction::Unreadable{std::move(date), std::move(amount), std::move(amountReason)};
}

// ---- Strategy A helpers

// An element's name without its namespace prefix: "ofx:STMTTRN" is a STMTTRN.
std::string_view localName(std::string_view name) {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The first of `names` with a value: the value trimmed and decoded once more. A field that is
// present ends the search even when it is empty.
using FieldNames = std::initializer_list<std::string_view>;

constexpr std::array<std::string_view, 8> kDomBlockNames{"STMTTRN", "TRANSACTION", "TXN",     "TXNDATA",
                                                          "RECORD",  "BANKTRAN",    "INVTRAN", "ENTRY"};

// Every name an entry's fields are read under.
constexpr std::array<std::string_view, 19> kDomFieldNames{
    "FITID", "ID",          "TXNID", "FIT_ID", "DTPOSTED", "DATE", "DT",       "POSTDATE", "TRNAMT", "AMOUNT",
    "AMT",   "TOTAL",       "NAME",  "PAYEE",  "DESCRIPTION", "MEMO", "NOTE", "CHECKNUM", "NUM"};

template <std::size_t N>
int indexIn(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == name) return static_cast<int>(i);
    return -1;
}

// The text of an element, gathered while it is open; `present` once the element was met.
struct TextSlot {
    bool present = false;
    std::string text;
    void start() {
        present = true;
        text.clear();
    }
};

// ---- Strategy B helpers

std::optional<std::string> tagField(std::string_view block, FieldNames names) {
    for (std::string_view name : names) {
        if (auto v = readOfxTagValue(block, name)) return v;
    }
    return std::nullopt;
}

// One OFX entry from its fields, each read under its alternative tag names in order; `field`
// answers the first name present.
// Statement dates of one parse: rows of a day follow one another, and turning a day into local
// midnight asks the C library for the time zone each time.
class StatementDays {
public:
    std::optional<sql::DateTime> at(std::string_view text) {
        if (!known_ || text != text_) {
            text_.assign(text);
            day_ = parseStatementDate(text);
            known_ = true;
        }
        return day_;
    }

private:
    bool known_ = false;
    std::string text_;
    std::optional<sql::DateTime> day_;
};

template <class Field>
StatementDraft ofxDraft(const Field& field, std::string_view idPrefix, const PayeeRuleMatcher& rules,
                        StatementDays& days) {
    StatementDraft d;
    const auto id = field({"FITID", "ID", "TXNID", "FIT_ID"});
    const auto dateText = field({"DTPOSTED", "DATE", "DT", "POSTDATE"});
    const auto amountText = field({"TRNAMT", "AMOUNT", "AMT", "TOTAL"});
    const auto payee = field({"NAME", "PAYEE", "DESCRIPTION", "MEMO"});
    d.memo = field({"MEMO", "NOTE"});
    d.checkNumber = field({"CHECKNUM", "NUM"});
    const auto date = days.at(dateText.value_or(""));
    AmountFault fault = AmountFault::none;
    const auto amount = readOfxAmountCents(amountText.value_or(""), &fault);
    d.date = date.value_or(sql::DateTime{});
    d.amountCents = amount.value_or(0);
    if (!date || !amount)
        d.unreadable = unreadableTexts(date ? std::nullopt : std::optional(dateText.value_or("")),
                                       amount ? std::nullopt : std::optional(amountText.value_or("")),
                                       amountFaultReason(fault));
    d.payee = payee.value_or("Unknown Payee");
    const std::string trimmedId = id ? text::trimWhitespace(*id) : std::string();
    d.fitidGenerated = trimmedId.empty();
    d.fitid = d.fitidGenerated ? generatedId(idPrefix, d.date, d.amountCents, d.payee) : trimmedId;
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

// NULs and byte-order marks dropped and "\r\n" joined, in place: the text is never held twice.
void cleanStatementText(std::string& text) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0') continue;
        // U+FEFF in UTF-8, wherever it stands.
        if (c == '\xEF' && i + 2 < text.size() && text[i + 1] == '\xBB' && text[i + 2] == '\xBF') {
            i += 2;
            continue;
        }
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        text[out++] = c;
    }
    text.resize(out);
}

}  // namespace

// ---------------------------------------------------------------- row rules

std::optional<sql::DateTime> parseStatementDate(std::string_view text, std::optional<DateOrder> order) {
    const auto day = readCalendarDay(text, order, kStatementYearPivot);
    if (!day) return std::nullopt;
    return sql::fromUnixSeconds(format::localUnixSeconds(day->year, day->month, day->day));
}

std::optional<std::int64_t> parseStatementAmountCents(std::string_view text, std::optional<DecimalMark> fileMark,
                                                      AmountFault* fault) {
    return readAmountCents(text, fileMark, fault);
}

std::optional<std::string> amountFaultReason(AmountFault fault) {
    switch (fault) {
        case AmountFault::ambiguous: return kAmountAmbiguousText;
        case AmountFault::pastCents: return kAmountPastCentsText;
        case AmountFault::severalMarks: return kAmountSeveralMarksText;
        case AmountFault::none:
        case AmountFault::notAnAmount: break;
    }
    return std::nullopt;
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

std::string unreadableRowText(const StatementTransaction::Unreadable& unreadable) {
    std::string out;
    if (unreadable.date)
        out = unreadable.date->empty() ? "The row has no date."
                                       : "The date \"" + clipForMessage(*unreadable.date) + "\" does not read.";
    if (unreadable.amount) {
        if (!out.empty()) out += " ";
        out += unreadable.amount->empty()
                   ? std::string("The row has no amount.")
                   : "The amount \"" + clipForMessage(*unreadable.amount) + "\" does not read" +
                         (unreadable.reason ? ": " + *unreadable.reason : std::string()) + ".";
    }
    return out + " The row is not imported.";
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
                                  std::vector<StatementDraft> rows) {
    // Identifiers unique within the statement: the commit inserts or replaces by identifier, so two
    // equal rows would otherwise become one entry. Two statements of one file (two accounts) may
    // number alike, as two banks may. The rows are keyed in a flat table of their indexes rather
    // than a set of copied identifiers: a million rows cost a few megabytes, not a node each.
    const auto accountOf = [](const StatementDraft& d) -> std::string_view {
        return d.statement && d.statement->account ? std::string_view(*d.statement->account) : std::string_view();
    };
    const auto keyHash = [](std::string_view account, std::string_view fitid) {
        return std::hash<std::string_view>()(fitid) * 31 + std::hash<std::string_view>()(account);
    };
    std::size_t capacity = 16;
    while (capacity < rows.size() * 2) capacity *= 2;
    std::vector<std::uint32_t> table(capacity, 0);  // row index + 1; 0 is free
    // The slot of (account, fitid): the row holding it, or the free slot where it would go.
    const auto slotOf = [&](std::string_view account, std::string_view fitid) -> std::uint32_t& {
        for (std::size_t at = keyHash(account, fitid) & (capacity - 1);; at = (at + 1) & (capacity - 1)) {
            std::uint32_t& slot = table[at];
            if (slot == 0) return slot;
            const StatementDraft& held = rows[slot - 1];
            if (held.fitid == fitid && accountOf(held) == account) return slot;
        }
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        StatementDraft& d = rows[i];
        const std::string_view account = accountOf(d);
        if (std::uint32_t& slot = slotOf(account, d.fitid); slot == 0) {
            slot = static_cast<std::uint32_t>(i + 1);
            continue;
        }
        for (int n = 2;; ++n) {
            std::string candidate = d.fitid + "_" + decimal(n);
            if (std::uint32_t& slot = slotOf(account, candidate); slot == 0) {
                d.fitid = std::move(candidate);
                slot = static_cast<std::uint32_t>(i + 1);
                break;
            }
        }
    }
    std::vector<std::uint32_t>().swap(table);

    std::vector<std::size_t> fuzzy;
    std::int64_t first = 0, last = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        StatementDraft& d = rows[i];
        d.isDuplicate = false;
        // A row that did not read is no duplicate of anything: its date or amount is unknown.
        if (d.unreadable) continue;
        if (fitids.contains(d.fitid)) {
            d.isDuplicate = true;
        } else if (d.fitidGenerated) {
            const std::int64_t at = sql::toUnixSeconds(d.date);
            if (fuzzy.empty() || at < first) first = at;
            if (fuzzy.empty() || at > last) last = at;
            fuzzy.push_back(i);
        }
    }
    if (!fuzzy.empty()) {
        const FuzzyEntryIndex stored(database, first, last);
        for (std::size_t i : fuzzy) rows[i].isDuplicate = stored.matches(rows[i].amountCents, rows[i].date, rows[i].payee);
    }
    for (StatementDraft& d : rows) {
        d.isSelected = !d.isDuplicate && !d.unreadable;
        d.linkedAccountId.reset();
    }
    return rows;
}

// ---------------------------------------------------------------- Strategy A

namespace {

// The normalised text is made and read in pieces of about this size, so it is never held whole.
constexpr std::size_t kXmlPiece = 64 * 1024;

// How many entries an OFX text may hold at most: its opening tags of entry elements. Rows are
// reserved for them at once, as a vector grown by doubling would hold its old and new storage at
// the same moment.
std::size_t countBlockOpenings(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        for (std::string_view name : kDomBlockNames) {
            const std::size_t end = at + 1 + name.size();
            if (end < text.size() && text.compare(at + 1, name.size(), name) == 0 &&
                (text[end] == '>' || text[end] == '/' || text[end] == ' ' || text[end] == '\t' || text[end] == '\n' ||
                 text[end] == '\r')) {
                ++count;
                break;
            }
        }
    }
    return count;
}

// Strategy A's rows, gathered while the XML reader walks the document. Every entry element gives
// a row from the fields among its direct children (each field all the text inside it); nested
// ones give rows too. Rows come grouped by element name in the order of kDomBlockNames, each group
// in document order. In an OFX document of bank or card statements only their entries are rows,
// each with its statement: the entries of an investment statement beside them are no bank
// account's.
class OfxElementRows final : public XmlEventHandler {
public:
    OfxElementRows(const PayeeRuleMatcher& rules, std::size_t expected) : rules_(rules) {
        rows_.reserve(expected);
        order_.reserve(expected);
    }

    void openElement(std::string_view qualified) override {
        const std::string_view name = localName(qualified);
        const Frame* parent = frames_.empty() ? nullptr : &frames_.back();
        if (!parent) ofx_ = name == "OFX";
        Frame frame;
        TextSlot* capture = nullptr;
        if (parent) {
            frame.statement = parent->statement;
            if (parent->block >= 0) {
                if (const int field = indexIn(kDomFieldNames, name); field >= 0) {
                    TextSlot& slot = blocks_[static_cast<std::size_t>(parent->block)]->fields[static_cast<std::size_t>(field)];
                    if (!slot.present) capture = &slot;
                }
            }
            if (parent->opensStatement) {
                Statement& statement = *statements_[static_cast<std::size_t>(parent->statement)];
                if (name == "CURDEF" && !statement.currency.present) capture = &statement.currency;
                for (int k = 0; k < 2; ++k) {
                    if (name == kAccountFrom[k] && !statement.accountFromSeen[k]) {
                        statement.accountFromSeen[k] = true;
                        frame.accountFrom = k;
                    }
                }
            }
            if (parent->accountFrom >= 0 && name == "ACCTID") {
                TextSlot& slot = statements_[static_cast<std::size_t>(parent->statement)]->account[parent->accountFrom];
                if (!slot.present) capture = &slot;
            }
        }
        if (ofx_ && (name == "STMTRS" || name == "CCSTMTRS")) {
            statements_.push_back(std::make_unique<Statement>());
            frame.statement = static_cast<int>(statements_.size() - 1);
            frame.opensStatement = true;
        }
        if (const int bucket = indexIn(kDomBlockNames, name); bucket >= 0) {
            if (openBlocks_ == blocks_.size()) blocks_.push_back(std::make_unique<Block>());
            Block& block = *blocks_[openBlocks_];
            block.order = (static_cast<std::uint64_t>(bucket) << 56) | opened_;
            block.statement = frame.statement;
            for (TextSlot& slot : block.fields) slot.present = false;
            frame.block = static_cast<int>(openBlocks_++);
        }
        ++opened_;
        if (capture) {
            capture->start();
            captures_.push_back(capture);
            frame.captures = true;
        }
        frames_.push_back(frame);
    }

    void text(std::string_view text) override {
        for (TextSlot* slot : captures_) slot->text.append(text);
    }

    void closeElement() override {
        const Frame frame = frames_.back();
        frames_.pop_back();
        if (frame.captures) captures_.pop_back();
        if (frame.opensStatement) statements_[static_cast<std::size_t>(frame.statement)]->settle();
        if (frame.block >= 0) {
            emit(*blocks_[static_cast<std::size_t>(frame.block)]);
            --openBlocks_;
        }
    }

    std::size_t count() const { return rows_.size(); }

    // The rows in their final order, those outside every statement dropped when there are any.
    std::vector<StatementDraft> take() {
        if (!statements_.empty()) {
            std::size_t kept = 0;
            for (std::size_t i = 0; i < rows_.size(); ++i) {
                if (!rows_[i].statement) continue;
                if (kept != i) {
                    rows_[kept] = std::move(rows_[i]);
                    order_[kept] = order_[i];
                }
                ++kept;
            }
            rows_.resize(kept);
            order_.resize(kept);
        }
        // Rows are made as their elements close: nested ones and a mix of names need sorting.
        if (!std::is_sorted(order_.begin(), order_.end())) {
            std::vector<std::size_t> index(rows_.size());
            for (std::size_t i = 0; i < index.size(); ++i) index[i] = i;
            std::sort(index.begin(), index.end(), [this](std::size_t a, std::size_t b) { return order_[a] < order_[b]; });
            std::vector<StatementDraft> sorted;
            sorted.reserve(rows_.size());
            for (std::size_t i : index) sorted.push_back(std::move(rows_[i]));
            rows_ = std::move(sorted);
        }
        std::vector<std::uint64_t>().swap(order_);
        return std::move(rows_);
    }

private:
    static constexpr std::string_view kAccountFrom[2] = {"BANKACCTFROM", "CCACCTFROM"};

    struct Block {
        // Name group in the high byte, then the position of the opening tag in the document.
        std::uint64_t order = 0;
        int statement = -1;
        std::array<TextSlot, kDomFieldNames.size()> fields;
    };
    struct Statement {
        SharedRef<OfxStatementInfo> info = SharedRef<OfxStatementInfo>::make();
        TextSlot currency;
        // The first ACCTID of the first BANKACCTFROM, then of the first CCACCTFROM (which wins).
        TextSlot account[2];
        bool accountFromSeen[2] = {false, false};
        // An empty CURDEF or ACCTID says nothing: the default currency, no account.
        void settle() {
            if (currency.present && !text::trimmedWhitespace(currency.text).empty())
                info->currency = decodeXmlEntities(text::trimmedWhitespace(currency.text));
            for (const TextSlot& slot : account)
                if (slot.present && !text::trimmedWhitespace(slot.text).empty())
                    info->account = decodeXmlEntities(text::trimmedWhitespace(slot.text));
        }
    };
    struct Frame {
        // Index in blocks_ of the entry this element is, in statements_ of the innermost statement.
        int block = -1;
        int statement = -1;
        bool opensStatement = false;
        // This element is its statement's BANKACCTFROM (0) or CCACCTFROM (1).
        int accountFrom = -1;
        bool captures = false;
    };

    void emit(const Block& block) {
        // An empty element is as good as absent: the next name is tried.
        const auto field = [&block](FieldNames names) -> std::optional<std::string> {
            for (std::string_view name : names) {
                const TextSlot& slot = block.fields[static_cast<std::size_t>(indexIn(kDomFieldNames, name))];
                if (!slot.present) continue;
                if (const std::string_view value = text::trimmedWhitespace(slot.text); !value.empty())
                    return decodeXmlEntities(value);
            }
            return std::nullopt;
        };
        rows_.push_back(ofxDraft(field, "dom_", rules_, days_));
        if (block.statement >= 0) rows_.back().statement = statements_[static_cast<std::size_t>(block.statement)]->info;
        order_.push_back(block.order);
    }

    const PayeeRuleMatcher& rules_;
    StatementDays days_;
    bool ofx_ = false;
    std::uint64_t opened_ = 0;
    std::vector<Frame> frames_;
    // Open entry elements, innermost last; kept between entries so that their texts keep their storage.
    std::vector<std::unique_ptr<Block>> blocks_;
    std::size_t openBlocks_ = 0;
    std::vector<std::unique_ptr<Statement>> statements_;
    std::vector<TextSlot*> captures_;
    std::vector<StatementDraft> rows_;
    std::vector<std::uint64_t> order_;
};

Task<StatementRows> readOfxElements(std::string_view text, store::BooksDatabase* database,
                                    std::shared_ptr<const StoredFitids> fitids) {
    const PayeeRuleMatcher rules(readPayeeRules(*database));
    OfxElementRows rows(rules, countBlockOpenings(text));
    XmlEventReader reader(rows);
    OfxXmlNormalizer normalizer(text);
    std::string piece;
    piece.reserve(2 * kXmlPiece);
    std::size_t yielded = 0;
    for (bool more = true; more;) {
        more = normalizer.appendNext(piece, kXmlPiece);
        piece.erase(0, reader.read(piece, !more));
        if (rows.count() >= yielded + kRowsPerYield) {
            yielded = rows.count();
            co_await yieldToLoop();
        }
    }
    co_return finishStatementRows(*database, *fitids, rows.take());
}

// ---------------------------------------------------------------- Strategy B

Task<StatementRows> readOfxTags(std::string_view text, store::BooksDatabase* database,
                                std::shared_ptr<const StoredFitids> fitids) {
    const PayeeRuleMatcher rules(readPayeeRules(*database));
    // In a file of bank or card statements only their blocks are rows, each with its statement.
    const std::vector<OfxStatementSpan> statements = findOfxStatements(text);
    std::vector<SharedRef<const OfxStatementInfo>> infos;
    for (const auto& s : statements) infos.push_back(SharedRef<const OfxStatementInfo>::make(s.info));
    const std::vector<std::string_view> blocks = findOfxTransactionBlocks(text);
    std::vector<StatementDraft> drafts;
    drafts.reserve(blocks.size());
    StatementDays days;
    std::size_t statement = 0;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const std::string_view block = blocks[b];
        if ((b + 1) % kRowsPerYield == 0) co_await yieldToLoop();
        if (text::trimmedWhitespace(block).empty()) continue;
        const auto at = static_cast<std::size_t>(block.data() - text.data());
        while (statement < statements.size() && statements[statement].end <= at) ++statement;
        const bool inStatement = statement < statements.size() && statements[statement].begin <= at;
        if (!statements.empty() && !inStatement) continue;

        const auto field = [block](FieldNames names) { return tagField(block, names); };
        drafts.push_back(ofxDraft(field, "reg_", rules, days));
        if (inStatement) drafts.back().statement = infos[statement];
    }
    co_return finishStatementRows(*database, *fitids, std::move(drafts));
}

}  // namespace

Task<StatementRows> parseStatementXmlDom(std::string text, store::BooksDatabase* database,
                                         std::shared_ptr<const StoredFitids> fitids) {
    Task<StatementRows> rows = readOfxElements(text, database, std::move(fitids));
    co_return co_await rows;
}

Task<StatementRows> parseStatementByTagRegex(std::string text, store::BooksDatabase* database,
                                             std::shared_ptr<const StoredFitids> fitids) {
    Task<StatementRows> rows = readOfxTags(text, database, std::move(fitids));
    co_return co_await rows;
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
    state.categories->declare(qifCategoryPath(*name), income ? "income" : "expense", tax);
}

void flushStatementQifTransaction(QifStatementState& state) {
    if (state.buffer.empty()) return;
    if (state.section == "account") {
        for (const std::string& raw : state.buffer)
            if (const QifLine line = qifLine(raw); line.code == 'N') state.accountName = line.value;
        state.buffer.clear();
        return;
    }
    // Records before any section line are bank records: exports of one account often start so.
    if (!state.section.empty() && !isQifAccountSection(state.section)) {
        state.buffer.clear();
        return;
    }
    std::optional<std::string> date, amount, payee, memo, number, category;
    bool inSplits = false;
    for (const std::string& raw : state.buffer) {
        QifLine line = qifLine(raw);
        switch (line.code) {
            // The record's date is its first D line; one after an "S" line is that split's own.
            case 'D':
                if (!date && !inSplits) date = std::move(line.value);
                break;
            case 'S': inSplits = true; break;
            case 'T':
            case 'U': amount = std::move(line.value); break;
            case 'P': payee = std::move(line.value); break;
            case 'M': memo = std::move(line.value); break;
            case 'N': number = std::move(line.value); break;
            case 'L': category = std::string(qifCategoryOfLine(line.value)); break;
            default: break;
        }
    }
    state.buffer.clear();
    if (!payee && !amount && !date) return;

    const std::int64_t n = static_cast<std::int64_t>(state.rows.size()) + 1;
    StatementDraft d;
    d.fitid = "qif_" + date.value_or("") + "_" + decimal(n) + "_" + amount.value_or("0");
    d.fitidGenerated = true;
    d.payee = payee.value_or("QIF Entry #" + decimal(n));
    const auto when = parseStatementDate(date.value_or(""), state.dateOrder);
    // A record without an amount line has no amount: zero would be made up.
    AmountFault fault = AmountFault::none;
    const auto cents = amount ? parseStatementAmountCents(*amount, state.decimalMark, &fault) : std::nullopt;
    d.date = when.value_or(sql::DateTime{});
    d.amountCents = cents.value_or(0);
    d.memo = std::move(memo);
    d.checkNumber = std::move(number);
    if (!when || !cents) {
        d.unreadable = unreadableTexts(when ? std::nullopt : std::optional(date.value_or("")),
                                       cents ? std::nullopt : std::optional(amount.value_or("")),
                                       amountFaultReason(fault));
    } else if (isQifOpeningBalance(payee, d.memo, category, state.accountName)) {
        d.openingBalance = true;
    } else if (category && !category->empty()) {
        const std::string& l = *category;
        if (l.size() >= 2 && l.front() == '[' && l.back() == ']') {
            // A transfer to another account: never income or expense.
            const std::string name = text::trimWhitespace(std::string_view(l).substr(1, l.size() - 2));
            if (const auto account = state.accounts.find(text::lowerCase(name)); account != state.accounts.end())
                d.transferAccountId = account->second;
            else
                d.categoryId = state.categories->find({"Transfer"});
        } else if (!qifCategoryPath(l).empty()) {
            auto choice = state.categories->reserve(l, d.amountCents < 0 ? "expense" : "income");
            d.categoryId = choice.storedId;
            d.newCategory = std::move(choice.toMake);
        }
    } else {
        d.categoryId = state.rules->match(d.payee);
    }
    state.rows.push_back(std::move(d));
}

std::vector<std::string> qifAccountsWithRecords(const std::vector<std::string_view>& lines) {
    std::vector<std::string> accounts;
    std::string section, account;
    bool fields = false;
    const auto recordEnds = [&] {
        if (fields && (section.empty() || isQifAccountSection(section)) &&
            std::find(accounts.begin(), accounts.end(), account) == accounts.end())
            accounts.push_back(account);
        fields = false;
    };
    for (std::string_view raw : lines) {
        const std::string line = text::trimWhitespace(raw);
        if (line.empty()) continue;
        if (line.starts_with("!")) {
            recordEnds();
            if (line.starts_with("!Type:")) section = qifSection(line);
            if (line == "!Account") section = "account";
            continue;
        }
        const QifLine field = qifLine(line);
        if (section == "account") {
            if (field.code == 'N') account = field.value;
        } else if (line == "^") {
            recordEnds();
        } else if (field.code == 'D' || field.code == 'T' || field.code == 'U' || field.code == 'P') {
            fields = true;
        }
    }
    if (!section.empty()) recordEnds();
    return accounts;
}

Task<StatementRows> parseStatementQif(std::string text, store::BooksDatabase* database,
                                      std::shared_ptr<const StoredFitids> fitids) {
    const std::vector<std::string_view> lines = text::splitLines(text);
    // Refused before anything is written: a one-account import would merge the accounts' entries.
    if (const auto accounts = qifAccountsWithRecords(lines); accounts.size() > 1) {
        std::string names;
        for (const std::string& name : accounts)
            if (!name.empty()) names += (names.empty() ? "" : ", ") + name;
        throw Error("This file holds " + decimal(static_cast<std::int64_t>(accounts.size())) + " accounts" +
                    (names.empty() ? "" : " (" + names + ")") +
                    ", and this import posts into one account, so nothing was imported. \"Bulk Workspace Import "
                    "(QIF)\" on the tools screen imports such a file with each account's entries kept apart.");
    }
    const PayeeRuleMatcher rules(readPayeeRules(*database));
    QifCategoryPaths categories(*database);
    QifStatementState state;
    state.database = database;
    state.rules = &rules;
    state.categories = &categories;
    state.dateOrder = qifDateOrderOf(text);
    state.decimalMark = qifDecimalMarkOf(text);
    for (const auto& a : database->getAllAccounts()) state.accounts.emplace(text::lowerCase(a.name), a.id);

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
    // Without a section line only records closed by "^" count: a text of prose is no record.
    if (state.section.empty()) state.buffer.clear();
    flushStatementQifTransaction(state);
    // The categories the rows name and the books lack are made by the commit that posts the rows
    // (see PendingCategory): reading a file writes nothing.
    co_return finishStatementRows(*database, *fitids, std::move(state.rows));
}

// ---------------------------------------------------------------- entry

namespace {

// A line that starts with "^" (a QIF record's end), found by the rare "^" rather than by every line
// break of a large statement.
bool holdsCaretLine(std::string_view text) {
    for (std::size_t at = text.find('^', 1); at != std::string_view::npos; at = text.find('^', at + 1))
        if (text[at - 1] == '\n') return true;
    return false;
}

// A file none of whose rows reads is no statement the program understands: it is refused with what
// was expected, rather than staged as a list of rows nobody can post.
StatementRows refuseUnreadable(StatementRows rows) {
    if (rows.empty()) return rows;
    for (const auto& r : rows)
        if (!r.unreadable) return rows;
    const auto& first = *rows.front().unreadable;
    const auto told = [](const char* field, const std::optional<std::string>& text) {
        return text->empty() ? std::string("no ") + field
                             : std::string("the ") + field + " \"" + clipForMessage(*text) + "\"";
    };
    std::string what = first.date ? told("date", first.date) : told("amount", first.amount.value_or(""));
    if (!first.date && first.reason) what += "; " + *first.reason;
    throw Error("None of the " + decimal(static_cast<std::int64_t>(rows.size())) +
                " rows of this file could be read (the first has " + what +
                "). Each row needs a date such as 2024-01-31, 01/31/2024 or 31.01.2024 and an amount such as "
                "-12.34 or 1,234.56.");
}

}  // namespace

Task<StatementRows> parseStatement(store::BooksDatabase* database, std::string text) {
    cleanStatementText(text);
    auto fitids = std::make_shared<const StoredFitids>(database->getAllFitids());
    const auto count = [](const StatementRows& rows) { return decimal(static_cast<std::int64_t>(rows.size())); };

    if (text.starts_with("!") || text.find("!Type:") != std::string::npos || holdsCaretLine(text)) {
        Task<StatementRows> qif = parseStatementQif(text, database, fitids);
        StatementRows rows = co_await qif;
        if (!rows.empty()) {
            logLine(kLogClass, "Strategy C (QIF/QIF Parser) successfully parsed " + count(rows) + " transactions.");
            co_return refuseUnreadable(std::move(rows));
        }
    }
    // Three searches for one character each: a search for any of a set looks up every character of
    // the text in the set, far slower on a large statement.
    if (text.find(',') != std::string::npos || text.find(';') != std::string::npos ||
        text.find('\t') != std::string::npos) {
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
    // A bank's answer that reports its own failure is told as such, not as a file without rows.
    if (const auto failure = ofxFailureOf(text)) throw Error(*failure);
    // Investment statements, account information, transfers: an OFX answer with nothing for a
    // bank account says so rather than yield nothing without a reason.
    if (const auto refusal = otherOfxMessagesRefusal(text)) throw Error(*refusal);
    std::optional<std::string> domFailure;
    {
        StatementRows rows;
        try {
            Task<StatementRows> dom = readOfxElements(text, database, fitids);
            rows = co_await dom;
        } catch (const std::exception& e) {
            domFailure = e.what();
        }
        if (!domFailure && !rows.empty()) {
            logLine(kLogClass, "Strategy A (XML DOM) successfully parsed " + count(rows) + " transactions.");
            co_return refuseUnreadable(std::move(rows));
        }
    }
    Task<StatementRows> tags = readOfxTags(text, database, fitids);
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
        if (!last.empty()) co_return refuseUnreadable(std::move(last));
    }
    // A table none of whose first lines names its columns: what was looked for.
    if (const auto refusal = csvHeaderRefusal(text)) throw Error(*refusal);
    co_return refuseUnreadable(std::move(rows));
}

}  // namespace kebro::intake
