#pragma once
// CreateAccountForm: the state of one opening of the "Create New Financial Account" dialog and its
// rules. A bank account ("asset") is made in three steps (routing number; the bank's name, address
// and phone; the account's own details); a liability, income or expense account from one short form.
//
// The bank's name is kept apart from the account's name: the name field shows the bank in step 2 and
// the account in step 3, but the routing directory always receives the bank's name (the one confirmed
// in step 2, or the one a lookup or bank link delivered), never the account's.
//
// What it does not do: it holds no widget and writes nothing by itself; createAccountFromForm does
// the writes, strictly one after the other.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "accounts/routing_number_lookup_service.h"
#include "platform/async/alive.h"
#include "platform/async/task.h"
#include "store/data_bridge_repository.h"

namespace kebro::accounts {

// What a bank link delivers about the account it linked.
struct BankLinkResult {
    std::string bankName;
    std::string routingNumber;
    std::string accountNumber;
    std::string accessToken;
};

inline constexpr const char* kChecksumFailedText = "Routing number fails checksum validation. Please verify the 9 digits.";
inline constexpr const char* kBankNameMissingText = "Please enter the bank / institution name";
inline constexpr const char* kAccountNameMissingText = "Please enter an account name";
inline constexpr const char* kRoutingNotNineDigitsText = "Routing number must be exactly 9 digits";
inline constexpr const char* kOpeningBalanceInvalidText = "Please enter a valid opening balance";
inline constexpr std::int64_t kEquityRootId = 3;

// Nine ASCII digits exactly.
bool isNineDigits(const std::string& text);
// The root account number of a class: asset 1, liability 2, income 4, expense 5.
std::int64_t rootOfClass(const std::string& accountClass);

struct CreateAccountForm {
    // Text fields, as typed.
    std::string nameField;
    std::string openingBalanceField = "0.00";
    std::string accountNumberField;
    std::string routingField;
    std::string checkSequenceField = "1001";
    std::string addressField;
    std::string phoneField;
    std::string contactField;
    std::string websiteField;
    std::string nicknameField;

    std::string accountClass = "asset";
    std::int64_t parentRootId = 1;
    std::string subtypeChoice = "Checking";
    std::string currencyChoice = "USD";
    int step = 1;
    std::optional<std::string> errorText;
    bool bankNotFound = false;
    std::optional<std::string> linkedAccessToken;
    std::optional<std::string> lastLookedUpRouting;
    // The bank's name for the routing directory (see the header comment).
    std::string bankName;
    // A creation is running: further presses are ignored.
    bool creating = false;
    // The account made by an earlier press whose later steps failed: no second account is made.
    std::optional<std::int64_t> createdAccountId;

    bool isBankFlow() const { return accountClass == "asset"; }
    void selectAccountClass(const std::string& value);
    // "Next" of step 1: enabled while the trimmed routing text has nine characters.
    bool canGoNext() const;
    // "Yes, Verify & Continue" of step 2.
    void confirmBankDetails();

    // After a change of the routing text: the text to look up locally, or none (not nine
    // characters, not an integer, or the value looked up last). Remembers it as looked up.
    std::optional<std::string> routingToLookUp();
    void applyLocalRoutingLookup(const std::optional<BankInfo>& info);
    void applyOnlineRoutingLookup(const BankInfo& info);
    void applyBankLink(const BankLinkResult& result, const std::optional<BankInfo>& info);
};

// The local lookup of a routing number a bank link delivered, from the app scope's books; a failure
// is logged under `logTag` and gives none.
std::optional<BankInfo> lookUpLinkedRouting(const std::string& routing, const char* logTag);

struct ValidatedAccount {
    std::string name;
    std::string routing;
    std::int64_t openingCents = 0;
    std::int64_t nextCheckNumber = 1001;
};
// The checks made before anything is written: the values to write, or the banner's message.
std::variant<ValidatedAccount, std::string> validateNewAccount(const CreateAccountForm& form);

// "Create Account": validates, creates the account, posts an opening balance other than zero against the
// Equity root, stores the bank in the routing directory, and answers the new account (also when a
// step after its creation failed: the banner then names the step). None when nothing was made; the
// banner says why. The form must outlive the call.
Task<std::optional<store::Account>> createAccountFromForm(CreateAccountForm* form, store::DataBridgeRepository* repo);

}  // namespace kebro::accounts
