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

std::optional<std::int64_t> resolveTransferCategory(const store::Account& destination, const CategoryList& categories) {
    if (destination.accountType == "liability") {
        for (const auto& c : categories) {
            if (isCardPaymentCategory(c)) return c.id;
        }
    }
    return firstTransferCategory(categories);
}

std::optional<std::string> validateTransferAmount(std::string_view text) {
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

void TransferFundsDialogState::setEntries(const AccountList& accounts) {
    entries_.clear();
    for (const auto& a : accounts) {
        if (!a.account.isRoot && !a.account.isHidden) entries_.push_back(a);
    }
    std::stable_sort(entries_.begin(), entries_.end(), [](const store::AccountWithBalance& a, const store::AccountWithBalance& b) {
        return text::lowerCase(a.account.name) < text::lowerCase(b.account.name);
    });
    if (!from_ && !entries_.empty()) from_ = entries_.front().account;
    if (!to_ && entries_.size() >= 2) {
        to_ = firstOtherThan(from_ ? std::optional<std::int64_t>(from_->id) : std::nullopt);
        if (!to_) to_ = entries_.front().account;
        updateTransferDescription();
    }
}

std::optional<store::Account> TransferFundsDialogState::firstOtherThan(std::optional<std::int64_t> id) const {
    for (const auto& e : entries_) {
        if (!id || e.account.id != *id) return e.account;
    }
    return std::nullopt;
}

void TransferFundsDialogState::selectTransferSource(std::optional<std::int64_t> accountId) {
    std::optional<store::Account> picked;
    for (const auto& e : entries_) {
        if (accountId && e.account.id == *accountId) picked = e.account;
    }
    from_ = picked;
    // Ids of 0 stand for no account here: stored accounts start at 1.
    const std::int64_t toId = to_ ? to_->id : 0;
    const std::int64_t pickedId = picked ? picked->id : 0;
    if (toId == pickedId) to_ = firstOtherThan(picked ? std::optional<std::int64_t>(pickedId) : std::nullopt);
    updateTransferDescription();
}

void TransferFundsDialogState::selectTransferDestination(std::optional<std::int64_t> accountId) {
    std::optional<store::Account> picked;
    for (const auto& e : entries_) {
        if (accountId && e.account.id == *accountId) picked = e.account;
    }
    to_ = picked;
    const std::int64_t fromId = from_ ? from_->id : 0;
    const std::int64_t pickedId = picked ? picked->id : 0;
    if (fromId == pickedId) from_ = firstOtherThan(picked ? std::optional<std::int64_t>(pickedId) : std::nullopt);
    updateTransferDescription();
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

void TransferFundsDialogState::addToTransferAmount(std::int64_t step) {
    const std::int64_t now = std::max<std::int64_t>(parseTypedAmountCents(amountText).value_or(0), INT64_MIN / 2);
    setTransferAmountCents(format::addCents(now, step * 100));
}

void TransferFundsDialogState::setTransferAmountCents(std::int64_t cents) {
    const std::string sign = cents < 0 ? "-" : "";
    const std::int64_t magnitude = cents < 0 ? -cents : cents;
    const std::string fraction = std::to_string(magnitude % 100);
    amountText = sign + std::to_string(magnitude / 100) + "." + (fraction.size() == 1 ? "0" + fraction : fraction);
}

std::optional<std::int64_t> TransferFundsDialogState::payBalanceCents() const {
    if (!to_) return std::nullopt;
    for (const auto& e : entries_) {
        if (e.account.id == to_->id && e.account.accountType == "liability" && e.balance > 0) return e.balance;
    }
    return std::nullopt;
}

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
    if (from_->id == to_->id) {
        out.refusal = "Source and Destination accounts cannot be the same.";
        return out;
    }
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
    if (r.payee.empty()) r.payee = "Transfer: " + from_->name + " ➔ " + to_->name;
    r.category = categoryId ? categoryId : resolveTransferCategory(*to_, categories);
    r.successMessage = "Transferred " + format::formatCents(r.cents) + " from " + from_->name + " to " + to_->name;
    out.request = r;
    return out;
}

}  // namespace kebro::journal
