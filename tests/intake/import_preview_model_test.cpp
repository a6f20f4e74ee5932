// The staging dialog's state and commit on real books: the posting rule, chunked progress, stored
// identifiers left alone, all-or-nothing on failure, the default account and the tick controls.
#include "intake/import_preview_model.h"

#include <gtest/gtest.h>

#include <map>

#include "intake/import_books.h"
#include "platform/format.h"
#include "platform/log.h"

namespace kebro::intake {
namespace {

// Midnight-based local time in July 2026, so the day does not shift with the time zone of the
// machine.
sql::DateTime day(int d) { return sql::fromUnixSeconds(format::localUnixSeconds(2026, 7, d)); }

// A statement line dated 20 July with the memo "memo". Negative cents are money leaving the
// account, positive cents money coming in.
StatementTransaction row(std::string fitid, std::int64_t cents, std::string payee = "Shop", bool duplicate = false) {
    return StatementTransaction(std::move(fitid), day(20), std::move(payee), std::string("memo"), std::nullopt, cents,
                                duplicate, std::nullopt);
}

// Gives each test new books with two asset accounts beside the ones the books start with. Tests
// that need a failing step copy `services` and change the copy, so the real callbacks stay
// available for a retry.
class ImportPreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        checking = books.account("Checking");
        savings = books.account("savings");
    }

    // Balances are read again at each call, so accounts made earlier in the test are known to the
    // dialog. The rows are taken by value: ticks and links changed in one state do not show in
    // another staged from the same rows. Duplicates are marked while the state is built, so its
    // counts can be checked at once.
    std::shared_ptr<ImportPreviewDialogState> stage(StatementRows rows, std::optional<std::int64_t> initial = {}) {
        return std::make_shared<ImportPreviewDialogState>(std::make_shared<StatementRows>(std::move(rows)),
                                                          books.repo.accountsWithBalances(), initial, services);
    }
    // Runs the commit to its end on this thread. An empty result means that nothing was ticked or
    // that the commit was refused; errorText() tells the two apart.
    std::optional<ImportCommitResult> commit(const std::shared_ptr<ImportPreviewDialogState>& state) {
        return runSync(commitImportPreview(state, alive.watch()));
    }

    test::ImportBooks books;
    ImportPostingServices services = books.services();
    // Lives as long as the fixture, so the watch handed to a commit stays valid until the commit
    // is done.
    Alive alive;
    std::int64_t checking = 0;
    std::int64_t savings = 0;
};

TEST_F(ImportPreviewTest, RowsBecomeEntriesAgainstTheRootAccounts) {
    StatementRows rows{row("out", -8450), row("in", 250000), row("zero", 0, ""), row("linked", -100)};
    // One row for each branch of the posting rule: money out, money in, a zero amount without a
    // payee, and a row with a link of its own.
    rows[3].linkedAccountId = savings;
    auto state = stage(std::move(rows), checking);
    auto result = commit(state);
    ASSERT_TRUE(result);
    EXPECT_EQ(importSuccessMessage(*result), "Successfully imported and linked 4 journal transactions.");

    std::map<std::string, store::Transaction> byFitid;
    // The identifier can be read without a check because each entry in these books came from a row
    // that has one.
    for (const auto& e : books.entries()) byFitid[*e.fitid] = e;
    ASSERT_EQ(byFitid.size(), 4u);
    struct Expect {
        const char* fitid;
        std::int64_t source, destination, amount;
    };
    // Account 4 is the Income root and 5 the Expenses root. The sign picks the direction and the
    // stored amount is positive: -8450 goes from checking to 5 as 8450, 250000 comes from 4 into
    // checking. Zero is treated as money in. The linked row leaves savings, because its own link
    // outranks the default account.
    for (const Expect& x : {Expect{"out", checking, 5, 8450}, Expect{"in", 4, checking, 250000},
                            Expect{"zero", 4, checking, 0}, Expect{"linked", savings, 5, 100}}) {
        const auto& e = byFitid.at(x.fitid);
        EXPECT_EQ(e.sourceAccountId, x.source) << x.fitid;
        EXPECT_EQ(e.destinationAccountId, x.destination) << x.fitid;
        EXPECT_EQ(e.amount, x.amount) << x.fitid;
        EXPECT_TRUE(e.imported);
        EXPECT_NE(e.tbTransferIdLow, 0);
    }
    // An empty payee is replaced, so the entry has something to show in the register.
    EXPECT_EQ(byFitid.at("zero").payee, "Statement Import");
    EXPECT_EQ(byFitid.at("out").memo, "memo");
    // Only the default account gets the download date.
    EXPECT_TRUE(books.db->getAccountById(checking)->lastDownloadDate);
    EXPECT_FALSE(books.db->getAccountById(savings)->lastDownloadDate);
}

TEST_F(ImportPreviewTest, ProgressAdvancesPerChunkOf200) {
    StatementRows rows;
    for (int i = 0; i < 450; ++i) rows.push_back(row("r" + std::to_string(i), -100 - i));
    auto state = stage(std::move(rows), checking);
    std::vector<std::pair<std::size_t, int>> seen;
    state->signalChanged().connect([&] {
        // Signals sent outside posting are passed over, so the list holds progress reports alone.
        if (state->isPosting()) seen.emplace_back(state->postedCount(), state->progressPercent());
    });
    ASSERT_TRUE(commit(state));
    // 450 rows go in chunks of 200, 200 and 50. The percentage is rounded to the nearest whole:
    // 200 / 450 = 44.4 gives 44 and 400 / 450 = 88.9 gives 89. The last pair appears twice because
    // the state signals once more while it still counts as posting.
    EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, int>>{{0, 0}, {200, 44}, {400, 89}, {450, 100}, {450, 100}}));
    // The counts outlast the commit, so the text still reads as complete afterwards.
    EXPECT_EQ(state->progressText(), "Posting journal entry 450 of 450...");
    EXPECT_EQ(books.entries().size(), 450u);
}

// While a statement posts, each report moves the bar alone: the rows marked as already in the books,
// the ticks and the counts shown stay what they were when the commit started.
TEST_F(ImportPreviewTest, ProgressMovesTheBarAndLeavesTheCountsShown) {
    // Puts three of the coming 450 identifiers in the books first, so the larger statement meets
    // rows that are already stored.
    ASSERT_TRUE(commit(stage({row("r1", -101), row("r5", -105), row("r9", -109)}, checking)));
    StatementRows rows;
    for (int i = 0; i < 450; ++i) rows.push_back(row("r" + std::to_string(i), -100 - i));
    auto state = stage(std::move(rows), checking);
    // Duplicates start unticked. With none of them ticked the toggle ticks all three, which brings
    // the total from 447 to 450.
    state->toggleDuplicates();
    ASSERT_EQ(state->tickedCount(), 450u);
    ASSERT_EQ(state->tickedDuplicateCount(), 3u);
    ASSERT_EQ(state->unchangedCount(), 3u);
    ASSERT_TRUE(state->leftUnchanged(5));

    // Everything the dialog shows during a commit, taken at one report. `marked` is true when rows
    // 1, 5 and 9 are still flagged as left unchanged and row 2, which is new, is not.
    struct Shown {
        std::size_t posted, ticked, tickedDuplicates, unchanged;
        bool marked;
        bool operator==(const Shown&) const = default;
    };
    std::vector<Shown> seen;
    state->signalChanged().connect([&] {
        if (state->isPosting())
            seen.push_back({state->postedCount(), state->tickedCount(), state->tickedDuplicateCount(),
                            state->unchangedCount(), state->leftUnchanged(1) && state->leftUnchanged(5) &&
                                                         state->leftUnchanged(9) && !state->leftUnchanged(2)});
    });
    auto result = commit(state);
    ASSERT_TRUE(result);
    // 450 ticked less the 3 whose identifiers the books hold.
    EXPECT_EQ(result->posted, 447u);
    EXPECT_EQ(result->alreadyStored, 3u);
    // The rows left out count as done from the start, so the bar ends at the ticked total.
    const std::vector<Shown> expected{
        {0, 450, 3, 3, true}, {203, 450, 3, 3, true}, {403, 450, 3, 3, true}, {450, 450, 3, 3, true}, {450, 450, 3, 3, true}};
    // Stops the test on a different length, since the loop below reads `expected` at each index of
    // `seen`.
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i] == expected[i]) << "report " << i;

    // Ticks changed after a commit are counted again.
    auto next = stage({row("r1", -101), row("r2", -102)}, checking);
    // Both identifiers are in the books by now, r1 from the first commit and r2 from the second,
    // so both ticked rows count as unchanged.
    next->selectAll();
    EXPECT_EQ(next->tickedDuplicateCount(), 2u);
    EXPECT_EQ(next->unchangedCount(), 2u);
    next->deselectAll();
    EXPECT_EQ(next->tickedDuplicateCount(), 0u);
    EXPECT_EQ(next->unchangedCount(), 0u);
    // A row is left unchanged only while it is ticked: the same stored row answers false here and
    // true again once its tick is back.
    EXPECT_FALSE(next->leftUnchanged(0));
    next->setRowSelected(0, true);
    EXPECT_EQ(next->tickedDuplicateCount(), 1u);
    EXPECT_EQ(next->unchangedCount(), 1u);
    EXPECT_TRUE(next->leftUnchanged(0));
}

// A report per chunk moves the bar without walking every row again: were the rows counted per
// report, a commit of 100,000 rows would walk them 500 times over.
TEST_F(ImportPreviewTest, ACommitWalksTheRowsNoMoreForMoreReports) {
    struct Walks {
        std::size_t reports = 0, counts = 0;
    };
    const auto commitOf = [this](int count) {
        StatementRows rows;
        // The row count is part of the identifier, as in "300/5" and "900/5". Without it the
        // second statement would repeat 300 stored identifiers and the two commits would do
        // different work.
        for (int i = 0; i < count; ++i) rows.push_back(row(std::to_string(count) + "/" + std::to_string(i), -100 - i));
        auto state = stage(std::move(rows), checking);
        Walks walks;
        state->signalChanged().connect([&walks] { ++walks.reports; });
        // Staging counts the rows too, so the figure is taken just before the commit and only the
        // difference is compared.
        const std::size_t before = state->countsMade();
        EXPECT_TRUE(commit(state));
        walks.counts = state->countsMade() - before;
        return walks;
    };
    const Walks few = commitOf(300);
    const Walks many = commitOf(900);
    // 300 rows make 2 chunks and 900 make 5. Were the reports not more numerous, equal counts
    // would prove nothing.
    ASSERT_GT(many.reports, few.reports);
    EXPECT_EQ(many.counts, few.counts);
    EXPECT_EQ(books.entries().size(), 1200u);
}

TEST_F(ImportPreviewTest, AStoredIdentifierIsLeftUnchangedAndAFuzzyDuplicatePosts) {
    auto first = stage({row("kept", -500, "Cafe")}, checking);
    ASSERT_TRUE(commit(first));
    store::Transaction stored = books.entries().front();
    // Changes the entry after its import, as a user might, so that a second import overwriting it
    // would show in the memo and the reconciled flag.
    books.db->update(store::TransactionsCompanion{.memo = std::string("edited"), .reconciled = true},
                     sql::equals(books.db->transactions().col("id"), stored.id));
    const auto debitsBefore = books.ledger.debitsPosted();

    auto again = stage({row("kept", -500, "Cafe", true), row("fuzzy", -500, "Cafe", true)}, checking);
    // Duplicates start unticked, so both rows have to be ticked for the commit to decide between
    // them. Date, payee and amount are alike; only the identifier differs, and the books hold just
    // "kept".
    again->selectAll();
    auto result = commit(again);
    ASSERT_TRUE(result);
    EXPECT_EQ(importSuccessMessage(*result),
              "Successfully imported and linked 1 journal transactions. 1 already in the books were left unchanged.");
    auto entries = books.entries();
    ASSERT_EQ(entries.size(), 2u);
    // Finds the entry by its identifier because the order of the select is not relied on.
    const store::Transaction& kept = entries[0].fitid == "kept" ? entries[0] : entries[1];
    EXPECT_EQ(kept.id, stored.id);
    EXPECT_TRUE(kept.reconciled);
    EXPECT_EQ(kept.memo, "edited");
    // Only the fuzzy row's transfer reached the ledger.
    auto debitsAfter = books.ledger.debitsPosted();
    const std::string expensesKey = debitsAfter.begin()->first;
    // Each transfer here debits Expenses, so the first key is taken as that account. One posted
    // row adds 500; had "kept" been posted again, the rise would be 1000.
    EXPECT_EQ(debitsAfter.at(expensesKey) - debitsBefore.at(expensesKey), 500);
}

// Ticked for re-import, rows whose ids the books hold for their account are counted apart before the
// commit, and the commit leaves exactly those.
TEST_F(ImportPreviewTest, TickedRowsAlreadyInTheBooksAreCountedApartBeforeTheCommit) {
    ASSERT_TRUE(commit(stage({row("one", -100), row("two", -200), row("three", -300)}, checking)));
    auto again = stage({row("one", -100), row("two", -200), row("three", -300), row("new", -400)}, checking);
    // Being marked and being left unchanged are separate: three rows match the books, but none is
    // ticked, so the commit has nothing to leave out and the notice is empty.
    EXPECT_EQ(again->duplicateCount(), 3u);
    EXPECT_EQ(again->unchangedCount(), 0u) << "unticked duplicates are not counted";
    EXPECT_EQ(again->unchangedNotice(), "");

    again->toggleDuplicates();
    EXPECT_EQ(again->tickedCount(), 4u);
    EXPECT_EQ(again->unchangedCount(), 3u);
    EXPECT_TRUE(again->leftUnchanged(0));
    EXPECT_FALSE(again->leftUnchanged(3));
    // Of 4 ticked rows 3 are stored, which leaves 4 - 3 = 1 to import.
    EXPECT_EQ(again->unchangedNotice(), "1 will be imported; 3 already in the books will be left unchanged.");

    // Linked to another account, a row's id names no entry there: it will be imported.
    again->setRowLink(0, savings);
    EXPECT_EQ(again->unchangedCount(), 2u);
    again->setRowSelected(1, false);
    // Row 0 now points to savings and row 1 is unticked, so "three" is the one ticked row still
    // stored for its account.
    EXPECT_EQ(again->unchangedCount(), 1u);

    auto result = commit(again);
    ASSERT_TRUE(result);
    // The two are "one", new to savings, and "new", new to checking.
    EXPECT_EQ(result->posted, 2u);
    EXPECT_EQ(result->alreadyStored, 1u) << "the commit leaves what the dialog said it would";
}

TEST_F(ImportPreviewTest, ACommitTheBooksRefuseStoresAndPostsNothingKeepsTheTicksAndARetryWritesAll) {
    StatementRows rows;
    for (int i = 0; i < 450; ++i) rows.push_back(row("f" + std::to_string(i), -100));
    // One row is unticked from the start, so 449 of 450 are to be posted, and a retry that ticked
    // everything would show.
    rows[7].isSelected = false;
    // The books really refuse the commit: a row their foreign keys reject, a full disk, and another
    // program holding the write lock.
    store::BooksDatabase other(store::EncryptedConnection("import", books.path));
    // The three refusals come one after another on the same books. Each step has to undo its own
    // obstacle, or the next one would fail for the wrong reason.
    for (const std::string step : {"foreign key", "disk full", "locked"}) {
        auto failing = services;
        auto record = services.recordBatch;
        failing.recordBatch = [record, step](std::vector<store::TransactionsCompanion> entries,
                                             store::BatchProgress progress) {
            // No account has this id. Entry 300 lies beyond the first chunk of 200, so a commit
            // that kept finished chunks would leave rows behind for the checks below to find.
            if (step == "foreign key") entries[300].sourceAccountId = 999'999;
            return record(std::move(entries), std::move(progress));
        };
        if (step == "disk full") {
            const auto pages = books.db->customSelect("PRAGMA page_count").at(0).integer("page_count").value();
            // Caps the file at its present size, so SQLite reports a full disk as soon as the
            // write needs another page.
            books.db->customSelect("PRAGMA max_page_count = " + std::to_string(pages));
        }
        // Takes the write lock at once through the second connection, so the commit cannot begin a
        // write of its own.
        if (step == "locked") other.customStatement("BEGIN IMMEDIATE", {}, {});
        const auto ledgerBefore = books.ledger.debitsPosted();
        // Built by hand because stage() would pass the working services. It gets its own copy of
        // the rows, so each step starts from the same ticks.
        auto state = std::make_shared<ImportPreviewDialogState>(std::make_shared<StatementRows>(rows),
                                                                books.repo.accountsWithBalances(), checking, failing);
        EXPECT_FALSE(commit(state)) << step;
        if (step == "locked") other.customStatement("ROLLBACK", {}, {});
        // Lifts the cap for the steps that follow; where none was set it changes nothing that
        // matters here.
        books.db->customSelect("PRAGMA max_page_count = 1073741823");
        EXPECT_TRUE(books.entries().empty()) << step;
        EXPECT_EQ(books.ledger.debitsPosted(), ledgerBefore) << step << ": the ledger holds nothing the books refused";
        EXPECT_FALSE(state->isPosting());
        // The refused state keeps its 449 ticks, so the user can try again without choosing the
        // rows a second time.
        EXPECT_EQ(state->tickedCount(), 449u);
        ASSERT_TRUE(state->errorText());
        // rfind from position 0 can match only at the start, so this checks the prefix. The next
        // check keeps exception type names out of the text the user reads.
        EXPECT_EQ(state->errorText()->rfind("Failed to import journal transactions: ", 0), 0u) << *state->errorText();
        EXPECT_EQ(state->errorText()->find("Exception"), std::string::npos) << *state->errorText();
    }
    // Closed before the retry, so the second connection cannot hold the file while the rows are
    // written.
    other.closeDatabase();
    auto retry = stage(rows, checking);
    ASSERT_TRUE(commit(retry));
    EXPECT_EQ(books.entries().size(), 449u);
}

// The categories a QIF statement names and the books lack are made by the commit, with the entries:
// reading and staging write none, a refused commit takes them back, an unticked row makes none, and
// two rows naming one path (in any case) share the one category made.
TEST_F(ImportPreviewTest, AQifStatementsNewCategoriesAreMadeOnlyWithThePostedRows) {
    // Compared as a difference, since the books may hold categories of their own from the start.
    const std::size_t before = books.db->allCategories().size();
    // In QIF the L line is the category, and a colon separates parent from child. Rows 0 and 2
    // name the same path in different case, and row 1 names a category that will be left out
    // later.
    const StatementRows rows = runSync(parseStatement(books.db.get(),
                                                      "!Type:Bank\nD07/01/2026\nT-5.00\nPShop\nLFood:Groceries\n^\n"
                                                      "D07/02/2026\nT-3.00\nPCafe\nLDining\n^\n"
                                                      "D07/03/2026\nT-2.00\nPMarket\nLfood:groceries\n^\n"));
    ASSERT_EQ(rows.size(), 3u);
    { auto cancelled = stage(rows, checking); }
    EXPECT_EQ(books.db->allCategories().size(), before) << "read and staged, nothing is written";

    auto failing = services;
    auto record = services.recordBatch;
    failing.recordBatch = [record](std::vector<store::TransactionsCompanion> entries, store::BatchProgress progress) {
        // Spoils the last entry, so the refusal comes when the new categories and the earlier
        // entries have been handed over. All of them have to go back together.
        entries.back().sourceAccountId = 999'999;
        return record(std::move(entries), std::move(progress));
    };
    auto refused = std::make_shared<ImportPreviewDialogState>(std::make_shared<StatementRows>(rows),
                                                              books.repo.accountsWithBalances(), checking, failing);
    EXPECT_FALSE(commit(refused));
    EXPECT_EQ(books.db->allCategories().size(), before) << "taken back with the refused entries";
    EXPECT_TRUE(books.entries().empty());

    auto state = stage(rows, checking);
    // Row 1 is the one that names Dining.
    state->setRowSelected(1, false);
    ASSERT_TRUE(commit(state));
    std::map<std::string, store::Category> made;
    for (const auto& c : books.db->allCategories()) made[c.name] = c;
    // Two are added, Food and Groceries. A second Groceries for the lower-case row, or a Dining,
    // would make it more.
    EXPECT_EQ(books.db->allCategories().size(), before + 2);
    ASSERT_TRUE(made.contains("Groceries") && made.contains("Food"));
    EXPECT_FALSE(made.contains("Dining")) << "its row was not posted";
    EXPECT_EQ(made["Groceries"].parentCategoryId, std::optional<std::int64_t>(made["Food"].id));
    EXPECT_EQ(made["Groceries"].type, "expense");
    std::map<std::string, store::Transaction> byPayee;
    for (const auto& e : books.entries()) byPayee[e.payee] = e;
    ASSERT_EQ(byPayee.size(), 2u);
    // Both entries carry the id of the child category, not of Food, and it is the same id for both
    // spellings.
    EXPECT_EQ(byPayee["Shop"].categoryId, std::optional<std::int64_t>(made["Groceries"].id));
    EXPECT_EQ(byPayee["Market"].categoryId, std::optional<std::int64_t>(made["Groceries"].id));
}

TEST_F(ImportPreviewTest, ALedgerThatFailsAfterTheCommitIsToldAndTakesTheRestWithTheNextWrite) {
    // Takes 200 of the 450 transfers and then throws, which leaves 450 - 200 = 250 outstanding.
    test::FailingLedger ledger(200);
    // A second repository over the same books, so the entries are stored for real while their
    // transfers meet the failing ledger.
    store::DataBridgeRepository repo(*books.db, ledger);
    auto posting = services;
    posting.recordBatch = [&repo](std::vector<store::TransactionsCompanion> entries, store::BatchProgress progress) {
        return repo.recordTransactionBatch(std::move(entries), std::move(progress));
    };
    StatementRows rows;
    for (int i = 0; i < 450; ++i) rows.push_back(row("l" + std::to_string(i), -100));
    auto state = std::make_shared<ImportPreviewDialogState>(std::make_shared<StatementRows>(rows),
                                                            books.repo.accountsWithBalances(), checking, posting);
    const auto result = commit(state);
    // The books are written before the ledger, so a ledger failure does not empty the result. It
    // is told through ledgerBehind and the message instead.
    ASSERT_TRUE(result) << "the rows are in the books: the commit stands";
    EXPECT_EQ(books.entries().size(), 450u);
    ASSERT_TRUE(result->ledgerBehind);
    EXPECT_NE(importSuccessMessage(*result).find("the ledger did not take 250 of them (ledger down)"),
              std::string::npos)
        << importSuccessMessage(*result);
    EXPECT_EQ(repo.ledgerTransfersBehind(), 250u);

    // Enough for the 250 outstanding transfers and the one about to be written.
    ledger.accept_ = 1000;
    // One ordinary entry between checking and savings. Writing it sends the outstanding transfers
    // as well, and it leaves Expenses alone, so the total below comes from the statement.
    runSync(repo.recordTransaction(5, day(21), checking, std::nullopt, "Next", savings));
    EXPECT_EQ(repo.ledgerTransfersBehind(), 0u);
    const auto& debits = ledger.debitsPosted();
    store::LedgerTotal expenses = 0;
    // The largest debit total is taken as Expenses, which saves looking up its key: 450 * 100 =
    // 45,000 is far above the 5 just moved between the two asset accounts.
    for (const auto& [key, total] : debits) expenses = std::max(expenses, total);
    EXPECT_EQ(expenses, 450 * 100) << "every stored entry reached the ledger";
}

TEST_F(ImportPreviewTest, AStatementIdIsAnEntryOfItsOwnAccountOnly) {
    // Two banks that both number their entries 00002 and 00003.
    auto first = stage({row("00002", -500, "Rent"), row("00003", -700, "Power")}, checking);
    ASSERT_TRUE(commit(first));
    auto second = stage({row("00002", -100, "Coffee"), row("00003", -200, "Books")}, savings);
    EXPECT_EQ(second->duplicateCount(), 0u) << "the other account's ids mark nothing here";
    auto result = commit(second);
    ASSERT_TRUE(result);
    // Both rows post although checking holds the same two identifiers: an identifier is compared
    // within the account the row goes to.
    EXPECT_EQ(result->posted, 2u);
    EXPECT_EQ(books.entries().size(), 4u);

    // The same statement again into the same account: all duplicates, and nothing posts when ticked.
    auto again = stage({row("00002", -100, "Coffee"), row("00003", -200, "Books")}, savings);
    EXPECT_EQ(again->duplicateCount(), 2u);
    EXPECT_EQ(again->tickedCount(), 0u);
    again->selectAll();
    result = commit(again);
    ASSERT_TRUE(result);
    // Everything ticked was already stored, and this still gives a result with posted at 0. With
    // no row ticked at all, the commit gives an empty result instead.
    EXPECT_EQ(result->posted, 0u);
    EXPECT_EQ(result->alreadyStored, 2u);
    EXPECT_EQ(books.entries().size(), 4u);

    // Marks follow the account a row is posted to: the default, or the row's own link.
    auto moving = stage({row("00002", -1), row("00009", -1)}, savings);
    EXPECT_EQ(moving->duplicateCount(), 1u);
    // Made after the state was staged, so the state's list of accounts does not hold it. As the
    // default it still has its identifiers looked up, and it has none.
    const std::int64_t third = books.account("Third");
    moving->setDefaultAccountId(third);
    EXPECT_EQ(moving->duplicateCount(), 0u);
    // The marks are worked out again when the account changes, and the tick follows: a row that
    // stops being a duplicate is ticked again.
    EXPECT_TRUE(moving->rows()[0].isSelected);
    moving->setRowLink(0, checking);
    EXPECT_EQ(moving->duplicateCount(), 1u);
    // Checking holds 00002 from the first statement, so the row's own link makes it a duplicate
    // once more and takes its tick away, although the default account has no such entry.
    EXPECT_FALSE(moving->rows()[0].isSelected);
}

TEST_F(ImportPreviewTest, NothingTickedDoesNothingAndNoCounterAccountFailsBeforeWriting) {
    auto state = stage({row("a", -1)}, checking);
    state->deselectAll();
    // With nothing ticked the commit ends early without an error, since there is nothing to report
    // to the user.
    EXPECT_FALSE(commit(state));
    EXPECT_FALSE(state->isPosting());
    EXPECT_FALSE(state->errorText());

    auto noRoots = services;
    // The commit finds the Income and Expenses roots through this callback, so an empty list
    // leaves it without a counter-account.
    noRoots.allAccounts = [] { return std::vector<store::Account>{}; };
    auto failing = std::make_shared<ImportPreviewDialogState>(std::make_shared<StatementRows>(StatementRows{row("a", -1)}),
                                                              books.repo.accountsWithBalances(), checking, noRoots);
    EXPECT_FALSE(commit(failing));
    // The row is money out, yet the missing Income account is what gets told: the roots are looked
    // up whatever the signs of the rows, and before any entry is written.
    EXPECT_NE(failing->errorText()->find("no Income account"), std::string::npos);
    EXPECT_TRUE(books.entries().empty());
}

TEST_F(ImportPreviewTest, DefaultLinkedAccount) {
    // The name sorts before all the visible ones, so only the hidden flag keeps this account from
    // being the first choice by name.
    const std::int64_t hidden = books.account("Aardvark Hidden", "asset", {.isHidden = true});
    // The number is stored with spaces around it, so the match below works only if they are
    // trimmed.
    const std::int64_t numbered = books.account("Visa", "liability", {.accountNumber = " 4321 "});
    const auto accounts = books.repo.accountsWithBalances();
    StatementRows plain{row("x", 1)};
    StatementRows withNumber{row("x", 1), row("FIT-4321-9", 1)};
    EXPECT_EQ(chooseDefaultLinkedAccount(plain, accounts, savings), savings);
    EXPECT_EQ(chooseDefaultLinkedAccount(plain, accounts, hidden), hidden);  // the opener's account, even hidden
    // No account has id 999, so the opener's choice is dropped and the rows' texts are searched
    // next. "4321" appears inside "FIT-4321-9", which points to Visa.
    EXPECT_EQ(chooseDefaultLinkedAccount(withNumber, accounts, 999), numbered);
    EXPECT_EQ(chooseDefaultLinkedAccount(plain, accounts, std::nullopt), checking);  // first visible by name
    std::vector<store::AccountWithBalance> roots;
    for (const auto& a : accounts)
        if (a.account.isRoot) roots.push_back(a);
    // When there are only root accounts, the first of them is used rather than none.
    EXPECT_EQ(chooseDefaultLinkedAccount(plain, roots, std::nullopt), roots.front().account.id);
    // With no accounts at all the choice falls back to id 1, so the caller still gets an id.
    EXPECT_EQ(chooseDefaultLinkedAccount(plain, {}, std::nullopt), 1);

    // A hidden default is offered as an extra entry, so the picker shows what the commit uses.
    auto state = stage(plain, hidden);
    const auto entries = state->pickerEntries(hidden);
    EXPECT_EQ(entries.back().account.id, hidden);
    // The extra entry goes at the end, so the positions of the visible accounts stay as they were.
    EXPECT_EQ(state->pickerIndex(hidden), entries.size() - 1);
    EXPECT_EQ(state->pickerEntries(std::nullopt).front().account.name, "Checking");
    EXPECT_EQ(accountEntryText(entries.front()), "Checking (ASSET) - Bal: $0.00");
}

// The account a statement names by its ACCTID is the default, before any guess from the rows'
// texts and whatever the order of the accounts by name; an account the books do not know is told.
TEST_F(ImportPreviewTest, TheStatementsOwnAccountIsTheDefault) {
    // Joint Checking comes before Other Checking by name and its number appears in the FITID
    // below. Both weaker rules would lead away from the right account, so only the ACCTID can
    // select it.
    const std::int64_t joint = books.account("Joint Checking", "asset", {.accountNumber = "99999"});
    const std::int64_t other = books.account("Other Checking", "asset", {.accountNumber = "12345"});
    // Builds a bank statement with a single debit of 12.50 on 20 July 2026. The value tags are
    // left unclosed, as the SGML form of OFX allows; just the account and the identifier vary.
    const auto ofx = [](const std::string& acctid, const std::string& fitid) {
        return "<OFX><BANKMSGSRSV1><STMTTRNRS><STMTRS><CURDEF>USD<BANKACCTFROM><BANKID>1<ACCTID>" + acctid +
               "</BANKACCTFROM><BANKTRANLIST><STMTTRN><TRNTYPE>DEBIT<DTPOSTED>20260720<TRNAMT>-12.50<FITID>" + fitid +
               "<NAME>Shop</STMTTRN></BANKTRANLIST></STMTRS></STMTTRNRS></BANKMSGSRSV1></OFX>";
    };
    // The FITID holds the other account's number: the statement's own account still wins.
    auto named = stage(runSync(parseStatement(books.db.get(), ofx(" 12345 ", "99999-1"))));
    // The ACCTID was written with spaces around it, so it is trimmed before it is compared with
    // the account number.
    EXPECT_EQ(named->defaultAccountId(), other);
    // No account was given to start from, so nothing was redirected and there is nothing to tell.
    EXPECT_EQ(named->statementNotice(), "");
    ASSERT_TRUE(commit(named));
    ASSERT_EQ(books.entries().size(), 1u);
    EXPECT_EQ(books.entries().front().sourceAccountId, other);

    // Started from another account's register, the statement still goes to its own account, and the
    // notice names both; the user can still choose otherwise.
    auto redirected = stage(runSync(parseStatement(books.db.get(), ofx("12345", "r1"))), checking);
    EXPECT_EQ(redirected->defaultAccountId(), other);
    EXPECT_EQ(redirected->statementNotice(),
              "This statement names account 12345, the account number of Other Checking, so its rows are linked "
              "to Other Checking rather than to Checking, where the import was started. Change the default linked "
              "account to post them elsewhere.");
    redirected->setDefaultAccountId(checking);
    EXPECT_EQ(redirected->defaultAccountId(), checking);
    // Started from the very account the statement names, so default and opener agree and the
    // notice stays empty.
    EXPECT_EQ(stage(runSync(parseStatement(books.db.get(), ofx("12345", "r1"))), other)->statementNotice(), "");

    // A hidden account's number names it too: it is no unknown account.
    const std::int64_t hidden = books.account("Old Savings", "asset", {.accountNumber = "777", .isHidden = true});
    auto toHidden = stage(runSync(parseStatement(books.db.get(), ofx("777", "h1"))), checking);
    EXPECT_EQ(toHidden->defaultAccountId(), hidden);
    EXPECT_EQ(toHidden->statementNotice().find("no account of these books"), std::string::npos)
        << toHidden->statementNotice();
    EXPECT_EQ(toHidden->pickerEntries(hidden).back().account.id, hidden) << "the picker shows the hidden default";

    auto unknown = stage(runSync(parseStatement(books.db.get(), ofx("55555", "a1"))));
    EXPECT_EQ(unknown->defaultAccountId(), checking) << "no match: the first visible account by name";
    EXPECT_EQ(unknown->statementNotice(),
              "This file names account 55555, which no account of these books carries as its account number: check "
              "the account its rows are linked to.");
    EXPECT_NE(joint, checking);
}

TEST_F(ImportPreviewTest, AFileOfSeveralStatementsSaysSoAndLinksEachToItsAccount) {
    // Carries the number of the second statement; 7001 is left without an account on purpose.
    const std::int64_t usd = books.account("US Savings", "asset", {.accountNumber = "7002"});
    auto statementRow = [](std::string fitid, std::string account, std::string currency) {
        StatementTransaction r = row(std::move(fitid), -100);
        // Each row gets an info object of its own, so rows of one statement share no pointer. The
        // two 7001 rows must be grouped by account and currency to give 2 statements and not 3.
        r.statement = SharedRef<const OfxStatementInfo>::make(OfxStatementInfo{std::move(account), std::move(currency)});
        return r;
    };
    auto state = stage({statementRow("00002", "7001", "CAD"), statementRow("00003", "7001", "CAD"),
                        statementRow("00002", "7002", "USD")},
                       checking);
    EXPECT_TRUE(state->holdsSeveralStatements());
    // Two notices joined by a line break: the list of statements comes first, then the account
    // number that the books do not know.
    EXPECT_EQ(state->statementNotice(),
              "This file holds 2 statements: 7001 \u00b7 CAD, 7002 \u00b7 USD. Each row shows its statement; check the "
              "account it is linked to.\nThis file names account 7001, which no account of these books carries as "
              "its account number: check the account its rows are linked to.");
    EXPECT_EQ(state->rowStatement(2), "7002 \u00b7 USD");
    EXPECT_EQ(state->rows()[0].linkedAccountId, std::nullopt) << "no account has number 7001: the default";
    // Rows whose number is known are linked one by one, so a file with several statements does not
    // push them all into the default account.
    EXPECT_EQ(state->rows()[2].linkedAccountId, usd);
    ASSERT_TRUE(commit(state));
    const auto entries = books.entries();
    ASSERT_EQ(entries.size(), 3u) << "00002 twice: once per account";
    // The entry records which account its statement identifier belongs to, and that lets 00002 be
    // stored twice. One row of the three was linked to US Savings.
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [&](const store::Transaction& e) {
                  return e.statementAccountId == std::optional<std::int64_t>(usd);
              }),
              1);

    // One statement needs no list, even when its account number is unknown.
    EXPECT_FALSE(stage({statementRow("1", "7001", "CAD")}, checking)->holdsSeveralStatements());
    EXPECT_EQ(stage({row("1", -1)}, checking)->statementNotice(), "");
}

TEST_F(ImportPreviewTest, TickControls) {
    // Must be cleared before staging, because the state is given the services when it is built.
    // Without the callback the marks passed to row() stand, and the test can set them freely.
    services.markDuplicates = nullptr;  // the rows' own marks
    auto state = stage({row("a", 1), row("b", 2, "x", true), row("c", 3, "y", true)}, checking);
    // The two marked rows start unticked, which leaves "a" alone, and a header over some ticked
    // and some clear rows is mixed.
    EXPECT_EQ(state->tickedCount(), 1u);
    EXPECT_EQ(state->headerTick(), HeaderTick::mixed);
    state->setRowSelected(1, true);
    state->toggleDuplicates();  // one duplicate ticked: untick both
    EXPECT_EQ(state->tickedDuplicateCount(), 0u);
    state->toggleDuplicates();
    // With no duplicate ticked the same call ticks them all, so it takes two calls to go from one
    // ticked to both.
    EXPECT_EQ(state->tickedDuplicateCount(), 2u);
    state->newRecordsOnly();
    // Ticks the unmarked row and clears the two duplicates ticked just before.
    EXPECT_EQ(state->tickedCount(), 1u);
    // Asking for the mixed state ticks every row, since mixed names no particular set of rows to
    // go back to.
    state->setHeaderTick(HeaderTick::mixed);
    EXPECT_EQ(state->headerTick(), HeaderTick::ticked);
    state->setHeaderTick(HeaderTick::clear);
    EXPECT_EQ(state->headerTick(), HeaderTick::clear);
    // An empty list has no unticked row, so its header reads as ticked.
    EXPECT_EQ(stage({})->headerTick(), HeaderTick::ticked);
}

// An unreadable row stays listed but cannot be ticked or posted; the result says how many.
TEST_F(ImportPreviewTest, UnreadableRowsAreNeverTickedNorPostedAndAreCounted) {
    StatementRows rows{row("ok", -100), row("bad", 0), row("transfer", -300)};
    rows[1].unreadable = StatementTransaction::Unreadable{std::nullopt, std::string("1e400")};
    // row() leaves a row ticked unless it is told it is a duplicate, so the unreadable one is
    // cleared by hand.
    rows[1].isSelected = false;
    rows[2].transferAccountId = savings;
    auto state = stage(std::move(rows), checking);
    EXPECT_EQ(state->unreadableCount(), 1u);
    state->selectAll();
    // Neither ticking everything, ticking the row by itself nor choosing the new records gets past
    // the unreadable mark. Each way is tried, because a ticked unreadable row would be posted with
    // an amount of 0.
    EXPECT_FALSE(state->rows()[1].isSelected);
    // The header looks at the readable rows alone; otherwise a file with one bad row could not
    // show it as ticked.
    EXPECT_EQ(state->headerTick(), HeaderTick::ticked);
    state->setRowSelected(1, true);
    EXPECT_FALSE(state->rows()[1].isSelected);
    state->newRecordsOnly();
    EXPECT_FALSE(state->rows()[1].isSelected);

    auto result = commit(state);
    ASSERT_TRUE(result);
    // Two of three rows are posted, and the third is told separately so that the missing row does
    // not go unnoticed.
    EXPECT_EQ(importSuccessMessage(*result),
              "Successfully imported and linked 2 journal transactions. 1 unreadable rows were not imported.");
    std::map<std::string, store::Transaction> byFitid;
    for (const auto& e : books.entries()) byFitid[*e.fitid] = e;
    ASSERT_EQ(byFitid.size(), 2u);
    EXPECT_FALSE(byFitid.contains("bad"));
    // A transfer moves money to the account it names, not to the Expenses root.
    EXPECT_EQ(byFitid.at("transfer").sourceAccountId, checking);
    EXPECT_EQ(byFitid.at("transfer").destinationAccountId, savings);
}

}  // namespace
}  // namespace kebro::intake
