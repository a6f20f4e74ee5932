// The register over real books: the account query's order and limit, and balances of a cut page
// checked against a walk over every entry.
#include <gtest/gtest.h>

#include <memory>

#include "register/journal_register_model.h"
#include "store/books_database.h"
#include "support/test_env.h"

namespace kebro::journal {
namespace {

using store::AccountsCompanion;
using store::BooksDatabase;
using store::EncryptedConnection;
using store::TransactionsCompanion;

class RegisterBooksTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = std::make_unique<BooksDatabase>(
            EncryptedConnection("register", kebro::test::makeTempDir("books") + "/sorvane_kebro.sqlite"));
        checking = db->insert(AccountsCompanion::insert(100, "Checking", "asset"));
        card = db->insert(AccountsCompanion::insert(101, "Card", "liability"));
    }
    // Takes raw Unix seconds, so tests can set ties and order with small numbers. In new books the
    // returned row id runs level with the transfer counter, which the tests below rely on.
    std::int64_t entry(std::int64_t source, std::int64_t destination, std::int64_t amount, std::int64_t seconds,
                       bool voided = false) {
        TransactionsCompanion others;
        others.voided = voided;
        return db->insert(TransactionsCompanion::insert(++transfer, source, destination, amount,
                                                        sql::fromUnixSeconds(seconds), "Payee", others));
    }
    std::vector<std::int64_t> ids(const std::vector<store::Transaction>& list) {
        std::vector<std::int64_t> out;
        for (const auto& t : list) out.push_back(t.id);
        return out;
    }

    std::unique_ptr<BooksDatabase> db;
    std::int64_t checking = 0;
    std::int64_t card = 0;
    std::int64_t transfer = 0;
};

TEST_F(RegisterBooksTest, EntriesComeNewestFirstByDateThenIdOnEitherSideOnce) {
    const auto a = entry(checking, card, 1, 500);
    // Same second as the entry before it: the higher id decides, so this one is listed first.
    const auto b = entry(card, checking, 2, 500);
    const auto self = entry(checking, checking, 3, 400);
    const auto c = entry(checking, card, 4, 900);
    entry(card, card, 5, 1000);  // not the checking account's
    EXPECT_EQ(ids(db->accountTransactions(checking, 10)), (std::vector<std::int64_t>{c, b, a, self}));
    EXPECT_EQ(ids(db->accountTransactions(checking, 2)), (std::vector<std::int64_t>{c, b}));
    // The last insert also has the newest date, so its id, equal to the counter, leads the full
    // list.
    EXPECT_EQ(ids(db->allTransactions()).front(), transfer);
    // Without an account the query covers all entries, including the one between card and card.
    const auto all = db->accountTransactions(std::nullopt, 3);
    EXPECT_EQ(ids(all), (std::vector<std::int64_t>{5, c, b}));
}

TEST_F(RegisterBooksTest, ACutPageShowsTheBalancesOfAFullWalk) {
    // 501 entries, many on one date, some voided, on both sides of a liability account.
    for (int i = 0; i < 501; ++i) {
        const bool charge = i % 3 != 0;
        // Seven entries share each day, so ties occur all along the list. Two of three are charges
        // with the card as source, the third pays it off, and each eleventh is voided.
        entry(charge ? card : checking, charge ? checking : card, 100 + i, 1'000'000 + (i / 7) * 86400, i % 11 == 0);
    }
    const store::Account account{.id = card, .name = "Card", .accountType = "liability"};
    std::int64_t current = 0;
    for (const auto& t : db->accountTransactions(card, 1000)) {
        // On a liability account a charge, with the card as source, raises the balance and a
        // payment lowers it; voided entries count for nothing.
        if (!t.voided) current += t.sourceAccountId == card ? t.amount : -t.amount;
    }
    const auto everything = std::make_shared<const EntryList>(db->accountTransactions(card, 1000));
    // One entry more than the page of 500 is fetched, and the last, oldest one is then left off.
    const auto fetched = db->accountTransactions(card, 501);
    ASSERT_EQ(fetched.size(), 501u);
    const auto page = std::make_shared<const EntryList>(fetched.begin(), fetched.begin() + 500);

    JournalRegisterPageState full, cut;
    // Both walks start from the same current balance at the newest row and go backwards. That is
    // why the cut page can show right balances without knowing what was cut off.
    const auto& expected = full.computeRegisterRows({everything, nullptr, nullptr, current}, account);
    const auto& shown = cut.computeRegisterRows({page, nullptr, nullptr, current}, account);
    ASSERT_EQ(shown.size(), 500u);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        ASSERT_EQ(shown[i].transaction.id, expected[i].transaction.id);
        ASSERT_EQ(shown[i].balance, expected[i].balance) << "row " << i;
    }
    // The oldest entry is the one cut off, and the walk back from it reaches zero.
    EXPECT_EQ(expected.back().transaction.id, 1 + 0);
    const auto& oldest = expected.back();
    // Entry 1 comes from i = 0, which is voided, so nothing is subtracted and its own balance has
    // to be 0 already.
    EXPECT_EQ(oldest.balance - (oldest.transaction.voided ? 0 : oldest.transaction.amount), 0);
}

}  // namespace
}  // namespace kebro::journal
