// The stored bank-link credentials on real books: at most one row, replaced whole or not at all.
#include "intake/plaid_config_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/test_env.h"

namespace kebro::intake {
namespace {

// gtest builds a new fixture for each test, so each one starts from newly opened books with no
// credentials stored.
class PlaidConfigStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string path = kebro::test::makeTempDir("books") + "/sorvane_kebro.sqlite";
        db = std::make_unique<store::BooksDatabase>(store::EncryptedConnection("pw", path));
    }

    // Fills a complete row; the client name is the one part a test may leave out, and it then
    // reads back as no value.
    static store::PlaidConfigsCompanion config(const std::string& clientId, const std::string& secret,
                                               std::optional<std::string> clientName = std::nullopt) {
        store::PlaidConfigsCompanion c;
        c.clientId = clientId;
        c.secret = secret;
        c.environment = std::string("sandbox");
        c.clientName = std::move(clientName);
        c.phoneNumber = std::optional<std::string>();
        return c;
    }

    std::unique_ptr<store::BooksDatabase> db;
};

TEST_F(PlaidConfigStoreTest, EmptyTableLoadsNothing) { EXPECT_FALSE(loadPlaidConfig(*db).has_value()); }

TEST_F(PlaidConfigStoreTest, ReplacingTwiceKeepsOnlyTheLatestRow) {
    replacePlaidConfig(*db, config("first-id", "first-secret", "Ann"));
    // Leaves out the name that the first call gave: were the rows merged instead of replaced,
    // "Ann" would still be found below.
    const std::int64_t id = replacePlaidConfig(*db, config("second-id", "second-secret"));

    // Counts the table itself, because loadPlaidConfig returns one row and would hide a leftover.
    EXPECT_EQ(db->select(db->plaidConfigs()).size(), 1u);
    auto stored = loadPlaidConfig(*db);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->id, id);
    EXPECT_EQ(stored->clientId, "second-id");
    EXPECT_EQ(stored->secret, "second-secret");
    EXPECT_EQ(stored->environment, "sandbox");
    EXPECT_FALSE(stored->clientName.has_value());
    EXPECT_FALSE(stored->phoneNumber.has_value());
}

TEST_F(PlaidConfigStoreTest, FailedReplacementKeepsTheStoredRow) {
    replacePlaidConfig(*db, config("kept-id", "kept-secret"));
    store::PlaidConfigsCompanion incomplete;  // no client id, secret or environment
    // The required fields are not set, so storing the new row fails. The old row must survive
    // that, so its removal may not last unless the new row goes in.
    EXPECT_ANY_THROW(replacePlaidConfig(*db, incomplete));

    auto stored = loadPlaidConfig(*db);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->clientId, "kept-id");
    EXPECT_EQ(db->select(db->plaidConfigs()).size(), 1u);
}

TEST_F(PlaidConfigStoreTest, MoreThanOneStoredRowLoadsTheFirst) {
    // Books written by an older version could hold several; the first one is the configuration.
    db->insert(config("older", "s1"));
    // Inserted directly, since going through replacePlaidConfig would leave one row.
    db->insert(config("newer", "s2"));
    EXPECT_EQ(loadPlaidConfig(*db)->clientId, "older");
}

}  // namespace
}  // namespace kebro::intake
