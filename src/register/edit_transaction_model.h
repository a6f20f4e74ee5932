#pragma once
// The "Edit Transaction Record" dialog without GTK: the copy of one stored entry being edited, the
// counter account seen from the register it is edited in, and the row the save writes. Edits change
// the stored row only; nothing is posted to the ledger.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "register/journal_register_model.h"
#include "store/books_database.h"
#include "store/rows.h"

namespace kebro::journal {

inline constexpr std::int64_t kIncomeRootId = 4;
inline constexpr std::int64_t kExpensesRootId = 5;

// Why the figures of a reconciled entry cannot be edited, and the ways out.
inline constexpr const char* kReconciledEditNotice =
    "Reconciled [R]: the amount, date, accounts and void status are locked, since a bank statement "
    "was balanced with them. To change them, turn off this entry's R switch in the register's STATUS "
    "column, or use \"Reset All [R] Locks\" on the Bank Reconciliation page. Payee, memo and "
    "category can still be changed.";

class EditEntryState {
public:
    EditEntryState(const store::Transaction& entry, std::int64_t registerAccountId, const AccountList& accounts,
                   CategoryList categories);

    const store::Transaction& entry() const { return entry_; }
    // Outflow when the register's account is the entry's source.
    bool outflow() const { return outflow_; }
    const std::vector<store::Account>& accounts() const { return accounts_; }
    const CategoryList& categories() const { return categories_; }
    std::optional<std::int64_t> counterId() const { return counterId_; }
    std::int64_t sourceId() const { return sourceId_; }
    std::int64_t destinationId() const { return destinationId_; }
    std::optional<std::int64_t> categoryId() const { return categoryId_; }
    sql::DateTime date() const { return date_; }
    // A reconciled entry keeps its amount, date, accounts and void status: the save writes the
    // stored ones whatever the fields hold.
    bool locked() const { return entry_.reconciled; }
    bool voided = false;

    std::string payee;
    std::string amount;
    std::string memo;
    std::string checkNumber;

    // None: "None (External Merchant / Payee)", the Expenses root for an outflow, the Income root for
    // an inflow.
    void setEditCounterpartAccount(std::optional<std::int64_t> accountId);
    void applyPickedCategory(std::optional<std::int64_t> picked);
    void pickDate(sql::DateTime day) {
        if (!locked()) date_ = day;
    }
    // The category button's text and whether it shows as unset (none chosen).
    std::string categoryLabel() const;

    // The first refusal of the typed values, or none.
    std::optional<std::string> validate() const;
    // The row as the save writes it (call only when validate() answers none).
    store::Transaction editedRow() const;
    // Whether the save checks the check number: a number other than the stored one, or the stored
    // one taken to another account as the side the money leaves.
    bool checkNumberChanged() const;
    // Whether the save should offer the bulk step.
    bool categoryChanged() const { return categoryId_ != entry_.categoryId; }
    // When the new category takes the entry's counter side to its own account on saving (see
    // category_account.h), the line that says so under the counter account; none otherwise.
    std::optional<std::string> counterMoveNote() const;

private:
    store::Transaction entry_;
    bool outflow_ = true;
    std::vector<store::Account> accounts_;
    // Every account handed in (hidden ones too), for the counter move's note.
    std::unordered_map<std::int64_t, store::Account> known_;
    CategoryList categories_;
    std::optional<std::int64_t> counterId_;
    std::int64_t sourceId_ = 0;
    std::int64_t destinationId_ = 0;
    std::optional<std::int64_t> categoryId_;
    sql::DateTime date_{};
};

// Writes the edited row in place; the identifiers, fitid and flags of import and reconciliation stay
// as stored. A check number changed from the stored one, or kept while the side the money leaves
// (the account the check is drawn on) changes, must be one that account does not carry on another
// entry, else store::CheckNumberUsedError; it moves that account's next check number past it. Both
// in the commit of the write. Throws on a failed write.
void saveEditedTransaction(store::BooksDatabase& db, const store::Transaction& row);

}  // namespace kebro::journal
