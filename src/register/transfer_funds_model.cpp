/*
 * Holds the choices behind a transfer and turns them into either one request or one message.
 * setEntries has to run before an account is selected, since a selected id is looked up in the
 * list it stored. Each change of account rewrites the payee text, while the category follows only
 * when applyCategoryRule is called. check reads the typed texts afresh and alters nothing, so it
 * can be repeated until it yields a request.
 */
#include "register/transfer_funds_model.h"

#include <algorithm>

#include "platform/format.h"
#include "platform/text.h"
#include "register/record_entry_model.h"

namespace kebro::journal {

bool isCardPaymentCategory(const store::Category& category) {
    const std::string name = text::lowerCase(category.name);
    return name.find("credit card") != std::string::npos || name.find("card payment") != std::string::npos;
}

// The first match in list order wins. A liability destination without a card-payment category
// falls through to the same rule as an asset.
std::optional<std::int64_t> resolveTransferCategory(const store::Account& destination, const CategoryList& categories) {
    if (destination.accountType == "liability") {
        for (const auto& c : categories) {
            if (isCardPaymentCategory(c)) return c.id;
        }
    }
    return firstTransferCategory(categories);
}

std::optional<std::string> validateTransferAmount(std::string_view text) {
    // Tested before parsing so that a blank field gets its own message; unreadable text, zero and
    // negative amounts share the next one.
    if (text::trimWhitespace(text).empty()) return std::string("Please enter an amount");
    const auto cents = parseTypedAmountCents(text);
    if (!cents || *cents <= 0) return std::string("Enter an amount greater than $0.00");
    return std::nullopt;
}

TransferFundsDialogState::TransferFundsDialogState(std::optional<store::Account> initialAccount, sql::DateTime now)
    : from_(std::move(initialAccount)) {
    transferDate = now;
    updateTransferDescription();
}

bool isTransferAccount(const store::Account& account) {
    return !account.isRoot && !account.isHidden &&
           (account.accountType == "asset" || account.accountType == "liability");
}

void TransferFundsDialogState::setEntries(const AccountList& accounts) {
    entries_.clear();
    for (const auto& a : accounts) {
        if (isTransferAccount(a.account)) entries_.push_back(a);
    }
    // Sorting comes before the defaults below, which take the front of the list. Names equal after
    // lower-casing keep their incoming order.
    std::stable_sort(entries_.begin(), entries_.end(), [](const store::AccountWithBalance& a, const store::AccountWithBalance& b) {
        return text::lowerCase(a.account.name) < text::lowerCase(b.account.name);
    });
    // Money moves between the user's own accounts only: an account the list does not offer (an
    // income account's register, a hidden one) is not a source.
    bool changed = false;
    if (from_ && !listed(from_->id)) {
        from_.reset();
        changed = true;
    }
    if (to_ && !listed(to_->id)) {
        to_.reset();
        changed = true;
    }
    if (!from_ && !entries_.empty()) from_ = entries_.front().account;
    // With Cash and Savings listed, a source of Cash gives Savings as destination, and a source of
    // Savings gives Cash. A single account leaves the destination empty.
    if (!to_ && entries_.size() >= 2) {
        to_ = firstOtherThan(from_ ? std::optional<std::int64_t>(from_->id) : std::nullopt);
        if (!to_) to_ = entries_.front().account;
        changed = true;
    }
    // The payee is rewritten only after such a change, so a payee the user typed survives a plain
    // refresh of the list.
    if (changed) updateTransferDescription();
}

bool TransferFundsDialogState::listed(std::int64_t id) const {
    return std::any_of(entries_.begin(), entries_.end(), [id](const store::AccountWithBalance& e) { return e.account.id == id; });
}

std::optional<store::Account> TransferFundsDialogState::firstOtherThan(std::optional<std::int64_t> id) const {
    for (const auto& e : entries_) {
        if (!id || e.account.id != *id) return e.account;
    }
    return std::nullopt;
}

// An absent or unlisted id gives no account, which clears the side being selected.
std::optional<store::Account> TransferFundsDialogState::entryAccount(std::optional<std::int64_t> accountId) const {
    for (const auto& e : entries_) {
        if (accountId && e.account.id == *accountId) return e.account;
    }
    return std::nullopt;
}

// Two empty sides do not count as the same account; check reports those separately.
std::optional<std::string> TransferFundsDialogState::sameAccountRefusal() const {
    if (from_ && to_ && from_->id == to_->id) return std::string(kSameTransferAccounts);
    return std::nullopt;
}

std::optional<std::string> TransferFundsDialogState::selectTransferSource(std::optional<std::int64_t> accountId) {
    // The other side stays as the user chose it: the same account on both is refused, never
    // silently replaced by another account.
    from_ = entryAccount(accountId);
    updateTransferDescription();
    return sameAccountRefusal();
}

std::optional<std::string> TransferFundsDialogState::selectTransferDestination(std::optional<std::int64_t> accountId) {
    to_ = entryAccount(accountId);
    updateTransferDescription();
    return sameAccountRefusal();
}

// Picking no category is a pick too: it sets the flag, and the rule then no longer fills one in.
void TransferFundsDialogState::pickCategory(std::optional<std::int64_t> id) {
    categoryId = id;
    categoryPicked_ = true;
}

// Call this again after the destination changes, because selecting and swapping leave categoryId
// alone.
void TransferFundsDialogState::applyCategoryRule(const CategoryList& categories) {
    if (categoryPicked_) return;
    categoryId = to_ ? resolveTransferCategory(*to_, categories) : std::nullopt;
}

void TransferFundsDialogState::swapTransferAccounts() {
    std::swap(from_, to_);
    updateTransferDescription();
}

void TransferFundsDialogState::updateTransferDescription() {
    if (from_ && to_) payeeText = "Transfer: " + from_->name + " ➔ " + to_->name;
    else if (to_) payeeText = "Transfer to " + to_->name;
    else payeeText = "Account Transfer";
}

// The step is in whole dollars: "12.50" with a step of 20 becomes 1250 + 2000 cents, so "32.50".
// Unreadable text counts as zero. The lower bound keeps the sum well away from INT64_MIN for the
// quick-add steps.
void TransferFundsDialogState::addToTransferAmount(std::int64_t step) {
    const std::int64_t now = std::max<std::int64_t>(parseTypedAmountCents(amountText).value_or(0), INT64_MIN / 2);
    setTransferAmountCents(format::addCents(now, step * 100));
}

// Splits the magnitude so the sign is written once: -1205 gives 12 and 5, the 5 is padded, and the
// text is "-12.05". INT64_MIN must not be passed, as it has no positive counterpart.
void TransferFundsDialogState::setTransferAmountCents(std::int64_t cents) {
    const std::string sign = cents < 0 ? "-" : "";
    const std::int64_t magnitude = cents < 0 ? -cents : cents;
    const std::string fraction = std::to_string(magnitude % 100);
    amountText = sign + std::to_string(magnitude / 100) + "." + (fraction.size() == 1 ? "0" + fraction : fraction);
}

// The balance is read from the list because the chosen account is kept without one.
std::optional<std::int64_t> TransferFundsDialogState::payBalanceCents() const {
    if (!to_) return std::nullopt;
    for (const auto& e : entries_) {
        if (e.account.id == to_->id && e.account.accountType == "liability" && e.balance > 0) return e.balance;
    }
    return std::nullopt;
}

// The first failing test decides, the amount before the accounts, and exactly one of the three
// results is set.
TransferFundsDialogState::Checked TransferFundsDialogState::check(const CategoryList& categories) const {
    Checked out;
    if (auto message = validateTransferAmount(amountText)) {
        out.fieldMessage = message;
        return out;
    }
    if (!from_) {
        out.refusal = "Please select a source account (Transfer From).";
        return out;
    }
    if (!to_) {
        out.refusal = "Please select a destination account (Transfer To).";
        return out;
    }
    if (auto same = sameAccountRefusal()) {
        out.refusal = same;
        return out;
    }
    // Parsed again because validateTransferAmount returns only a message, not the cents.
    const auto cents = parseTypedAmountCents(amountText);
    if (!cents || *cents <= 0) {
        out.refusal = "Please enter a valid transfer amount greater than $0.";
        return out;
    }
    Request r;
    r.cents = *cents;
    r.source = from_->id;
    r.destination = to_->id;
    const std::string memo = text::trimWhitespace(memoText);
    if (!memo.empty()) r.memo = memo;
    r.payee = text::trimWhitespace(payeeText);
    // An emptied payee falls back to the generated text; both accounts are known to be set by now.
    if (r.payee.empty()) r.payee = "Transfer: " + from_->name + " ➔ " + to_->name;
    // What the picker shows is what is stored: the user's pick, else the rule's.
    r.category = categoryPicked_ ? categoryId : resolveTransferCategory(*to_, categories);
    r.successMessage = "Transferred " + format::formatCents(r.cents) + " from " + from_->name + " to " + to_->name;
    out.request = r;
    return out;
}

}  // namespace kebro::journal
