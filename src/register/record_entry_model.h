#pragma once
// The "Record Double-Entry Transaction" dialog without GTK: its three modes, the two sides of the
// entry they make, the opening defaults, what each control changes, the preview's names, and the
// posting itself (counter account found or made, the entry recorded, the check number moved on).
//
// What it does not do: draw, or decide when the dialog closes; the dialog does that from the
// outcome of submitNewEntry.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/task.h"
#include "register/journal_register_model.h"
#include "store/books_database.h"
#include "store/data_bridge_repository.h"
#include "store/rows.h"

namespace kebro::journal {

enum class TransactionEntryMode { payment, deposit, transfer };

// The labels and colour of a mode.
struct EntryModeLook {
    const char* chipLabel;
    const char* colour;
    const char* iconName;
    const char* payeeLabel;
    const char* payeeHint;
    const char* counterLabel;
    const char* noCounterItem;  // nullptr: the mode needs a counter account
};
const EntryModeLook& entryModeLook(TransactionEntryMode mode);

// A typed amount in cents: "," removed, then read exactly, halves away from zero. None when the
// text is no finite number or overflows.
std::optional<std::int64_t> parseTypedAmountCents(std::string_view text);
// Whether a category is named "transfer" in any case.
bool isTransferNamedCategory(const store::Category& category);
// The first category named "transfer" in any case.
std::optional<std::int64_t> firstTransferCategory(const CategoryList& categories);

inline constexpr const char* kInvalidAmount = "Please enter a valid transaction amount.";
inline constexpr const char* kMissingPayee = "Please enter a Payee or Description.";
inline constexpr const char* kMissingTransferDestination = "Please select a transfer destination account.";
inline constexpr const char* kNoActiveAccount = "Please create an active account before adding transactions.";

class RecordEntryState {
public:
    // The state for the register of `registerAccount`; none when no account is neither root nor hidden.
    // It opens in payment mode with the primary account's next check number filled in.
    static std::optional<RecordEntryState> open(const store::Account& registerAccount, const AccountList& accounts,
                                                CategoryList categories, sql::DateTime now);

    // The accounts offered: neither root nor hidden, by lower-cased name.
    const std::vector<store::Account>& accounts() const { return accounts_; }
    const CategoryList& categories() const { return categories_; }
    const store::Account& primary() const { return primary_; }
    TransactionEntryMode mode() const { return mode_; }
    sql::DateTime date() const { return date_; }
    std::optional<std::int64_t> categoryId() const { return categoryId_; }
    std::optional<std::int64_t> counterId() const { return counterId_; }
    bool cleared() const { return cleared_; }

    std::string payee;
    std::string amount;
    std::string memo;
    std::string checkNumber;

    void setMode(TransactionEntryMode mode);
    void choosePrimary(std::int64_t accountId);
    // None: the "None (…)" item of payment and deposit.
    void chooseCounter(std::optional<std::int64_t> accountId);
    // What the category picker answered: -1 clears, another id sets, none changes nothing.
    void applyPickedCategory(std::optional<std::int64_t> picked);
    // A picked day: midnight of it.
    void pickDate(sql::DateTime day) { date_ = day; }
    void setCleared(bool cleared) { cleared_ = cleared; }

    // The chosen category, or none (also for an id that is not in the list).
    const store::Category* category() const;
    // The chosen category's name, or "Uncategorized".
    std::string categoryName() const;
    // The preview's name of the account the entry is filed under without a counter account: the
    // category's name and " (Expense)" or " (Income)".
    std::string categoryAccountLabel() const;
    // The accounts the counter drop-down lists: every offered account but the primary one.
    std::vector<store::Account> counterAccounts() const;
    // The preview: the amount read so far (0 when unreadable), the debited and the credited names.
    std::int64_t previewCents() const;
    std::string debitName() const;
    std::string creditName() const;

    // The first refusal of the typed values, in the order the dialog checks them, or none.
    std::optional<std::string> validate() const;
    // The account the check number is drawn on: the primary account when money leaves it (a
    // payment or a transfer); none for a deposit.
    std::optional<std::int64_t> checkAccountId() const;

private:
    std::optional<std::string> accountName(std::optional<std::int64_t> id) const;
    // Puts the primary account's next check number into the field (a payment's number).
    void fillCheckNumber();

    std::vector<store::Account> accounts_;
    CategoryList categories_;
    store::Account primary_;
    TransactionEntryMode mode_ = TransactionEntryMode::payment;
    sql::DateTime date_{};
    std::optional<std::int64_t> categoryId_;
    std::optional<std::int64_t> counterId_;
    bool cleared_ = false;
    // The number the dialog put into the check number field itself, so that leaving payment mode
    // takes back its own number but never one the user typed.
    std::optional<std::string> filledCheckNumber_;
};

// `accounts` with each account's next check number as the books hold it now: the list a screen
// holds may predate the last check posted.
AccountList withStoredCheckNumbers(AccountList accounts, const std::vector<store::Account>& stored);

struct SubmitOutcome {
    // Set when the entry was recorded: the dialog closes and shows it in green.
    std::optional<std::string> recordedMessage;
    // Set when the input was refused (a check number the account already used among them): the
    // dialog stays open and shows it.
    std::optional<std::string> refusal;
    // Set beside a recorded entry the ledger did not take yet.
    std::optional<std::string> warning;
};

// Posts the entry: validation, then in one commit the counter account made as the category's
// account when none is chosen and the books hold none (see category_account.h), the entry, and
// after a payment or a transfer (money leaving the primary account) the next check number moved
// past its number; such a number the account already used is refused. Other write failures are
// thrown.
Task<SubmitOutcome> submitNewEntry(RecordEntryState state, store::DataBridgeRepository* repository);

}  // namespace kebro::journal
