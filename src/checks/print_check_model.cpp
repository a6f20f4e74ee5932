/*
 * Keeps the state behind the check printing page: the form's texts, the chosen bank account and
 * journal check, saved payees, and a loaded PRN batch. Setters and loaders change that state and
 * then emit changed_, while user-facing texts go out through say. Choosing an account fills the
 * payer fields, starts the routing lookup and loads the written checks; choosing a check or
 * loading a spool then fills the rest. printChecks draws it all together: it validates, refuses
 * clashing numbers, renders, prints, and records the numbers in the books before it clears the
 * form. Work that waits on a dialog takes copies and an alive_ watch first, because the page may
 * be destroyed meanwhile.
 */
#include "checks/print_check_model.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <unordered_set>

#include "platform/error.h"
#include "platform/message_text.h"
#include "platform/format.h"
#include "platform/regex.h"
#include "platform/text.h"
#include "store/check_numbers.h"

namespace kebro::checks {

namespace {

// Parses the complete text or gives none: an empty text, a stray character as in "12a",
// surrounding spaces and a value beyond 64 bits all fail. Leading zeros are accepted, so "0042"
// gives 42.
std::optional<std::int64_t> wholeNumber(const std::string& text) {
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// Turns a blank text into none, so that an optional payer line left empty is absent from the print
// data instead of present and empty.
std::optional<std::string> trimmedOrNone(const std::string& text) {
    std::string t = text::trimWhitespace(text);
    if (t.empty()) return std::nullopt;
    return t;
}

// Throws Error for every failure it detects, and loadPrnFile turns that into a message. The size
// is tested before the read because the whole file is taken into memory at once.
std::string readPrnFile(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) throw Error("Not a regular file: " + path);
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) throw Error("Cannot read " + path + ": " + ec.message());
    if (size > kMaxPrnFileBytes) throw Error("The file is larger than 32 MB: " + path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("Cannot open " + path);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw Error("Cannot read " + path);
    return bytes;
}

}  // namespace

// Root and hidden accounts are left out even when they are asset accounts.
bool isCheckBankAccount(const store::Account& account) {
    return account.accountType == "asset" && !account.isRoot && !account.isHidden;
}

// Writes cents without grouping or currency sign, so the text can go back into the amount field:
// 148550 gives "1485.50" and -5 gives "-0.05".
std::string plainAmount(std::int64_t cents) {
    const bool negative = cents < 0;
    // Negating in unsigned arithmetic keeps the smallest 64-bit value defined; it has no positive
    // counterpart in the signed type.
    const std::uint64_t magnitude = negative ? 0 - std::uint64_t(cents) : std::uint64_t(cents);
    const std::uint64_t rest = magnitude % 100;
    return (negative ? "-" : "") + std::to_string(magnitude / 100) + "." + (rest < 10 ? "0" : "") + std::to_string(rest);
}

// Accepts unfinished input as well, since an amount passes through "", "12." and "12.5" while it
// is typed. A sign, a grouping comma or a third decimal is rejected; whether the text is a usable
// amount is decided in validate.
bool isAllowedAmountText(const std::string& text) {
    static const Regex allowed(R"(^\d*\.?\d{0,2}$)");
    return allowed.test(text);
}

std::string writtenCheckLabel(const store::Transaction& check) {
    return "Check #" + check.checkNumber.value_or("") + " - " + check.payee + " ($" + plainAmount(check.amount) + ")";
}

// UTF-8 is tried first because Windows-1252 would also accept most UTF-8 text and garble it: the
// two bytes of "é" would come out as "Ã©". Plain ASCII passes the first test unchanged.
std::string decodePrnText(const std::string& bytes) {
    if (g_utf8_validate(bytes.data(), gssize(bytes.size()), nullptr)) return bytes;
    gsize written = 0;
    gchar* converted = g_convert(bytes.data(), gssize(bytes.size()), "UTF-8", "WINDOWS-1252", nullptr, &written, nullptr);
    if (converted == nullptr) {
        // Bytes Windows-1252 leaves undefined: keep what is valid.
        gchar* valid = g_utf8_make_valid(bytes.data(), gssize(bytes.size()));
        std::string out = valid;
        g_free(valid);
        return out;
    }
    // The length is given explicitly so that a zero byte inside the spool does not cut the text
    // short.
    std::string out(converted, written);
    g_free(converted);
    return out;
}

// Without a clock service the date starts at 0, the Unix epoch.
PrintCheckScreenState::PrintCheckScreenState(PrintCheckServices services) : services_(std::move(services)) {
    checkDate_ = services_.now ? services_.now() : 0;
}

PrintCheckScreenState::~PrintCheckScreenState() = default;

const std::string& PrintCheckScreenState::field(PrintCheckField f) const {
    // The result is a reference, so a field that was never set needs an empty string that outlives
    // the call.
    static const std::string empty;
    const auto it = fields_.find(f);
    return it == fields_.end() ? empty : it->second;
}

// Text equal to the stored one ends here, without a signal or a lookup, so a view that writes back
// what it was just shown starts no second round.
void PrintCheckScreenState::setField(PrintCheckField f, std::string text) {
    if (field(f) == text) return;
    fields_[f] = std::move(text);
    changed_.emit();
    // Started on every change of the routing number; the lookup itself drops texts that are not
    // yet complete.
    if (f == PrintCheckField::routingNumber) start(lookupPayerRoutingNumber(), "PrintCheckScreen");
}

void PrintCheckScreenState::say(const std::string& text, PrintCheckMessageKind kind) const {
    if (services_.message) services_.message(text, kind);
}

// ---- validation

std::optional<std::string> PrintCheckScreenState::validatePlainPaperField(const std::string& value) const {
    // The payer and bank details are demanded for plain paper alone, where the renderer has to
    // draw them; preprinted stock already carries them.
    if (!plainPaper_ || !text::trimWhitespace(value).empty()) return std::nullopt;
    return "Required for plain paper";
}

std::optional<std::string> PrintCheckScreenState::validatePayerRoutingNumber(const std::string& value) const {
    if (!plainPaper_) return std::nullopt;
    const std::string trimmed = text::trimWhitespace(value);
    if (trimmed.empty()) return "Required for plain paper";
    if (g_utf8_strlen(trimmed.c_str(), -1) != 9) return "Must be exactly 9 digits";
    return std::nullopt;
}

// None means the field is fine. A batch needs neither an account nor a journal check, but payee,
// amount and check number stay required there too; loading a spool fills them from its first
// record where that record has them.
std::optional<std::string> PrintCheckScreenState::validate(PrintCheckField f) const {
    const std::string& value = field(f);
    const bool batch = layoutMode_ == CheckLayoutMode::prnFile;
    switch (f) {
        case PrintCheckField::bankAccount:
            if (batch || bankAccount_) return std::nullopt;
            return "Please select a bank account";
        case PrintCheckField::writtenCheck:
            if (batch || selectedCheck_) return std::nullopt;
            return "Please select a check to print";
        case PrintCheckField::payee:
            if (text::trimWhitespace(value).empty()) return "Payee is required";
            return std::nullopt;
        case PrintCheckField::amount: {
            const std::string trimmed = text::trimWhitespace(value);
            if (trimmed.empty()) return "Required";
            if (!format::parseDecimal(trimmed)) return "Invalid amount";
            return std::nullopt;
        }
        case PrintCheckField::checkNumber:
            if (text::trimWhitespace(value).empty()) return "Required";
            return std::nullopt;
        case PrintCheckField::payerName:
        case PrintCheckField::bankName:
        case PrintCheckField::accountNumber:
            return validatePlainPaperField(value);
        case PrintCheckField::routingNumber:
            return validatePayerRoutingNumber(value);
        case PrintCheckField::memo:
        case PrintCheckField::payerAddress:
        case PrintCheckField::bankAddress:
        case PrintCheckField::fractionalCode:
            return std::nullopt;
    }
    return std::nullopt;
}

// Hides the errors of an untouched form: showErrors_ is set by the first press of print and taken
// back once a print has gone through.
std::optional<std::string> PrintCheckScreenState::fieldError(PrintCheckField f) const {
    if (!showErrors_) return std::nullopt;
    return validate(f);
}

bool PrintCheckScreenState::anyFieldInvalid() const {
    // Walks the enumerators by value, which relies on them running from 0 without gaps and on
    // accountNumber being the last. A field added after it would not be checked before printing.
    for (int f = 0; f <= int(PrintCheckField::accountNumber); ++f) {
        if (validate(PrintCheckField(f))) return true;
    }
    return false;
}

// ---- loading and choices

Task<void> PrintCheckScreenState::loadCheckBankAccounts() {
    // The signal goes out twice, first with loading_ set and then with the outcome in place, so a
    // view can show the wait and end it whether or not the read succeeded.
    loading_ = true;
    changed_.emit();
    try {
        std::vector<store::Account> accounts;
        for (store::Account& a : services_.database().getAllAccounts()) {
            if (isCheckBankAccount(a)) accounts.push_back(std::move(a));
        }
        // Sorts without regard to case; the stable sort leaves accounts whose names differ only in
        // case in the order the database gave them.
        std::stable_sort(accounts.begin(), accounts.end(), [](const store::Account& a, const store::Account& b) {
            return text::lowerCase(a.name) < text::lowerCase(b.name);
        });
        bankAccounts_ = std::move(accounts);
    } catch (const std::exception& e) {
        // The list stays empty; without a word the page would look like books without a bank account.
        say("The bank accounts could not be read: " + describeError(e), PrintCheckMessageKind::error);
    }
    loading_ = false;
    changed_.emit();
    co_return;
}

void PrintCheckScreenState::loadSavedPayeesForScreen() {
    savedPayees_ = loadSavedPayees();
    changed_.emit();
}

// Choosing none drops the written checks and the selected one but leaves the form's texts as they
// are. Choosing an account overwrites the payer name, bank name, account number and routing
// number, then loads that account's checks.
void PrintCheckScreenState::selectCheckBankAccount(std::optional<store::Account> account) {
    // The list was read when the page opened; the number to offer is the one the books hold now.
    if (account) {
        try {
            // An account the database no longer finds keeps its listed copy.
            if (auto stored = services_.database().getAccountById(account->id)) account = std::move(stored);
        } catch (const std::exception& e) {
            // The listed copy serves (the number update never lowers what the books hold), but the
            // number it offers may be one already printed.
            say("The next check number could not be read, the one shown may be used already: " + describeError(e),
                PrintCheckMessageKind::warning);
        }
    }
    bankAccount_ = std::move(account);
    if (!bankAccount_) {
        writtenChecks_.clear();
        // Counts each replacement of the written checks, so that a new list can be told from a
        // change elsewhere in the form.
        ++writtenChecksVersion_;
        selectedCheck_.reset();
        changed_.emit();
        return;
    }
    const store::Account& a = *bankAccount_;
    fields_[PrintCheckField::payerName] = a.nickname ? *a.nickname : a.name;
    // The account's name stands in as the bank name until the routing lookup finds a better one,
    // which is why it is set before the routing number.
    fields_[PrintCheckField::bankName] = a.name;
    fields_[PrintCheckField::accountNumber] = a.accountNumber.value_or("");
    const std::int64_t id = a.id;
    changed_.emit();
    // Through setField, so that the lookup follows the routing number as it does for typing.
    setField(PrintCheckField::routingNumber, a.routingNumber.value_or(""));
    loadWrittenChecks(id);
}

void PrintCheckScreenState::loadWrittenChecks(std::int64_t accountId) {
    std::vector<store::Transaction> checks;
    try {
        store::BooksDatabase& db = services_.database();
        const auto& t = db.transactions();
        // A check is money leaving the account: a deposit that carries a reference number is none.
        const sql::Condition where = sql::equals(t.col("source_account_id"), accountId) &&
                                     sql::isNotNull(t.col("check_number")) &&
                                     sql::notEquals(t.col("check_number"), std::string());
        // Read into a local first, so a failed query leaves the list, the selection and the form
        // untouched.
        checks = db.select(t, where, {store::byDateDescending()});
    } catch (const std::exception& e) {
        // The previous list stays.
        say("The written checks could not be read: " + describeError(e), PrintCheckMessageKind::error);
        return;
    }
    writtenChecks_ = std::move(checks);
    ++writtenChecksVersion_;
    // The selected check came from the list just replaced and may belong to another account.
    selectedCheck_.reset();
    if (layoutMode_ == CheckLayoutMode::prnFile && !prnChecks_.empty()) {
        // A loaded spool stays what the batch prints; the account only numbers its checks.
        fillFromFirstPrnCheck();
    } else {
        // The fields are written directly rather than through setField, so the reset sends a
        // single signal at the end instead of one for each field.
        fields_[PrintCheckField::payee].clear();
        fields_[PrintCheckField::amount].clear();
        fields_[PrintCheckField::memo].clear();
        // A next number of 1042 is offered as "1042"; zero or less, or no account, leaves the
        // field empty for the user to fill.
        fields_[PrintCheckField::checkNumber] =
            bankAccount_ && bankAccount_->nextCheckNumber > 0 ? std::to_string(bankAccount_->nextCheckNumber) : "";
    }
    changed_.emit();
}

// Copies the journal entry into the form, its date included. Passing none clears the selection but
// keeps the texts. The stored entry is used again by checkSingleNumber, which compares its number
// with the one in the form.
void PrintCheckScreenState::selectWrittenCheck(std::optional<store::Transaction> check) {
    selectedCheck_ = std::move(check);
    if (selectedCheck_) {
        const store::Transaction& t = *selectedCheck_;
        fields_[PrintCheckField::payee] = t.payee;
        fields_[PrintCheckField::amount] = plainAmount(t.amount);
        fields_[PrintCheckField::memo] = t.memo.value_or("");
        fields_[PrintCheckField::checkNumber] = t.checkNumber.value_or("");
        checkDate_ = sql::toUnixSeconds(t.date);
    }
    changed_.emit();
}

// A saved memo or amount replaces the form's text only when it holds something: a default of 2500
// cents writes "25.00", while a missing or zero default leaves what was typed.
void PrintCheckScreenState::selectSavedPayee(std::optional<SavedPayee> payee) {
    selectedSavedPayee_ = std::move(payee);
    if (selectedSavedPayee_) {
        const SavedPayee& p = *selectedSavedPayee_;
        fields_[PrintCheckField::payee] = p.name;
        if (p.defaultMemo && !p.defaultMemo->empty()) fields_[PrintCheckField::memo] = *p.defaultMemo;
        if (p.defaultAmountInCents && *p.defaultAmountInCents > 0) {
            fields_[PrintCheckField::amount] = plainAmount(*p.defaultAmountInCents);
        }
    }
    changed_.emit();
}

// An amount that cannot be parsed, or is not above zero, is saved as no default, which matches
// what selectSavedPayee is willing to apply.
SavedPayee PrintCheckScreenState::payeeToSave() const {
    std::optional<std::int64_t> amount;
    if (const auto cents = format::parseAmountCents(text::trimWhitespace(field(PrintCheckField::amount)));
        cents && *cents > 0) {
        amount = cents;
    }
    return SavedPayee{text::trimWhitespace(field(PrintCheckField::payee)),
                      text::trimWhitespace(field(PrintCheckField::memo)), amount};
}

// Takes over the list and selects the entry with the given name again, ignoring case. The
// selection is a copy, so it stays valid when the list is replaced; if no name matches, nothing is
// selected.
void PrintCheckScreenState::showSavedPayees(std::vector<SavedPayee> list, const std::string& name) {
    savedPayees_ = std::move(list);
    selectedSavedPayee_.reset();
    const std::string key = text::lowerCase(name);
    for (const SavedPayee& p : savedPayees_) {
        if (text::lowerCase(p.name) == key) selectedSavedPayee_ = p;
    }
    changed_.emit();
}

// With announce off, a blank name is skipped silently. An exception from the payee store passes to
// the caller.
void PrintCheckScreenState::saveCurrentPayee(bool announce) {
    const SavedPayee payee = payeeToSave();
    if (payee.name.empty()) {
        if (announce) say("Enter a Payee Name first to save.", PrintCheckMessageKind::info);
        return;
    }
    showSavedPayees(upsertSavedPayee(payee), payee.name);
    if (announce) say("Saved payee \"" + payee.name + "\" for quick selection.", PrintCheckMessageKind::success);
}

// Removes the entry from the saved payees; the name, memo and amount it put into the form stay.
void PrintCheckScreenState::removeSelectedSavedPayee() {
    if (!selectedSavedPayee_) return;
    savedPayees_ = removeSavedPayee(selectedSavedPayee_->name);
    selectedSavedPayee_.reset();
    changed_.emit();
}

void PrintCheckScreenState::setPlainPaper(bool plain) {
    if (plain == plainPaper_) return;
    plainPaper_ = plain;
    changed_.emit();
}

void PrintCheckScreenState::selectCheckLayout(CheckLayoutMode mode) {
    layoutMode_ = mode;
    // A spool sets plain paper as the starting choice. Switching to another layout does not turn
    // it off again, and setPlainPaper can still change it.
    if (mode == CheckLayoutMode::prnFile) plainPaper_ = true;
    changed_.emit();
}

void PrintCheckScreenState::selectPrnTargetMode(CheckLayoutMode mode) {
    prnTargetMode_ = mode;
    changed_.emit();
}

void PrintCheckScreenState::setCheckDate(std::int64_t date) {
    if (date == checkDate_) return;
    checkDate_ = date;
    changed_.emit();
}

void PrintCheckScreenState::setRequireTwoSignatures(bool two) {
    if (two == requireTwoSignatures_) return;
    requireTwoSignatures_ = two;
    changed_.emit();
}

// ---- PRN files

Task<void> PrintCheckScreenState::loadPrnFile() {
    // The watch and the copied services are taken before the file dialog opens. After the wait the
    // page may be gone, so no member may be touched until the watch has been tested.
    const Alive::Watch watch = alive_.watch();
    const PrintCheckServices services = services_;
    std::string failure;
    try {
        if (!services.pickPrnFile) co_return;
        Task<std::optional<std::string>> picking = services.pickPrnFile();
        const std::optional<std::string> path = co_await std::move(picking);
        if (!path || path->empty() || !watch) co_return;
        std::vector<PrnCheckRecord> checks =
            parsePrnFile(decodePrnText(readPrnFile(*path)), services.now ? services.now() : 0);
        // Noted before the list is moved into applyParsedPrnChecks, after which it can no longer
        // be asked.
        const bool none = checks.empty();
        // An empty result is applied too: it replaces the earlier batch, so a failed parse does
        // not leave old checks ready to print under the new file's name.
        applyParsedPrnChecks(std::filesystem::path(*path).filename().string(), std::move(checks));
        if (none) say("No checks could be parsed from the selected .PRN file.", PrintCheckMessageKind::warning);
    } catch (const std::exception& e) {
        failure = messageOf(e);
    }
    // The dialog itself can fail after the page has closed, so the watch is tested here as well.
    if (!failure.empty() && watch) say("Failed to read .PRN file: " + failure, PrintCheckMessageKind::error);
}

void PrintCheckScreenState::applyParsedPrnChecks(std::string fileName, std::vector<PrnCheckRecord> checks) {
    prnFileName_ = std::move(fileName);
    prnChecks_ = std::move(checks);
    fillFromFirstPrnCheck();
    changed_.emit();
}

// Shows the first record in the form, which also satisfies the required fields. The records keep
// their own payees, amounts and dates when printed; of these texts the batch uses the check
// number, as the base for records without one. The callers send the signal.
void PrintCheckScreenState::fillFromFirstPrnCheck() {
    if (prnChecks_.empty()) return;
    const PrnCheckRecord& first = prnChecks_.front();
    fields_[PrintCheckField::payee] = first.payee;
    fields_[PrintCheckField::amount] = plainAmount(first.amountCents);
    fields_[PrintCheckField::memo] = first.memo.value_or("");
    // The record's own number comes first, then the account's next number; with neither, the field
    // is cleared and the user has to type a base.
    if (first.checkNumber) {
        fields_[PrintCheckField::checkNumber] = *first.checkNumber;
    } else if (bankAccount_ && bankAccount_->nextCheckNumber >= 1) {
        fields_[PrintCheckField::checkNumber] = std::to_string(bankAccount_->nextCheckNumber);
    } else {
        fields_[PrintCheckField::checkNumber].clear();
    }
    checkDate_ = first.date;
}

// ---- routing

Task<void> PrintCheckScreenState::lookupPayerRoutingNumber() {
    const std::string routing = text::trimWhitespace(field(PrintCheckField::routingNumber));
    // Incomplete numbers are dropped, as is the one looked up last, so editing around it does not
    // repeat the question to the user.
    if (routing.size() != 9 || routing == lastLookedUpRouting_ || !wholeNumber(routing)) co_return;
    // Remembered before any wait, so that the same number set again while the prompt is open does
    // not open a second one.
    lastLookedUpRouting_ = routing;
    const Alive::Watch watch = alive_.watch();
    const PrintCheckServices services = services_;
    if (!services.lookupRouting) co_return;
    // There are three outcomes: none means the checksum failed, a filled bank name settles the
    // matter at once, and an empty bank name means the number holds but its bank is unknown, so
    // the user is asked.
    const std::optional<accounts::BankInfo> info = services.lookupRouting(routing);
    if (!info) {
        say("Routing number fails checksum validation. Please verify the 9 digits.", PrintCheckMessageKind::error);
        co_return;
    }
    if (!info->bankName.empty()) {
        fields_[PrintCheckField::bankName] = info->bankName;
        changed_.emit();
        co_return;
    }
    if (!services.lookupRoutingWithPrompt) co_return;
    Task<std::optional<accounts::BankInfo>> asking = services.lookupRoutingWithPrompt(routing);
    const std::optional<accounts::BankInfo> found = co_await std::move(asking);
    // The watch is tested first, because the fields below belong to a page that may have closed
    // during the prompt.
    if (!watch || !found || found->bankName.empty()) co_return;
    fields_[PrintCheckField::bankName] = found->bankName;
    // An answer without an address leaves the address already in the form.
    if (!found->address.empty()) fields_[PrintCheckField::bankAddress] = found->address;
    changed_.emit();
}

// ---- printing

CheckPrintData PrintCheckScreenState::payerBlock() const {
    // Gives the part of the print data that is the same for all checks of a job. On preprinted
    // stock that is just the signature choice; the payer and bank details stay absent.
    CheckPrintData block;
    block.requireTwoSignatures = requireTwoSignatures_;
    if (!plainPaper_) return block;
    block.payerName = text::trimWhitespace(field(PrintCheckField::payerName));
    block.payerAddress = trimmedOrNone(field(PrintCheckField::payerAddress));
    block.bankName = text::trimWhitespace(field(PrintCheckField::bankName));
    block.bankAddress = trimmedOrNone(field(PrintCheckField::bankAddress));
    block.fractionalCode = trimmedOrNone(field(PrintCheckField::fractionalCode));
    block.routingNumber = text::trimWhitespace(field(PrintCheckField::routingNumber));
    block.accountNumber = text::trimWhitespace(field(PrintCheckField::accountNumber));
    return block;
}

// Builds the batch's print data and returns none, or returns the text of a refusal. With base 1001
// already used and records numbered none, 1002, none, the first gets 1003, the second keeps 1002
// and the third gets 1004; highest is then 1004. After a refusal the list may be partly filled and
// must not be printed.
std::optional<std::string> PrintCheckScreenState::numberBatch(std::vector<CheckPrintData>& checks,
                                                              std::optional<std::int64_t>& highest) const {
    constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
    const CheckPrintData block = payerBlock();
    const std::string typed = text::trimWhitespace(field(PrintCheckField::checkNumber));
    // A typed text that is no whole number falls back to the account's next number. Without an
    // account there is then no base, and records without a number of their own print without one.
    std::optional<std::int64_t> base = wholeNumber(typed);
    if (!base && bankAccount_) base = bankAccount_->nextCheckNumber;

    // Numbers taken: those the account carries and the records' own ones. A record's own number
    // is used as it stands, so one that is taken twice stops the whole batch before it prints.
    // A number an earlier batch printed is taken as well: its paper is out, with or without an
    // entry in the journal.
    std::unordered_set<std::string> used;
    std::unordered_set<std::string> printed;
    // Without an account there are no books to compare with, so only repeats inside the batch can
    // clash.
    if (bankAccount_) {
        used = store::usedCheckNumbers(services_.database(), bankAccount_->id);
        printed = store::printedCheckNumbers(services_.database(), bankAccount_->id);
    }
    // All own numbers are gathered before any number is handed out, so an early record cannot be
    // given one that a later record carries.
    std::unordered_set<std::string> own;
    std::vector<std::string> clashes;
    for (const PrnCheckRecord& r : prnChecks_) {
        if (!r.checkNumber) continue;
        const std::string number = text::trimWhitespace(*r.checkNumber);
        if (!own.insert(number).second) {
            clashes.push_back("Check #" + number + " is twice in the batch.");
        } else if (printed.contains(number)) {
            // The account is certain to be present here, since the set of printed numbers stays
            // empty without one. This second query fetches the details for the message, and the
            // general sentence serves when it finds none.
            const auto earlier = store::findPrintedCheck(services_.database(), bankAccount_->id, number);
            clashes.push_back(earlier ? store::printedCheckRefusal(*earlier)
                                      : "Check #" + number + " was already printed.");
        } else if (used.contains(number)) {
            const auto earlier = store::findCheckNumberUse(services_.database(), bankAccount_->id, number);
            clashes.push_back(earlier ? store::CheckNumberUsedError(number, *earlier).message()
                                      : "Check #" + number + " is already used.");
        }
    }
    // A number three times over is named once.
    std::erase_if(clashes, [seen = std::unordered_set<std::string>()](const std::string& c) mutable {
        return !seen.insert(c).second;
    });
    if (!clashes.empty()) {
        std::string text = "Nothing was printed, the batch's check numbers clash:";
        for (const std::string& clash : clashes) text += " " + clash;
        return text;
    }

    // Records without a number take the free numbers from the base on, the base itself first.
    std::optional<std::int64_t> next = base;
    for (std::size_t i = 0; i < prnChecks_.size(); ++i) {
        const PrnCheckRecord& r = prnChecks_[i];
        CheckPrintData c = block;
        c.date = r.date;
        c.payee = r.payee;
        c.amountCents = r.amountCents;
        c.memo = r.memo;
        if (r.checkNumber) {
            c.checkNumber = text::trimWhitespace(*r.checkNumber);
        } else if (next) {
            // Moves past taken numbers and stops at the largest 64-bit value, so the increment
            // cannot overflow.
            while (*next < kLargest && (used.contains(std::to_string(*next)) || own.contains(std::to_string(*next)) ||
                                        printed.contains(std::to_string(*next))))
                ++*next;
            // The sequence must be able to move past every number printed.
            if (*next >= kLargest)
                return "Check number " + std::to_string(*base) + " is too large to number " +
                       std::to_string(prnChecks_.size()) + " check(s) from it.";
            // Takes the current number and leaves the next one for the following record.
            c.checkNumber = std::to_string((*next)++);
        }
        // One amount of zero or less refuses the whole batch, which is possible because nothing
        // prints until every record has passed. The check is named by number, as "#1003", or by
        // position, as "2 of 5".
        if (c.amountCents <= 0) {
            const std::string which = c.checkNumber ? "#" + *c.checkNumber
                                                    : std::to_string(i + 1) + " of " + std::to_string(prnChecks_.size());
            return "Cannot print check " + which + " to " + r.payee + ": its amount is " +
                   format::formatCents(c.amountCents) + ".";
        }
        // Own numbers count as well: with 1003 handed out and 2050 carried by a record, highest is
        // 2050 and the account's sequence moves past it. A number such as "A12" is printed but has
        // no place in the sequence.
        if (c.checkNumber) {
            if (const auto n = wholeNumber(*c.checkNumber); n && (!highest || *n > *highest)) highest = n;
        }
        c.payeeAddressLines = r.addressLines;
        checks.push_back(std::move(c));
    }
    // A record's own number can reach the limit without passing the loop above, and the sequence
    // would have no number to follow it.
    if (highest == kLargest) return "Check number " + std::to_string(kLargest) + " is too large to print.";
    return std::nullopt;
}

// Returns the refusal for a single check, or none. For a journal check numbered 1001, the number
// 1001 passes unless a batch printed it; 1050 is refused, as used when another entry has it and
// otherwise because the check must keep 1001. The order of the tests decides which reason the user
// reads.
std::optional<std::string> PrintCheckScreenState::checkSingleNumber() const {
    if (!bankAccount_) return std::nullopt;
    const std::string number = text::trimWhitespace(field(PrintCheckField::checkNumber));
    // Stays empty when the journal entry has no number; such a check may take any free one.
    const std::string own =
        selectedCheck_ && selectedCheck_->checkNumber ? text::trimWhitespace(*selectedCheck_->checkNumber) : "";
    // A number a batch printed has its paper out: a second one would be a second check, also for
    // the entry recorded for that very paper.
    if (auto printed = store::findPrintedCheck(services_.database(), bankAccount_->id, number))
        return store::printedCheckRefusal(*printed);
    // A journal check under its own number is the paper for its entry, even in books that carry
    // that number twice from before.
    if (!own.empty() && own == number) return std::nullopt;
    // The selected entry is excluded, so that it does not count as an earlier use of its own
    // number.
    const std::optional<std::int64_t> except = selectedCheck_ ? std::optional<std::int64_t>(selectedCheck_->id) : std::nullopt;
    if (auto earlier = store::findCheckNumberUse(services_.database(), bankAccount_->id, number, except))
        return store::CheckNumberUsedError(number, *earlier).message();
    // The journal says which paper check paid it: a copy under another number would be a second check.
    if (!own.empty())
        return "Check #" + own + " to " + selectedCheck_->payee.str() +
               " is in the journal under that number and prints only under it.";
    return std::nullopt;
}

// Runs in a fixed order: validate, collect the data and refuse clashes, render and print, store
// the numbers, clear the form, save the payee, and report. Everything up to the rendering runs
// without a wait, so the data printed is the data that was validated.
Task<void> PrintCheckScreenState::printChecks() {
    // A second press while the dialog is open would print the same check twice.
    if (printing_) co_return;
    showErrors_ = true;
    if (anyFieldInvalid()) {
        changed_.emit();
        co_return;
    }
    const bool batch = layoutMode_ == CheckLayoutMode::prnFile;
    if (batch && prnChecks_.empty()) {
        changed_.emit();
        say("Please load a .PRN file with at least one check.", PrintCheckMessageKind::error);
        co_return;
    }

    // Everything the print needs after its waits, taken now: the page may be gone by then, and the
    // number printed must still be used up in the books.
    const Alive::Watch watch = alive_.watch();
    const PrintCheckServices services = services_;
    const std::optional<std::int64_t> accountId = bankAccount_ ? std::optional<std::int64_t>(bankAccount_->id) : std::nullopt;
    std::vector<CheckPrintData> checks;
    std::optional<std::int64_t> highest;
    std::optional<SavedPayee> payee;
    // Numbers the account has used are refused before anything prints.
    std::optional<std::string> refusal;
    try {
        refusal = batch ? numberBatch(checks, highest) : checkSingleNumber();
    } catch (const std::exception& e) {
        refusal = "The used check numbers could not be read, nothing was printed: " + describeError(e);
    }
    if (refusal) {
        changed_.emit();
        say(*refusal, PrintCheckMessageKind::error);
        co_return;
    }
    // A batch's numbers have no entry to carry them: they are remembered with the account.
    std::vector<store::PrintedCheck> remembered;
    // Copied out before the checks are moved into the renderer. Without an account there is
    // nothing to store the numbers under.
    if (batch && accountId) {
        for (const CheckPrintData& c : checks) {
            if (c.checkNumber) remembered.push_back({*accountId, *c.checkNumber, c.payee, c.amountCents, c.date});
        }
    }
    if (!batch) {
        CheckPrintData c = payerBlock();
        c.date = checkDate_;
        c.payee = field(PrintCheckField::payee);
        c.amountCents = format::parseAmountCents(text::trimWhitespace(field(PrintCheckField::amount))).value_or(0);
        if (!field(PrintCheckField::memo).empty()) c.memo = field(PrintCheckField::memo);
        c.checkNumber = field(PrintCheckField::checkNumber);
        highest = wholeNumber(text::trimWhitespace(field(PrintCheckField::checkNumber)));
        checks.push_back(std::move(c));
        // Taken from the form now, because a successful print clears those fields before the payee
        // is saved.
        payee = payeeToSave();
    }
    // Set after the last early return, so none of the refusals above has to take it back.
    printing_ = true;
    changed_.emit();

    std::string failure;
    std::string raiseFailure;
    bool applied = false;
    std::optional<std::int64_t> stored;
    try {
        Task<std::string> generating =
            batch ? generateCheckPdf(std::move(checks), CheckLayoutMode::prnFile, plainPaper_, prnTargetMode_, 0, 0)
                  : generateSingleCheckPdf(std::move(checks.front()), layoutMode_, plainPaper_, 0, 0);
        std::string bytes = co_await std::move(generating);
        Task<bool> printingTask = services.print(std::move(bytes));
        // False means the user cancelled, which is no failure and brings no message.
        applied = co_await std::move(printingTask);
    } catch (const std::exception& e) {
        failure = describeError(e);
        // A failed print saves no payee; a cancelled one still does.
        payee.reset();
    }
    // A cancelled print used no number.
    if (applied && accountId && (highest || !remembered.empty())) {
        try {
            // Uses the copied services, since this step must also run when the page has closed
            // during the dialog.
            store::BooksDatabase& db = services.database();
            // The printed numbers and the raise share one commit: neither is kept without the other.
            db.transaction([&] {
                store::rememberPrintedChecks(db, remembered);
                if (highest) stored = db.raiseNextCheckNumber(*accountId, *highest);
            });
        } catch (const std::exception& e) {
            // The raise may have filled this before the commit failed, and the form must not show
            // a number the books do not hold.
            stored.reset();
            raiseFailure = describeError(e);
        }
    }
    // The next number goes into the form first; clearing the printed check afterwards leaves the
    // number field alone.
    if (watch && stored && accountId) showNextCheckNumber(*accountId, *stored);
    // The paper is out: the form no longer holds the check or the batch, so a second press cannot
    // print the same payments again under the next numbers.
    if (watch && applied) clearPrintedChecks();

    // The payee is saved after the number is used up, so that a file that cannot be written
    // never keeps the sequence from moving on.
    std::string payeeFailure;
    std::optional<std::vector<SavedPayee>> saved;
    if (payee && !payee->name.empty()) {
        try {
            saved = upsertSavedPayee(*payee);
        } catch (const std::exception& e) {
            payeeFailure = describeError(e);
        }
    }
    // The remaining steps touch members, so they end here when the page is gone. The books and the
    // saved payees are already up to date by then.
    if (!watch) co_return;
    // Shown after the form was cleared, so the payee just printed is selected in the list while
    // its name, memo and amount stay out of the fields.
    if (saved) showSavedPayees(std::move(*saved), payee->name);
    printing_ = false;
    changed_.emit();
    if (!failure.empty()) say("Failed to generate PDF: " + failure, PrintCheckMessageKind::error);
    if (!raiseFailure.empty())
        say(highest ? "Printed, but the next check number could not be moved past #" + std::to_string(*highest) +
                          ": " + raiseFailure
                    : "Printed, but the printed check numbers could not be stored: " + raiseFailure,
            PrintCheckMessageKind::error);
    if (!payeeFailure.empty()) say("The payee could not be saved: " + payeeFailure, PrintCheckMessageKind::warning);
}

// Empties what belongs to the payment just made. The account, payer details, date and check number
// stay, ready for the next check.
void PrintCheckScreenState::clearPrintedChecks() {
    selectedCheck_.reset();
    prnChecks_.clear();
    fields_[PrintCheckField::payee].clear();
    fields_[PrintCheckField::amount].clear();
    fields_[PrintCheckField::memo].clear();
    // Cleared fields are no mistake of the user's: their errors show again at the next press.
    showErrors_ = false;
    changed_.emit();
}

void PrintCheckScreenState::showNextCheckNumber(std::int64_t accountId, std::int64_t stored) {
    // The user may have chosen another account while the print dialog was open; its number must
    // not be overwritten with this one.
    if (!bankAccount_ || bankAccount_->id != accountId) return;
    bankAccount_->nextCheckNumber = stored;
    // The listed copy is brought along because selectCheckBankAccount falls back on it when the
    // database cannot be read.
    for (store::Account& a : bankAccounts_) {
        if (a.id == accountId) a = *bankAccount_;
    }
    fields_[PrintCheckField::checkNumber] = std::to_string(stored);
    changed_.emit();
}

}  // namespace kebro::checks
