/*
 * Keeps the rules of a new entry apart from any widget. RecordEntryState::open picks the accounts
 * on offer and the first values; the setters then keep mode, accounts, category and check number
 * consistent with one another. The preview names and submitNewEntry follow the same direction of
 * money, from the credited source to the debited destination, so a change to one must be made in
 * the other. submitNewEntry validates the state once more and turns it into a single repository
 * call.
 */
#include "register/record_entry_model.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_map>

#include "platform/format.h"
#include "platform/text.h"
#include "register/category_account.h"
#include "store/check_numbers.h"

namespace kebro::journal {

// The mode's numeric value is the index, so the rows must stand in the order of the enumerators.
// The table is static, which keeps the returned reference valid after the call. A null last field
// means that the counter menu has no "none" row.
const EntryModeLook& entryModeLook(TransactionEntryMode mode) {
    static const EntryModeLook looks[] = {
        {"Payment / Expense (-)", "#EF4444", "go-up-symbolic", "Payee / Description", "e.g. Grocery Store, Electric Co",
         "Offset / Linked Account (Optional)", "None (Direct Expense Category)"},
        {"Deposit / Income (+)", "#10B981", "go-down-symbolic", "Payee / Description", "e.g. Employer Payroll, Interest",
         "Offset / Linked Account (Optional)", "None (Direct Income Category)"},
        {"Transfer (⇄)", "#6366F1", "media-playlist-shuffle-symbolic", "Transfer Description", "e.g. Transfer to Savings",
         "Transfer Destination Account *", nullptr},
    };
    return looks[static_cast<int>(mode)];
}

// Drops each comma wherever it stands, so "1,234.50" is parsed as "1234.50". A comma is therefore
// not a decimal sign: "12,50" is parsed as "1250".
std::optional<std::int64_t> parseTypedAmountCents(std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    for (char c : text) {
        if (c != ',') plain += c;
    }
    return format::parseAmountCents(plain);
}

// The whole name must match, whatever its case: "TRANSFER" does, "Transfer fees" does not.
bool isTransferNamedCategory(const store::Category& category) { return text::lowerCase(category.name) == "transfer"; }

std::optional<std::int64_t> firstTransferCategory(const CategoryList& categories) {
    for (const auto& c : categories) {
        if (isTransferNamedCategory(c)) return c.id;
    }
    return std::nullopt;
}

namespace {

std::string trimmed(std::string_view s) { return text::trimWhitespace(s); }

}  // namespace

// Offers the accounts that are neither root nor hidden and returns nothing if none is left. When
// the register's own account is not among them, the first one by name becomes the primary account.
std::optional<RecordEntryState> RecordEntryState::open(const store::Account& registerAccount,
                                                       const AccountList& accounts, CategoryList categories,
                                                       sql::DateTime now) {
    RecordEntryState s;
    for (const auto& a : accounts) {
        if (!a.account.isRoot && !a.account.isHidden) s.accounts_.push_back(a.account);
    }
    if (s.accounts_.empty()) return std::nullopt;
    // Compares lower-cased names, since plain byte order would put "checking" after "Savings".
    // Accounts with equal names keep the order they were delivered in.
    std::stable_sort(s.accounts_.begin(), s.accounts_.end(), [](const store::Account& a, const store::Account& b) {
        return text::lowerCase(a.name) < text::lowerCase(b.name);
    });
    auto found = std::find_if(s.accounts_.begin(), s.accounts_.end(),
                              [&](const store::Account& a) { return a.id == registerAccount.id; });
    s.primary_ = found != s.accounts_.end() ? *found : s.accounts_.front();
    s.categories_ = std::move(categories);
    s.date_ = now;
    // No category until the user picks one: an entry filed under a category nobody chose would be
    // counted as that category's income or expense.
    s.fillCheckNumber();
    return s;
}

// Offers the primary account's next number and remembers it in filledCheckNumber_, so setMode()
// can tell it from a typed one. A next number below 1 offers nothing and leaves the field as it
// is.
void RecordEntryState::fillCheckNumber() {
    if (primary_.nextCheckNumber < 1) return;
    checkNumber = std::to_string(primary_.nextCheckNumber);
    filledCheckNumber_ = checkNumber;
}

// With "1042" offered, a switch to deposit clears the field, while a typed "77" stays. Returning
// to payment offers a number again only if the field is empty.
void RecordEntryState::setMode(TransactionEntryMode mode) {
    mode_ = mode;
    if (mode == TransactionEntryMode::payment) {
        if (checkNumber.empty()) fillCheckNumber();
        return;
    }
    // A deposit or transfer uses no check: the payment's number the dialog offered goes away.
    if (filledCheckNumber_ && checkNumber == *filledCheckNumber_) checkNumber.clear();
    // Forgotten even if the field was kept, so a later switch between deposit and transfer does
    // not clear a number typed since.
    filledCheckNumber_.reset();
    if (mode == TransactionEntryMode::transfer && !counterId_) {
        // A transfer needs a destination, so the first other account by name is preselected; an
        // earlier choice is kept.
        const auto others = counterAccounts();
        if (!others.empty()) counterId_ = others.front().id;
    }
}

// An unknown id changes nothing. A counter account equal to the new primary one is dropped,
// because an entry needs two different sides; a transfer then fails validate() until another is
// chosen.
void RecordEntryState::choosePrimary(std::int64_t accountId) {
    auto found = std::find_if(accounts_.begin(), accounts_.end(), [&](const store::Account& a) { return a.id == accountId; });
    if (found == accounts_.end()) return;
    primary_ = *found;
    if (counterId_ == primary_.id) counterId_.reset();
    if (mode_ == TransactionEntryMode::payment) fillCheckNumber();
}

// Copies only the next check number from the stored rows, matched by id. Entries without a stored
// row keep their own number, and the order of the list is unchanged.
AccountList withStoredCheckNumbers(AccountList accounts, const std::vector<store::Account>& stored) {
    std::unordered_map<std::int64_t, std::int64_t> next;
    for (const auto& row : stored) next.emplace(row.id, row.nextCheckNumber);
    for (auto& entry : accounts) {
        if (auto it = next.find(entry.account.id); it != next.end()) entry.account.nextCheckNumber = it->second;
    }
    return accounts;
}

// For a transfer without a category, choosing the destination also files it under the first
// category named "transfer", if there is one. A category already chosen is left alone.
void RecordEntryState::chooseCounter(std::optional<std::int64_t> accountId) {
    counterId_ = accountId;
    if (mode_ == TransactionEntryMode::transfer && accountId && !categoryId_) categoryId_ = firstTransferCategory(categories_);
}

// Empty means that nothing was picked and the category stays; -1 means no category; any other
// value is the id of the chosen one.
void RecordEntryState::applyPickedCategory(std::optional<std::int64_t> picked) {
    if (!picked) return;
    if (*picked == -1) categoryId_.reset();
    else categoryId_ = *picked;
}

// The pointer leads into categories_, so it must not outlive this state. It is null both without a
// choice and for an id the list does not hold.
const store::Category* RecordEntryState::category() const {
    if (!categoryId_) return nullptr;
    for (const auto& c : categories_) {
        if (c.id == *categoryId_) return &c;
    }
    return nullptr;
}

std::string RecordEntryState::categoryName() const {
    const store::Category* c = category();
    return c ? c->name : "Uncategorized";
}

std::string RecordEntryState::categoryAccountLabel() const {
    const bool payment = mode_ != TransactionEntryMode::deposit;
    const CategoryAccount account = categoryAccountFor(category(), payment);
    return categoryName() + (account.type == "expense" ? " (Expense)" : " (Income)");
}

// Keeps the name order of accounts_, which setMode() relies on when it preselects the first one.
std::vector<store::Account> RecordEntryState::counterAccounts() const {
    std::vector<store::Account> out;
    for (const auto& a : accounts_) {
        if (a.id != primary_.id) out.push_back(a);
    }
    return out;
}

std::optional<std::string> RecordEntryState::accountName(std::optional<std::int64_t> id) const {
    if (!id) return std::nullopt;
    for (const auto& a : accounts_) {
        if (a.id == *id) return a.name;
    }
    return std::nullopt;
}

// Empty or unreadable text counts as 0, so the preview has a figure while the user is still
// typing.
std::int64_t RecordEntryState::previewCents() const { return parseTypedAmountCents(amount).value_or(0); }

// The debit side is where the money goes. For a payment from Checking with Savings as counter
// account this gives Savings, and creditName() gives Checking; a deposit swaps the two.
std::string RecordEntryState::debitName() const {
    switch (mode_) {
        case TransactionEntryMode::payment:
            if (!counterId_) return categoryAccountLabel();
            return accountName(counterId_).value_or("Expense Account");
        case TransactionEntryMode::deposit:
            return primary_.name;
        case TransactionEntryMode::transfer:
            return accountName(counterId_).value_or("Select Destination Account");
    }
    return {};
}

std::string RecordEntryState::creditName() const {
    if (mode_ != TransactionEntryMode::deposit) return primary_.name;
    if (!counterId_) return categoryAccountLabel();
    return accountName(counterId_).value_or("Income Account");
}

// Reports only the first problem, in the order amount, payee, destination. Zero and negative
// amounts are refused, and so is a payee of blanks alone. Whether a check number is already used
// is left to the repository.
std::optional<std::string> RecordEntryState::validate() const {
    const auto cents = parseTypedAmountCents(amount);
    if (!cents || *cents <= 0) return std::string(kInvalidAmount);
    if (trimmed(payee).empty()) return std::string(kMissingPayee);
    if (mode_ == TransactionEntryMode::transfer && !counterId_) return std::string(kMissingTransferDestination);
    return std::nullopt;
}

// Serves both the note in the dialog and the post, so both look at the same account's checks. A
// deposit draws no check.
std::optional<std::int64_t> RecordEntryState::checkAccountId() const {
    if (mode_ == TransactionEntryMode::deposit) return std::nullopt;
    return primary_.id;
}

// Takes the state by value because the coroutine still needs it after a suspension; the repository
// is only pointed to and must live until the task ends.
Task<SubmitOutcome> submitNewEntry(RecordEntryState state, store::DataBridgeRepository* repository) {
    if (auto refusal = state.validate()) co_return SubmitOutcome{std::nullopt, refusal};
    // validate() has just parsed the same text, so the optional holds a value above 0 here.
    const std::int64_t cents = *parseTypedAmountCents(state.amount);
    const std::string payee = trimmed(state.payee);
    const bool payment = state.mode() == TransactionEntryMode::payment;
    const bool deposit = state.mode() == TransactionEntryMode::deposit;

    const std::string memo = trimmed(state.memo);
    const std::string check = trimmed(state.checkNumber);
    store::RecordTransactionOptions options;
    options.imported = state.cleared();
    options.categoryId = state.categoryId();
    if (!check.empty()) options.checkNumber = check;
    // Money leaving the primary account by check (a payment or a transfer) uses up the number on
    // that account; the refusal of a used number and the raise share the entry's commit.
    options.checkSequenceOf = state.checkAccountId();
    // The 0 only fills the place of the side that namedSide describes: the destination of a
    // payment, the source of a deposit. A transfer does not get there, as validate() demands its
    // counter account.
    std::int64_t counter = state.counterId().value_or(0);
    if (!state.counterId()) {
        // Without a counter account the entry is filed under its category's income or expense
        // account, made in the entry's commit when the books hold none.
        const CategoryAccount wanted = categoryAccountFor(state.category(), payment);
        options.namedSide = store::NamedAccount{.destination = !deposit,
                                                .accountType = wanted.type,
                                                .name = wanted.name,
                                                .rootNumber = categoryAccountRoot(wanted),
                                                .currency = state.primary().currency};
    }
    // With primary account 1 and counter account 2, a payment moves the cents from 1 to 2 and a
    // deposit from 2 to 1. A transfer runs like a payment.
    const std::int64_t source = deposit ? counter : state.primary().id;
    const std::int64_t destination = deposit ? state.primary().id : counter;
    std::optional<std::string> usedNumber;
    std::optional<std::string> ledgerBehind;
    // Only these two errors become outcomes; any other exception passes to the caller, and the
    // dialog shows it as a refusal.
    try {
        co_await repository->recordTransaction(cents, state.date(), destination,
                                               memo.empty() ? std::nullopt : std::optional<std::string>(memo), payee,
                                               source, options);
    } catch (const store::CheckNumberUsedError& e) {
        usedNumber = e.message();
    } catch (const store::LedgerBehindError& e) {
        // The books hold the entry: posting it again would record it twice.
        ledgerBehind = e.message();
    }
    if (usedNumber) co_return SubmitOutcome{std::nullopt, usedNumber};
    SubmitOutcome recorded{"Transaction recorded: " + payee + " (" + format::formatCents(cents) + ")", std::nullopt};
    // The success text stays set beside the warning, so the caller can see that the entry is in
    // the books and must not be posted again.
    recorded.warning = ledgerBehind;
    co_return recorded;
}

}  // namespace kebro::journal
