// Reconciliation without a display: statement days and the baseline, the page state's account
// rules, classification and totals in cents, what Finish marks, and the queries and writes on real
// books. The clock's zone is fixed to one with summer time, so day ends are checked on change days.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>

#include "platform/format.h"
#include "register/reconciliation_checklist.h"
#include "register/reconciliation_model.h"
#include "store/books_database.h"
#include "support/test_env.h"

namespace kebro::journal {
namespace {

using format::localUnixSeconds;

// The time is a wall-clock time, so the seconds it yields depend on the zone set by the
// environment below.
sql::DateTime localDay(int y, int m, int d, int hour = 0, int minute = 0, int second = 0) {
    return sql::fromUnixSeconds(localUnixSeconds(y, m, d, hour, minute, second));
}

// Sets the zone for the whole test program, not just for this suite, before the first test runs.
// tzset makes the C library take up the changed variable.
class NewYorkClock : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("TZ", "America/New_York", 1);
        tzset();
    }
};
// The pointer is there so that registration happens during static initialisation, ahead of
// RUN_ALL_TESTS. GoogleTest takes ownership of the environment, so it must not be deleted here.
const auto* const kClock = ::testing::AddGlobalTestEnvironment(new NewYorkClock);

store::Account account(std::int64_t id, const std::string& name, bool hidden = false) {
    return store::Account{.id = id, .name = name, .accountType = "asset", .isHidden = hidden};
}

// Builds a row in memory without any books. The date is not set, so the checks that use these rows
// rest on the order of the list and not on dates.
store::Transaction entry(std::int64_t id, std::int64_t source, std::int64_t destination, std::int64_t cents,
                         std::string payee = "Payee", std::optional<std::string> memo = std::nullopt,
                         std::optional<std::int64_t> category = std::nullopt, bool reconciled = false) {
    store::Transaction t;
    t.id = id;
    t.sourceAccountId = source;
    t.destinationAccountId = destination;
    t.amount = cents;
    t.payee = std::move(payee);
    t.memo = std::move(memo);
    t.categoryId = category;
    t.reconciled = reconciled;
    return t;
}

TEST(ReconciliationDates, FollowingMonthAndDayEnd) {
    // The cases cover a time of day that must be dropped, a 31st that must not spill past February
    // into March, and a December that moves to the next year.
    const struct {
        sql::DateTime from;
        sql::DateTime expected;
    } rolls[] = {
        {localDay(2024, 1, 15, 13, 5), localDay(2024, 2, 29)},
        {localDay(2024, 1, 31), localDay(2024, 2, 29)},
        {localDay(2023, 12, 10), localDay(2024, 1, 31)},
        {localDay(2023, 11, 30, 23, 59, 59), localDay(2023, 12, 31)},
    };
    for (const auto& r : rolls) {
        // The ISO text is compared first because a failure then shows a readable day; the exact
        // comparison after it also catches a wrong hour.
        EXPECT_EQ(format::formatIsoDate(sql::toUnixSeconds(lastDayOfFollowingMonth(r.from))),
                  format::formatIsoDate(sql::toUnixSeconds(r.expected)));
        EXPECT_EQ(lastDayOfFollowingMonth(r.from), r.expected) << "midnight of that day";
    }
    // Summer time starts on 10 March 2024 and ends on 3 November 2024 in this zone: the day end is the
    // wall clock's 23:59:59 whatever the length of the day.
    const struct {
        sql::DateTime picked;
        std::int64_t nextMidnight;
    } days[] = {{localDay(2024, 3, 10), localUnixSeconds(2024, 3, 11)},
                {localDay(2024, 3, 10, 18), localUnixSeconds(2024, 3, 11)},
                {localDay(2024, 11, 3, 1, 30), localUnixSeconds(2024, 11, 4)}};
    // The spring day has 23 hours and the autumn day 25. Adding 86399 seconds to midnight would
    // give 00:59:59 on 11 March, and 22:59:59 on 3 November, so the end has to come from the
    // calendar.
    for (const auto& d : days) {
        const std::int64_t end = sql::toUnixSeconds(statementDayEnd(d.picked));
        EXPECT_EQ(format::formatDateTime(end, "HH:mm:ss"), "23:59:59");
        EXPECT_EQ(end + 1, d.nextMidnight) << "the next midnight is the first second left out";
    }
}

// Reading is lenient: commas and outer spaces are ignored, half a cent is rounded up (0.125 gives
// 13), and text that is no number counts as zero instead of failing.
TEST(ReconciliationFields, BalancesReadAndWrittenInCents) {
    const struct {
        const char* text;
        std::int64_t cents;
    } reads[] = {{"1,234.56", 123456}, {"0.00", 0}, {"-5", -500}, {"0.125", 13}, {"", 0}, {"abc", 0}, {"1.2.3", 0},
                 {" 42.10 ", 4210}};
    for (const auto& r : reads) EXPECT_EQ(readBalanceField(r.text), r.cents) << r.text;
    // Writing uses no thousands separator. The -50 case guards the sign: whole units are zero
    // there, so a sign taken from them would be lost and the field would read 0.50.
    EXPECT_EQ(formatBalanceField(0), "0.00");
    EXPECT_EQ(formatBalanceField(-50), "-0.50");
    EXPECT_EQ(formatBalanceField(123456), "1234.56");
    EXPECT_EQ(formatBalanceField(-100005), "-1000.05");
}

TEST(ReconciliationState, AccountChoicesTicksAndBaseline) {
    const auto checking = account(6, "Checking");
    const auto savings = account(7, "Savings");
    const std::vector<store::Account> kept = {checking, savings};

    // A hidden page account is not taken: the first kept account is, and its baseline is due.
    ReconciliationPageState hidden(account(9, "Old", true), localDay(2024, 5, 2));
    // A hidden account is refused at construction already, so the state starts with none.
    EXPECT_FALSE(hidden.account());
    // True means that an account was just taken and its baseline must now be loaded; a second call
    // finds one in place and returns false.
    EXPECT_TRUE(hidden.settleAccount(kept));
    EXPECT_EQ(hidden.account()->id, 6);
    EXPECT_FALSE(hidden.settleAccount(kept)) << "settled once";
    ReconciliationPageState none(std::nullopt, localDay(2024, 5, 2));
    // With nothing to choose from, the state stays without an account and no baseline is due.
    EXPECT_FALSE(none.settleAccount({}));
    EXPECT_FALSE(none.account());

    ReconciliationPageState s(checking, localDay(2024, 5, 2, 14));
    // A missing last date still writes the balance text but leaves the statement date untouched,
    // down to its 14:00.
    s.applyReconciliationBaseline(0, std::nullopt);
    EXPECT_EQ(s.beginningBalanceText, "0.00");
    EXPECT_EQ(s.statementEndingDate(), localDay(2024, 5, 2, 14)) << "no reconciled entry keeps the date";
    // The last reconciled day, 15 January, rolls to the end of the following month at midnight,
    // and its 09:00 is dropped.
    s.applyReconciliationBaseline(-123456, localDay(2024, 1, 15, 9));
    EXPECT_EQ(s.beginningBalanceText, "-1234.56");
    EXPECT_EQ(s.statementEndingDate(), localDay(2024, 2, 29));

    s.clearedIds = {1, 2};
    s.endingBalanceText = "55.00";
    s.beginningBalanceText = "10.00";
    s.applyPickedSelection(localDay(2024, 1, 5));
    EXPECT_EQ(s.clearedIds.size(), 2u) << "a new date keeps the ticks";
    // An id that is not among the kept accounts is refused, and the current choice stays.
    EXPECT_FALSE(s.selectReconciliationAccount(99, kept));
    EXPECT_EQ(s.account()->id, 6);
    // A real switch drops the ticks and the ending balance, since both belong to the previous
    // account's statement.
    EXPECT_TRUE(s.selectReconciliationAccount(7, kept));
    EXPECT_EQ(s.account()->id, 7);
    EXPECT_TRUE(s.clearedIds.empty());
    EXPECT_EQ(s.endingBalanceText, "0.00");
    EXPECT_EQ(s.beginningBalanceText, "10.00") << "the baseline overwrites it later";

    // The page handed its own account again: an equal row changes nothing (the dropdown's choice
    // stays), a changed one is taken and clears the ticks.
    s.clearedIds = {3};
    // The comparison is with the account the page was last handed, not with the one chosen in the
    // dropdown. That is why account 7 survives here although checking has id 6.
    EXPECT_FALSE(s.updatePageAccount(checking));
    EXPECT_EQ(s.account()->id, 7);
    EXPECT_EQ(s.clearedIds.size(), 1u);
    auto renamed = checking;
    renamed.name = "Everyday";
    // The id is the same but the name differs, which is enough to count as a change and to replace
    // the choice of account 7.
    EXPECT_TRUE(s.updatePageAccount(renamed));
    EXPECT_EQ(s.account()->name, "Everyday");
    EXPECT_TRUE(s.clearedIds.empty());
    auto hiddenNow = renamed;
    hiddenNow.isHidden = true;
    // False here does not mean that nothing happened: the hidden account is not taken, and the
    // earlier one is dropped as well.
    EXPECT_FALSE(s.updatePageAccount(hiddenNow));
    EXPECT_FALSE(s.account());
}

TEST(ReconciliationChecklist, ClassificationByPayeeMemoCategoryAndDirection) {
    // Entries carry just a category id, so the names are looked up here. Id 77 in the cases below
    // has no name and must behave like no category.
    const ReconciliationCategories names(CategoryList{store::Category{.id = 1, .name = "Bank Charges"},
                                                      store::Category{.id = 2, .name = "Dividend Income"},
                                                      store::Category{.id = 3, .name = "Groceries"}});
    using B = ClearedItemBucket;
    // Account 6 is the one being reconciled: as the source it pays, as the destination it
    // receives. Fee words matter for payments only and interest words for receipts only, so "late
    // fee refund" stays a deposit and "interest included" stays a payment. A transfer from 6 to
    // itself counts as received.
    const struct {
        store::Transaction t;
        B expected;
    } cases[] = {
        {entry(1, 6, 5, 100, "Blue Bottle COFFEE"), B::serviceChargesAndFees},
        {entry(2, 6, 5, 100, "bank charge"), B::checksAndPayments},
        {entry(3, 6, 5, 100, "Bank", std::nullopt, 1), B::serviceChargesAndFees},
        {entry(4, 6, 5, 100, "Bank", "Service Charge May"), B::serviceChargesAndFees},
        {entry(5, 6, 5, 100, "Monthly FEE"), B::serviceChargesAndFees},
        {entry(6, 6, 5, 100, "Rent", "interest included"), B::checksAndPayments},
        {entry(7, 6, 5, 100, "Grocer", std::nullopt, 3), B::checksAndPayments},
        {entry(8, 4, 6, 100, "Bank", "Interest for May"), B::dividendsAndInterest},
        {entry(9, 4, 6, 100, "Broker", std::nullopt, 2), B::dividendsAndInterest},
        {entry(10, 4, 6, 100, "Employer", "late fee refund"), B::depositsAndCredits},
        {entry(11, 6, 6, 100, "Self"), B::depositsAndCredits},
        {entry(12, 6, 5, 100, "Shop", std::nullopt, 77), B::checksAndPayments},
        {entry(13, 4, 6, 100, "CRÉDIT", "ÉPARGNE INTEREST"), B::dividendsAndInterest},
        {entry(14, 6, 5, 100, "ÉTUDE", "Frais de FEE"), B::serviceChargesAndFees},
    };
    // The words may come from payee, memo or category, in either letter case, and accented letters
    // beside them do not disturb the match. "bank charge" as a payee is no fee, while the category
    // "Bank Charges" makes one.
    for (const auto& c : cases) EXPECT_EQ(classifyClearedItem(c.t, 6, names), c.expected) << c.t.id << " " << c.t.payee;
}

class ChecklistTotals : public ::testing::Test {
protected:
    // Newest first: a deposit, a coffee payment, an interest credit, a reconciled check, a payment.
    EntryList delivered = {entry(50, 4, 6, 123456, "Payroll"), entry(40, 6, 5, 450, "Coffee Shop"),
                           entry(30, 4, 6, 75, "Bank", "interest"),
                           entry(20, 6, 5, 10000, "Check 101", std::nullopt, std::nullopt, true),
                           entry(10, 6, 5, 2500, "Power Co")};
    ReconciliationPageState state{account(6, "Checking"), localDay(2024, 1, 31)};
    ReconciliationCategories names;
    // Works the list out anew on each call from the current state, so a test changes a tick or the
    // filter and simply calls again. The id 6 passed to the classification has to match the
    // account in the state.
    ListedEntries listed() const { return listedEntries(delivered, classifyEntries(delivered, 6, names), state); }
    // The totals are taken over the listed entries, so a ticked id that is not listed adds
    // nothing.
    ClearedTotals totals() const {
        return computeClearedTotals(listed(), state.clearedIds, state.beginningBalanceText, state.endingBalanceText);
    }
};

TEST_F(ChecklistTotals, SumsInCentsAndBalancedOnlyAtZero) {
    EXPECT_EQ(listed().size(), 4u) << "the reconciled check is not listed";
    state.beginningBalanceText = "1,000.00";
    state.clearedIds = {50, 40, 30, 10};
    // 1000.00 + 1234.56 + 0.75 − 4.50 − 25.00 = 2205.81
    state.endingBalanceText = "2,205.81";
    // The bucket sums are positive amounts whatever the direction; the signs come in only when the
    // calculated balance is formed.
    auto t = totals();
    EXPECT_EQ(t.beginning, 100000);
    EXPECT_EQ(t.count(ClearedItemBucket::depositsAndCredits), 1);
    EXPECT_EQ(t.sum(ClearedItemBucket::dividendsAndInterest), 75);
    EXPECT_EQ(t.sum(ClearedItemBucket::serviceChargesAndFees), 450);
    EXPECT_EQ(t.sum(ClearedItemBucket::checksAndPayments), 2500);
    EXPECT_EQ(t.calculatedBalance, 220581);
    EXPECT_TRUE(t.isBalanced());
    state.endingBalanceText = "2205.80";
    t = totals();
    // 220580 minus 220581 cents. There is no tolerance: a single cent keeps the statement out of
    // balance.
    EXPECT_EQ(t.difference, -1);
    EXPECT_FALSE(t.isBalanced());
    // The plan for Finish has to reach the same verdict as the totals shown on the page.
    EXPECT_FALSE(planFinishReconciliation(state, listed()).balanced());
}

TEST_F(ChecklistTotals, FinishCountsAndMarksOnlyListedTicks) {
    // Ticked: a reconciled entry (which keeps it listed) and an id no longer delivered.
    state.clearedIds = {20, 999, 10};
    auto listedNow = listed();
    EXPECT_EQ(listedNow.size(), 5u) << "a ticked reconciled entry stays listed";
    // The two listed ticks are payments: 200.00 - 100.00 - 25.00 = 75.00. The unknown id 999 has
    // no amount and must not upset the balance.
    state.beginningBalanceText = "200.00";
    state.endingBalanceText = "75.00";
    auto plan = planFinishReconciliation(state, listedNow);
    EXPECT_TRUE(plan.balanced());
    // The ids follow the list's newest-first order, and 999 is dropped because no listed entry has
    // it.
    EXPECT_EQ(plan.idsToMark, (std::vector<std::int64_t>{20, 10}));
    EXPECT_EQ(plan.oldStatementDate, localDay(2024, 1, 31));

    // The tick was the sole reason this reconciled entry was listed, as showReconciled is off.
    state.toggleClearedItem(20);
    EXPECT_EQ(listed().size(), 4u) << "unticked, the reconciled entry leaves the list";

    // Nothing ticked and equal balances: balanced, nothing to mark, and the period still rolls.
    state.clearedIds.clear();
    state.beginningBalanceText = state.endingBalanceText = "12.00";
    plan = planFinishReconciliation(state, listed());
    EXPECT_TRUE(plan.balanced());
    EXPECT_TRUE(plan.idsToMark.empty());
    // The ending balance just agreed becomes the new beginning, the ending goes back to zero and
    // the date moves on a month.
    state.rollToNextStatement(readBalanceField(state.endingBalanceText));
    EXPECT_EQ(state.beginningBalanceText, "12.00");
    EXPECT_EQ(state.endingBalanceText, "0.00");
    EXPECT_EQ(state.statementEndingDate(), localDay(2024, 2, 29));
}

TEST_F(ChecklistTotals, SelectAllFollowsTheFilterAndUncheckAllEmptiesEverything) {
    // Only what is listed gets ticked, so the reconciled check, id 20, is passed over while the
    // filter hides it.
    selectAllListed(state, listed());
    EXPECT_EQ(state.clearedIds.size(), 4u);
    EXPECT_FALSE(state.clearedIds.count(20));
    state.showReconciled = true;
    selectAllListed(state, listed());
    EXPECT_EQ(state.clearedIds.size(), 5u);
    // Check 101 and Power Co are the two payments; the coffee is among the fees.
    EXPECT_EQ(totals().count(ClearedItemBucket::checksAndPayments), 2) << "the reconciled check counts again";
    // Both steps are needed to hide the check again: with the filter off, a tick left on it would
    // still keep it listed.
    state.showReconciled = false;
    state.clearedIds.clear();
    EXPECT_EQ(listed().size(), 4u);
}

// Each test opens new books in its own temporary directory, so row ids start at 1 and one literal
// id below can rely on that.
class ReconciliationBooks : public ::testing::Test {
protected:
    void SetUp() override {
        db = std::make_unique<store::BooksDatabase>(
            store::EncryptedConnection("reconcile", test::makeTempDir("books") + "/sorvane_kebro.sqlite"));
        checking = db->insert(store::AccountsCompanion::insert(100, "Checking", "asset"));
        savings = db->insert(store::AccountsCompanion::insert(101, "Savings", "asset"));
    }
    // Mind the order of the two flags: voided comes before reconciled.
    std::int64_t add(std::int64_t source, std::int64_t destination, std::int64_t cents, sql::DateTime date,
                     bool voided = false, bool reconciled = false) {
        store::TransactionsCompanion others;
        others.voided = voided;
        others.reconciled = reconciled;
        return db->insert(store::TransactionsCompanion::insert(++transfer, source, destination, cents, date, "Payee",
                                                               others));
    }
    std::vector<std::int64_t> ids(const EntryList& list) {
        std::vector<std::int64_t> out;
        for (const auto& t : list) out.push_back(t.id);
        return out;
    }
    std::unique_ptr<store::BooksDatabase> db;
    std::int64_t checking = 0, savings = 0, transfer = 0;
};

TEST_F(ReconciliationBooks, CandidatesUpToTheDayEndNewestFirstWithoutVoided) {
    // Picked at 08:00, the day still counts up to 23:59:59, so the bound does not depend on the
    // hour.
    const auto end = sql::toUnixSeconds(statementDayEnd(localDay(2024, 3, 10, 8)));
    const auto early = add(checking, 5, 100, localDay(2024, 3, 1));
    const auto transferOut = add(checking, savings, 200, localDay(2024, 3, 10));
    const auto lastSecond = add(4, checking, 300, localDay(2024, 3, 10, 23, 59, 59));
    add(checking, 5, 400, localDay(2024, 3, 11));                    // the next midnight
    add(checking, 5, 500, localDay(2024, 3, 5), true, true);         // voided, even though reconciled
    const auto sameDay = add(checking, 5, 600, localDay(2024, 3, 10));
    // Both sides are the same account, yet the entry must appear once. Reconciled entries are
    // candidates too; hiding them is the work of the list filter, not of the query.
    const auto reconciled = add(checking, checking, 700, localDay(2024, 2, 1), false, true);
    add(savings, 5, 800, localDay(2024, 3, 2));                      // another account's
    // sameDay and transferOut share one midnight, and the later id comes first.
    EXPECT_EQ(ids(reconciliationTransactions(*db, checking, end)),
              (std::vector<std::int64_t>{lastSecond, sameDay, transferOut, early, reconciled}));
    // The 8 is the row id of the savings entry, the eighth one added above.
    EXPECT_EQ(ids(reconciliationTransactions(*db, savings, end)), (std::vector<std::int64_t>{transferOut, 8}))
        << "a transfer is a candidate in both accounts";
}

TEST_F(ReconciliationBooks, ManyCandidatesComeWholeAndInOrderAcrossTiedDates) {
    // Thousands of entries on a handful of days, so that many rows share a date wherever the reading
    // breaks off and resumes; both directions, voided ones, and self-transfers among them.
    db->transaction([&] {
        // The dates cycle through 1 to 4 March, so insertion order and date order differ and each
        // day holds 1250 rows. The last day lies beyond the bound used below.
        for (int i = 0; i < 5000; ++i) {
            const auto date = localDay(2024, 3, 1 + i % 4);
            if (i % 7 == 0) add(checking, checking, 100, date);
            else if (i % 2 == 0) add(checking, 5, 100, date, i % 11 == 0);
            else add(4, checking, 100, date);
        }
    });
    const auto end = sql::toUnixSeconds(statementDayEnd(localDay(2024, 3, 3)));
    EntryList expected;
    // The expected list is a plain filter over all entries, which relies on allTransactions being
    // newest first. The "or" takes a self-transfer once.
    for (const auto& t : db->allTransactions()) {
        const bool mine = t.sourceAccountId == checking || t.destinationAccountId == checking;
        if (mine && !t.voided && sql::toUnixSeconds(t.date) <= end) expected.push_back(t);
    }
    // The first three days hold 3750 entries, 195 of them voided, which leaves 3555. The check
    // makes sure the list is long enough for the test to mean something.
    ASSERT_GT(expected.size(), 3000u);
    EXPECT_EQ(ids(reconciliationTransactions(*db, checking, end)), ids(expected)) << "newest first by (date, id)";
}

TEST_F(ReconciliationBooks, MarkingBaselineAndReset) {
    const auto deposit = add(4, checking, 150000, localDay(2024, 1, 3));
    const auto payment = add(checking, 5, 2599, localDay(2024, 1, 15, 22));
    const auto voided = add(checking, 5, 100, localDay(2024, 1, 20), true, true);
    const auto untouched = add(checking, 5, 100, localDay(2024, 1, 21));
    add(savings, 5, 100, localDay(2024, 1, 22), false, true);

    // The one marked entry of this account is voided, so there are neither cents nor a date to
    // start from.
    EXPECT_EQ(readReconciliationBaseline(*db, checking).reconciledCents, 0);
    EXPECT_FALSE(readReconciliationBaseline(*db, checking).lastReconciled) << "a voided mark is not a baseline";
    std::vector<std::int64_t> many = {deposit, payment};
    // The made-up ids match no row. They lengthen the request to 2002 ids and must pass without an
    // error or any effect.
    for (std::int64_t i = 0; i < 2000; ++i) many.push_back(1'000'000 + i);  // more than one statement's worth
    markEntriesReconciled(*db, many);
    const auto baseline = readReconciliationBaseline(*db, checking);
    // The deposit counts as plus and the payment as minus: 1500.00 - 25.99 = 1474.01.
    EXPECT_EQ(baseline.reconciledCents, 150000 - 2599);
    // The date is the newest marked entry's own, with its 22:00 kept; the later voided entry of 20
    // January does not move it.
    EXPECT_EQ(baseline.lastReconciled, localDay(2024, 1, 15, 22));
    EXPECT_FALSE(db->selectOne(db->transactions(), sql::equals(db->transactions().col("id"), untouched))->reconciled);

    clearReconciledMarks(*db, checking);
    for (const auto& t : db->allTransactions()) {
        // Just one entry has savings as its source, the one marked at the start, so it alone may
        // keep its mark. The voided checking entry must lose its own.
        EXPECT_EQ(t.reconciled, t.sourceAccountId == savings) << t.id << (t.id == voided ? " (voided)" : "");
    }
}

}  // namespace
}  // namespace kebro::journal
