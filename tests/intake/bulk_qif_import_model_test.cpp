// The bulk QIF workspace import on real keyed books: accounts and categories made or reused, the
// counter accounts, deduplication by import id, the progress of validation and writing, and a run
// that fails half-way and is run again.
#include "intake/bulk_qif_import_model.h"

#include <gtest/gtest.h>

#include "platform/format.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "intake/import_books.h"
#include "intake/ofx_fixtures.h"
#include "support/test_env.h"

namespace kebro::intake {
namespace {

using test::ImportBooks;

std::string bankRows(int count) {
    std::string text = "!Account\nNChecking\nTBank\n^\n!Type:Bank\n";
    for (int i = 0; i < count; ++i)
        text += "D02/" + std::to_string(1 + i % 28) + "/2024\nT-" + std::to_string(i + 1) + ".00\nPShop " +
                std::to_string(i) + "\n^\n";
    return text;
}

TEST(BulkQifImport, AFailureSaysHowManyTransactionsWereKept) {
    EXPECT_EQ(bulkQifFailureText("Exception: disk full", 0), "Error during import: Exception: disk full. No transactions were written.");
    EXPECT_EQ(bulkQifFailureText("Exception: disk full.", 1),
              "Error during import: Exception: disk full. 1 transaction was kept in the books; importing the file "
              "again adds only the rest.");
    EXPECT_EQ(bulkQifFailureText("Exception: x", 10000),
              "Error during import: Exception: x. 10000 transactions were kept in the books; importing the file again "
              "adds only the rest.");
}

TEST(BulkQifImport, UpdateIntervalAndAccountClass) {
    for (auto [total, interval] : std::vector<std::pair<std::size_t, std::size_t>>{
             {1000, 25}, {50, 2}, {10000, 100}, {1, 2}, {0, 2}, {4000, 100}, {4040, 100}, {160, 4}})
        EXPECT_EQ(bulkQifUpdateInterval(total), interval) << total;
    for (auto [qif, type, root] : std::vector<std::tuple<std::string, std::string, std::int64_t>>{
             {"Oth L", "liability", 2}, {"ccard", "liability", 2}, {"Liability", "liability", 2}, {"Bank", "asset", 1},
             {"Cash", "asset", 1}, {"Oth A", "asset", 1}, {"Invst", "asset", 1}, {"Port", "asset", 1}}) {
        EXPECT_EQ(bulkAccountClassFor(qif).type, type) << qif;
        EXPECT_EQ(bulkAccountClassFor(qif).root, root) << qif;
    }
}

class BulkQifImportTest : public ::testing::Test {
protected:
    ~BulkQifImportTest() override { reports.disconnect(); }

    BulkQifImportServices services() {
        BulkQifImportServices s;
        store::BooksDatabase* db = books.db.get();
        store::DataBridgeRepository* repo = &books.repo;
        s.database = [db]() -> store::BooksDatabase& { return *db; };
        s.repository = [repo]() -> store::DataBridgeRepository& { return *repo; };
        s.recordBatch = [this, db, repo](std::vector<store::TransactionsCompanion> entries) {
            ++batchCalls;
            if (failOnBatch == batchCalls) throw Error("disk full");
            // A category the books do not hold: the engine refuses the batch's last row.
            if (refuseBatch == batchCalls) entries.back().categoryId = std::optional<std::int64_t>(987654);
            // The same row, found only when the commit that holds its batch runs: as a full disk
            // fails a commit, after every write before it has succeeded.
            if (failCommitOfBatch == batchCalls) {
                db->customSelect("PRAGMA defer_foreign_keys = ON;");
                entries.back().categoryId = std::optional<std::int64_t>(987654);
            }
            return repo->recordTransactionBatch(std::move(entries));
        };
        s.invalidateProviders = [this] { ++invalidations; };
        s.pause = []() -> Task<void> { co_await yieldToLoop(); };
        return s;
    }

    std::unique_ptr<BulkQifImportDialogState> loaded(const std::string& text) {
        auto state = std::make_unique<BulkQifImportDialogState>(services());
        BulkQifImportDialogState* raw = state.get();
        state->changed().connect([this, raw] {
            trace.push_back({raw->progressCount(), raw->statusText().value_or("")});
        });
        runSync(state->parseBulkQifFile(text));
        return state;
    }

    std::string finalStatus(const std::string& text) {
        auto state = loaded(text);
        runSync(state->runBulkQifImport());
        return state->statusText().value_or("");
    }

    // After a run whose second batch of 250 rows failed: the first batch stays stored, and the run
    // again stores the rest once.
    void expectFirstBatchKeptThenRerun(BulkQifImportDialogState& state);

    std::vector<store::Account> accounts() { return books.db->select(books.db->accounts()); }
    std::optional<store::Account> accountNamed(const std::string& name) {
        for (auto& a : accounts())
            if (a.name == name) return a;
        return std::nullopt;
    }

    ImportBooks books;
    int batchCalls = 0;
    int failOnBatch = 0;
    int refuseBatch = 0;
    int failCommitOfBatch = 0;
    int invalidations = 0;
    std::vector<std::pair<std::size_t, std::string>> trace;
    // The number of entries stored each time the books reported a write to the entries.
    std::vector<std::size_t> entriesWhenReported;
    sigc::connection reports = books.db->tablesChanged().connect([this](const std::set<std::string>& tables) {
        if (tables.contains("transactions")) entriesWhenReported.push_back(books.entries().size());
    });
};

TEST_F(BulkQifImportTest, WritesCategoriesAccountsAndTransactions) {
    runSync(books.repo.seedRootAccounts());
    // Listed before the Income root by name, but created after it.
    const std::int64_t aardvark = books.account("Aardvark Salary", "income");
    store::AccountsCompanion other;
    other.projectNamespace = std::string("real_estate");
    other.nickname = std::string("kept");
    const std::int64_t savings = books.account("Savings", "asset", other);
    books.db->insert(store::CategoriesCompanion::insert("Food"));
    const std::size_t categoriesBefore = books.db->allCategories().size();

    const std::string text =
        "!Type:Cat\nNFood\nDnew text\n^\nNSalary\nI\n^\n"
        "!Account\nNChecking\nTBank\nDEveryday\n^\nNVisa\nTCCard\n^\nNLoan\nTOth L\n^\nNSavings\nTOth L\n^\n"
        "!Account\nNChecking\n^\n!Type:Bank\n"
        "D01/02/2024\nT-10.00\nPGrocer\nLFood\nN12\n^\n"
        "D01/03/2024\nT2,000.00\nPEmployer\nLSalary\n^\n"
        "D01/04/2024\nT-5.00\nPTransfer\nL[Savings]\n^\n"
        "D01/05/2024\nT0.00\nPZero\n^\n"
        "!Account\nNVisa\n^\n!Type:CCard\nD01/06/2024\nT-7.00\n^\n"
        "!Account\nNSavings\n^\n!Type:Bank\nD01/07/2024\nT1.00\nPInterest\nLNo Such\n^\n";
    auto state = loaded(text);
    EXPECT_EQ(state->totalTransactions(), 6u);
    // Salary from the list, No Such from a record: Food is stored already.
    EXPECT_EQ(state->categoriesToMake(), 2u);
    runSync(state->runBulkQifImport());
    ASSERT_TRUE(state->isComplete()) << state->statusText().value_or("");
    EXPECT_EQ(state->statusText(), std::optional<std::string>("Successfully imported 5 transactions! 1 transaction of "
                                                              "a zero amount was not imported."));
    EXPECT_EQ(invalidations, 1);

    const auto checking = accountNamed("Checking");
    const auto visa = accountNamed("Visa");
    const auto loan = accountNamed("Loan");
    ASSERT_TRUE(checking && visa && loan);
    EXPECT_EQ(checking->accountType, "asset");
    EXPECT_EQ(checking->nickname, std::optional<std::string>("Everyday"));
    EXPECT_EQ(visa->accountType, "liability");
    EXPECT_EQ(loan->accountType, "liability");
    EXPECT_EQ(loan->parentTbIdLow, 2);
    // The existing account of another namespace is used as it is.
    EXPECT_EQ(accountNamed("Savings")->accountType, "asset");
    EXPECT_EQ(accountNamed("Savings")->nickname, std::optional<std::string>("kept"));
    EXPECT_EQ(accountNamed("Savings")->projectNamespace, "real_estate");

    std::map<std::string, std::int64_t> categories;
    for (const auto& c : books.db->allCategories()) categories[c.name] = c.id;
    ASSERT_TRUE(categories.contains("Salary"));
    // Categories met only on transactions are made too, as the one-account import makes them.
    ASSERT_TRUE(categories.contains("No Such"));
    EXPECT_EQ(books.db->allCategories().size(), categoriesBefore + 2);

    std::map<std::string, store::Transaction> byPayee;
    for (const auto& e : books.entries()) byPayee[e.payee] = e;
    ASSERT_EQ(byPayee.size(), 5u);
    EXPECT_FALSE(byPayee.contains("Zero"));
    EXPECT_EQ(byPayee["Grocer"].sourceAccountId, checking->id);
    EXPECT_EQ(byPayee["Grocer"].destinationAccountId, 5);
    EXPECT_EQ(byPayee["Grocer"].amount, 1000);
    EXPECT_EQ(byPayee["Grocer"].categoryId, std::optional<std::int64_t>(categories["Food"]));
    EXPECT_EQ(byPayee["Grocer"].checkNumber, std::optional<std::string>("12"));
    EXPECT_EQ(byPayee["Grocer"].fitid, std::optional<std::string>("qif_Checking_2024-01-02_-1000_Grocer_12_0"));
    EXPECT_TRUE(byPayee["Grocer"].imported);
    EXPECT_EQ(byPayee["Employer"].sourceAccountId, 4);
    EXPECT_NE(byPayee["Employer"].sourceAccountId, aardvark);
    EXPECT_EQ(byPayee["Employer"].categoryId, std::optional<std::int64_t>(categories["Salary"]));
    // A transfer moves money between the two accounts, never through Income or Expenses.
    EXPECT_FALSE(byPayee["Transfer"].categoryId);
    EXPECT_EQ(byPayee["Transfer"].sourceAccountId, checking->id);
    EXPECT_EQ(byPayee["Transfer"].destinationAccountId, savings);
    EXPECT_EQ(byPayee["QIF Entry"].sourceAccountId, visa->id);
    EXPECT_EQ(byPayee["Interest"].destinationAccountId, savings);
    EXPECT_EQ(byPayee["Interest"].categoryId, std::optional<std::int64_t>(categories["No Such"]));

    // Again: nothing new, every non-zero transaction a duplicate.
    EXPECT_EQ(finalStatus(text),
              "No transactions were imported (5 duplicates skipped). 1 transaction of a zero amount was not imported.");
    EXPECT_EQ(books.entries().size(), 5u);
}

// Each account of a two-account file keeps its own entries; opening balances come from Equity and
// the transfer between the two is one entry.
TEST_F(BulkQifImportTest, TwoAccountsWithOpeningBalancesFromEquity) {
    runSync(books.repo.seedRootAccounts());
    auto state = loaded(kebro::test::readFile(test::fixture("two-accounts.qif")));
    runSync(state->runBulkQifImport());
    ASSERT_TRUE(state->isComplete()) << state->statusText().value_or("");
    const auto checking = accountNamed("Checking"), savings = accountNamed("Savings");
    ASSERT_TRUE(checking && savings);
    std::map<std::string, store::Transaction> byPayee;
    for (const auto& e : books.entries()) byPayee[e.payee] = e;
    ASSERT_EQ(byPayee.size(), 4u) << "the transfer is stored once";
    struct Expect {
        const char* payee;
        std::int64_t source, destination, amount;
    };
    for (const Expect& x : {Expect{"Opening Balance", 3, checking->id, 4232},
                            Expect{"Starting Balance", 3, savings->id, 300000},
                            Expect{"To savings", checking->id, savings->id, 8000},
                            Expect{"Grocer", checking->id, 5, 1250}}) {
        EXPECT_EQ(byPayee[x.payee].sourceAccountId, x.source) << x.payee;
        EXPECT_EQ(byPayee[x.payee].destinationAccountId, x.destination) << x.payee;
        EXPECT_EQ(byPayee[x.payee].amount, x.amount) << x.payee;
    }
    EXPECT_FALSE(byPayee["Opening Balance"].categoryId);
}

// Two accounts open with "Starting Balance" memos (no payee, no category) and move 80.00 between
// them in two halves that name each other as payee: the balances come from Equity, the halves are
// one transfer, and only the real income is revenue.
TEST_F(BulkQifImportTest, StartingBalancesInMemosAndPayeeNamedHalves) {
    runSync(books.repo.seedRootAccounts());
    const std::string text =
        "!Account\nNAccount 1\nTBank\n^\nNAccount 2\nTBank\n^\n"
        "!Account\nNAccount 1\n^\n!Type:Bank\n"
        "D01/01/2026\nT42.32\nMStarting Balance\n^\n"
        "D01/05/2026\nT80.00\nPAccount 2\nMTransfer\n^\n"
        "D01/20/2026\nT100.00\nPEmployer\nLSalary\n^\n"
        "!Account\nNAccount 2\n^\n!Type:Bank\n"
        "D01/01/2026\nT3,000.00\nMStarting Balance\n^\n"
        "D01/05/2026\nT-80.00\nPAccount 1\n^\n"
        "D01/31/2026\nT8.92\nPInterest\n^\n";
    auto state = loaded(text);
    runSync(state->runBulkQifImport());
    ASSERT_TRUE(state->isComplete()) << state->statusText().value_or("");
    const auto one = accountNamed("Account 1"), two = accountNamed("Account 2");
    ASSERT_TRUE(one && two);
    std::int64_t revenue = 0;
    std::multiset<std::tuple<std::int64_t, std::int64_t, std::int64_t>> moves;
    for (const auto& e : books.entries()) {
        if (e.sourceAccountId == 4) revenue += e.amount;
        moves.insert({e.sourceAccountId, e.destinationAccountId, e.amount});
    }
    EXPECT_EQ(revenue, 10892);
    EXPECT_EQ(moves, (std::multiset<std::tuple<std::int64_t, std::int64_t, std::int64_t>>{
                         {3, one->id, 4232}, {3, two->id, 300000}, {two->id, one->id, 8000}, {4, one->id, 10000},
                         {4, two->id, 892}}));

    EXPECT_EQ(finalStatus(text), "No transactions were imported (5 duplicates skipped).");
    EXPECT_EQ(books.entries().size(), 5u);
}

// A category the books would refuse (a path deeper than a category may nest, a name too long) refuses
// the file when it is read: no account, category or entry is written, and the message names it short.
TEST_F(BulkQifImportTest, ACategoryTheBooksRefuseRefusesTheFileBeforeAnyWrite) {
    runSync(books.repo.seedRootAccounts());
    std::string deep = "Top";
    for (int i = 0; i < 50000; ++i) deep += ":L";
    const std::string head = "!Account\nNChecking\nTBank\n^\n!Type:Bank\nD01/02/2024\nT-5.00\nPShop\nL";
    const std::pair<std::string, std::string> cases[] = {
        {head + deep + "\n^\n",
         "Failed to parse QIF: The category \"Top:L:L:L:L:L:L:L:L:L:L:L:L:L:L:L:L:L:L:…\" nests 50001 levels deep; a "
         "category may nest at most 64. Shorten it in the file and import it again; nothing was imported."},
        {"!Type:Cat\nNFood:" + std::string(101, 'n') + "\n^\n" + head + "Food\n^\n",
         "Failed to parse QIF: The category \"" + std::string(40, 'n') +
             "…\" is longer than 100 characters. Shorten it in the file and import it again; nothing was imported."},
    };
    const std::size_t categories = books.db->allCategories().size(), accountCount = accounts().size();
    for (const auto& [text, status] : cases) {
        auto state = loaded(text);
        EXPECT_FALSE(state->workspace());
        EXPECT_EQ(state->statusText(), std::optional<std::string>(status));
        runSync(state->runBulkQifImport());
    }
    EXPECT_EQ(books.db->allCategories().size(), categories);
    EXPECT_EQ(accounts().size(), accountCount);
    EXPECT_TRUE(books.entries().empty());
}

// Day-first exports are read as the file writes them; a date or amount that does not read is
// counted and left out, never stored as today or as zero.
TEST_F(BulkQifImportTest, DayFirstDatesAndUnreadableTransactions) {
    runSync(books.repo.seedRootAccounts());
    const std::string status = finalStatus(
        "!Account\nNChecking\nTBank\n^\n!Type:Bank\nD22/01/07\nT-1.00\nPA\n^\nD01/02/07\nT-2.00\nPB\n^\n"
        "Dsoon\nT-3.00\nPC\n^\nD03/02/07\nT--5\nPD\n^\n");
    EXPECT_EQ(status, "Successfully imported 2 transactions! 2 transactions whose date or amount could not be read "
                      "were not imported.");
    std::map<std::string, store::Transaction> byPayee;
    for (const auto& e : books.entries()) byPayee[e.payee] = e;
    ASSERT_EQ(byPayee.size(), 2u);
    EXPECT_EQ(byPayee["A"].date, sql::fromUnixSeconds(format::localUnixSeconds(2007, 1, 22)));
    EXPECT_EQ(byPayee["B"].date, sql::fromUnixSeconds(format::localUnixSeconds(2007, 2, 1)));
}

// Every record is accounted for: a zero-amount opening balance, an investment record and an
// unreadable one are each said; the categories the preview counts are the ones made.
TEST_F(BulkQifImportTest, EveryRecordIsAccountedForAndThePreviewCountsTheCategoriesMade) {
    runSync(books.repo.seedRootAccounts());
    books.db->insert(store::CategoriesCompanion::insert("Workshop"));
    const std::size_t categoriesBefore = books.db->allCategories().size(), accountsBefore = accounts().size();
    auto state = loaded(
        "!Type:Cat\nNWorkshop:Lathe\n^\nNGarden:Seeds\n^\n"
        "!Account\nNChecking\nTBank\n^\nNBrokerage\nTInvst\n^\n"
        "!Account\nNChecking\n^\n!Type:Bank\n"
        "D01/01/2026\nT0.00\nPOpening Balance\nL[Checking]\n^\n"
        "D01/02/2026\nT-20.00\nPHardware\nLWorkshop:Lathe\n^\n"
        "D01/03/2026\nT-5.00\nPCafe\nLCafe:Beans:Dark\n^\n"
        "Dsoon\nT-3.00\nPBad\nLNever:Made\n^\n"
        "!Account\nNBrokerage\n^\n!Type:Invst\n"
        "D01/04/2026\nNBuy\nYACME\nI10\nQ5\nT50.00\nLNot:Read\n^\n"
        "D01/05/2026\nNShrsIn\nYACME\nQ2\n^\n");
    EXPECT_EQ(state->totalTransactions(), 6u);
    // Garden, Seeds, Lathe under the stored Workshop, Cafe, Beans, Dark.
    EXPECT_EQ(state->categoriesToMake(), 6u);
    runSync(state->runBulkQifImport());
    ASSERT_TRUE(state->isComplete()) << state->statusText().value_or("");
    EXPECT_FALSE(state->importedNothing());
    EXPECT_EQ(state->statusText(),
              std::optional<std::string>(
                  "Successfully imported 2 transactions! 1 transaction whose date or amount could not be read was not "
                  "imported. 1 transaction of a zero amount was not imported. 2 transactions of an investment account "
                  "were not imported: this import does not read investment records."));
    EXPECT_EQ(books.db->allCategories().size(), categoriesBefore + state->categoriesToMake());
    std::set<std::string> payees;
    for (const auto& e : books.entries()) payees.insert(e.payee);
    EXPECT_EQ(payees, (std::set<std::string>{"Hardware", "Cafe"}));
    // Checking only: the investment account gets nothing this import reads.
    EXPECT_EQ(accounts().size(), accountsBefore + 1);
    EXPECT_TRUE(accountNamed("Checking"));
}

// Cash moved from a bank account to an investment account whose records come first: the bank's half
// is the transfer, the investment half is only counted, and the account it names is made.
TEST_F(BulkQifImportTest, ATransferIntoAnInvestmentAccountIsTheBankHalf) {
    runSync(books.repo.seedRootAccounts());
    const std::string status = finalStatus(
        "!Account\nNBrokerage\nTInvst\n^\n!Type:Invst\nD01/06/2026\nNXIn\nT100.00\nL[Checking]\n^\n"
        "!Account\nNChecking\nTBank\n^\n!Type:Bank\nD01/06/2026\nT-100.00\nPTo broker\nL[Brokerage]\n^\n");
    EXPECT_EQ(status, "Successfully imported 1 transactions! 1 transaction of an investment account was not imported: "
                      "this import does not read investment records.");
    const auto checking = accountNamed("Checking"), brokerage = accountNamed("Brokerage");
    ASSERT_TRUE(checking && brokerage);
    const auto entries = books.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].sourceAccountId, checking->id);
    EXPECT_EQ(entries[0].destinationAccountId, brokerage->id);
    EXPECT_EQ(entries[0].amount, 10000);
}

// A run that posts no entry writes nothing: no account, no category, and no word of success.
TEST_F(BulkQifImportTest, ARunThatPostsNothingWritesNothing) {
    runSync(books.repo.seedRootAccounts());
    const std::size_t categoriesBefore = books.db->allCategories().size(), accountsBefore = accounts().size();
    auto state = loaded("!Type:Cat\nNGarden\n^\n!Type:Bank\nDsoon\nT-3.00\nPBad\nLGarden\n^\n"
                        "D01/02/2026\nTabc\nPWorse\nLPatio\n^\n");
    EXPECT_EQ(state->categoriesToMake(), 0u);
    trace.clear();
    runSync(state->runBulkQifImport());
    ASSERT_TRUE(state->isComplete()) << state->statusText().value_or("");
    EXPECT_TRUE(state->importedNothing());
    EXPECT_EQ(state->statusText(), std::optional<std::string>("No transactions were imported. 2 transactions whose date "
                                                              "or amount could not be read were not imported."));
    EXPECT_EQ(accounts().size(), accountsBefore);
    EXPECT_FALSE(accountNamed("Imported Bank Account"));
    EXPECT_EQ(books.db->allCategories().size(), categoriesBefore);
    EXPECT_TRUE(books.entries().empty());
    for (const auto& step : trace) EXPECT_EQ(step.second.rfind("Importing", 0), std::string::npos) << step.second;
}

TEST_F(BulkQifImportTest, ProgressOfValidationAndWriting) {
    auto state = loaded(bankRows(250));
    trace.clear();
    runSync(state->runBulkQifImport());
    ASSERT_TRUE(state->isComplete());
    std::vector<std::pair<std::size_t, std::string>> writing;
    std::size_t validations = 0;
    std::pair<std::size_t, std::string> lastValidation;
    for (const auto& step : trace) {
        if (step.second.rfind("Writing", 0) == 0) writing.push_back(step);
        if (step.second.rfind("Validating", 0) == 0) {
            ++validations;
            lastValidation = step;
        }
    }
    // 250 ÷ 40 = 6: updates at 6, 12, ... 246 and at 250.
    EXPECT_EQ(validations, 42u);
    EXPECT_EQ(lastValidation, (std::pair<std::size_t, std::string>{100, "Validating transaction 250 of 250..."}));
    EXPECT_EQ(writing, (std::vector<std::pair<std::size_t, std::string>>{
                           {160, "Writing batch 1 of 3 (100 / 250 records)..."},
                           {220, "Writing batch 2 of 3 (200 / 250 records)..."},
                           {250, "Writing batch 3 of 3 (250 / 250 records)..."}}));
    EXPECT_EQ(state->progressCount(), 250u);
    // Three commits, one report once all are stored: the screens query the entries once.
    EXPECT_EQ(entriesWhenReported, std::vector<std::size_t>{250});
}

TEST_F(BulkQifImportTest, AFailedRunKeepsItsBatchesAndARerunAddsNoEntryTwice) {
    failOnBatch = 2;
    auto state = loaded(bankRows(250));
    runSync(state->runBulkQifImport());
    EXPECT_EQ(state->statusText(),
              std::optional<std::string>("Error during import: disk full. 100 transactions were kept in the "
                                         "books; importing the file again adds only the rest."));
    expectFirstBatchKeptThenRerun(*state);
}

TEST_F(BulkQifImportTest, ABatchTheBooksRefuseGoesAloneAndARerunAddsNoEntryTwice) {
    refuseBatch = 2;
    auto state = loaded(bankRows(250));
    runSync(state->runBulkQifImport());
    const std::string status = state->statusText().value_or("");
    EXPECT_EQ(status.rfind("Error during import: ", 0), 0u) << status;
    EXPECT_NE(status.find("100 transactions were kept in the books; importing the file again adds only the rest."),
              std::string::npos)
        << status;
    expectFirstBatchKeptThenRerun(*state);
}

TEST_F(BulkQifImportTest, AFailedCommitCountsOnlyWhatEarlierCommitsKept) {
    // Two commits' worth: the first commits, the second fails and takes its batches back.
    const std::size_t perCommit = kBulkQifBatchSize * kBulkQifBatchesPerCommit;
    failCommitOfBatch = 2 * static_cast<int>(kBulkQifBatchesPerCommit);
    auto state = loaded(bankRows(static_cast<int>(2 * perCommit)));
    runSync(state->runBulkQifImport(), 120000);
    const std::string status = state->statusText().value_or("");
    EXPECT_NE(status.find(std::to_string(perCommit) + " transactions were kept in the books"), std::string::npos) << status;
    EXPECT_EQ(books.entries().size(), perCommit);

    // Run again, the first commit of the rest fails: nothing was added, and it says so.
    batchCalls = 0;
    failCommitOfBatch = static_cast<int>(kBulkQifBatchesPerCommit);
    runSync(state->runBulkQifImport(), 120000);
    const std::string again = state->statusText().value_or("");
    EXPECT_NE(again.find("No transactions were written."), std::string::npos) << again;
    EXPECT_EQ(books.entries().size(), perCommit);
}

void BulkQifImportTest::expectFirstBatchKeptThenRerun(BulkQifImportDialogState& state) {
    EXPECT_FALSE(state.isComplete());
    EXPECT_FALSE(state.isProcessing());
    EXPECT_TRUE(state.importFailed());
    EXPECT_EQ(invalidations, 1);
    EXPECT_EQ(books.entries().size(), 100u);
    EXPECT_EQ(entriesWhenReported, std::vector<std::size_t>{100}) << "the stored batch is reported after a failure too";

    failOnBatch = 0;
    refuseBatch = 0;
    runSync(state.runBulkQifImport());
    ASSERT_TRUE(state.isComplete());
    EXPECT_EQ(state.statusText(), std::optional<std::string>("Successfully imported 150 transactions! (100 duplicates skipped)"));
    auto entries = books.entries();
    std::set<std::string> fitids;
    for (const auto& e : entries) fitids.insert(e.fitid.value_or(""));
    EXPECT_EQ(entries.size(), 250u);
    EXPECT_EQ(fitids.size(), 250u);
}

TEST_F(BulkQifImportTest, ClosedMidImportFinishesItsWritesQuietly) {
    auto state = loaded(bankRows(120));
    start(state->runBulkQifImport());
    state->dispose();
    ASSERT_TRUE(kebro::test::runLoopUntil([&] { return invalidations == 1; }));
    EXPECT_EQ(books.entries().size(), 120u);
    EXPECT_FALSE(state->isComplete());
}

TEST_F(BulkQifImportTest, DropsByExtensionAndEmptyWorkspaces) {
    const std::string dir = kebro::test::makeTempDir("bulk");
    kebro::test::writeFile(dir + "/statement.ofx", "<OFX></OFX>");
    kebro::test::writeFile(dir + "/WORKSPACE.QIF", bankRows(2));
    auto state = loaded("");
    EXPECT_EQ(state->totalTransactions(), 0u);
    runSync(state->runBulkQifImport());
    EXPECT_EQ(state->statusText(), std::optional<std::string>("No transactions were imported: the file holds none."));
    EXPECT_TRUE(state->importedNothing());

    state = std::make_unique<BulkQifImportDialogState>(services());
    runSync(state->onBulkQifFileDropped({dir + "/statement.ofx"}));
    EXPECT_EQ(state->statusText(),
              std::optional<std::string>("Invalid file extension. Please select a .QIF or workspace data file."));
    EXPECT_FALSE(state->workspace());
    runSync(state->onBulkQifFileDropped({dir + "/WORKSPACE.QIF"}));
    ASSERT_TRUE(state->workspace());
    EXPECT_EQ(state->totalTransactions(), 2u);
}

}  // namespace
}  // namespace kebro::intake
