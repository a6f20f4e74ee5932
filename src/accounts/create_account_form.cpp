/*
 * Holds the rules behind the new-account dialog: how the form moves between steps, how looked-up
 * bank details fill it, and how it is turned into stored records. Routing results change fields
 * and step, confirmBankDetails leads to step 3, and createAccountFromForm then validates, creates
 * the account, posts its opening balance, saves the bank to the routing directory and reads the
 * account back, in that order. Failures of these writes reach the user as errorText; one that
 * comes after the account exists is reported along with the account rather than undoing it.
 */
#include "accounts/create_account_form.h"

#include <algorithm>
#include <limits>
#include <charconv>

#include "platform/error.h"
#include "platform/log.h"
#include "platform/providers.h"
#include "store/books_providers.h"
#include "platform/format.h"
#include "platform/text.h"

namespace kebro::accounts {

namespace {

// Blank input becomes none rather than an empty string, so the account options can tell "not
// given" from text.
std::optional<std::string> nonEmpty(const std::string& text) {
    std::string t = text::trimWhitespace(text);
    if (t.empty()) return std::nullopt;
    return t;
}

// Whether a text reads whole as a base-10 integer, an optional sign included.
bool readsAsInteger(const std::string& text) {
    if (text.empty()) return false;
    const char* begin = text.data();
    // std::from_chars accepts a leading minus but no plus, so the plus is stepped over first.
    if (*begin == '+') ++begin;
    long long value = 0;
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool isNineDigits(const std::string& text) {
    return text.size() == 9 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "asset" and any value not named here get 1. The result becomes the parent under which the
// account is created.
std::int64_t rootOfClass(const std::string& accountClass) {
    if (accountClass == "liability") return 2;
    if (accountClass == "income") return 4;
    if (accountClass == "expense") return 5;
    return 1;
}

// Class and root change together here; setting accountClass alone would leave the account under
// the old root.
void CreateAccountForm::selectAccountClass(const std::string& value) {
    accountClass = value;
    parentRootId = rootOfClass(value);
}

bool CreateAccountForm::canGoNext() const { return text::trimWhitespace(routingField).size() == 9; }

void CreateAccountForm::confirmBankDetails() {
    const std::string name = text::trimWhitespace(nameField);
    if (name.empty()) {
        errorText = kBankNameMissingText;
        return;
    }
    errorText.reset();
    // bankName keeps the bank's name from here on, because step 3 reuses nameField for the
    // account's own name.
    bankName = name;
    step = 3;
}

// Hands out a number once: the ninth digit gives it, and deleting and retyping that digit gives
// none, as lastLookedUpRouting already matches.
std::optional<std::string> CreateAccountForm::routingToLookUp() {
    const std::string r = text::trimWhitespace(routingField);
    if (r.size() != 9 || r == lastLookedUpRouting || !readsAsInteger(r)) return std::nullopt;
    lastLookedUpRouting = r;
    return r;
}

// No info means the checksum failed: the step and the fields stay. An unknown bank still goes on
// to step 2, with the fields emptied so that details of an earlier number do not remain.
void CreateAccountForm::applyLocalRoutingLookup(const std::optional<BankInfo>& info) {
    errorText.reset();
    if (!info) {
        errorText = kChecksumFailedText;
        return;
    }
    if (!info->isUnknown()) {
        bankNotFound = false;
        nameField = info->bankName;
        addressField = info->address;
        phoneField = info->phoneNumber;
        bankName = info->bankName;
    } else {
        bankNotFound = true;
        nameField.clear();
        addressField.clear();
        phoneField.clear();
        bankName.clear();
    }
    step = 2;
}

void CreateAccountForm::applyOnlineRoutingLookup(const BankInfo& info) {
    bankNotFound = false;
    nameField = info.bankName;
    addressField = info.address;
    phoneField = info.phoneNumber;
    bankName = info.bankName;
}

void CreateAccountForm::applyBankLink(const BankLinkResult& result, const std::optional<BankInfo>& info) {
    routingField = result.routingNumber;
    accountNumberField = result.accountNumber;
    // Used when the directory does not know the bank: "Example" gives "Example Checking". Address
    // and phone then keep what they had.
    nameField = result.bankName + " Checking";
    bankName = result.bankName;
    if (info && !info->isUnknown()) {
        nameField = info->bankName;
        addressField = info->address;
        phoneField = info->phoneNumber;
        bankName = info->bankName;
    }
    step = 2;
}

std::optional<BankInfo> lookUpLinkedRouting(const std::string& routing, const char* logTag) {
    try {
        return RoutingNumberLookupService::lookupRoutingNumber(routing, appScope().read(store::databaseProvider));
    } catch (const std::exception& e) {
        logLine(logTag, "Routing lookup after the bank link failed: " + describeError(e));
    }
    return std::nullopt;
}

// Returns the first problem as a message, or the checked values. A blank routing number is
// allowed, even in the bank flow.
std::variant<ValidatedAccount, std::string> validateNewAccount(const CreateAccountForm& form) {
    ValidatedAccount v;
    v.name = text::trimWhitespace(form.nameField);
    if (v.name.empty()) return std::string(kAccountNameMissingText);
    v.routing = text::trimWhitespace(form.routingField);
    if (form.isBankFlow() && !v.routing.empty() && !isNineDigits(v.routing)) return std::string(kRoutingNotNineDigitsText);

    std::string amount = form.openingBalanceField;
    amount.erase(std::remove(amount.begin(), amount.end(), ','), amount.end());
    if (!text::trimWhitespace(amount).empty()) {
        const std::optional<std::int64_t> cents = format::parseAmountCents(amount);
        // The lowest figure has no positive counterpart to post the other way.
        if (!cents || *cents == std::numeric_limits<std::int64_t>::min()) return std::string(kOpeningBalanceInvalidText);
        v.openingCents = *cents;
    }

    const std::string check = text::trimWhitespace(form.checkSequenceField);
    std::int64_t next = 0;
    const char* begin = check.data() + (!check.empty() && check[0] == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(begin, check.data() + check.size(), next);
    // "+1005" gives 1005, while blank text, "12a" or a number too large for 64 bits falls back to
    // 1001 without an error.
    v.nextCheckNumber = (!check.empty() && ec == std::errc() && end == check.data() + check.size()) ? next : 1001;
    return v;
}

Task<std::optional<store::Account>> createAccountFromForm(CreateAccountForm* form, store::DataBridgeRepository* repo) {
    if (form->creating) co_return std::nullopt;
    auto checked = validateNewAccount(*form);
    if (auto* message = std::get_if<std::string>(&checked)) {
        form->errorText = *message;
        co_return std::nullopt;
    }
    const ValidatedAccount v = std::get<ValidatedAccount>(checked);
    // Set after validation, so both exits below have to clear it again; left on, it would block
    // the Create button and later calls.
    form->creating = true;
    form->errorText.reset();

    std::optional<std::string> failure;
    std::int64_t id = form->createdAccountId.value_or(0);
    // With an id from an earlier attempt, neither the account nor its opening entry is made again.
    if (!form->createdAccountId) {
        store::CreateAccountOptions options;
        options.currency = form->currencyChoice;
        options.accountNumber = nonEmpty(form->accountNumberField);
        options.routingNumber = nonEmpty(form->routingField);
        options.address = nonEmpty(form->addressField);
        options.phoneNumber = nonEmpty(form->phoneField);
        options.contactPerson = nonEmpty(form->contactField);
        options.url = nonEmpty(form->websiteField);
        options.nickname = nonEmpty(form->nicknameField);
        options.nextCheckNumber = v.nextCheckNumber;
        if (form->isBankFlow()) options.subtype = form->subtypeChoice;
        options.plaidAccessToken = form->linkedAccessToken;
        try {
            Task<std::int64_t> making = repo->createAccount(form->accountClass, v.name, form->parentRootId, options);
            id = co_await std::move(making);
        } catch (const std::exception& e) {
            failure = "Failed to create account: " + describeError(e);
        }
        if (failure) {
            form->errorText = failure;
            form->creating = false;
            co_return std::nullopt;
        }
        // Stored before the opening entry is posted, so a failure there cannot lead to a second
        // account.
        form->createdAccountId = id;

        if (v.openingCents != 0) {
            // A liability or income account owes or earns what it opens with: the entry runs from it to
            // the Equity root, so its balance comes out positive like the others. A negative figure
            // (an overdrawn account, a card in credit) runs the other way, so the account shows it.
            const bool creditSide = form->accountClass == "liability" || form->accountClass == "income";
            // Asset 50000: false == false, so the money runs from Equity into the account.
            // Liability 50000: true == false, so it runs from the account to Equity. Liability
            // -2500: true == true, so it runs into the account, with 2500 posted.
            const bool intoAccount = creditSide == (v.openingCents < 0);
            const std::int64_t destination = intoAccount ? id : kEquityRootId;
            const std::int64_t source = intoAccount ? kEquityRootId : id;
            // The negation cannot overflow, because validateNewAccount refuses the lowest value.
            const std::int64_t cents = v.openingCents < 0 ? -v.openingCents : v.openingCents;
            try {
                Task<std::int64_t> posting = repo->recordTransaction(cents, sql::nowInSeconds(), destination,
                                                                     std::string("Initial Account Deposit"),
                                                                     "Opening Balance", source);
                co_await std::move(posting);
            } catch (const std::exception& e) {
                failure = "The account was created, but its opening balance could not be posted: " + describeError(e);
            }
        }
    }

    // bankName is used, not v.name, which is the account's name by now. A failed opening entry
    // skips this step, so its message is kept.
    if (!failure && v.routing.size() == 9 && RoutingNumberLookupService::isValidRoutingNumber(v.routing) &&
        !text::trimWhitespace(form->bankName).empty()) {
        try {
            RoutingNumberLookupService::saveRoutingDirectoryEntry(text::trimWhitespace(form->addressField), form->bankName,
                                                                  repo->database(),
                                                                  text::trimWhitespace(form->phoneField), v.routing);
        } catch (const std::exception& e) {
            failure = "The account was created, but its bank could not be saved to the routing directory: " +
                      describeError(e);
        }
    }

    std::optional<store::Account> account;
    try {
        // Read back even after a failure above, so the caller can select the account; the earlier
        // message wins over one from here.
        account = repo->database().getAccountById(id);
    } catch (const std::exception& e) {
        if (!failure) failure = "The account was created, but it could not be read back: " + describeError(e);
    }
    form->errorText = failure;
    form->creating = false;
    co_return account;
}

}  // namespace kebro::accounts
