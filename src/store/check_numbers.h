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

}  // namespace kebro::store
