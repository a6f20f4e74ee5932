#pragma once
// The parsed statement row every reader hands on, and the small text functions of the OFX readers.
//
// The three text functions are linear scanners: a statement of a million entries must not cost a
// regular-expression search per tag. Each gives exactly what its pattern (written above it) gives;
// the tests check them against the patterns on real and random input.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/sql/value.h"

namespace kebro::intake {

// A value that may be missing, kept on the heap: one pointer wide, for the rare parts of a row.
template <class T>
class HeapOptional {
public:
    HeapOptional() = default;
    HeapOptional(std::nullopt_t) {}
    HeapOptional(T value) : value_(std::make_unique<T>(std::move(value))) {}
    HeapOptional(const HeapOptional& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
    HeapOptional(HeapOptional&&) noexcept = default;
    HeapOptional& operator=(const HeapOptional& other) {
        if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
        return *this;
    }
    HeapOptional& operator=(HeapOptional&&) noexcept = default;
    ~HeapOptional() = default;

    bool has_value() const { return value_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return value_.get(); }
    const T* operator->() const { return value_.get(); }

private:
    std::unique_ptr<T> value_;
};

// A value shared by many rows, counted in its own block: one pointer wide where std::shared_ptr is
// two, for the parts a million rows share (their statement, a category to make). `SharedRef<const T>`
// is made from a `SharedRef<T>`, so a reader can fill a value that its rows already hold.
template <class Value>
struct SharedRefBlock {
    std::atomic<std::size_t> count;
    Value value;
};

template <class T>
class SharedRef {
    using Value = std::remove_const_t<T>;
    using Block = SharedRefBlock<Value>;

public:
    SharedRef() = default;
    SharedRef(std::nullptr_t) {}
    template <class... Args>
    static SharedRef make(Args&&... args) {
        SharedRef made;
        made.block_ = new Block{{1}, Value{std::forward<Args>(args)...}};
        return made;
    }
    template <class U>
        requires std::is_same_v<const U, T> && (!std::is_same_v<U, T>)
    SharedRef(const SharedRef<U>& other) : block_(other.block_) {
        retain();
    }
    SharedRef(const SharedRef& other) : block_(other.block_) { retain(); }
    SharedRef(SharedRef&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    SharedRef& operator=(SharedRef other) noexcept {
        std::swap(block_, other.block_);
        return *this;
    }
    ~SharedRef() { release(); }

    explicit operator bool() const { return block_ != nullptr; }
    T& operator*() const { return block_->value; }
    T* operator->() const { return &block_->value; }
    T* get() const { return block_ ? &block_->value : nullptr; }
    friend bool operator==(const SharedRef& a, const SharedRef& b) { return a.block_ == b.block_; }

private:
    template <class>
    friend class SharedRef;
    void retain() const {
        if (block_) block_->count.fetch_add(1, std::memory_order_relaxed);
    }
    void release() {
        if (block_ && block_->count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block_;
    }
    Block* block_ = nullptr;
};

// A bank (STMTRS) or card (CCSTMTRS) statement: the account it is for (ACCTID) and its currency
// (CURDEF), as the file gives them.
struct OfxStatementInfo {
    std::optional<std::string> account;
    std::optional<std::string> currency;
    bool operator==(const OfxStatementInfo&) const = default;
};

// A category a row names that the books did not hold when the file was read (a QIF "L" path): the
// commit that posts the row makes it, in the transaction that stores the entry, so that a refused
// file or a cancelled staging leaves none behind. Rows naming the same path share one.
struct PendingCategory {
    // The path as it is to be spelled ("Food", "Groceries"), never empty.
    std::vector<std::string> parts;
    // "income" or "expense".
    std::string type;
    // As the file's category list says; none when it says nothing.
    std::optional<bool> taxDeductible;
};

// One line of a bank statement on its way into the books. Negative amounts are money out of the
// bank account. New rows start ticked unless they are duplicates; the staging dialog changes
// `isSelected` and `linkedAccountId` in place. A statement of a million rows is held as a million
// of these, so the rare parts sit behind a pointer.
struct StatementTransaction {
    StatementTransaction() = default;
    StatementTransaction(std::string fitid, sql::DateTime date, std::string payee, std::optional<std::string> memo,
                         std::optional<std::string> checkNumber, std::int64_t amountCents, bool isDuplicate,
                         std::optional<std::int64_t> categoryId)
        : fitid(std::move(fitid)), date(date), payee(std::move(payee)), memo(std::move(memo)),
          checkNumber(std::move(checkNumber)), amountCents(amountCents), categoryId(categoryId),
          isDuplicate(isDuplicate), isSelected(!isDuplicate) {}

    std::string fitid;
    sql::DateTime date;
    std::string payee;
    std::optional<std::string> memo;
    std::optional<std::string> checkNumber;
    std::int64_t amountCents = 0;
    std::optional<std::int64_t> categoryId;
    // The category to make for the row when it is posted, when the books do not hold it yet
    // (categoryId is then none).
    SharedRef<const PendingCategory> newCategory;
    std::optional<std::int64_t> linkedAccountId;
    // The account an "L[Name]" transfer names, when the books hold it: the row is posted between
    // the two accounts instead of against a root account.
    std::optional<std::int64_t> transferAccountId;
    // An account's opening balance (a QIF "Opening Balance" record naming the account itself): it is
    // posted against Equity, never as income or expense.
    bool openingBalance = false;
    // The texts of a row whose date or amount could not be read, as written (the one that did read
    // is none). Such a row is listed as "UNREADABLE", never ticked and never posted.
    struct Unreadable {
        std::optional<std::string> date, amount;
        // Why the text does not read, when the reader knows more than that it is no date or amount.
        std::optional<std::string> reason;
    };
    HeapOptional<Unreadable> unreadable;
    // The OFX statement the row came from (its account number and currency), when the file says;
    // the rows of one statement share it.
    SharedRef<const OfxStatementInfo> statement;
    bool isDuplicate = false;
    bool isSelected = true;
    // The reader made the id up (the statement gave none): the fuzzy duplicate test applies.
    bool fitidGenerated = false;
};

// The value of the first `<tag>` in `text`, as
//   "<" tag ">(.*?)(?:</" tag ">|[\r\n]|$)"   (case-insensitive, "." not crossing line breaks)
// finds it: trimmed, cut before a further "<" and trimmed again, entities decoded; none when empty.
std::optional<std::string> readOfxTagValue(std::string_view text, std::string_view tag);

// "&amp;" first, then "&lt;", "&gt;", "&quot;" and "&apos;", each over the result of the one before.
std::string decodeXmlEntities(std::string_view text);

// OFX SGML made ready for the XML reader: text before the first "<OFX...>" cut off, "</OFX>" added
// when missing, stray "&" escaped, and every leaf tag closed after its trimmed value, as
//   "<([A-Za-z0-9_]+)>([^<]+?)(?=\s*<|\s*$)"  →  "<$1>" trim($2) "</$1>"
// gives, except a tag the text closes itself or one followed by blanks only (an aggregate).
// Comments, character data and processing instructions pass unchanged, so OFX 2 (XML) stays XML.
std::string normalizeOfxSgmlToXml(std::string_view text);

// The same, piece by piece, so that a large statement is never held twice: `text` must outlive it.
class OfxXmlNormalizer {
public:
    explicit OfxXmlNormalizer(std::string_view text);
    // Appends the next piece of the normalised text, at least `atLeast` bytes unless the text ends
    // first; answers whether more follows.
    bool appendNext(std::string& out, std::size_t atLeast);

private:
    void appendEscaped(std::string& out, std::size_t from, std::size_t to) const;

    std::string_view src_;
    std::size_t at_ = 0;
    // The text has no "</OFX>": one is added after it.
    bool closeOfx_ = false;
};

// The transaction blocks of an OFX text as the tag reader sees them, as
//   "<(?:STMTTRN|TRANSACTION|TXN|RECORD|BANKTRAN|ENTRY)>(.*?)(?=(?:</(?:same)>|<(?:same)>|
//    </BANKTRANLIST>|</POSTRANLIST>|$))"   (case-insensitive, "." crossing line breaks)
// finds them: the text after each opening tag up to the next block tag or list end.
std::vector<std::string_view> findOfxTransactionBlocks(std::string_view text);

// ASCII case-insensitive equality and search, which is what the tag patterns use.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);
std::size_t findIgnoringAsciiCase(std::string_view text, std::string_view needle, std::size_t from = 0);

}  // namespace kebro::intake
