#pragma once
// The "Transfer Funds" dialog without GTK: the two accounts and the rule that keeps them apart, the
// payee text they write, the quick amounts, "Pay Balance", the category a transfer takes when none
// is chosen, and the checks before a transfer is recorded.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "register/journal_register_model.h"
#include "store/rows.h"

namespace kebro::journal {

// "credit card" or "card payment" in the lower-cased name.
bool isCardPaymentCategory(const store::Category& category);
// For a liability destination the first card-payment category, else the first named "transfer".
std::optional<std::int64_t> resolveTransferCategory(const store::Account& destination, const CategoryList& categories);
// An account money can be transferred from or to: an asset or liability account, neither root nor hidden.
bool isTransferAccount(const store::Account& account);
inline constexpr const char* kSameTransferAccounts = "Source and Destination accounts cannot be the same.";
// The amount field's own check: "Please enter an amount", "Enter an amount greater than $0.00", or none.
std::optional<std::string> validateTransferAmount(std::string_view text);

class TransferFundsDialogState {
public:
    TransferFundsDialogState(std::optional<store::Account> initialAccount, sql::DateTime now);

    // The accounts offered (isTransferAccount, by lower-cased name); drops a chosen account that is
    // not offered and fills in the defaults.
    void setEntries(const AccountList& accounts);
    const AccountList& transferEntries() const { return entries_; }

    const std::optional<store::Account>& fromAccount() const { return from_; }
    const std::optional<store::Account>& toAccount() const { return to_; }
    // Each answers kSameTransferAccounts when both sides are now one account (kept as chosen; the
    // transfer is refused until one side changes).
    std::optional<std::string> selectTransferSource(std::optional<std::int64_t> accountId);
    std::optional<std::string> selectTransferDestination(std::optional<std::int64_t> accountId);
    void swapTransferAccounts();
    // Overwrites the payee text from the chosen accounts.
    void updateTransferDescription();

    std::string amountText;
    std::string memoText;
    std::string payeeText;
    sql::DateTime transferDate{};
    // The category the transfer will carry, as the picker shows it: the user's pick, or while there
    // is none the card-payment or transfer rule's choice for the destination (applyCategoryRule).
    std::optional<std::int64_t> categoryId;
    void pickCategory(std::optional<std::int64_t> id);
    void applyCategoryRule(const CategoryList& categories);
    bool categoryPicked() const { return categoryPicked_; }
    bool isSubmitting = false;
    bool showAdvanced = false;

    void addToTransferAmount(std::int64_t step);
    void setTransferAmountCents(std::int64_t cents);
    // The destination's balance when "Pay Balance" is offered (a liability owing more than zero).
    std::optional<std::int64_t> payBalanceCents() const;

    // What "Complete Transfer" would record, or the red message that stops it.
    struct Request {
        std::int64_t cents = 0;
        std::int64_t source = 0;
        std::int64_t destination = 0;
        std::optional<std::string> memo;
        std::string payee;
        std::optional<std::int64_t> category;
        std::string successMessage;
    };
    struct Checked {
        std::optional<Request> request;
        std::optional<std::string> fieldMessage;  // shown at the amount field
        std::optional<std::string> refusal;       // a red transient message
    };
    Checked check(const CategoryList& categories) const;

private:
    std::optional<store::Account> firstOtherThan(std::optional<std::int64_t> id) const;
    std::optional<store::Account> entryAccount(std::optional<std::int64_t> accountId) const;
    bool listed(std::int64_t id) const;
    std::optional<std::string> sameAccountRefusal() const;

    AccountList entries_;
    std::optional<store::Account> from_;
    std::optional<store::Account> to_;
    bool categoryPicked_ = false;
};

}  // namespace kebro::journal
