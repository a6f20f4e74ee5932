#pragma once
// A check number is used once per account: the numbers an account carries as checks drawn on it
// (entries leaving it, voided ones included, since their paper was written), and the refusal of a
// number already used. DataBridgeRepository::recordTransaction refuses, in the commit that writes
// the entry, a number the account of `checkSequenceOf` already carries.
//
// Books written before numbers were checked may carry a number twice; they open and read as ever,
// and only a new use of such a number is refused.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/error.h"
#include "store/books_database.h"
#include "store/rows.h"

namespace kebro::store {

// "Check #1002 is already used for City Water Dept on 01/15/2026.": the entry is named so the user
// can tell which paper check it was.
class CheckNumberUsedError : public Error {
public:
    CheckNumberUsedError(const std::string& number, const Transaction& earlier);
};

// The first entry (by date, then id) other than `exceptId` that carries check `number` (blanks
// around it ignored) drawn on the account; none when the account has not used the number.
std::optional<Transaction> findCheckNumberUse(BooksDatabase& db, std::int64_t accountId, const std::string& number,
                                              std::optional<std::int64_t> exceptId = std::nullopt);

// Every check number (blanks around it dropped) drawn on the account.
std::unordered_set<std::string> usedCheckNumbers(BooksDatabase& db, std::int64_t accountId);

// Throws CheckNumberUsedError when the account already carries `number` on an entry other than
// `exceptId`; a blank number is never refused.
void refuseUsedCheckNumber(BooksDatabase& db, std::int64_t accountId, const std::string& number,
                           std::optional<std::int64_t> exceptId = std::nullopt);

// A check that went to the printer from a PRN batch, which has no entry in the journal to carry
// its number: the number is remembered with the account it was drawn on, so that a second paper
// with that number is refused and an entry recorded for it later is told which check it was.
struct PrintedCheck {
    std::int64_t accountId = 0;
    std::string number;  // blanks around it dropped
    std::string payee;
    std::int64_t amountCents = 0;
    std::int64_t date = 0;  // unix seconds
};

// Stores the checks (those without a number are skipped); call it inside the commit that moves
// the account's next check number past them.
void rememberPrintedChecks(BooksDatabase& db, const std::vector<PrintedCheck>& checks);

// The check printed with `number` (blanks around it ignored) on the account; none when no batch
// printed it.
std::optional<PrintedCheck> findPrintedCheck(BooksDatabase& db, std::int64_t accountId, const std::string& number);

// Every number printed from a batch on the account.
std::unordered_set<std::string> printedCheckNumbers(BooksDatabase& db, std::int64_t accountId);

// "Check #1005 was already printed for Acme ($12.50, 01/15/2026).": why a second paper is refused.
std::string printedCheckRefusal(const PrintedCheck& check);
// "Check #1005 was printed for Acme ($12.50, 01/15/2026): record it only for that check.": said
// where an entry takes a printed number, which is right when the entry is that very check.
std::string printedCheckWarning(const PrintedCheck& check);
// printedCheckWarning of the check printed with `number` on the account, or none.
std::optional<std::string> printedCheckNote(BooksDatabase& db, std::int64_t accountId, const std::string& number);

}  // namespace kebro::store
