/*
 * Turns a filled-in check form into one journal entry and tells the view what to show. Setters
 * store what was typed or picked, work out what depends on it and emit changed_, after which the
 * view can read the getters again. postWrittenCheck validates and raises posting_, then post
 * copies the form, records the entry through the repository and reports by the message and close
 * services. The free functions word the amounts and sort the accounts and payees. A failed read in
 * the form is logged and passed over, while a failed write is shown to the user.
 */
#include "checks/write_check_model.h"

#include <algorithm>
#include <array>
#include <limits>

#include "platform/error.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/sql/value.h"
#include "platform/text.h"
#include "store/check_numbers.h"

namespace kebro::checks {

namespace {

// Indexed by the number itself. The empty entry for 0 is not spoken: numberToWords skips a zero
// remainder and formatAmountInWords writes Zero itself.
constexpr std::array<const char*, 20> kOnesWords{
    "",        "One",     "Two",     "Three",     "Four",     "Five",    "Six",
    "Seven",   "Eight",   "Nine",    "Ten",       "Eleven",   "Twelve",  "Thirteen",
    "Fourteen", "Fifteen", "Sixteen", "Seventeen", "Eighteen", "Nineteen"};
constexpr std::array<const char*, 10> kTensWords{"",      "",      "Twenty",  "Thirty", "Forty",
                                                 "Fifty", "Sixty", "Seventy", "Eighty", "Ninety"};

constexpr const char* kGeneralExpense = "General Expense";

// Expects 0 to 99 and pads to two digits, so 5 gives 05 and 34 gives 34.
std::string centsText(std::int64_t cents) { return (cents < 10 ? "0" : "") + std::to_string(cents); }

}  // namespace

// Splits off the largest unit, words it by recursion and appends the words of the remainder.
// 1,234,567 gives One Million, then Two Hundred Thirty-Four Thousand, then Five Hundred
// Sixty-Seven. Zero gives an empty string, so a caller that can pass zero has to word it; negative
// numbers come back as digits.
std::string numberToWords(std::int64_t n) {
    if (n < 0) return std::to_string(n);
    if (n < 20) return kOnesWords[std::size_t(n)];
    if (n < 100) {
        std::string words = kTensWords[std::size_t(n / 10)];
        if (n % 10 != 0) words += std::string("-") + kOnesWords[std::size_t(n % 10)];
        return words;
    }
    if (n < 1000) {
        std::string words = std::string(kOnesWords[std::size_t(n / 100)]) + " Hundred";
        if (n % 100 != 0) words += " " + numberToWords(n % 100);
        return words;
    }
    if (n < 1'000'000) {
        std::string words = numberToWords(n / 1000) + " Thousand";
        if (n % 1000 != 0) words += " " + numberToWords(n % 1000);
        return words;
    }
    if (n < 1'000'000'000) {
        std::string words = numberToWords(n / 1'000'000) + " Million";
        if (n % 1'000'000 != 0) words += " " + numberToWords(n % 1'000'000);
        return words;
    }
    return std::to_string(n);
}

// Whole dollars are worded and the cents stay a two-digit fraction. 123456 cents split into 1234
// and 56 and give One Thousand Two Hundred Thirty-Four and 56/100 Dollars; 7 cents give Zero and
// 07/100 Dollars.
std::string formatAmountInWords(std::int64_t cents) {
    if (cents <= 0) return "Zero and 00/100 Dollars";
    const std::int64_t dollars = cents / 100;
    const std::string rest = " and " + centsText(cents % 100) + "/100 Dollars";
    return (dollars == 0 ? std::string("Zero") : numberToWords(dollars)) + rest;
}

// Commas are dropped wherever they stand, so 1,234.50 is parsed as 1234.50 and gives 123450 cents.
// amountError, the words and the post all read the amount through here, which keeps them in
// agreement.
std::optional<std::int64_t> amountTextCents(const std::string& text) {
    std::string plain = text;
    plain.erase(std::remove(plain.begin(), plain.end(), ','), plain.end());
    return format::parseAmountCents(plain);
}

std::vector<store::Account> writeCheckBankAccounts(const std::vector<store::AccountWithBalance>& accounts) {
    std::vector<store::Account> out;
    for (const auto& a : accounts) {
        if (a.account.accountType == "asset" && !a.account.isRoot && !a.account.isHidden) out.push_back(a.account);
    }
    std::stable_sort(out.begin(), out.end(), [](const store::Account& a, const store::Account& b) {
        return text::lowerCase(a.name) < text::lowerCase(b.name);
    });
    return out;
}

// Pairs each payee with its lower-case key, so the key is computed once per payee and not at each
// comparison. Bob, acme, Acme, Acme and an empty string come out as Acme, acme, Bob: only exact
// repeats are merged, and spellings that differ in case both stay.
std::vector<std::string> sortPayeeChoices(std::vector<std::string> payees) {
    std::erase_if(payees, [](const std::string& p) { return p.empty(); });
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(payees.size());
    for (auto& p : payees) keyed.emplace_back(text::lowerCase(p), std::move(p));
    // Pairs compare by key and then by spelling, which brings equal spellings next to each other
    // as std::unique needs.
    std::sort(keyed.begin(), keyed.end());
    keyed.erase(std::unique(keyed.begin(), keyed.end(),
                            [](const auto& a, const auto& b) { return a.second == b.second; }),
                keyed.end());
    std::vector<std::string> out;
    out.reserve(keyed.size());
    for (auto& [key, payee] : keyed) out.push_back(std::move(payee));
    return out;
}

std::vector<std::string> distinctPayees(store::BooksDatabase& db) {
    std::vector<std::string> payees;
    for (const auto& row : db.customSelect("SELECT DISTINCT payee FROM transactions WHERE payee <> ''")) {
        if (auto payee = row.text("payee")) payees.push_back(std::move(*payee));
    }
    return sortPayeeChoices(std::move(payees));
}

namespace {

// The account's next check number as the books hold it; none when it cannot be read (the post
// then just does not claim the sequence moved).
std::optional<std::int64_t> nextCheckNumberOf(const WriteCheckServices& services, std::int64_t accountId) {
    try {
        if (!services.database) return std::nullopt;
        if (auto stored = services.database().getAccountById(accountId)) return stored->nextCheckNumber;
    } catch (const std::exception& e) {
        logLine("WriteCheckDialog", "Next check number not read: " + describeError(e));
    }
    return std::nullopt;
}

}  // namespace

// The functions look the stores up at each call and hold the scope by reference, so the scope has
// to outlive every copy of the services, including the one a running post keeps.
WriteCheckServices WriteCheckServices::fromScope(ProviderScope& scope) {
    WriteCheckServices services;
    services.database = [&scope]() -> store::BooksDatabase& { return scope.read(store::databaseProvider); };
    services.repository = [&scope]() -> store::DataBridgeRepository& { return scope.read(store::repositoryProvider); };
    return services;
}

WriteCheckDialogState::WriteCheckDialogState(WriteCheckServices services, std::optional<store::Account> account,
                                             std::int64_t nowSeconds)
    : services_(std::move(services)), date_(nowSeconds) {
    if (account) chooseBankAccount(*account);
}

store::Account WriteCheckDialogState::storedAccount(const store::Account& account) const {
    // The caller's copy may predate the last check posted; the books know the number to offer now.
    try {
        if (services_.database) {
            if (auto stored = services_.database().getAccountById(account.id)) return *stored;
        }
    } catch (const std::exception& e) {
        logLine("WriteCheckDialog", "Account not re-read: " + describeError(e));
    }
    return account;
}

// The note depends on the number, so it is read again before listeners are told. Unchanged text
// returns early, and a listener that writes the same text back starts no further round.
void WriteCheckDialogState::setCheckNumberText(std::string text) {
    if (text == checkNumberText_) return;
    checkNumberText_ = std::move(text);
    readCheckNumberNote();
    changed_.emit();
}

void WriteCheckDialogState::readCheckNumberNote() {
    // Cleared first, so a missing account or a failed read leaves no note from an earlier number.
    checkNumberNote_.reset();
    if (!bankAccount_ || !services_.database) return;
    try {
        checkNumberNote_ = store::printedCheckNote(services_.database(), bankAccount_->id, checkNumberText_);
    } catch (const std::exception& e) {
        logLine("WriteCheckDialog", "Printed checks not read: " + describeError(e));
    }
}

void WriteCheckDialogState::setPayeeText(std::string text) {
    if (text == payeeText_) return;
    payeeText_ = std::move(text);
    changed_.emit();
}

void WriteCheckDialogState::setAmountText(std::string text) {
    if (text == amountText_) return;
    amountText_ = std::move(text);
    // Text that is no amount counts as 0 and shows the words for zero; refusing it is left to
    // amountError.
    amountWordsText_ = formatAmountInWords(amountTextCents(amountText_).value_or(0));
    changed_.emit();
}

void WriteCheckDialogState::setMemoText(std::string text) {
    if (text == memoText_) return;
    memoText_ = std::move(text);
    changed_.emit();
}

void WriteCheckDialogState::setDate(int year, int month, int day) {
    date_ = format::localUnixSeconds(year, month, day);
    changed_.emit();
}

void WriteCheckDialogState::chooseCategory(std::optional<store::Category> category) {
    category_ = std::move(category);
    changed_.emit();
}

void WriteCheckDialogState::choosePayee(std::optional<std::string> payee) {
    selectedPayee_ = std::move(payee);
    changed_.emit();
}

void WriteCheckDialogState::chooseBankAccount(const store::Account& account) {
    bankAccount_ = storedAccount(account);
    checkNumberText_ = std::to_string(bankAccount_->nextCheckNumber);
    readCheckNumberNote();
    changed_.emit();
}

void WriteCheckDialogState::applyAccounts(const std::vector<store::AccountWithBalance>& accounts) {
    // A choice once made stands: a later account list would otherwise overwrite the number the
    // user has typed.
    if (bankAccount_) return;
    const std::vector<store::Account> offered = writeCheckBankAccounts(accounts);
    if (!offered.empty()) chooseBankAccount(offered.front());
}

std::optional<std::string> WriteCheckDialogState::checkNumberError() const {
    if (text::trimWhitespace(checkNumberText_).empty()) return "Req";
    return std::nullopt;
}

std::optional<std::string> WriteCheckDialogState::amountError() const {
    if (amountText_.empty()) return "Req";
    const auto cents = amountTextCents(amountText_);
    if (!cents || *cents <= 0) return "Invalid";
    return std::nullopt;
}

std::optional<std::string> WriteCheckDialogState::payeeError() const {
    if (selectedPayee_) return std::nullopt;
    if (text::trimWhitespace(payeeText_).empty()) return "Payee required";
    return std::nullopt;
}

// Missing bank numbers are filled with fixed sample digits, for display alone; the post does not
// use this text.
std::string WriteCheckDialogState::micrPreview() const {
    const std::string routing = bankAccount_ && bankAccount_->routingNumber ? *bankAccount_->routingNumber : "123456789";
    const std::string account = bankAccount_ && bankAccount_->accountNumber ? *bankAccount_->accountNumber : "987654321";
    return "⑆" + routing + "⑆   " + account + "⑈   " + checkNumberText_;
}

Task<void> WriteCheckDialogState::postWrittenCheck() {
    // Covers a second click while a post is waiting. posting_ is lowered only after a failure, so
    // a check that was posted cannot be posted again from the same form.
    if (posting_) co_return;
    showErrors_ = true;
    if (checkNumberError() || amountError() || payeeError()) {
        changed_.emit();
        co_return;
    }
    if (!bankAccount_) {
        if (services_.message) services_.message("Please select a bank checking account.", WriteCheckMessageKind::error);
        changed_.emit();
        co_return;
    }
    // Set and announced before the first suspension, so no second call can pass the check at the
    // top.
    posting_ = true;
    changed_.emit();
    const std::int64_t cents = amountTextCents(amountText_).value_or(0);
    std::string payee = selectedPayee_ ? *selectedPayee_ : text::trimWhitespace(payeeText_);
    co_await post(cents, std::move(payee));
}

Task<void> WriteCheckDialogState::post(std::int64_t cents, std::string payee) {
    // Everything the post needs, taken now: the dialog may be closed while it waits.
    const Alive::Watch watch = alive_.watch();
    // Copies the functions too: the books and the message are still used when the state is gone.
    const WriteCheckServices services = services_;
    const store::Account bank = *bankAccount_;
    const std::optional<store::Category> category = category_;
    const std::string number = text::trimWhitespace(checkNumberText_);
    const std::string memoText = text::trimWhitespace(memoText_);
    const std::string words = amountWordsText_;
    const std::int64_t date = date_;

    std::string failure;
    std::string sequenceFailure;
    std::optional<std::string> ledgerBehind;
    std::optional<std::int64_t> before;
    try {
        const std::string categoryName = category ? category->name : kGeneralExpense;
        // With number 1001 and 12.34, an empty memo gives Check #1001 - Twelve and 34/100 Dollars;
        // the memo Rent gives Rent (Check #1001).
        const std::string memo =
            memoText.empty() ? "Check #" + number + " - " + words : memoText + " (Check #" + number + ")";
        store::RecordTransactionOptions options;
        if (category) options.categoryId = category->id;
        options.checkNumber = number;
        // The expense account (made when the books hold none), the entry and the raised number
        // share one commit: a check number once posted is never offered again.
        options.checkSequenceOf = bank.id;
        // destination marks the expense account as the receiving side. It is named here and not
        // given by id, so recordTransaction below gets 0 in that place.
        options.namedSide = store::NamedAccount{.destination = true,
                                                .accountType = "expense",
                                                .name = categoryName,
                                                .rootNumber = 5,
                                                .currency = bank.currency};
        // The largest 64-bit number has no successor to offer next, so the user is told the
        // sequence stayed.
        if (store::wholeCheckNumber(number) == std::numeric_limits<std::int64_t>::max())
            sequenceFailure = "Check number out of range";
        // Read before recording, since the success message compares it with the number afterwards.
        before = nextCheckNumberOf(services, bank.id);
        // The call is made before the co_await: g++ 12 may destroy temporaries made inside one twice.
        Task<std::int64_t> recording = services.repository().recordTransaction(
            cents, sql::fromUnixSeconds(date), 0, memo, payee.empty() ? "Check Payment" : payee, bank.id, options);
        co_await std::move(recording);
    } catch (const store::CheckNumberUsedError& e) {
        failure = e.message();
    } catch (const store::LedgerBehindError& e) {
        // The books hold the check and its number: it is posted, and posting it again would
        // write a second check.
        ledgerBehind = e.message();
    } catch (const std::exception& e) {
        failure = describeError(e);
    }

    if (!failure.empty()) {
        // Only the members are guarded by watch; the message goes out even when the dialog has
        // closed. Lowering posting_ lets the user try again.
        if (watch) {
            posting_ = false;
            changed_.emit();
        }
        if (services.message) services.message("Error posting check: " + failure, WriteCheckMessageKind::error);
        co_return;
    }
    // Said before closing, while the dialog still knows where its messages go.
    if (services.message) {
        // With 1001 before and 1002 after, the sequence is reported as incremented; if either read
        // failed, the plain message is used.
        const std::optional<std::int64_t> after = nextCheckNumberOf(services, bank.id);
        if (ledgerBehind) {
            services.message("Check #" + number + " posted. " + *ledgerBehind, WriteCheckMessageKind::warning);
        } else if (!sequenceFailure.empty()) {
            // The entry stands: a red error here would invite posting the same check twice.
            services.message("Check #" + number + " posted; the check sequence was not advanced: " + sequenceFailure,
                             WriteCheckMessageKind::warning);
        } else if (before && after && *after > *before) {
            services.message("Check #" + number + " posted & check sequence incremented!", WriteCheckMessageKind::success);
        } else {
            // A number below the sequence, or one that is no whole number, leaves it where it was.
            services.message("Check #" + number + " posted.", WriteCheckMessageKind::success);
        }
    }
    if (watch && services.close) services.close();
}

}  // namespace kebro::checks
