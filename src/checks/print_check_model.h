#pragma once
// The print-check screen's state: one check taken from a check payment in the journal (its fields
// may be edited before printing) or a batch read from a PRN spool file, printed on preprinted forms
// or plain check paper through the print dialog. On plain paper it also collects the payer and bank
// block and the MICR numbers. After a print the dialog confirmed, the bank account's next check
// number moves past the highest number printed (never back).
//
// The only changes this state makes to the books are an account's next check number and, in the
// same commit, the numbers a PRN batch printed on it (see store/check_numbers.h). It reads the
// list of bank accounts once, and a chosen account again as the books hold it (its next number may
// have moved since); the number update is one statement that never lowers what another writer
// stored. The journal checks offered are the checks drawn on the account: entries leaving it that
// carry a check number.
//
// What the model does not do: it draws nothing and opens no dialog itself; the print dialog, the file
// picker, the routing prompt and the messages are handed in.
#include <sigc++/sigc++.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "accounts/routing_number_lookup_service.h"
#include "checks/check_pdf_renderer.h"
#include "checks/check_printer.h"
#include "checks/prn_check_parser.h"
#include "checks/saved_payee_store.h"
#include "platform/async/alive.h"
#include "platform/async/task.h"
#include "platform/providers.h"
#include "store/books_database.h"
#include "store/rows.h"

namespace kebro::checks {

enum class PrintCheckMessageKind { error, warning, success, info };

// The fields of the form, each with its own text.
enum class PrintCheckField {
    bankAccount, writtenCheck, payee, amount, memo, checkNumber,
    payerName, payerAddress, bankName, bankAddress, fractionalCode, routingNumber, accountNumber
};

struct PrintCheckServices {
    std::function<store::BooksDatabase&()> database;
    CheckPrinter print;
    // The chosen PRN file's path, or none when the picker was cancelled.
    std::function<Task<std::optional<std::string>>()> pickPrnFile;
    // The local routing lookup; none when the checksum fails.
    std::function<std::optional<accounts::BankInfo>(const std::string& routing)> lookupRouting;
    // Asks the user whether to look online (and tells the outcome itself).
    std::function<Task<std::optional<accounts::BankInfo>>(std::string routing)> lookupRoutingWithPrompt;
    std::function<void(const std::string& text, PrintCheckMessageKind kind)> message;
    std::function<std::int64_t()> now;
};

// Asset accounts that are neither root nor hidden.
bool isCheckBankAccount(const store::Account& account);
// 148550 → "1485.50": two decimals, no grouping.
std::string plainAmount(std::int64_t cents);
// Whether a typed amount may stand: digits, at most one point, at most two digits after it.
bool isAllowedAmountText(const std::string& text);
// "Check #1005 - Acme ($12.50)"
std::string writtenCheckLabel(const store::Transaction& check);
// PRN file bytes as text: UTF-8 as it stands, anything else read as Windows-1252.
std::string decodePrnText(const std::string& bytes);

inline constexpr std::size_t kMaxPrnFileBytes = 32 * 1024 * 1024;

class PrintCheckScreenState {
public:
    PrintCheckScreenState(PrintCheckServices services);
    ~PrintCheckScreenState();

    // ---- state
    bool plainPaper() const { return plainPaper_; }
    CheckLayoutMode layoutMode() const { return layoutMode_; }
    CheckLayoutMode prnTargetMode() const { return prnTargetMode_; }
    const std::optional<std::string>& prnFileName() const { return prnFileName_; }
    const std::vector<PrnCheckRecord>& prnChecks() const { return prnChecks_; }
    const std::optional<store::Account>& bankAccount() const { return bankAccount_; }
    const std::optional<store::Transaction>& selectedCheck() const { return selectedCheck_; }
    const std::vector<store::Account>& bankAccounts() const { return bankAccounts_; }
    const std::vector<store::Transaction>& writtenChecks() const { return writtenChecks_; }
    // Moves on each time the list of written checks is replaced.
    int writtenChecksVersion() const { return writtenChecksVersion_; }
    const std::vector<SavedPayee>& savedPayees() const { return savedPayees_; }
    const std::optional<SavedPayee>& selectedSavedPayee() const { return selectedSavedPayee_; }
    bool loading() const { return loading_; }
    bool printing() const { return printing_; }
    std::int64_t checkDate() const { return checkDate_; }
    bool requireTwoSignatures() const { return requireTwoSignatures_; }
    const std::optional<std::string>& lastLookedUpRouting() const { return lastLookedUpRouting_; }

    const std::string& field(PrintCheckField f) const;
    // Sets a text field; the routing number field also starts its lookup.
    void setField(PrintCheckField f, std::string text);
    // The field's error once a print was tried, else none.
    std::optional<std::string> fieldError(PrintCheckField f) const;
    std::optional<std::string> validate(PrintCheckField f) const;

    // ---- operations
    Task<void> loadCheckBankAccounts();
    void loadSavedPayeesForScreen();
    void selectCheckBankAccount(std::optional<store::Account> account);
    void loadWrittenChecks(std::int64_t accountId);
    void selectWrittenCheck(std::optional<store::Transaction> check);
    void selectSavedPayee(std::optional<SavedPayee> payee);
    // Throws kebro::Error when the store cannot write.
    void saveCurrentPayee(bool announce);
    void removeSelectedSavedPayee();
    void setPlainPaper(bool plain);
    void selectCheckLayout(CheckLayoutMode mode);
    void selectPrnTargetMode(CheckLayoutMode mode);
    Task<void> loadPrnFile();
    void applyParsedPrnChecks(std::string fileName, std::vector<PrnCheckRecord> checks);
    void setCheckDate(std::int64_t date);
    void setRequireTwoSignatures(bool two);
    Task<void> lookupPayerRoutingNumber();
    // Prints the check or the batch; after a print the dialog confirmed, the bank account's next
    // number moves past the highest number printed (in the books even when the page has gone
    // meanwhile), the check details and the batch are cleared, then a single check's payee is
    // saved (a failure there is said and changes nothing else). Numbers the account already
    // carries, or a batch printed on it, are refused before anything prints, and a journal check
    // prints only under its own number. In a batch, records without a number take the free numbers from the base on (the
    // base itself first); a record's own number stands as it is.
    Task<void> printChecks();

    sigc::signal<void()>& changed() { return changed_; }
    Alive::Watch watch() const { return alive_.watch(); }

private:
    std::optional<std::string> validatePlainPaperField(const std::string& value) const;
    std::optional<std::string> validatePayerRoutingNumber(const std::string& value) const;
    bool anyFieldInvalid() const;
    CheckPrintData payerBlock() const;
    void fillFromFirstPrnCheck();
    // The batch's checks with their numbers and the highest of them; a refusal when a check has no
    // amount or the numbers would pass the largest one.
    std::optional<std::string> numberBatch(std::vector<CheckPrintData>& checks, std::optional<std::int64_t>& highest) const;
    // A refusal when the single check's number is one the account carries on another entry, or a
    // journal check is about to print under a number not its own.
    std::optional<std::string> checkSingleNumber() const;
    void showNextCheckNumber(std::int64_t accountId, std::int64_t stored);
    // Empties the check details and the loaded batch after they went to the printer.
    void clearPrintedChecks();
    SavedPayee payeeToSave() const;
    void showSavedPayees(std::vector<SavedPayee> list, const std::string& name);
    void say(const std::string& text, PrintCheckMessageKind kind) const;

    PrintCheckServices services_;
    bool plainPaper_ = false;
    CheckLayoutMode layoutMode_ = CheckLayoutMode::voucher;
    CheckLayoutMode prnTargetMode_ = CheckLayoutMode::voucher;
    std::optional<std::string> prnFileName_;
    std::vector<PrnCheckRecord> prnChecks_;
    std::optional<store::Account> bankAccount_;
    std::optional<store::Transaction> selectedCheck_;
    std::vector<store::Account> bankAccounts_;
    std::vector<store::Transaction> writtenChecks_;
    int writtenChecksVersion_ = 0;
    std::vector<SavedPayee> savedPayees_;
    std::optional<SavedPayee> selectedSavedPayee_;
    bool loading_ = true;
    bool printing_ = false;
    bool showErrors_ = false;
    std::int64_t checkDate_ = 0;
    bool requireTwoSignatures_ = false;
    std::optional<std::string> lastLookedUpRouting_;
    std::map<PrintCheckField, std::string> fields_;
    sigc::signal<void()> changed_;
    Alive alive_;
};

}  // namespace kebro::checks
