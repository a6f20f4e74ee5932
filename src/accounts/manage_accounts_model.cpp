/*
 * Fills an edit form from a stored account and turns the form back into a changed copy of that
 * account for the books database. loadManageableAccounts builds the list, selectAccountForEdit
 * copies one account into the fields, and saveAccountChanges lets changedAccount check them before
 * it writes. Bank details take a side path: routingToLookUp hands out a number, applyRoutingLookup
 * or applyBankLink takes the result, and deliveredBankName decides whether a save also adds a
 * routing directory entry.
 */
#include "accounts/manage_accounts_model.h"

#include <algorithm>

#include "platform/error.h"
#include "platform/log.h"
#include "platform/text.h"

namespace kebro::accounts {

namespace {

// The trimmed text, or a cleared value when it is empty.
sql::FieldValue<std::optional<std::string>> storedText(const std::string& field) {
    std::string t = text::trimWhitespace(field);
    if (t.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(t));
}

}  // namespace

void ManageAccountsDialogState::loadManageableAccounts(store::BooksDatabase& db) {
    isLoading = true;
    std::vector<store::Account> all = db.getAllAccounts();
    std::vector<store::Account> kept;
    for (auto& a : all)
        if (!a.isRoot && (includeHidden || !a.isHidden)) kept.push_back(std::move(a));
    // The sort ignores case, and being stable it leaves names that differ only in case in the
    // order the database gave them.
    std::stable_sort(kept.begin(), kept.end(), [](const store::Account& a, const store::Account& b) {
        return text::lowerCase(a.name) < text::lowerCase(b.name);
    });
    manageableAccounts = std::move(kept);
    // A reload swaps in the fresh row but leaves the form fields alone, so unsaved typing
    // survives. An account that dropped out of the list, such as one just saved as hidden while
    // includeHidden is false, is deselected.
    if (editedAccount) {
        const auto it = std::find_if(manageableAccounts.begin(), manageableAccounts.end(),
                                     [&](const store::Account& a) { return a.id == editedAccount->id; });
        if (it != manageableAccounts.end())
            editedAccount = *it;
        else
            selectAccountForEdit(std::nullopt);
    }
    isLoading = false;
}

void ManageAccountsDialogState::selectAccountForEdit(const std::optional<store::Account>& account) {
    editedAccount = account;
    // The stored number counts as already looked up, so opening an account does not by itself
    // overwrite its address and phone.
    lastLookedUpRouting = account ? account->routingNumber : std::nullopt;
    deliveredBankName.reset();
    // Deselecting leaves the text fields as they were; the empty editedAccount is what stops
    // saveAccountChanges.
    if (!account) {
        linkedAccessToken.reset();
        typeChoice.reset();
        return;
    }
    const auto text = [](const std::optional<std::string>& v) { return v.value_or(""); };
    nameField = account->name;
    nicknameField = text(account->nickname);
    accountNumberField = text(account->accountNumber);
    routingField = text(account->routingNumber);
    addressField = text(account->address);
    contactField = text(account->contactPerson);
    phoneField = text(account->phoneNumber);
    websiteField = text(account->url);
    ofxOrgField = text(account->ofxOrg);
    ofxFidField = text(account->ofxFid);
    ofxUrlField = text(account->ofxUrl);
    ofxUsernameField = text(account->ofxUsername);
    ofxPasswordField = text(account->ofxPassword);
    linkedAccessToken = account->plaidAccessToken;
    hiddenChoice = account->isHidden;
    typeChoice = account->accountType;
}

std::optional<std::string> ManageAccountsDialogState::routingToLookUp() {
    const std::string r = text::trimWhitespace(routingField);
    // Typing "123456789 " after "123456789" was looked up trims to the same text and gives none,
    // as do 8 digits. An empty lastLookedUpRouting equals no text, so the first full number
    // passes.
    if (r.size() != 9 || r == lastLookedUpRouting || !isNineDigits(r)) return std::nullopt;
    lastLookedUpRouting = r;
    // A bank named for another number must not be stored under this one.
    deliveredBankName.reset();
    return r;
}

void ManageAccountsDialogState::applyRoutingLookup(const BankInfo& info) {
    // The bank's details fill the bank's fields; the account keeps its own name.
    addressField = info.address;
    phoneField = info.phoneNumber;
    deliveredBankName = info.bankName;
}

void ManageAccountsDialogState::applyBankLink(const BankLinkResult& result, const std::optional<BankInfo>& info) {
    routingField = result.routingNumber;
    accountNumberField = result.accountNumber;
    linkedAccessToken = result.accessToken;
    // The link's own bank name goes in first, so it stays when the lookup found nothing; a known
    // bank then replaces it along with the address and phone.
    deliveredBankName = result.bankName;
    if (info && !info->isUnknown()) {
        applyRoutingLookup(*info);
    }
}

// Needs a chosen account, since editedAccount is dereferenced at the end. The routing number is
// checked before the name, so when both are wrong the routing message is the one returned. An
// empty routing number is accepted and clears the stored one.
std::variant<store::Account, std::string> ManageAccountsDialogState::changedAccount() const {
    const std::string routing = text::trimWhitespace(routingField);
    if (!routing.empty() && !isNineDigits(routing)) return std::string(kManageRoutingText);
    const std::string name = text::trimWhitespace(nameField);
    if (name.empty()) return std::string(kManageNameMissingText);
    store::AccountChanges c;
    c.name = name;
    c.nickname = storedText(nicknameField);
    c.accountNumber = storedText(accountNumberField);
    c.routingNumber = storedText(routingField);
    c.address = storedText(addressField);
    c.contactPerson = storedText(contactField);
    c.phoneNumber = storedText(phoneField);
    c.url = storedText(websiteField);
    c.ofxOrg = storedText(ofxOrgField);
    c.ofxFid = storedText(ofxFidField);
    c.ofxUrl = storedText(ofxUrlField);
    c.ofxUsername = storedText(ofxUsernameField);
    c.ofxPassword = storedText(ofxPasswordField);
    // Selecting the account seeded this token, so passing it on unconditionally keeps the stored
    // one when no bank link was run.
    c.plaidAccessToken = linkedAccessToken;
    c.isHidden = hiddenChoice;
    c.accountType = typeChoice.value_or(editedAccount->accountType);
    return editedAccount->copyWith(c);
}

std::optional<ManageAccountsDialogState::SaveOutcome> ManageAccountsDialogState::saveAccountChanges(
    store::BooksDatabase& db) {
    if (!editedAccount) return std::nullopt;
    auto changed = changedAccount();
    if (auto* refusal = std::get_if<std::string>(&changed)) return SaveOutcome{*refusal, true};
    const store::Account& copy = std::get<store::Account>(changed);
    try {
        // A row that was not found is thrown as an error so that it shares the catch below with
        // real database failures.
        if (!db.updateAccount(copy)) throw Error("Account not found");
    } catch (const std::exception& e) {
        return SaveOutcome{"Failed to update account: " + describeError(e), true};
    }
    const std::string routing = text::trimWhitespace(routingField);
    // The account row is already stored here, so a failure below is reported as such without
    // undoing it. The entry takes the address and phone as they stand in the form, including edits
    // made after the lookup.
    if (routing.size() == 9 && deliveredBankName && RoutingNumberLookupService::isValidRoutingNumber(routing)) {
        try {
            RoutingNumberLookupService::saveRoutingDirectoryEntry(text::trimWhitespace(addressField), *deliveredBankName,
                                                                  db, text::trimWhitespace(phoneField), routing);
        } catch (const std::exception& e) {
            return SaveOutcome{"Account updated, but its bank could not be saved to the routing directory: " +
                                   describeError(e),
                               true};
        }
    }
    return SaveOutcome{kAccountUpdatedText, false};
}

}  // namespace kebro::accounts
