// The QIF workspace reader: dates, amounts, sections, the default accounts, the records of each kind
// and the import ids that let a second import recognise the first.
#include "intake/qif_workspace_parser.h"

#include <gtest/gtest.h>

#include "intake/amount_cases.h"
#include "platform/format.h"

namespace kebro::intake {
namespace {

// Expected dates go through the same local-time conversion for every case, so the comparisons hold
// in whatever time zone the tests run.
sql::DateTime localDay(int y, int m, int d) { return sql::fromUnixSeconds(format::localUnixSeconds(y, m, d)); }

// A fixed "now" handed to the parser by parse(), so results don't depend on the clock. It has a
// time of day and lies apart from the dates the records below expect, so a row that wrongly fell
// back to the current time would fail its date check.
const sql::DateTime kNow = sql::fromUnixSeconds(format::localUnixSeconds(2026, 6, 1, 13, 45, 10));

// A text that is no real date must give nullopt rather than a nearby day: "2/31/2024" is refused,
// not rolled into March, and a year of three or five digits is refused, not cut or padded.
TEST(QifDate, ReadsTheFormsExportsWriteAndNothingElse) {
    struct Case {
        const char* text;
        std::optional<sql::DateTime> expected;
        // Left empty by most rows, so the date reader falls back on its own rule for slashes; a
        // row sets it to stand for what the rest of a file has shown.
        std::optional<DateOrder> order = std::nullopt;
    };
    // Two pairs fix the boundaries. The two-digit year 50 means 1950 while 49 means 2049.
    // "22/01/07" is 22 January 2007 when the order is day-first, yet nothing without an order,
    // because 22 cannot be a month and the parts are not swapped to make it fit.
    const Case cases[] = {
        {"1/15'24", localDay(2024, 1, 15)},
        {"01/15/1998", localDay(1998, 1, 15)},
        {"2024-01-15", localDay(2024, 1, 15)},
        {"20070122", localDay(2007, 1, 22)},
        {"1.12.08", localDay(2008, 12, 1)},     // dotted: day first
        {"15.01.2024", localDay(2024, 1, 15)},
        {"22/01/07", localDay(2007, 1, 22), DateOrder::dayFirst},
        {"1/5/50", localDay(1950, 1, 5)},
        {"1/5/49", localDay(2049, 1, 5)},
        {" 3 / 4 / 24 ", localDay(2024, 3, 4)},
        {"22/01/07", std::nullopt},              // month-first unless the file says otherwise
        {"1/40/2024", std::nullopt},
        {"2/31/2024", std::nullopt},
        {"1/5/123", std::nullopt},
        {"x/y/z", std::nullopt},
        {"1/5", std::nullopt},
        {"", std::nullopt},
        {"1/5/99999", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseQifDate(c.text, c.order), c.expected) << c.text;
}

// Feeds the parser line by line. Date order and decimal mark are worked out from the whole text
// before the first line is read, because a late record can settle how an early one is to be
// understood.
QifWorkspace parse(const std::string& text) {
    QifWorkspaceParser parser(qifDateOrderOf(text), qifDecimalMarkOf(text), kNow);
    std::size_t start = 0;
    // The bound includes text.size(), so text ending in a newline yields one last empty line and
    // empty text yields a single empty line. substr accepts a start equal to the size; one past it
    // would throw.
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        // The line is passed without its newline. A last line with no newline runs to the end of
        // the text, which is how a closing "^" at the very end still reaches the parser. Carriage
        // returns are not split here.
        parser.readLine(std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parser.finish();
}

// Returns a reference into the workspace, so the caller has to keep that workspace alive while it
// uses the rows.
const std::vector<QifTransaction>& listOf(const QifWorkspace& w, const std::string& account) {
    for (const auto& list : w.transactionsByAccount)
        if (list.accountName == account) return list.transactions;
    // Static, so the reference stays valid after the return. A missing account is recorded as a
    // failure without stopping the test, and the empty list then makes the caller's size check
    // fail before any row is indexed.
    static const std::vector<QifTransaction> none;
    ADD_FAILURE() << "no list for " << account;
    return none;
}

// One bank record is written per amount case and rows keep file order, so row i belongs to case i.
// The size must match first, since a dropped record would shift every later pair.
TEST(QifWorkspaceParser, ReadsTheAmountTable) {
    std::string text = "!Type:Bank\n";
    for (std::size_t i = 0; i < test::kAmountCases.size(); ++i)
        text += "D07/01/2026\nT" + std::string(test::kAmountCases[i].text) + "\nPShop " + std::to_string(i) + "\n^\n";
    const QifWorkspace w = parse(text);
    const auto& rows = listOf(w, "Imported Bank Account");
    ASSERT_EQ(rows.size(), test::kAmountCases.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // An unreadable row becomes an empty optional, whatever is left in amountCents. A readable
        // zero and an amount that could not be read therefore stay distinct.
        const auto got = rows[i].unreadable ? std::nullopt : std::optional(rows[i].amountCents);
        EXPECT_EQ(got, test::kAmountCases[i].cents) << '"' << test::kAmountCases[i].text << '"';
    }
}

// A value that may be read either way ("1.000") takes the decimal mark the file's other amounts show;
// without one the record is unreadable, never a thousand times its size.
TEST(QifWorkspaceParser, AmbiguousAmountsTakeTheFilesDecimalMark) {
    // Each entry is a small file of its own, because the amounts in it influence how their
    // neighbours are read.
    for (const auto& file : test::kFileAmountCases) {
        std::string text = "!Type:Bank\n";
        // The index is appended to "2024-03-1", giving days 10 to 19. A file case can hold at most
        // ten amounts; an eleventh would write "2024-03-110".
        for (std::size_t i = 0; i < file.amounts.size(); ++i)
            text += "D2024-03-1" + std::to_string(i) + "\nT" + file.amounts[i].text + "\nPShop " + std::to_string(i) +
                    "\n^\n";
        // Both routes, line by line and whole text, must agree. The two workspaces live in the
        // list for the whole loop, so the reference taken from listOf stays valid.
        for (const QifWorkspace& w : {parse(text), parseQifWorkspace(text)}) {
            const auto& rows = listOf(w, "Imported Bank Account");
            ASSERT_EQ(rows.size(), file.amounts.size()) << file.what;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const auto& c = file.amounts[i];
                // Date and payee are checked even where the amount is unreadable: a bad amount
                // must not cost the record its other fields.
                EXPECT_EQ(rows[i].date, localDay(2024, 3, 10 + static_cast<int>(i))) << file.what << ": " << c.text;
                EXPECT_EQ(rows[i].payee, "Shop " + std::to_string(i)) << file.what << ": " << c.text;
                const auto got = rows[i].unreadable ? std::nullopt : std::optional(rows[i].amountCents);
                EXPECT_EQ(got, c.cents) << file.what << ": " << c.text;
            }
        }
    }
}

// What follows the first "/" of an L line is a class, which the books do not keep; a D line after an
// S line is its split's own date, not the entry's.
TEST(QifWorkspaceParser, ClassesAndSplitDates) {
    // The last record has two splits dated 1/10 and 1/11 with -50.00 and -25.00. The entry must
    // keep its own date of 2/10, its total of -75.00 and its category "Food", with none of them
    // overwritten by the split lines.
    const QifWorkspace w = parse(
        "!Type:Bank\nD02/10'2020\nT-45.00\nPPhone Co\nLBills:Cell Phone/Test class\n^\n"
        "D02/11'2020\nT-100.00\nPTo savings\nL[Savings]/Work\n^\n"
        "D02/12'2020\nT-20.00\nPCoffee\nL/Work\n^\n"
        "D2/10'2020\nT-75.00\nPGrocer\nLFood/Home\nSFood:Groceries/Home\nD1/10'2020\n$-50.00\n"
        "SHousehold/Home\nD1/11'2020\n$-25.00\n^\n");
    const auto& rows = listOf(w, "Imported Bank Account");
    ASSERT_EQ(rows.size(), 4u);
    const std::vector<sql::DateTime> dates{localDay(2020, 2, 10), localDay(2020, 2, 11), localDay(2020, 2, 12),
                                           localDay(2020, 2, 10)};
    const std::vector<std::string> payees{"Phone Co", "To savings", "Coffee", "Grocer"};
    const std::vector<std::int64_t> cents{-4500, -10000, -2000, -7500};
    // "L/Work" has a class but no category before the slash, so the third entry is an empty
    // string. The check below wants it present and empty, not absent.
    const std::vector<std::string> categories{"Bills:Cell Phone", "[Savings]", "", "Food"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_FALSE(rows[i].unreadable) << i;
        EXPECT_EQ(rows[i].date, dates[i]) << i;
        EXPECT_EQ(rows[i].payee, payees[i]) << i;
        EXPECT_EQ(rows[i].amountCents, cents[i]) << i;
        EXPECT_EQ(rows[i].category, std::optional(categories[i])) << i;
    }
    // The class is cut off before the brackets are examined, so "[Savings]/Work" still names the
    // account Savings.
    EXPECT_EQ(rows[1].transferAccount, std::optional<std::string>("Savings"));
    EXPECT_FALSE(rows[0].transferAccount || rows[2].transferAccount || rows[3].transferAccount);
}

// Exports without a section line are bank records, read as the statement reader reads them.
TEST(QifWorkspaceParser, RecordsWithoutATypeLineAreBankRecords) {
    // With no account record and no section line, both records must land in one default account,
    // not in one account apiece.
    const QifWorkspace w = parse("D1/2/24\nT-1.00\nPShop\n^\nD1/3/24\nT2.00\nPPay\n^\n");
    ASSERT_EQ(w.accounts.size(), 1u);
    EXPECT_EQ(w.accounts[0].name, "Imported Bank Account");
    EXPECT_EQ(listOf(w, "Imported Bank Account").size(), 2u);
}

// An account's opening balance names the account itself: it is no transfer and no category.
TEST(QifWorkspaceParser, OpeningBalancesAreMarked) {
    // Three situations in one text: a bracketed name in an account the parser had to make up, the
    // account's own name, and a different account's name. The last has the payee "Opening Balance"
    // too, which shows that the payee alone does not decide.
    const QifWorkspace w = parse(
        "!Type:Bank\nD1/1/24\nT10.00\nPOpening Balance\nL[Old Checking]\n^\n"
        "!Account\nNSavings\nTBank\n^\n!Type:Bank\nD1/1/24\nT3,000.00\nPStarting Balance\nL[Savings]\n^\n"
        "D1/2/24\nT5.00\nPOpening Balance\nL[Other]\n^\n");
    const auto& made = listOf(w, "Imported Bank Account");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(made[0].openingBalance) << "an account the file does not name takes any name";
    const auto& savings = listOf(w, "Savings");
    ASSERT_EQ(savings.size(), 2u);
    EXPECT_TRUE(savings[0].openingBalance);
    EXPECT_FALSE(savings[0].transferAccount);
    EXPECT_FALSE(savings[1].openingBalance) << "another account's name is a transfer";
    EXPECT_EQ(savings[1].transferAccount, std::optional<std::string>("Other"));
}

// Exports write the opening balance in the payee or in the memo, with no category or the account.
TEST(QifWorkspaceParser, OpeningBalanceByPayeeOrMemo) {
    // The fields are placed after the date and amount of a record in the account Savings, so
    // "[Savings]" is the account itself and "[Checking]" is another one.
    struct Case {
        const char* fields;
        bool opening;
    };
    // The phrase matches regardless of case and surrounding spaces, but it has to be the whole
    // field: "Starting Balance 2024" is an ordinary memo. An empty L line counts as no category,
    // whereas "Salary" or another account's name rules the mark out.
    const Case cases[] = {
        {"MStarting Balance\n", true},
        {"POpening Balance\n", true},
        {"P  opening balance \nL\n", true},
        {"PBank\nMOpening Balance\nL[Savings]\n", true},
        {"MOpening Balance\nLSalary\n", false},
        {"PStarting Balance\nL[Checking]\n", false},
        {"MStarting Balance 2024\n", false},
    };
    for (const Case& c : cases) {
        const QifWorkspace w = parse("!Account\nNSavings\nTBank\n^\n!Type:Bank\nD1/1/24\nT42.32\n" + std::string(c.fields) + "^\n");
        const auto& rows = listOf(w, "Savings");
        ASSERT_EQ(rows.size(), 1u) << c.fields;
        EXPECT_EQ(rows[0].openingBalance, c.opening) << c.fields;
    }
}

// Without an account record, the first section line decides both the name and the type of the
// account that is made.
TEST(QifWorkspaceParser, DefaultAccountFollowsTheFirstSection) {
    struct Case {
        const char* header;
        const char* name;
        const char* type;
    };
    // Only the card section gives the type "ccard"; cash and investment sections get their own
    // names but the type "bank". "Oth A" falls back to the plain bank name.
    const Case cases[] = {
        {"!Type:Bank", "Imported Bank Account", "bank"},
        {"!Type:CCard", "Imported Credit Card", "ccard"},
        {"!Type:Cash", "Imported Cash Account", "bank"},
        {"!Type:Invst", "Imported Investment Account", "bank"},
        {"!Type:Port", "Imported Investment Account", "bank"},
        {"!Type:Oth A", "Imported Bank Account", "bank"},
    };
    for (const Case& c : cases) {
        // The second record has no payee and must still be counted, in the same account as the
        // first.
        const QifWorkspace w = parse(std::string(c.header) + "\nD1/2/24\nT-1.00\nPShop\n^\nD1/3/24\nT2.00\n^\n");
        ASSERT_EQ(w.accounts.size(), 1u) << c.header;
        EXPECT_EQ(w.accounts[0].name, c.name);
        EXPECT_EQ(w.accounts[0].accountType, c.type);
        EXPECT_EQ(listOf(w, c.name).size(), 2u) << c.header;
    }
}

// An account record both declares an account and makes it current for the records that follow.
// Checking appears three times and Visa twice, so accounts have to be matched by name: returning
// to Checking adds its late record to the two already there, giving three.
TEST(QifWorkspaceParser, AccountListThenPerAccountRecordsKeepsTwoAccountsAndEveryTransaction) {
    const QifWorkspace w = parse(
        "!Option:AutoSwitch\n!Account\nNChecking\nTBank\nDEveryday\n^\nNVisa\nTCCard\n^\n!Clear:AutoSwitch\n"
        "!Account\nNChecking\nTBank\n^\n!Type:Bank\nD01/02/2024\nT-10.00\nPGrocer\n^\nD01/03/2024\nT5.00\nPRefund\n^\n"
        "!Account\nNVisa\nTCCard\n^\n!Type:CCard\nD01/04/2024\nT-7.00\nPCafe\n^\n"
        "!Account\nNChecking\n^\n!Type:Bank\nD01/05/2024\nT-1.00\nPLate\n^\n");
    ASSERT_EQ(w.accounts.size(), 2u);
    EXPECT_EQ(w.accounts[0].name, "Checking");
    // The last Checking record has no type line, and the type learned earlier must survive it.
    EXPECT_EQ(w.accounts[0].accountType, "bank");
    // The D line of an account record is its nickname, not a date. Only the first Checking record
    // has one, and the later ones must not clear it.
    EXPECT_EQ(w.accounts[0].nickname, std::optional<std::string>("Everyday"));
    EXPECT_EQ(w.accounts[1].accountType, "ccard");
    EXPECT_EQ(listOf(w, "Checking").size(), 3u);
    EXPECT_EQ(listOf(w, "Visa").size(), 1u);
    EXPECT_EQ(w.transactionCount(), 4u);
}

TEST(QifWorkspaceParser, RecordsThatAddNothing) {
    struct Case {
        const char* why;
        const char* text;
    };
    // Some rows open with a bare "^" in a bank section, so an empty record is covered as well. The
    // memorized row has a payee and an amount, and the class row after an account has a date, so
    // it is the section and not the fields that keeps them out of the transactions.
    const Case cases[] = {
        {"class section without account", "!Type:Class\nNHome\nDHousehold\n^\n"},
        {"memorized", "!Type:Bank\n^\n!Type:Memorized\nPRent\nT-900.00\n^\n"},
        {"prices and security", "!Type:Bank\n^\n!Type:Prices\n\"ABC\",12.5,\"1/2/24\"\n^\n!Type:Security\nNABC\n^\n"},
        {"class section after an account", "!Type:Bank\n^\n!Type:Class\nNHome\nD1/2/24\n^\n"},
        {"only N and L lines", "!Type:Bank\nN101\nLFood\n^\n"},
        {"indented lines carry no field", "!Type:Bank\n D1/2/24\n T5\n^\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(c.text).transactionCount(), 0u) << c.why;
}

// The last "^" has no newline after it, so the final record is complete without one.
TEST(QifWorkspaceParser, TransactionFields) {
    const QifWorkspace w = parse(
        "!Type:Bank\nD1/2/24\n^\n"
        "D3/4/24\nT-100.00\nPHardware\nMTools\nN1001\nL[Savings]\nSHome\n$-60.00\nEScrews\n$-40.00\n^\n"
        "d3/5/24\nu1,000.00\np Paycheck \n^"
        // Fields ending in letters and spaces outside ASCII, several in one record.
        "\nD3/6/24\nT-1\nPCafé\u00a0\nM\u2003Crème brûlée\nLÉté\n^");
    const auto& list = listOf(w, "Imported Bank Account");
    ASSERT_EQ(list.size(), 4u);
    // The payee ends in a no-break space and the memo starts with an em space, and both are
    // trimmed. Trimming has to go by whole UTF-8 characters: cutting single bytes could damage an
    // accented letter at the edge of a field.
    EXPECT_EQ(list[3].payee, "Café");
    EXPECT_EQ(list[3].memo, std::optional<std::string>("Crème brûlée"));
    EXPECT_EQ(list[3].category, std::optional<std::string>("Été"));
    // A date alone is enough to make a record. Its amount stays 0 and the payee gets a
    // placeholder; the day-first test below shows that a bank record without an amount is also
    // marked unreadable.
    EXPECT_EQ(list[0].amountCents, 0);
    EXPECT_EQ(list[0].payee, "QIF Entry");
    EXPECT_EQ(list[0].date, localDay(2024, 1, 2));
    EXPECT_EQ(list[1].amountCents, -10000);  // the split lines do not replace the total
    EXPECT_EQ(list[1].payee, "Hardware");
    EXPECT_EQ(list[1].memo, std::optional<std::string>("Tools"));
    EXPECT_EQ(list[1].number, std::optional<std::string>("1001"));
    EXPECT_EQ(list[1].category, std::optional<std::string>("[Savings]"));
    EXPECT_EQ(list[1].transferAccount, std::optional<std::string>("Savings"));
    // This amount comes from a U line with no T line beside it, so U alone is enough: "1,000.00"
    // is 100000 cents.
    EXPECT_EQ(list[2].amountCents, 100000);  // lower-case letters are fields too
    EXPECT_EQ(list[2].payee, "Paycheck");
    EXPECT_EQ(list[2].date, localDay(2024, 3, 5));
}

// The record holding only "I" has no name and must be dropped, which leaves three categories from
// four records.
TEST(QifWorkspaceParser, Categories) {
    const QifWorkspace w =
        parse("!Type:Cat\nNAuto:Fuel\nT\n^\nNSalary\nI\nDPay\n^\nI\n^\nNRent\nE\n^\n!Type:Bank\nD1/1/24\nT1\n^\n");
    ASSERT_EQ(w.categories.size(), 3u);
    EXPECT_EQ(w.categories[0].name, "Auto:Fuel");
    EXPECT_EQ(w.categories[0].type, "expense");
    // Inside a category record a bare T marks it as tax related; the same letter is an amount in a
    // bank record.
    EXPECT_TRUE(w.categories[0].isTaxDeductible);
    EXPECT_EQ(w.categories[0].color, "#6366f1");
    EXPECT_EQ(w.categories[1].type, "income");
    EXPECT_EQ(w.categories[1].description, std::optional<std::string>("Pay"));
    EXPECT_EQ(w.categories[1].id, 2);
    EXPECT_EQ(w.categories[2].name, "Rent");
    EXPECT_EQ(w.categories[2].type, "expense");
    EXPECT_EQ(w.transactionCount(), 1u);
}

// An id joins account, date, cents, payee, number and a repeat count with "_". Characters such as
// a space or "#" become "_" one for one, so "Corner Fuel #123" gives "Corner_Fuel__123". A missing
// number leaves its place empty, which is why "Joe_s__0" has two underscores before the count.
TEST(QifWorkspaceParser, ImportIds) {
    const std::string text =
        "!Account\nNMain Checking\nTBank\n^\n!Type:Bank\n"
        "D3/5/2024\nT-45.99\nPCorner Fuel #123\nN1042\n^\n"
        "D3/5/2024\nT-45.99\nPCorner Fuel #123\nN1042\n^\n"
        "D3/6/2024\nT-1.00\nPJoe's\n^\nD3/6/2024\nT-1.00\nPJoe&s\n^\n"
        "D3/7/2024\nT2.00\nPCafé\n^\n";
    const QifWorkspace w = parse(text);
    const auto& list = listOf(w, "Main Checking");
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].importId, "qif_Main_Checking_2024-03-05_-4599_Corner_Fuel__123_1042_0");
    EXPECT_EQ(list[1].importId, "qif_Main_Checking_2024-03-05_-4599_Corner_Fuel__123_1042_1");
    // Payees that differ only in replaced characters still get ids of their own.
    EXPECT_EQ(list[2].importId, "qif_Main_Checking_2024-03-06_-100_Joe_s__0");
    // The count runs over the id text after replacement, not over the raw payee, so the second
    // "Joe_s" gets 1.
    EXPECT_EQ(list[3].importId, "qif_Main_Checking_2024-03-06_-100_Joe_s__1");
    // One "_" for the accented letter, which the payee keeps.
    EXPECT_EQ(list[4].importId, "qif_Main_Checking_2024-03-07_200_Caf___0");
    EXPECT_EQ(list[4].payee, "Café");

    // Counts start afresh with a new parser, so the same text must give the same ids in the same
    // order.
    const QifWorkspace again = parse(text);
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(listOf(again, "Main Checking")[i].importId, list[i].importId);
}

TEST(QifWorkspaceParser, RepeatsCountedAcrossManyAndVeryLongIds) {
    // Enough ids to fill several blocks of the id store, and payees longer than a block, each seen
    // twice: every repeat must still find the count of its first occurrence.
    const std::string longPayee(1'200'000, 'x');
    // A round writes one long payee, 30,000 shops and the long payee with a "y" added: 30,002
    // records, or 60,004 over both rounds.
    std::string text = "!Type:Bank\n";
    for (int round = 0; round < 2; ++round) {
        text += "D1/2/2024\nT-1\nP" + longPayee + "\n^\n";
        for (int i = 0; i < 30'000; ++i) text += "D1/2/2024\nT-1\nPShop " + std::to_string(i) + "\n^\n";
        text += "D1/2/2024\nT-1\nP" + longPayee + "y\n^\n";
    }
    const QifWorkspace w = parse(text);
    const auto& list = w.transactionsByAccount.at(0).transactions;
    ASSERT_EQ(list.size(), 60'004u);
    // The indexes pick the long payee, the first shop, the last two shops and the long payee with
    // "y". The two long ones differ only in their final letter, so an id compared or stored in
    // part would give the second a count of 1 in the first round.
    for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{29'999}, std::size_t{30'000}, std::size_t{30'001}}) {
        const std::string& first = list[i].importId;
        // The twin of row i lies exactly one round, 30,002 rows, further on.
        const std::string& second = list[i + 30'002].importId;
        ASSERT_EQ(first.substr(first.size() - 2), "_0") << i;
        EXPECT_EQ(second, first.substr(0, first.size() - 1) + "1") << i;
    }
}

// Mixes "\r\n" with lone "\r", so it goes to parseQifWorkspace directly; parse() above splits on
// "\n" alone. If a lone "\r" did not end a line, the second record would be lost.
TEST(QifWorkspaceParser, WholeTextWithCarriageReturns) {
    const QifWorkspace w = parseQifWorkspace("!Type:Bank\r\nD1/2/24\r\nT-3.00\r\nPA\r\n^\rD1/3/24\rT4\r^");
    ASSERT_EQ(w.transactionCount(), 2u);
    EXPECT_EQ(w.transactionsByAccount[0].transactions[1].amountCents, 400);
}

// Day-first exports: the order comes from the file, and no date is clamped, rolled or made today.
TEST(QifWorkspaceParser, DayFirstFileAndUnreadableFields) {
    // "22/01/07" can only be day-first, and that settles the order for the whole file: the earlier
    // "01/02/07" becomes 1 February, not 2 January. "20070122" has its own fixed order and is
    // unaffected.
    const QifWorkspace w = parse(
        "!Type:Bank\nD01/02/07\nT-1.00\nPA\n^\nD22/01/07\nT-2.00\nPB\n^\nD20070122\nT3\nPC\n^\n"
        "Dpending\nT-4.00\nPD\n^\nD05/02/07\nT1e400\nPE\n^\nD06/02/07\nPF\n^\n");
    const auto& list = listOf(w, "Imported Bank Account");
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0].date, localDay(2007, 2, 1));
    EXPECT_EQ(list[1].date, localDay(2007, 1, 22));
    EXPECT_EQ(list[2].date, localDay(2007, 1, 22));
    EXPECT_FALSE(list[0].unreadable || list[1].unreadable || list[2].unreadable);
    // Rows 3 to 5 each lack one thing: a readable date, an amount within range, and any amount at
    // all. They stay in the list with the flag set instead of being dropped.
    EXPECT_TRUE(list[3].unreadable);
    EXPECT_TRUE(list[4].unreadable);
    EXPECT_TRUE(list[5].unreadable) << "a record without an amount is no zero";
    // In an investment account a record without an amount moves shares: no money, nothing unreadable.
    const QifWorkspace shares = parse("!Type:Invst\nD01/02/07\nNShrsIn\nYACME\nQ10\n^\n");
    ASSERT_EQ(listOf(shares, "Imported Investment Account").size(), 1u);
    EXPECT_FALSE(listOf(shares, "Imported Investment Account")[0].unreadable);
    // Ids carry what was written, never a date or amount made up.
    EXPECT_EQ(list[3].importId, "qif_Imported_Bank_Account_pending_-400_D__0");
    // A field that could be read enters the id in normal form, such as 2007-02-05 or -400. One
    // that could not enters as written, such as "pending" or "1e400".
    EXPECT_EQ(list[4].importId, "qif_Imported_Bank_Account_2007-02-05_1e400_E__0");
}

// Both halves of a transfer become one transaction, kept in the account read first.
TEST(QifWorkspaceParser, TransferHalvesAreJoined) {
    // Seven records are written and two pairs join, leaving five. A half can be used once: two
    // Checking entries absorb two of the three equal Savings entries, and the third stays.
    const QifWorkspace w = parse(
        "!Account\nNChecking\nTBank\n^\n!Type:Bank\n"
        "D1/2/24\nT-100.00\nPTo savings\nL[Savings]\n^\n"
        "D1/2/24\nT-100.00\nPTo savings again\nL[Savings]\n^\n"
        "D1/3/24\nT-5.00\nPTo nowhere\nL[Brokerage]\n^\n"
        "D1/4/24\nT-9.00\nPGrocer\nLFood\n^\n"
        "!Account\nNSavings\nTBank\n^\n!Type:Bank\n"
        "D1/2/24\nT100.00\nPFrom checking\nL[Checking]\n^\n"
        "D1/2/24\nT100.00\nPFrom checking\nL[Checking]\n^\n"
        "D1/2/24\nT100.00\nPThird, with no other half\nL[Checking]\n^\n");
    const auto& checking = listOf(w, "Checking");
    const auto& savings = listOf(w, "Savings");
    ASSERT_EQ(checking.size(), 4u);
    EXPECT_EQ(checking[0].transferAccount, std::optional<std::string>("Savings"));
    // No account called Brokerage is in the text, yet the entry keeps it as its transfer target.
    EXPECT_EQ(checking[2].transferAccount, std::optional<std::string>("Brokerage"));
    EXPECT_EQ(checking[3].transferAccount, std::nullopt);
    ASSERT_EQ(savings.size(), 1u);
    // Equal halves are taken in file order, so the one left over is the last. Payees play no part
    // in these matches, since "To savings again" pairs with "From checking".
    EXPECT_EQ(savings[0].payee, "Third, with no other half");
    EXPECT_EQ(w.transactionCount(), 5u);
}

// Halves without a category that name each other's account as payee, on one day with opposite
// amounts, are one transfer; a payee that only happens to be an account's name is no transfer.
TEST(QifWorkspaceParser, HalvesNamingTheOtherAccountAsPayeeAreOneTransfer) {
    // On 1/5 the amounts 80.00 and -80.00 cancel and the halves join. On 1/6 they are 7.00 and
    // -6.00, so both rows stay. On 1/8 one half names its partner in brackets and the other by
    // payee in capitals, and they still join: the two styles mix and case is ignored. Seven
    // records less two joined halves leave five.
    const QifWorkspace w = parse(
        "!Account\nNAccount 1\nTBank\n^\n!Type:Bank\n"
        "D1/5/26\nT80.00\nPAccount 2\nMTransfer\n^\n"
        "D1/6/26\nT7.00\nPAccount 2\n^\n"
        "D1/7/26\nT9.00\nPaccount 2\nLRefund\n^\n"
        "D1/8/26\nT-15.00\nPTo two\nL[Account 2]\n^\n"
        "!Account\nNAccount 2\nTBank\n^\n!Type:Bank\n"
        "D1/5/26\nT-80.00\nPAccount 1\n^\n"
        "D1/6/26\nT-6.00\nPAccount 1\n^\n"
        "D1/8/26\nT15.00\nPACCOUNT 1\n^\n");
    const auto& one = listOf(w, "Account 1");
    const auto& two = listOf(w, "Account 2");
    ASSERT_EQ(one.size(), 4u);
    EXPECT_EQ(one[0].transferAccount, std::optional<std::string>("Account 2"));
    EXPECT_EQ(one[1].transferAccount, std::nullopt) << "the other half's amount differs";
    EXPECT_EQ(one[2].transferAccount, std::nullopt) << "a category makes it no half";
    EXPECT_EQ(one[3].transferAccount, std::optional<std::string>("Account 2"));
    ASSERT_EQ(two.size(), 1u);
    // The row left in Account 2 is the unmatched one of 1/6, which shows that the right halves
    // were removed.
    EXPECT_EQ(two[0].amountCents, -600);
    EXPECT_EQ(w.transactionCount(), 5u);
}

}  // namespace
}  // namespace kebro::intake
