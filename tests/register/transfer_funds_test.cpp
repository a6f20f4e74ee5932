/*
 * Exercises the state behind an account transfer without a window. Accounts go in through
 * setEntries, selections and typed text change the state, and check turns it into a refusal text
 * or a request to post. setEntries has to run before the accounts are read, since the default
 * source and destination come from that list. The category takes its own path: applyCategoryRule
 * runs again after a change of destination, until pickCategory settles it.
 */
#include "register/transfer_funds_model.h"

#include <gtest/gtest.h>

namespace kebro::journal {
namespace {

// Balances are in cents. isHidden and isRoot keep their defaults here, so the accounts that need
// them are written out in kAccounts.
store::AccountWithBalance entry(std::int64_t id, const std::string& name, const std::string& type,
                                std::int64_t balance = 0) {
    return {store::Account{.id = id, .name = name, .accountType = type}, balance};
}

// The list is not in name order, so the orders expected below come from the state's own sorting. A
// positive liability balance is money owed: Visa's 12550 is $125.50 to pay, while Owed at -300
// leaves nothing to pay.
const AccountList kAccounts = {entry(7, "Savings", "asset"), entry(6, "checking", "asset"),
                               entry(8, "Visa", "liability", 12550), entry(9, "Owed", "liability", -300),
                               entry(10, "Bonus", "income"), entry(11, "Food", "expense"), entry(12, "Capital", "equity"),
                               {store::Account{.id = 13, .name = "Attic", .accountType = "asset", .isHidden = true}, 0},
                               {store::Account{.id = 1, .name = "Assets", .accountType = "asset", .isRoot = true}, 0}};

TEST(TransferFunds, DefaultsPickTheFirstAccountsByName) {
    TransferFundsDialogState lone(std::nullopt, sql::nowInSeconds());
    lone.setEntries({entry(6, "Checking", "asset")});
    EXPECT_EQ(lone.fromAccount()->id, 6);
    EXPECT_FALSE(lone.toAccount());
    EXPECT_EQ(lone.payeeText, "Account Transfer");
    lone.amountText = "10";
    EXPECT_EQ(lone.check({}).refusal, std::string("Please select a destination account (Transfer To)."));

    TransferFundsDialogState s(kAccounts[0].account, sql::nowInSeconds());
    s.setEntries(kAccounts);
    EXPECT_EQ(s.fromAccount()->id, 7);
    EXPECT_EQ(s.toAccount()->id, 6) << "the first other account by lower-cased name";
    EXPECT_EQ(s.payeeText, "Transfer: Savings ➔ checking");
}

TEST(TransferFunds, OnlyTheUsersOwnAccountsAreOffered) {
    TransferFundsDialogState s(std::nullopt, sql::nowInSeconds());
    s.setEntries(kAccounts);
    std::vector<std::int64_t> ids;
    for (const auto& e : s.transferEntries()) ids.push_back(e.account.id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{6, 9, 7, 8})) << "asset and liability, not hidden, not root, by name";

    // Opened from an income account's register, the transfer does not start from it.
    TransferFundsDialogState fromIncome(kAccounts[4].account, sql::nowInSeconds());
    // Bonus is in the list but is neither asset nor liability, so the source falls back to the
    // first account by name, 6, and the destination to the next, 9.
    fromIncome.setEntries(kAccounts);
    EXPECT_EQ(fromIncome.fromAccount()->id, 6);
    EXPECT_EQ(fromIncome.toAccount()->id, 9);
}

TEST(TransferFunds, TheSameAccountTwiceIsRefusedNotMoved) {
    TransferFundsDialogState s(kAccounts[0].account, sql::nowInSeconds());
    s.setEntries(kAccounts);
    s.payeeText = "typed";
    // The clashing choice stays in the state and is reported rather than undone, so check has to
    // refuse it again before a request can come out.
    EXPECT_EQ(s.selectTransferDestination(7), std::string(kSameTransferAccounts));
    EXPECT_EQ(s.toAccount()->id, 7);
    EXPECT_EQ(s.fromAccount()->id, 7) << "the source stays as the user chose it";
    s.amountText = "10";
    EXPECT_EQ(s.check({}).refusal, std::string(kSameTransferAccounts));
    EXPECT_FALSE(s.check({}).request);
    // Moving the source to 6 ends the clash, and the payee typed above gives way to text built
    // from the new pair.
    EXPECT_EQ(s.selectTransferSource(6), std::nullopt);
    EXPECT_EQ(s.payeeText, "Transfer: checking ➔ Savings");
    s.swapTransferAccounts();
    EXPECT_EQ(s.fromAccount()->id, 7);
    EXPECT_EQ(s.payeeText, "Transfer: Savings ➔ checking");
    EXPECT_EQ(s.selectTransferSource(6), std::string(kSameTransferAccounts));
    EXPECT_EQ(s.toAccount()->id, 6);
    ASSERT_TRUE(s.check({}).refusal);
}

TEST(TransferFunds, AmountsAndPayBalance) {
    TransferFundsDialogState s(std::nullopt, sql::nowInSeconds());
    s.setEntries(kAccounts);
    // The argument counts whole dollars: the comma is dropped, 1250 + 50 gives 1300, and the text
    // is rewritten with two decimals.
    s.amountText = "1,250";
    s.addToTransferAmount(50);
    EXPECT_EQ(s.amountText, "1300.00");
    // Text that is not a number counts as zero, so adding 100 leaves 100.00.
    s.amountText = "abc";
    s.addToTransferAmount(100);
    EXPECT_EQ(s.amountText, "100.00");
    s.selectTransferDestination(8);
    EXPECT_EQ(s.payBalanceCents(), 12550);
    s.setTransferAmountCents(*s.payBalanceCents());
    EXPECT_EQ(s.amountText, "125.50");
    s.selectTransferDestination(9);
    EXPECT_EQ(s.payBalanceCents(), std::nullopt) << "nothing owed";
    s.selectTransferDestination(7);
    EXPECT_EQ(s.payBalanceCents(), std::nullopt) << "not a liability";

    EXPECT_EQ(validateTransferAmount("  "), std::string("Please enter an amount"));
    EXPECT_EQ(validateTransferAmount("0"), std::string("Enter an amount greater than $0.00"));
    EXPECT_EQ(validateTransferAmount("1,000"), std::nullopt);
    // 0.125 dollars is 12.5 cents, and the half cent rounds up to 13. A blank payee falls back to
    // the generated text, while a blank memo is stored as none.
    s.amountText = "0.125";
    s.payeeText = "  ";
    s.memoText = "   ";
    const auto request = *s.check({}).request;
    EXPECT_EQ(request.cents, 13);
    EXPECT_EQ(request.payee, "Transfer: " + s.fromAccount()->name + " ➔ Savings");
    EXPECT_EQ(request.memo, std::nullopt);
}

TEST(TransferFunds, CategoryWhenNoneIsChosen) {
    const store::Account card{.id = 8, .name = "Visa", .accountType = "liability"};
    const store::Account bank{.id = 7, .name = "Savings", .accountType = "asset"};
    const CategoryList both = {store::Category{.id = 1, .name = "Credit Card Payment"}, store::Category{.id = 2, .name = "TRANSFER"}};
    const CategoryList transferOnly = {store::Category{.id = 2, .name = "Transfer"}};
    // A liability prefers Credit Card Payment and falls back to the transfer category, which
    // matches in either case; an asset takes the transfer category even when both exist.
    EXPECT_EQ(resolveTransferCategory(card, both), 1);
    EXPECT_EQ(resolveTransferCategory(bank, both), 2);
    EXPECT_EQ(resolveTransferCategory(card, transferOnly), 2);
    EXPECT_EQ(resolveTransferCategory(card, {}), std::nullopt);

    // What the picker shows is what the transfer stores: the rule's choice follows the destination
    // until the user picks, and a pick (none included) is kept.
    TransferFundsDialogState s(kAccounts[1].account, sql::nowInSeconds());
    s.setEntries(kAccounts);
    s.amountText = "5";
    s.selectTransferDestination(8);
    s.applyCategoryRule(both);
    EXPECT_EQ(s.categoryId, 1);
    EXPECT_EQ(s.check(both).request->category, 1);
    s.selectTransferDestination(7);
    s.applyCategoryRule(both);
    EXPECT_EQ(s.categoryId, 2);
    EXPECT_EQ(s.check(both).request->category, 2);
    // Choosing none counts as a pick, so the later move to Visa must not bring category 1 back.
    s.pickCategory(std::nullopt);
    s.selectTransferDestination(8);
    s.applyCategoryRule(both);
    EXPECT_EQ(s.categoryId, std::nullopt);
    EXPECT_EQ(s.check(both).request->category, std::nullopt);
}

}  // namespace
}  // namespace kebro::journal
