/*
 * Holds one edit in progress and turns it back into a row. The constructor splits the stored entry
 * into text fields and ids, the setters change those in memory, and editedRow() joins them with
 * the untouched fields of the original. saveEditedTransaction takes a finished row and checks and
 * stores it in one database transaction. Call validate() before using an edited row, because an
 * amount that cannot be read becomes 0 there.
 */
#include "register/edit_transaction_model.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "platform/format.h"
#include "platform/sql/condition.h"
#include "platform/text.h"
#include "register/category_account.h"
#include "register/record_entry_model.h"
#include "store/companions.h"
#include "store/check_numbers.h"
#include "store/data_bridge_repository.h"

namespace kebro::journal {

EditEntryState::EditEntryState(const store::Transaction& entry, std::int64_t registerAccountId,
                               const AccountList& accounts, CategoryList categories)
    : entry_(entry), categories_(std::move(categories)) {
    voided = entry.voided;
    sourceId_ = entry.sourceAccountId;
    destinationId_ = entry.destinationAccountId;
    categoryId_ = entry.categoryId;
    date_ = entry.date;
    // The register's account being the source makes this an outflow, whose counter side is the
    // destination; otherwise the source is the counter side. This is fixed at construction and
    // steers later changes.
    outflow_ = registerAccountId == entry.sourceAccountId;
    const std::int64_t counter = outflow_ ? entry.destinationAccountId : entry.sourceAccountId;
    // A counter id below 6 is shown as no linked account: 5 opens as "None", 6 as account 6. The
    // side itself keeps its stored id.
    if (counter >= 6) counterId_ = counter;

    // Roots and hidden accounts are included, because planCounterMove has to look up either side.
    // accounts_ below holds only what the drop-down offers.
    for (const auto& a : accounts) known_.emplace(a.account.id, a.account);
    std::unordered_set<std::int64_t> listed;
    for (const auto& a : accounts) {
        if (a.account.isRoot || a.account.isHidden || a.account.id == registerAccountId) continue;
        // An account that occurs twice in the input is listed once.
        if (listed.insert(a.account.id).second) accounts_.push_back(a.account);
    }
    if (counterId_ && !listed.count(*counterId_)) {
        // A hidden counter account is still listed, so the drop-down can show it.
        auto found = std::find_if(accounts.begin(), accounts.end(),
                                  [&](const store::AccountWithBalance& a) { return a.account.id == *counterId_; });
        if (found != accounts.end() && found->account.id != registerAccountId) accounts_.push_back(found->account);
        else counterId_.reset();
    }
    // Sorted after the hidden account is added, so it takes its place by name. Equal names keep
    // their incoming order.
    std::stable_sort(accounts_.begin(), accounts_.end(), [](const store::Account& a, const store::Account& b) {
        return text::lowerCase(a.name) < text::lowerCase(b.name);
    });

    payee = entry.payee;
    // Stored cents become editable text, so 1234 shows as "12.34".
    amount = format::formatFixed(static_cast<double>(entry.amount) / 100.0, 2);
    memo = entry.memo.value_or("");
    checkNumber = entry.checkNumber.value_or("");
}

void EditEntryState::setEditCounterpartAccount(std::optional<std::int64_t> accountId) {
    if (locked()) return;
    counterId_ = accountId;
    // Unlinking points the counter side at a root, Expenses for an outflow and Income for an
    // inflow. The register's own side is untouched.
    if (!accountId) {
        if (outflow_) destinationId_ = kExpensesRootId;
        else sourceId_ = kIncomeRootId;
        return;
    }
    if (outflow_) destinationId_ = *accountId;
    else sourceId_ = *accountId;
    // Linking an account suggests a transfer category only where none is set; a category already
    // chosen is kept.
    if (!categoryId_) categoryId_ = firstTransferCategory(categories_);
}

void EditEntryState::applyPickedCategory(std::optional<std::int64_t> picked) {
    // Empty means nothing was picked and changes nothing, whereas -1 is the explicit choice of no
    // category. The lock is not consulted, as the category of a locked entry may change.
    if (!picked) return;
    if (*picked == -1) categoryId_.reset();
    else categoryId_ = *picked;
}

std::string EditEntryState::categoryLabel() const {
    if (categoryId_) {
        for (const auto& c : categories_) {
            if (c.id == *categoryId_) return c.name;
        }
    }
    // Also reached when the id is not in the category list.
    return "Uncategorized";
}

std::optional<std::string> EditEntryState::counterMoveNote() const {
    if (!categoryChanged()) return std::nullopt;
    const auto categoryOf = [this](std::optional<std::int64_t> id) -> const store::Category* {
        for (const auto& c : categories_) {
            if (id && c.id == *id) return &c;
        }
        return nullptr;
    };
    // Edited sides with the old category are the same input followCategory builds, so the note
    // rests on the same plan as the save.
    store::Transaction before = editedRow();
    before.categoryId = entry_.categoryId;
    const auto move = planCounterMove(before, known_, categoryOf(entry_.categoryId), categoryOf(categoryId_));
    if (!move) return std::nullopt;
    return "Saving moves this entry to the " + move->target.type + " account \"" + move->target.name +
           "\" of its new category.";
}

std::optional<std::string> EditEntryState::validate() const {
    const auto cents = parseTypedAmountCents(amount);
    // A locked entry skips the amount test because editedRow() puts the stored amount back.
    // Otherwise both unreadable text and "0.00" are refused.
    if (!locked() && (!cents || *cents <= 0)) return std::string(kInvalidAmount);
    if (text::trimWhitespace(payee).empty()) return std::string(kMissingPayee);
    return std::nullopt;
}

bool EditEntryState::checkNumberChanged() const {
    const store::Transaction row = editedRow();
    const auto trimmedNumber = [](const OptionalSharedText& n) { return text::trimWhitespace(n ? *n : std::string()); };
    // A new source account counts as a change even with the same digits, because numbers are
    // checked per account. Spaces alone do not count: " 101 " equals "101".
    return trimmedNumber(row.checkNumber) != trimmedNumber(entry_.checkNumber) ||
           row.sourceAccountId != entry_.sourceAccountId;
}

store::Transaction EditEntryState::editedRow() const {
    store::Transaction row = entry_;
    row.date = date_;
    row.payee = text::trimWhitespace(payee);
    row.amount = parseTypedAmountCents(amount).value_or(0);
    // An emptied field is stored as no value rather than as empty text.
    row.memo = memo.empty() ? std::nullopt : std::optional<std::string>(memo);
    row.checkNumber = checkNumber.empty() ? std::nullopt : std::optional<std::string>(checkNumber);
    row.categoryId = categoryId_;
    row.sourceAccountId = sourceId_;
    row.destinationAccountId = destinationId_;
    row.voided = voided;
    // Applied last, so the stored figures win over whatever the state holds.
    if (locked()) {
        row.amount = entry_.amount;
        row.date = entry_.date;
        row.sourceAccountId = entry_.sourceAccountId;
        row.destinationAccountId = entry_.destinationAccountId;
        row.voided = entry_.voided;
    }
    return row;
}

void saveEditedTransaction(store::BooksDatabase& db, const store::Transaction& row) {
    store::TransactionsCompanion change;
    change.date = row.date;
    change.payee = row.payee;
    change.amount = row.amount;
    change.memo = row.memo;
    change.checkNumber = row.checkNumber;
    change.categoryId = row.categoryId;
    change.sourceAccountId = row.sourceAccountId;
    change.destinationAccountId = row.destinationAccountId;
    change.voided = row.voided;
    const std::string number = text::trimWhitespace(row.checkNumber ? *row.checkNumber : std::string());
    const auto& t = db.transactions();
    db.transaction([&] {
        // Compared with the row as stored now, inside the commit: a number the entry already had on
        // the same account stays, even where older books carry it twice; a new number, or the
        // number taken to another account, must be free there and moves that account's sequence.
        const std::optional<store::Transaction> stored = db.selectOne(t, sql::equals(t.col("id"), row.id));
        const std::string previous =
            stored ? text::trimWhitespace(stored->checkNumber ? *stored->checkNumber : std::string()) : std::string();
        // A row that is no longer stored counts as moved, so its number is checked in full.
        const bool moved = !stored || stored->sourceAccountId != row.sourceAccountId;
        if (!number.empty() && (number != previous || moved)) {
            // Comes before the update, so a refused number stops the save with the row unchanged.
            // The row's own id is passed along with the number.
            store::refuseUsedCheckNumber(db, row.sourceAccountId, number, row.id);
            const auto whole = store::wholeCheckNumber(number);
            // Numbers that are not whole leave the sequence alone. The largest 64-bit value is
            // skipped as well, since no next number would fit after it.
            if (whole && *whole < std::numeric_limits<std::int64_t>::max())
                db.raiseNextCheckNumber(row.sourceAccountId, *whole);
        }
        db.update(change, sql::equals(t.col("id"), row.id));
    });
}

}  // namespace kebro::journal
