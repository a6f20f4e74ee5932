#pragma once
// The write-check dialog's state and its post: a check filled in like a paper one (bank account,
// number, date, payee, amount with the amount in words, category, memo) that becomes one journal
// entry paying from the bank account to an expense account named after the category, after which
// the bank account's next check number moves past the number used (never back).
//
// Amounts: the typed text is read once into whole cents (commas dropped, exact decimal, half away
// from zero); the words and the posted amount both come from those cents.
//
// What the model does not do: it draws nothing, and it prints nothing (printing belongs to the
// print-check screen, which finds written checks by their number).
#include <sigc++/sigc++.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/alive.h"
#include "platform/async/task.h"
#include "platform/providers.h"
#include "store/books_database.h"
#include "store/data_bridge_repository.h"
#include "store/rows.h"

namespace kebro::checks {

// "One Million Two Hundred Thirty-Four Thousand … and 89/100 Dollars"; zero or less gives
// "Zero and 00/100 Dollars".
std::string formatAmountInWords(std::int64_t cents);
// Words with hyphenated tens and millions; the plain digits from a billion on.
std::string numberToWords(std::int64_t n);
// The amount text in cents: commas removed, exact decimal; none when it is not a finite number or
// does not fit.
std::optional<std::int64_t> amountTextCents(const std::string& text);

// The accounts a check can be drawn on: asset accounts that are neither root nor hidden, by name
// without regard to case.
std::vector<store::Account> writeCheckBankAccounts(const std::vector<store::AccountWithBalance>& accounts);
// Distinct non-empty payees sorted by their lower-case form.
std::vector<std::string> sortPayeeChoices(std::vector<std::string> payees);

// Every distinct non-empty payee of the journal (voided entries included), sorted for the choice.
std::vector<std::string> distinctPayees(store::BooksDatabase& db);

// The same, re-read after each committed write to the journal.
inline const StreamProvider<std::vector<std::string>> distinctPayeesProvider{{"transactions"}, [](Ref& ref) {
    auto& db = ref.watch(store::databaseProvider);
    ref.rerunOnWrites(db.tablesChanged());
    return distinctPayees(db);
}};

enum class WriteCheckMessageKind { error, warning, success };

struct WriteCheckServices {
    std::function<store::BooksDatabase&()> database;
    std::function<store::DataBridgeRepository&()> repository;
    // A transient message of 4 seconds.
    std::function<void(const std::string& text, WriteCheckMessageKind kind)> message;
    // Closes the dialog with the result true.
    std::function<void()> close;

    // The books and repository of `scope`; messages and closing are the view's to set.
    static WriteCheckServices fromScope(ProviderScope& scope);
};

class WriteCheckDialogState {
public:
    WriteCheckDialogState(WriteCheckServices services, std::optional<store::Account> account, std::int64_t nowSeconds);

    // ---- the form
    const std::string& checkNumberText() const { return checkNumberText_; }
    const std::string& payeeText() const { return payeeText_; }
    const std::string& amountText() const { return amountText_; }
    const std::string& amountWordsText() const { return amountWordsText_; }
    const std::string& memoText() const { return memoText_; }
    std::int64_t date() const { return date_; }
    const std::optional<store::Account>& bankAccount() const { return bankAccount_; }
    const std::optional<store::Category>& category() const { return category_; }
    const std::optional<std::string>& selectedPayee() const { return selectedPayee_; }
    bool posting() const { return posting_; }

    void setCheckNumberText(std::string text);
    void setPayeeText(std::string text);
    // Also recomputes the words.
    void setAmountText(std::string text);
    void setMemoText(std::string text);
    // A picked day, stored at local midnight.
    void setDate(int year, int month, int day);
    void chooseCategory(std::optional<store::Category> category);
    void choosePayee(std::optional<std::string> payee);
    // Makes the account, as the books hold it now, the bank account and shows its next check number.
    void chooseBankAccount(const store::Account& account);
    // A new list of the books' accounts: when none is chosen yet, the first offered one is.
    void applyAccounts(const std::vector<store::AccountWithBalance>& accounts);

    // ---- validation, shown once a post was tried
    bool showErrors() const { return showErrors_; }
    std::optional<std::string> checkNumberError() const;
    std::optional<std::string> amountError() const;
    std::optional<std::string> payeeError() const;
    // Shown at once while the typed number is one a PRN batch printed on the bank account: which
    // check it was. The post is not refused, since the entry may be that very check.
    const std::optional<std::string>& checkNumberNote() const { return checkNumberNote_; }

    // The MICR preview: "⑆123456789⑆   987654321⑈   1001".
    std::string micrPreview() const;

    // Validates, records the entry, raises the next check number and closes; see the header.
    Task<void> postWrittenCheck();

    sigc::signal<void()>& changed() { return changed_; }

private:
    Task<void> post(std::int64_t cents, std::string payee);
    store::Account storedAccount(const store::Account& account) const;
    void readCheckNumberNote();

    WriteCheckServices services_;
    std::string checkNumberText_ = "1001";
    std::string payeeText_;
    std::string amountText_;
    std::string amountWordsText_ = "Zero and 00/100 Dollars";
    std::string memoText_;
    std::int64_t date_ = 0;
    std::optional<store::Account> bankAccount_;
    std::optional<store::Category> category_;
    std::optional<std::string> selectedPayee_;
    bool posting_ = false;
    bool showErrors_ = false;
    std::optional<std::string> checkNumberNote_;
    sigc::signal<void()> changed_;
    Alive alive_;
};

}  // namespace kebro::checks
