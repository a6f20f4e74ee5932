/*
 * Holds a partial table row as a struct of FieldValues and turns it into what an SQL write needs:
 * column names with values, values alone, or a bit mask of the fields set. Each struct lists its
 * fields again in `forEachField`, and the shared templates walk that list, pairing the field at
 * position i with column i of the table definition. The pairing is by position and no name is
 * checked, so field list and table columns have to change together. Printing uses the same walk
 * and masks columns marked secret.
 */
#pragma once
// Companions: partial rows of the five tables the program writes field by field. Each field is a
// FieldValue: absent leaves the column alone (an insert lets its default apply), set writes the
// value, and set to an empty optional writes NULL.
//
//   db.insert(CategoriesCompanion::insert("Rent", {.type = "expense"}));
//   db.update(AccountsCompanion{.nextCheckNumber = 1002}, sql::equals(db.accounts().col("id"), id));
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sql/field_value.h"
#include "platform/sql/table_def.h"
#include "store/books_schema.h"
#include "store/rows.h"

namespace kebro::store {

namespace companions_detail {

// Masking follows the column's `secret` flag; a field without a column, such as `rowid`, comes
// with a null `c` and prints unmasked.
template <class T>
std::string setText(const sql::ColumnDef* c, const T& v) {
    if (c && c->secret) return rows_detail::maskedText(v);
    return rows_detail::fieldText(v);
}

}  // namespace companions_detail

// The columns a companion writes, in field order: one entry per set field.
template <class Companion>
sql::PartialRow companionColumns(const Companion& companion) {
    const sql::TableDef& def = Companion::definition();
    sql::PartialRow out;
    std::size_t i = 0;
    Companion::forEachField(companion, [&](const auto& field) {
        // Counted before the absent test, so skipped fields still use up their position and later
        // ones keep their own column.
        const std::size_t index = i++;
        if (!field.present()) return;
        // A position past the last defined column is taken to be the implicit row number, which
        // RoutingNumbersCompanion lists last.
        out.emplace_back(index < def.columns.size() ? def.columns[index].name : std::string("rowid"),
                         sql::toValue(field.value()));
    });
    return out;
}

// Which fields a companion sets, one bit per field in field order: companions of one shape write
// the same columns.
template <class Companion>
std::uint64_t companionShape(const Companion& companion) {
    std::uint64_t shape = 0;
    std::size_t i = 0;
    Companion::forEachField(companion, [&](const auto& field) {
        // A category with only `name` and `type` set has bits 1 and 2, so its shape is 6. The
        // bound on `i` keeps the shift below 64, from where on it would be undefined.
        if (field.present() && i < 64) shape |= std::uint64_t{1} << i;
        ++i;
    });
    // Fields past the 64th would share a shape with companions that leave them out.
    if (i > 64) throw std::logic_error(std::string(Companion::kClassName) + " has too many fields for a shape");
    return shape;
}

// Appends the values companionColumns would give, without the column names.
template <class Companion>
void appendCompanionValues(const Companion& companion, std::vector<sql::Value>& out) {
    // Same walk and same test as companionColumns, so companions of equal shape yield values that
    // fit one column list. Values are added after what `out` already holds, which lets several
    // rows share one vector.
    Companion::forEachField(companion, [&](const auto& field) {
        if (field.present()) out.push_back(sql::toValue(field.value()));
    });
}

// "AccountsCompanion(id: absent, name: Cash, ...)", credentials masked.
template <class Companion>
std::string companionText(const Companion& companion) {
    const sql::TableDef& def = Companion::definition();
    std::string out = std::string(Companion::kClassName) + "(";
    std::size_t i = 0;
    Companion::forEachField(companion, [&](const auto& field) {
        const std::size_t index = i++;
        const sql::ColumnDef* c = index < def.columns.size() ? &def.columns[index] : nullptr;
        if (index) out += ", ";
        out += (c ? c->fieldName() : std::string("rowid")) + ": ";
        out += field.present() ? companions_detail::setText(c, field.value()) : std::string("absent");
    });
    out += ")";
    return out;
}

// Adds members but no constructor, so each companion stays an aggregate and can be written with
// designated initializers, in declaration order. The templates above need `kClassName` and
// `definition()` from here, and `forEachField` from the struct itself.
#define KEBRO_COMPANION_CLASS(Class, RowClass, schemaFunction)                     \
    static constexpr std::string_view kClassName = #Class;                        \
    using Row = RowClass;                                                         \
    static const sql::TableDef& definition() { return schema::schemaFunction(); } \
    sql::PartialRow toColumns() const { return companionColumns(*this); }         \
    std::string toString() const { return companionText(*this); }                 \
    bool operator==(const Class&) const = default;

// Partial row of `accounts`.
struct AccountsCompanion {
    FieldValue<std::int64_t> id;
    // The high and low halves of the account's ledger id, which is separate from the row's `id`.
    FieldValue<std::int64_t> tbAccountIdHigh;
    FieldValue<std::int64_t> tbAccountIdLow;
    FieldValue<std::string> name;
    FieldValue<std::string> accountType;
    // Names the parent by its ledger id, not its row id; root accounts are seeded with 0 in both
    // halves.
    FieldValue<std::int64_t> parentTbIdHigh;
    FieldValue<std::int64_t> parentTbIdLow;
    FieldValue<std::string> currency;
    FieldValue<std::optional<std::string>> accountNumber;
    FieldValue<std::optional<std::string>> routingNumber;
    FieldValue<std::int64_t> nextCheckNumber;
    FieldValue<bool> isRoot;
    FieldValue<std::optional<std::string>> address;
    FieldValue<std::optional<std::string>> phoneNumber;
    FieldValue<std::optional<std::string>> contactPerson;
    FieldValue<std::optional<std::string>> url;
    FieldValue<std::optional<std::string>> nickname;
    FieldValue<std::optional<std::string>> subtype;
    FieldValue<bool> isHidden;
    FieldValue<std::optional<std::string>> ofxOrg;
    FieldValue<std::optional<std::string>> ofxFid;
    FieldValue<std::optional<std::string>> ofxUrl;
    FieldValue<std::optional<std::string>> ofxUsername;
    FieldValue<std::optional<std::string>> ofxPassword;
    FieldValue<std::optional<DateTime>> lastDownloadDate;
    FieldValue<DateTime> createdAt;
    FieldValue<std::optional<std::string>> plaidAccessToken;
    FieldValue<std::int64_t> tbLedgerId;
    FieldValue<std::string> projectNamespace;

    KEBRO_COMPANION_CLASS(AccountsCompanion, Account, accounts)
    // The required fields set, every other field as given in `others` (its id stays absent).
    static AccountsCompanion insert(std::int64_t tbAccountIdLow, std::string name, std::string accountType,
                                    AccountsCompanion others = {});

    template <class Self, class F>
    static void forEachField(Self& s, F&& f) {
        // This order has to be the column order of `accounts`: `name` is the fourth call and so
        // takes column index 3. Leaving a field out or swapping two would file values under
        // another column's name.
        f(s.id); f(s.tbAccountIdHigh); f(s.tbAccountIdLow); f(s.name); f(s.accountType); f(s.parentTbIdHigh);
        f(s.parentTbIdLow); f(s.currency); f(s.accountNumber); f(s.routingNumber); f(s.nextCheckNumber);
        f(s.isRoot); f(s.address); f(s.phoneNumber); f(s.contactPerson); f(s.url); f(s.nickname); f(s.subtype);
        f(s.isHidden); f(s.ofxOrg); f(s.ofxFid); f(s.ofxUrl); f(s.ofxUsername); f(s.ofxPassword);
        f(s.lastDownloadDate); f(s.createdAt); f(s.plaidAccessToken); f(s.tbLedgerId); f(s.projectNamespace);
    }
};

// Partial row of `categories`.
struct CategoriesCompanion {
    FieldValue<std::int64_t> id;
    FieldValue<std::string> name;
    FieldValue<std::string> type;
    FieldValue<std::string> color;
    FieldValue<std::optional<std::string>> icon;
    FieldValue<bool> isTaxDeductible;
    FieldValue<std::optional<std::string>> description;
    FieldValue<std::optional<std::string>> categoryGroup;
    FieldValue<std::optional<std::int64_t>> parentCategoryId;

    KEBRO_COMPANION_CLASS(CategoriesCompanion, Category, categories)
    static CategoriesCompanion insert(std::string name, CategoriesCompanion others = {});

    template <class Self, class F>
    static void forEachField(Self& s, F&& f) {
        // A new category column needs its field, its call here and its table definition at the
        // same position; a field missing here would be neither written nor printed.
        f(s.id); f(s.name); f(s.type); f(s.color); f(s.icon); f(s.isTaxDeductible); f(s.description);
        f(s.categoryGroup); f(s.parentCategoryId);
    }
};

// Partial row of `transactions`.
struct TransactionsCompanion {
    FieldValue<std::int64_t> id;
    FieldValue<std::int64_t> tbTransferIdHigh;
    FieldValue<std::int64_t> tbTransferIdLow;
    FieldValue<std::int64_t> sourceAccountId;
    FieldValue<std::int64_t> destinationAccountId;
    FieldValue<std::optional<std::int64_t>> categoryId;
    // In cents; recordTransaction divides by 100 for its log line.
    FieldValue<std::int64_t> amount;
    FieldValue<DateTime> date;
    FieldValue<std::string> payee;
    FieldValue<std::optional<std::string>> memo;
    // Belongs to the source account: findCheckNumberUse matches it together with `sourceAccountId`
    // and does not look at `voided`, so a voided entry keeps its number taken.
    FieldValue<std::optional<std::string>> checkNumber;
    // Paired with `statementAccountId`: when a batch meets a uniqueness conflict, an entry whose
    // pair is already stored is written again as a replace.
    FieldValue<std::optional<std::string>> fitid;
    FieldValue<bool> imported;
    FieldValue<bool> reconciled;
    FieldValue<bool> voided;
    FieldValue<DateTime> createdAt;
    // With a `fitid` value and this field absent, recordTransactionBatch fills it in: from income
    // account 4 to bank account 9 it becomes 9. Unless the source alone is an income or expense
    // account, it becomes the source.
    FieldValue<std::optional<std::int64_t>> statementAccountId;

    KEBRO_COMPANION_CLASS(TransactionsCompanion, Transaction, transactions)
    static TransactionsCompanion insert(std::int64_t tbTransferIdLow, std::int64_t sourceAccountId,
                                        std::int64_t destinationAccountId, std::int64_t amount, DateTime date,
                                        std::string payee, TransactionsCompanion others = {});

    template <class Self, class F>
    static void forEachField(Self& s, F&& f) {
        f(s.id); f(s.tbTransferIdHigh); f(s.tbTransferIdLow); f(s.sourceAccountId); f(s.destinationAccountId);
        f(s.categoryId); f(s.amount); f(s.date); f(s.payee); f(s.memo); f(s.checkNumber); f(s.fitid); f(s.imported);
        f(s.reconciled); f(s.voided); f(s.createdAt); f(s.statementAccountId);
    }
};

// Partial row of `routing_numbers`; `rowid` is the table's implicit row number.
struct RoutingNumbersCompanion {
    FieldValue<std::string> routingNumber;
    FieldValue<std::string> bankName;
    FieldValue<std::string> address;
    FieldValue<std::string> phoneNumber;
    // Stays last: its position, 4, has to lie beyond the defined columns for companionColumns to
    // write it as `rowid`.
    FieldValue<std::int64_t> rowid;

    KEBRO_COMPANION_CLASS(RoutingNumbersCompanion, RoutingNumber, routingNumbers)
    static RoutingNumbersCompanion insert(std::string routingNumber, std::string bankName, std::string address,
                                          std::string phoneNumber);

    template <class Self, class F>
    static void forEachField(Self& s, F&& f) {
        f(s.routingNumber); f(s.bankName); f(s.address); f(s.phoneNumber); f(s.rowid);
    }
};

// Partial row of `plaid_configs`; it has no insert constructor (every field is given as set).
struct PlaidConfigsCompanion {
    FieldValue<std::int64_t> id;
    FieldValue<std::string> clientId;
    FieldValue<std::string> secret;
    FieldValue<std::string> environment;
    FieldValue<std::optional<std::string>> clientName;
    FieldValue<std::optional<std::string>> phoneNumber;

    KEBRO_COMPANION_CLASS(PlaidConfigsCompanion, PlaidConfig, plaidConfigs)

    template <class Self, class F>
    static void forEachField(Self& s, F&& f) {
        // With no `insert` to clear `id` or demand values, the caller decides what is set, and a
        // field left absent is not reported here.
        f(s.id); f(s.clientId); f(s.secret); f(s.environment); f(s.clientName); f(s.phoneNumber);
    }
};
#undef KEBRO_COMPANION_CLASS

}  // namespace kebro::store
