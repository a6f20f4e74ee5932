/*
 * Gives each stored row a plain value type and ties it to the shared row code: reading, printing,
 * hashing and whole-row writing all walk the fields through forEachField. That walk pairs the i-th
 * field visited with the i-th column of the table definition, by position and not by name, so the
 * members, the visit list and the definition have to change together. Equality is the exception,
 * since it compares the declared members directly. Changed copies come from copyWith, fed by the
 * two change structs, and the std::hash specializations at the end let rows be keys of unordered
 * containers.
 */
#pragma once
// The row classes of the books: one immutable value per stored row, one field per column in
// column order. Rows are compared by value, hash alike when equal, and print every field with the
// credentials (`ofxPassword`, `plaidAccessToken`, `secret`) masked. Build them with designated
// initializers; read them with readRow.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sql/connection.h"
#include "platform/sql/field_value.h"
#include "store/books_schema.h"
#include "store/row_support.h"

namespace kebro::store {

using sql::absent;
using sql::FieldValue;

// What every row class offers besides its fields.
#define KEBRO_ROW_CLASS(Class, schemaFunction)                                                  \
    static constexpr std::string_view kClassName = #Class;                                     \
    static const sql::TableDef& definition() { return schema::schemaFunction(); }              \
    /* The row from one result row; with a prefix, columns are read as prefix + "." + name. */ \
    static Class readRow(const sql::ResultRow& r, std::string_view prefix = {}) {              \
        return readRowOf<Class>(r, prefix);                                                    \
    }                                                                                          \
    std::string toString() const { return rowText(*this); }                                    \
    std::size_t hash() const { return rowHash(*this); }                                        \
    /* Every column with this row's value, as the whole-row write stores it. */                \
    sql::PartialRow toColumns() const { return rowColumns(*this); }                            \
    bool operator==(const Class&) const = default;

// The arguments of Account::copyWith. Plain optionals replace the field when given; the
// FieldValues replace it when set, also with an empty value (which clears it).
struct AccountChanges {
    // These four fields cannot be empty in an Account, so an empty optional here can only mean
    // "leave as it is" and one layer is enough.
    std::optional<std::string> name;
    std::optional<std::string> accountType;
    std::optional<std::int64_t> nextCheckNumber;
    std::optional<bool> isHidden;
    // From here on the account's own field is optional, so one layer could not tell "clear" from
    // "leave". The FieldValue says whether to change, the optional inside says to what. Identity
    // fields, currency, subtype and the dates have no entry here and so carry over into the copy.
    FieldValue<std::optional<std::string>> accountNumber;
    FieldValue<std::optional<std::string>> routingNumber;
    FieldValue<std::optional<std::string>> address;
    FieldValue<std::optional<std::string>> phoneNumber;
    FieldValue<std::optional<std::string>> contactPerson;
    FieldValue<std::optional<std::string>> url;
    FieldValue<std::optional<std::string>> nickname;
    FieldValue<std::optional<std::string>> ofxOrg;
    FieldValue<std::optional<std::string>> ofxFid;
    FieldValue<std::optional<std::string>> ofxUrl;
    FieldValue<std::optional<std::string>> ofxUsername;
    FieldValue<std::optional<std::string>> ofxPassword;
    FieldValue<std::optional<std::string>> plaidAccessToken;
};

// The arguments of Category::copyWith.
struct CategoryChanges {
    std::optional<std::string> name;
    std::optional<std::string> type;
    std::optional<std::string> color;
    // Setting this to an empty optional detaches the category from its parent; leaving it unset
    // keeps the parent.
    FieldValue<std::optional<std::int64_t>> parentCategoryId;
};

// Row of table `accounts`.
struct Account {
    // toColumns writes every column, this one included, so a row built without an id carries 0
    // into the write and not NULL.
    std::int64_t id = 0;
    std::int64_t tbAccountIdHigh = 0;
    std::int64_t tbAccountIdLow = 0;
    std::string name;
    std::string accountType;
    std::int64_t parentTbIdHigh = 0;
    std::int64_t parentTbIdLow = 0;
    std::string currency;
    // An optional field reads NULL, or a column the result lacks, as empty. For a plain field such
    // as currency above, the same case throws.
    std::optional<std::string> accountNumber;
    std::optional<std::string> routingNumber;
    std::int64_t nextCheckNumber = 0;
    bool isRoot = false;
    std::optional<std::string> address;
    std::optional<std::string> phoneNumber;
    std::optional<std::string> contactPerson;
    std::optional<std::string> url;
    std::optional<std::string> nickname;
    std::optional<std::string> subtype;
    bool isHidden = false;
    std::optional<std::string> ofxOrg;
    std::optional<std::string> ofxFid;
    std::optional<std::string> ofxUrl;
    std::optional<std::string> ofxUsername;
    // Masking follows the `secret` flag of the column definition, not the field's name, so a new
    // credential needs that flag. An empty optional prints as "null" even when masked, and
    // toColumns passes on the real value.
    std::optional<std::string> ofxPassword;
    std::optional<DateTime> lastDownloadDate;
    // A row built without this holds the epoch, and toColumns writes that value, so a default of
    // the table would not come into play.
    DateTime createdAt{};
    std::optional<std::string> plaidAccessToken;
    std::int64_t tbLedgerId = 0;
    std::string projectNamespace;

    // Hashing covers the visited fields and equality the declared ones, so equal rows hash alike
    // as long as the visit list names only members of the row.
    KEBRO_ROW_CLASS(Account, accounts)
    Account copyWith(const AccountChanges& changes = {}) const;

    // Self is deduced, so one list serves both directions: readers pass a mutable row and fill its
    // fields, while text, hash and column writing pass a const one.
    template <class Self, class F>
    static void forEachField(Self& s, F&& f) {
        // Two neighbours of one type, such as the High and Low fields, can be swapped here without
        // a compile error; each would then silently read and write the other's column.
        f(s.id); f(s.tbAccountIdHigh); f(s.tbAccountIdLow); f(s.name); f(s.accountType); f(s.parentTbIdHigh);
        f(s.parentTbIdLow); f(s.currency); f(s.accountNumber); f(s.routingNumber); f(s.nextCheckNumber);
        f(s.isRoot); f(s.address); f(s.phoneNumber); f(s.contactPerson); f(s.url); f(s.nickname); f(s.subtype);
        f(s.isHidden); f(s.ofxOrg); f(s.ofxFid); f(s.ofxUrl); f(s.ofxUsername); f(s.ofxPassword);
        f(s.lastDownloadDate); f(s.createdAt); f(s.plaidAccessToken); f(s.tbLedgerId); f(s.projectNamespace);
    }
};

// Row of table `categories`.
struct Category {
    std::int64_t id = 0;
    std::string name;
    std::string type;
    std::string color;
    std::optional<std::string> icon;
    bool isTaxDeductible = false;
    std::optional<std::string> description;
    std::optional<std::string> categoryGroup;
    // Empty means no parent, which 0 would not: 0 is written as a number, empty as NULL.
    std::optional<std::int64_t> parentCategoryId;

    KEBRO_ROW_CLASS(Category, categories)
    Category copyWith(const CategoryChanges& changes = {}) const;

    template <class Self, class F>
    static void forEachField(Self& s, F&& f) {
        f(s.id); f(s.name); f(s.type); f(s.color); f(s.icon); f(s.isTaxDeductible); f(s.description);
        f(s.categoryGroup); f(s.parentCategoryId);
    }
};

// Row of table `transactions`.
struct Transaction {
    std::int64_t id = 0;
    std::int64_t tbTransferIdHigh = 0;
    std::int64_t tbTransferIdLow = 0;
    // In account_sums a counted entry adds its amount to the credits of its source and to the
    // debits of its destination. Both sides are plain integers, so NULL in either makes the read
    // throw.
    std::int64_t sourceAccountId = 0;
    std::int64_t destinationAccountId = 0;
    std::optional<std::int64_t> categoryId;
    std::int64_t amount = 0;
    DateTime date{};
    // Shared texts keep a row of a million-entry list small: equal texts read in one list are
    // stored once, and an absent one costs nothing beyond its pointer.
    SharedText payee;
    // Read through RowReader::readInto, each of the four shared-text columns keeps its own tally
    // of repeats. After 4096 look-ups a column with fewer than one in eight found stops looking:
    // 511 found gives 4088, below 4096, and it stops; 512 gives 4096 and it goes on.
    OptionalSharedText memo;
    OptionalSharedText checkNumber;
    // Unique only together with statementAccountId: "A1" may stand once under account 3 and once
    // under account 4, but an insert-or-replace of a second "A1" under 3 displaces the first.
    // SQLite treats NULLs in a unique index as distinct, so entries without a fitid never collide.
    OptionalSharedText fitid;
    bool imported = false;
    // While this is set, a trigger refuses changes to the amount, the date and the void status, so
    // such an update fails in the database even if the new row is well formed.
    bool reconciled = false;
    // A voided entry stays in the table but is left out of the debit and credit sums.
    bool voided = false;
    DateTime createdAt{};
    // The bank-side account whose statement `fitid` identifies the entry in (set with a fitid).
    sql::OptionalId statementAccountId;

    KEBRO_ROW_CLASS(Transaction, transactions)

    template <class Self, class F>
    static void forEachField(Self& s, F&& f) {
        // readInto fills a row the caller may use again, so a field missing from this list would
        // keep the previous entry's value and shift the later fields by one column.
        f(s.id); f(s.tbTransferIdHigh); f(s.tbTransferIdLow); f(s.sourceAccountId); f(s.destinationAccountId);
        f(s.categoryId); f(s.amount); f(s.date); f(s.payee); f(s.memo); f(s.checkNumber); f(s.fitid); f(s.imported);
        f(s.reconciled); f(s.voided); f(s.createdAt); f(s.statementAccountId);
    }
};

// Row of table `payee_rules`.
struct PayeeRule {
    std::int64_t id = 0;
    std::string pattern;
    std::int64_t categoryId = 0;
    std::int64_t priority = 0;

    KEBRO_ROW_CLASS(PayeeRule, payeeRules)

    template <class Self, class F>
    static void forEachField(Self& s, F&& f) {
        f(s.id); f(s.pattern); f(s.categoryId); f(s.priority);
    }
};

// Row of table `routing_numbers`.
struct RoutingNumber {
    // The only row class here without an id. As text the number keeps its leading zeros: 0123 held
    // as an integer would come back as 123.
    std::string routingNumber;
    std::string bankName;
    std::string address;
    std::string phoneNumber;

    KEBRO_ROW_CLASS(RoutingNumber, routingNumbers)

    template <class Self, class F>
    static void forEachField(Self& s, F&& f) {
        f(s.routingNumber); f(s.bankName); f(s.address); f(s.phoneNumber);
    }
};

// Row of table `plaid_configs`.
struct PlaidConfig {
    std::int64_t id = 0;
    std::string clientId;
    // A plain string, so its masked form is the row of asterisks even when it is empty; only an
    // empty optional prints as "null".
    std::string secret;
    std::string environment;
    std::optional<std::string> clientName;
    std::optional<std::string> phoneNumber;

    KEBRO_ROW_CLASS(PlaidConfig, plaidConfigs)

    template <class Self, class F>
    static void forEachField(Self& s, F&& f) {
        f(s.id); f(s.clientId); f(s.secret); f(s.environment); f(s.clientName); f(s.phoneNumber);
    }
};

// Row of table `properties`.
struct Property {
    std::int64_t id = 0;
    std::string name;
    std::string address;
    std::string propertyType;
    std::int64_t tbLedgerId = 0;
    // Both account ids may be empty, and they are neighbours of the same type, so their order in
    // forEachField alone keeps them apart.
    std::optional<std::int64_t> operatingAccountId;
    std::optional<std::int64_t> trustAccountId;
    DateTime createdAt{};

    KEBRO_ROW_CLASS(Property, properties)

    template <class Self, class F>
    static void forEachField(Self& s, F&& f) {
        f(s.id); f(s.name); f(s.address); f(s.propertyType); f(s.tbLedgerId); f(s.operatingAccountId);
        f(s.trustAccountId); f(s.createdAt);
    }
};

// Row of table `units`.
struct Unit {
    std::int64_t id = 0;
    std::int64_t propertyId = 0;
    std::string unitNumber;
    std::int64_t bedrooms = 0;
    // A double, so 1.5 can be held. A stored integer 2 reads as 2.0, and a stored text has to be a
    // number from end to end.
    double bathrooms = 0.0;
    std::optional<std::int64_t> squareFeet;
    std::int64_t marketRent = 0;
    std::string status;

    KEBRO_ROW_CLASS(Unit, units)

    template <class Self, class F>
    static void forEachField(Self& s, F&& f) {
        f(s.id); f(s.propertyId); f(s.unitNumber); f(s.bedrooms); f(s.bathrooms); f(s.squareFeet); f(s.marketRent);
        f(s.status);
    }
};

// Row of table `tenants`.
struct Tenant {
    std::int64_t id = 0;
    std::string firstName;
    std::string lastName;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    std::optional<std::string> ssn;
    std::optional<std::string> emergencyContact;
    std::optional<std::string> emergencyPhone;
    std::optional<std::string> employerName;
    std::optional<std::int64_t> monthlyIncome;
    std::optional<std::string> notes;
    DateTime createdAt{};

    KEBRO_ROW_CLASS(Tenant, tenants)

    template <class Self, class F>
    static void forEachField(Self& s, F&& f) {
        f(s.id); f(s.firstName); f(s.lastName); f(s.email); f(s.phone); f(s.ssn); f(s.emergencyContact);
        f(s.emergencyPhone); f(s.employerName); f(s.monthlyIncome); f(s.notes); f(s.createdAt);
    }
};

// Row of table `leases`.
struct Lease {
    std::int64_t id = 0;
    std::int64_t unitId = 0;
    std::int64_t tenantId = 0;
    // Read from whole seconds; a number too large for a millisecond count throws instead of
    // wrapping to another date.
    DateTime startDate{};
    DateTime endDate{};
    std::int64_t monthlyRent = 0;
    std::int64_t securityDeposit = 0;
    std::string status;
    // The Low field comes before the High one here, the reverse of Account and Transaction. A
    // visit list copied from those would compile and exchange the two halves of each pair.
    std::int64_t tenantArTbIdLow = 0;
    std::int64_t tenantArTbIdHigh = 0;
    std::int64_t tenantDepositTbIdLow = 0;
    std::int64_t tenantDepositTbIdHigh = 0;

    KEBRO_ROW_CLASS(Lease, leases)

    template <class Self, class F>
    static void forEachField(Self& s, F&& f) {
        f(s.id); f(s.unitId); f(s.tenantId); f(s.startDate); f(s.endDate); f(s.monthlyRent); f(s.securityDeposit);
        f(s.status); f(s.tenantArTbIdLow); f(s.tenantArTbIdHigh); f(s.tenantDepositTbIdLow);
        f(s.tenantDepositTbIdHigh);
    }
};

// Row of table `lease_invoices`.
struct LeaseInvoice {
    std::int64_t id = 0;
    std::int64_t leaseId = 0;
    DateTime issueDate{};
    DateTime dueDate{};
    std::int64_t amountCents = 0;
    std::int64_t amountPaidCents = 0;
    std::string description;
    std::string status;
    // Unlike the pair in Transaction, these may be NULL. Each half is read by itself, so code that
    // needs the pair has to check both.
    std::optional<std::int64_t> tbTransferIdLow;
    std::optional<std::int64_t> tbTransferIdHigh;

    KEBRO_ROW_CLASS(LeaseInvoice, leaseInvoices)

    template <class Self, class F>
    static void forEachField(Self& s, F&& f) {
        f(s.id); f(s.leaseId); f(s.issueDate); f(s.dueDate); f(s.amountCents); f(s.amountPaidCents);
        f(s.description); f(s.status); f(s.tbTransferIdLow); f(s.tbTransferIdHigh);
    }
};

// Row of table `vendor_bills`.
struct VendorBill {
    std::int64_t id = 0;
    std::int64_t propertyId = 0;
    std::string vendorName;
    std::optional<std::string> billNumber;
    DateTime issueDate{};
    DateTime dueDate{};
    std::int64_t amountCents = 0;
    std::int64_t amountPaidCents = 0;
    // Required, where Transaction::categoryId is optional: a bill whose column is NULL cannot be
    // read.
    std::int64_t expenseCategoryId = 0;
    std::string status;
    std::optional<std::int64_t> tbTransferIdLow;
    std::optional<std::int64_t> tbTransferIdHigh;

    KEBRO_ROW_CLASS(VendorBill, vendorBills)

    template <class Self, class F>
    static void forEachField(Self& s, F&& f) {
        f(s.id); f(s.propertyId); f(s.vendorName); f(s.billNumber); f(s.issueDate); f(s.dueDate); f(s.amountCents);
        f(s.amountPaidCents); f(s.expenseCategoryId); f(s.status); f(s.tbTransferIdLow); f(s.tbTransferIdHigh);
    }
};
#undef KEBRO_ROW_CLASS

}  // namespace kebro::store

// Used at global scope because a std::hash specialization cannot be declared inside kebro::store,
// and after the classes because r.hash() needs them complete.
#define KEBRO_ROW_HASH(Class)                                                             \
    template <>                                                                           \
    struct std::hash<kebro::store::Class> {                                               \
        std::size_t operator()(const kebro::store::Class& r) const { return r.hash(); } \
    };
// A row class without a line here still has hash(), but std::unordered_set or std::unordered_map
// will not take it as a key without a hasher of its own. The specialization must also be seen
// before the first use that would instantiate std::hash for that class.
KEBRO_ROW_HASH(Account)
KEBRO_ROW_HASH(Category)
KEBRO_ROW_HASH(Transaction)
KEBRO_ROW_HASH(PayeeRule)
KEBRO_ROW_HASH(RoutingNumber)
KEBRO_ROW_HASH(PlaidConfig)
KEBRO_ROW_HASH(Property)
KEBRO_ROW_HASH(Unit)
KEBRO_ROW_HASH(Tenant)
KEBRO_ROW_HASH(Lease)
KEBRO_ROW_HASH(LeaseInvoice)
KEBRO_ROW_HASH(VendorBill)
#undef KEBRO_ROW_HASH
