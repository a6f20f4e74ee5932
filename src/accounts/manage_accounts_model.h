#pragma once
// ManageAccountsDialogState: the "Manage Accounts" dialog without its widgets. It lists the accounts
// the user may edit (every namespace, never a root; hidden ones on request), fills a form from the
// chosen one, and writes the form back over the whole stored row.
//
// A routing-directory row is written only with a bank name that a lookup or the bank link delivered
// while the dialog was open, never with the account's own name; and a bank found by a lookup or the
// link fills the bank's fields (routing number, address, phone) and the shown bank name, never the
// account's own name, so saving never renames the account.
//
// What it does not do: it never creates, deletes or posts anything, and touches no ledger.
#include <optional>
#include <string>
#include <vector>

#include "accounts/create_account_form.h"
#include "store/books_database.h"

namespace kebro::accounts {

inline constexpr const char* kManageRoutingText = "Routing number must be exactly 9 digits.";
inline constexpr const char* kManageNameMissingText = "Please enter an account name";
inline constexpr const char* kAccountUpdatedText = "Account updated successfully";

struct ManageAccountsDialogState {
    std::vector<store::Account> manageableAccounts;
    std::optional<store::Account> editedAccount;
    bool isLoading = true;
    bool includeHidden = false;
    std::optional<std::string> typeChoice;
    bool hiddenChoice = false;
    bool obscureOfxPassword = true;
    std::optional<std::string> lastLookedUpRouting;
    std::optional<std::string> linkedAccessToken;
    // The bank a lookup or the bank link named while the dialog was open; the form shows it.
    std::optional<std::string> deliveredBankName;

    std::string nameField, nicknameField, accountNumberField, routingField, addressField, contactField, phoneField,
        websiteField, ofxOrgField, ofxFidField, ofxUrlField, ofxUsernameField, ofxPasswordField;

    void loadManageableAccounts(store::BooksDatabase& db);
    void selectAccountForEdit(const std::optional<store::Account>& account);
    // Whether the OFX block shows: the stored type of the chosen account is "asset".
    bool showsOfxBlock() const { return editedAccount && editedAccount->accountType == "asset"; }

    // After a change of the routing text: the text to look up, or none; remembers it.
    std::optional<std::string> routingToLookUp();
    void applyRoutingLookup(const BankInfo& info);
    void applyBankLink(const BankLinkResult& result, const std::optional<BankInfo>& info);

    // The edited account as the form would store it, or the message that stops the save.
    std::variant<store::Account, std::string> changedAccount() const;
    // "Save Changes": writes the row and the routing directory; answers the message to show and
    // whether it is a failure. Nothing is written when the form is refused.
    struct SaveOutcome {
        std::string message;
        bool failed = false;
    };
    std::optional<SaveOutcome> saveAccountChanges(store::BooksDatabase& db);
};

}  // namespace kebro::accounts
