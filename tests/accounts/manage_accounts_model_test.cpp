/*
 * Drives the state behind the account-management dialog against a real books database: accounts
 * are listed, one is selected into form fields, the fields are changed, and a save writes them
 * back, after which the tests read the row again. Selecting fills the form from the stored
 * account, so a test selects first and sets fields afterwards. A bank name delivered by a lookup
 * or a bank link is held apart from the account's name, and a save passes it on to the
 * routing_numbers table.
 */
#include "accounts/manage_accounts_model.h"

#include <gtest/gtest.h>

#include "store/data_bridge_repository.h"
#include "support/test_env.h"

namespace kebro::accounts {
namespace {

class ManageAccountsBooks : public ::testing::Test {
protected:
    // Leaves three accounts: checking with a nickname and a routing number, card in another
    // namespace, and hidden with its flag set. The members below are already built when this body
    // runs, so the books can be used at once.
    ManageAccountsBooks() {
        resetAppScope();
        store::CreateAccountOptions options;
        options.nickname = "Joint";
        options.routingNumber = "121000248";
        checking = runSync(repo.createAccount("asset", "checking", 1, options));
        card = runSync(repo.createAccount("liability", "Visa", 2));
        hidden = runSync(repo.createAccount("expense", "Old Costs", 5));
        auto row = *db.getAccountById(hidden);
        row.isHidden = true;
        db.updateAccount(row);
        // An account of another namespace, as the books' back-fill leaves some.
        auto other = *db.getAccountById(card);
        other.projectNamespace = "real_estate";
        db.updateAccount(other);
    }
    ~ManageAccountsBooks() override { resetAppScope(); }

    std::vector<std::string> names(const ManageAccountsDialogState& s) {
        std::vector<std::string> out;
        for (const auto& a : s.manageableAccounts) out.push_back(a.name);
        return out;
    }
    // Counts the stored rows themselves, since a lookup can also answer from a built-in entry
    // without a row.
    std::int64_t routingRows() { return *db.customSelect("SELECT COUNT(*) AS n FROM routing_numbers")[0].integer("n"); }

    // Declaration order matters: the path is made before the database opens it, and repo refers to
    // db and ledger, so both must be built before it and destroyed after it.
    std::string path = test::makeTempDir("manage") + "/books.sqlite";
    store::BooksDatabase db{store::EncryptedConnection("manage test", path)};
    store::TigerBeetleClient ledger;
    store::DataBridgeRepository repo{db, ledger};
    std::int64_t checking = 0, card = 0, hidden = 0;
};

TEST_F(ManageAccountsBooks, ListsNonRootAccountsOfEveryNamespaceAndHiddenOnesOnRequest) {
    ManageAccountsDialogState s;
    s.loadManageableAccounts(db);
    EXPECT_FALSE(s.isLoading);
    EXPECT_EQ(names(s), (std::vector<std::string>{"checking", "Visa"}));
    s.selectAccountForEdit(s.manageableAccounts[0]);
    s.includeHidden = true;
    s.loadManageableAccounts(db);
    // Creation order would put Old Costs last, and byte order of the names would put the lowercase
    // checking last, so this pins an order that is neither.
    EXPECT_EQ(names(s), (std::vector<std::string>{"checking", "Old Costs", "Visa"}));
    // The selection made before the reload survives it, because checking is still in the list.
    ASSERT_TRUE(s.editedAccount);

    // Un-hiding the hidden one and saving lists it without the switch.
    s.selectAccountForEdit(s.manageableAccounts[1]);
    EXPECT_TRUE(s.hiddenChoice);
    s.hiddenChoice = false;
    ASSERT_FALSE(s.saveAccountChanges(db)->failed);
    s.includeHidden = false;
    s.loadManageableAccounts(db);
    EXPECT_EQ(names(s).size(), 3u);

    // Hiding the edited account with the switch off drops the selection.
    s.selectAccountForEdit(s.manageableAccounts[0]);
    s.hiddenChoice = true;
    ASSERT_FALSE(s.saveAccountChanges(db)->failed);
    s.loadManageableAccounts(db);
    EXPECT_FALSE(s.editedAccount);
}

TEST_F(ManageAccountsBooks, SaveTrimsClearsAndRefuses) {
    ManageAccountsDialogState s;
    s.loadManageableAccounts(db);
    s.selectAccountForEdit(*db.getAccountById(checking));
    EXPECT_EQ(s.nicknameField, "Joint");
    EXPECT_EQ(s.routingToLookUp(), std::nullopt) << "the stored number is not looked up again";

    // Eight digits are refused, while the empty field set next is allowed and clears the stored
    // number in the later save.
    s.routingField = "12345678";
    EXPECT_EQ(s.saveAccountChanges(db)->message, kManageRoutingText);
    s.routingField = "";
    s.nameField = "  ";
    EXPECT_EQ(s.saveAccountChanges(db)->message, kManageNameMissingText);
    EXPECT_EQ(db.getAccountById(checking)->name, "checking");

    s.nameField = "  Everyday  ";
    // A nickname of blanks is stored as no nickname, not as an empty string.
    s.nicknameField = "   ";
    s.addressField = " 1 Main St ";
    s.typeChoice = "liability";
    const auto outcome = s.saveAccountChanges(db);
    EXPECT_EQ(outcome->message, kAccountUpdatedText);
    const store::Account saved = *db.getAccountById(checking);
    EXPECT_EQ(saved.name, "Everyday");
    EXPECT_FALSE(saved.nickname);
    EXPECT_FALSE(saved.routingNumber);
    EXPECT_EQ(saved.address, "1 Main St");
    EXPECT_EQ(saved.accountType, "liability");
    EXPECT_EQ(saved.parentTbIdLow, 1) << "a changed type keeps the stored parent root";
    EXPECT_EQ(saved.tbAccountIdLow, db.getAccountById(checking)->tbAccountIdLow);
}

TEST_F(ManageAccountsBooks, OnlyADeliveredBankNameReachesTheRoutingDirectory) {
    ManageAccountsDialogState s;
    s.loadManageableAccounts(db);
    s.selectAccountForEdit(*db.getAccountById(card));
    s.routingField = "021000021";
    ASSERT_EQ(s.routingToLookUp(), "021000021");
    s.nameField = "My Card";  // typed by hand: no lookup delivered a bank
    ASSERT_FALSE(s.saveAccountChanges(db)->failed);
    EXPECT_EQ(routingRows(), 0);

    // Selecting again starts a fresh edit from the saved row. The table is still empty, so the
    // lookup below answers from the built-in entry.
    s.selectAccountForEdit(*db.getAccountById(card));
    s.routingField = "026009593";
    ASSERT_EQ(s.routingToLookUp(), "026009593");
    s.applyRoutingLookup(*RoutingNumberLookupService::lookupRoutingNumber("026009593", db));
    s.nameField = "Travel Card";
    ASSERT_FALSE(s.saveAccountChanges(db)->failed);
    ASSERT_EQ(routingRows(), 1);
    // The directory gets the bank name the lookup delivered, although the account is renamed to
    // Travel Card in the same save.
    EXPECT_EQ(db.findRoutingNumber("026009593")->bankName, "Bank of America, N.A.");
    EXPECT_EQ(db.getAccountById(card)->name, "Travel Card");
}

TEST_F(ManageAccountsBooks, ALookupOrTheBankLinkFillsTheBankFieldsButNeverTheName) {
    ManageAccountsDialogState s;
    s.loadManageableAccounts(db);
    s.selectAccountForEdit(*db.getAccountById(checking));
    s.routingField = "026009593";
    ASSERT_EQ(s.routingToLookUp(), "026009593");
    s.applyRoutingLookup(*RoutingNumberLookupService::lookupRoutingNumber("026009593", db));
    EXPECT_EQ(s.nameField, "checking");
    EXPECT_EQ(s.deliveredBankName, "Bank of America, N.A.");
    EXPECT_FALSE(s.addressField.empty());

    const BankLinkResult link{"Linked Bank", "021000021", "000123", "access-token"};
    // The link's routing number replaces the 026009593 typed before, and the account number stays
    // text, so 000123 keeps its zeros.
    s.applyBankLink(link, RoutingNumberLookupService::lookupRoutingNumber("021000021", db));
    EXPECT_EQ(s.nameField, "checking");
    EXPECT_EQ(s.routingField, "021000021");
    EXPECT_EQ(s.accountNumberField, "000123");
    ASSERT_FALSE(s.saveAccountChanges(db)->failed);
    const auto saved = *db.getAccountById(checking);
    EXPECT_EQ(saved.name, "checking") << "saving does not rename the account";
    EXPECT_EQ(saved.routingNumber, "021000021");
    EXPECT_EQ(saved.plaidAccessToken, "access-token");
    EXPECT_EQ(db.findRoutingNumber("021000021")->bankName, *s.deliveredBankName);
}

}  // namespace
}  // namespace kebro::accounts
