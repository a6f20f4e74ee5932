// Statement files as banks and programs write them, read by the CSV and the one-account QIF readers:
// the layouts of their money and date columns, separators, decimal marks, date orders, account
// blocks, transfers, and rows that cannot be read.
#include <gtest/gtest.h>

#include <memory>

#include "intake/amount_cases.h"
#include "intake/ofx_fixtures.h"
#include "intake/ofx_qfx_parser.h"
#include "platform/error.h"
#include "platform/format.h"
#include "store/books_database.h"

namespace kebro::intake {
namespace {

// Feeds statement text to parseStatement and compares the rows it returns, with amounts in signed
// cents and dates built through local time by localDay. A row either reads completely or carries
// an unreadable part that quotes the field at fault as the file wrote it, and such a row is not
// selected. If no row reads, the whole text is refused with an exception. Parsing is the last step
// here and nothing is posted, so the books stay empty during a test.
sql::DateTime localDay(int y, int m, int d) { return sql::fromUnixSeconds(format::localUnixSeconds(y, m, d)); }

class StatementFileTest : public ::testing::Test {
protected:
    // A new database in a temporary directory of its own for each test, so no test sees the rows
    // of another.
    void SetUp() override {
        db = std::make_unique<store::BooksDatabase>(
            store::EncryptedConnection("statements", kebro::test::makeTempDir("books") + "/sorvane_kebro.sqlite"));
    }
    // Waits for the parser to finish. A refused file comes out of this call as an exception, which
    // the tests below catch.
    StatementRows parse(const std::string& text) { return runSync(parseStatement(db.get(), text)); }

    std::unique_ptr<store::BooksDatabase> db;
};

TEST_F(StatementFileTest, Layouts) {
    // cents and dates hold one value per expected row, in file order. An empty payees list means
    // that payees are not compared for that layout.
    struct Case {
        std::string what;
        std::string text;
        std::vector<std::int64_t> cents;
        std::vector<sql::DateTime> dates;
        std::vector<std::string> payees = {};
    };
    // The sign comes from the column or the type word before the text: 5.00 under Debit gives
    // -500, and "-100.00" marked credit gives 10000. A type that names neither side, such as POS,
    // leaves 2.00 as 200. A slashed date is settled by the whole file: 01/02/2024 is 1 February
    // beside 24/03/2024, and 2 January beside 03/24/2024.
    const std::vector<Case> cases{
        {"debit and credit", "Date,Description,Debit,Credit\n2024-01-02,Shop,5.00,\n2024-01-03,Pay,,100.00\n",
         {-500, 10000}, {localDay(2024, 1, 2), localDay(2024, 1, 3)}},
        {"withdrawals and deposits", "Date,Payee,Withdrawals,Deposits\n2024-01-02,Shop,\"1,005.00\",\n2024-01-03,Pay,,7\n",
         {-100500, 700}, {localDay(2024, 1, 2), localDay(2024, 1, 3)}},
        {"money out and money in, zero in the other column",
         "Date,Name,Money Out,Money In\n2024-01-02,Shop,5.00,0.00\n2024-01-03,Pay,0.00,9.00\n", {-500, 900},
         {localDay(2024, 1, 2), localDay(2024, 1, 3)}},
        {"type column debit/credit",
         "Date,Description,Amount,Transaction Type\n2024-01-02,Shop,5.00,Debit\n2024-01-03,Pay,-100.00,credit\n"
         "2024-01-04,Fee,2.00,POS\n",
         {-500, 10000, 200}, {localDay(2024, 1, 2), localDay(2024, 1, 3), localDay(2024, 1, 4)}},
        {"type column DR/CR", "Date,Details,Amount,Dr/Cr\n2024-01-02,Shop,5.00,DR\n2024-01-03,Pay,100.00,CR\n",
         {-500, 10000}, {localDay(2024, 1, 2), localDay(2024, 1, 3)}, {"Shop", "Pay"}},
        {"booking date over value date, either order",
         "Value Date,Booking Date,Description,Amount\n2024-01-05,2024-01-03,Shop,-1\n", {-100}, {localDay(2024, 1, 3)}},
        {"an exact Date first", "Transaction Date,Date,Description,Amount\n2024-01-09,2024-01-03,Shop,-1\n", {-100},
         {localDay(2024, 1, 3)}},
        {"the account's amount over the original one",
         "Date,Description,Amount (EUR),Original Amount\n2024-01-03,Shop,-10.00,-11.50\n", {-1000},
         {localDay(2024, 1, 3)}},
        {"credit, debit and transfer amounts",
         "Date,Description,Credit Amount,Debit Amount,Transfer Amount\n2024-01-03,Shop,,4.00,4.00\n"
         "2024-01-04,Pay,6.00,,6.00\n",
         {-400, 600}, {localDay(2024, 1, 3), localDay(2024, 1, 4)}},
        {"semicolons and a decimal comma", "Date;Description;Amount\n31.01.2024;Rent;-1.234,56\n01.02.2024;Pay;2.000,00\n",
         {-123456, 200000}, {localDay(2024, 1, 31), localDay(2024, 2, 1)}},
        {"tabs", "Date\tDescription\tAmount\n2024-01-03\tShop, Main St\t-1.50\n", {-150}, {localDay(2024, 1, 3)},
         {"Shop, Main St"}},
        {"day first, decided by a later row", "Date,Description,Amount\n01/02/2024,A,1\n24/03/2024,B,2\n", {100, 200},
         {localDay(2024, 2, 1), localDay(2024, 3, 24)}},
        {"month first, decided by a later row", "Date,Description,Amount\n01/02/2024,A,1\n03/24/2024,B,2\n", {100, 200},
         {localDay(2024, 1, 2), localDay(2024, 3, 24)}},
        {"compact dates", "Date,Description,Amount\n20240131,A,1\n", {100}, {localDay(2024, 1, 31)}},
        {"a repeated header is no row", "Date,Description,Amount\n2024-01-03,A,1\nDate,Description,Amount\n2024-01-04,B,2\n",
         {100, 200}, {localDay(2024, 1, 3), localDay(2024, 1, 4)}},
        {"a title naming a date and an amount above the header",
         "Statement date: 2026-01-31;Total amount: -23.50\n\nDate;Description;Reference;Amount\n"
         "2026-01-05;Bakery;R1;-3.50\n2026-01-20;Books;R2;-20.00\n",
         {-350, -2000}, {localDay(2026, 1, 5), localDay(2026, 1, 20)}, {"Bakery", "Books"}},
        {"blank lines and empty rows are no rows", "Date,Amount\n\n2024-01-03,1\n,\n \n\"\",\"\"\r\n2024-01-04,2\n,\n",
         {100, 200}, {localDay(2024, 1, 3), localDay(2024, 1, 4)}},
    };
    for (const auto& c : cases) {
        StatementRows rows;
        // A refusal is recorded under the layout's name and the loop goes on, so one bad layout
        // does not hide the others.
        try {
            rows = parse(c.text);
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.what << ": " << e.what();
            continue;
        }
        std::vector<std::int64_t> cents;
        std::vector<sql::DateTime> dates;
        std::vector<std::string> payees;
        for (const auto& r : rows) {
            EXPECT_FALSE(r.unreadable) << c.what;
            cents.push_back(r.amountCents);
            dates.push_back(r.date);
            payees.push_back(r.payee);
        }
        // Comparing whole lists also catches a row too many or too few, such as a repeated header
        // or an empty line taken for a row.
        EXPECT_EQ(cents, c.cents) << c.what;
        EXPECT_EQ(dates, c.dates) << c.what;
        if (!c.payees.empty()) {
            EXPECT_EQ(payees, c.payees) << c.what;
        }
    }
}

TEST_F(StatementFileTest, FixtureFilesOfOurOwn) {
    auto rows = parse(test::readFileText(test::fixture("csv/semicolon_decimal_comma.csv")));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].date, localDay(2024, 1, 31));  // the booking day, not the value day
    EXPECT_EQ(rows[0].amountCents, -123456);
    EXPECT_EQ(rows[1].amountCents, 250000);
    // The payee contains the character that separates the columns and still has to arrive whole.
    EXPECT_EQ(rows[2].payee, "Bäcker; Ecke");
    EXPECT_EQ(rows[2].amountCents, -350);

    rows = parse(test::readFileText(test::fixture("csv/paid_in_out_day_first.csv")));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].date, localDay(2022, 3, 5));
    EXPECT_EQ(rows[0].amountCents, -250);  // the balance column is never the amount
    EXPECT_EQ(rows[1].date, localDay(2022, 3, 24));
    EXPECT_EQ(rows[1].amountCents, 100000);
    // Asserted because the next line looks inside the optional.
    ASSERT_TRUE(rows[2].unreadable);
    // The text is kept as the file wrote it, so the user can be shown what did not read.
    EXPECT_EQ(rows[2].unreadable->amount, std::optional<std::string>("pending"));
    EXPECT_FALSE(rows[2].isSelected);
}

// A field that does not read leaves its row unreadable: never today, never 0.00, never ticked.
TEST_F(StatementFileTest, UnreadableRowsAreListedNotGuessed) {
    // 1e400 is beyond a double, and the number of twenty digits is beyond 64 bits.
    // -92233720368547758.08 is exactly the lowest 64-bit value once counted in cents, which has no
    // positive counterpart, and it is refused as well. 2024-13-01 has the shape of a date but no
    // such month.
    const auto rows = parse(
        "Date,Description,Amount\n2024-01-02,A,1e400\npending,B,-3.00\n2024-01-03,C,--5\n2024-01-04,D,NaN\n"
        "2024-01-05,E,12345678901234567890\n2024-01-06,F,-92233720368547758.08\n2024-13-01,G,1\n2024-01-07,H,\n"
        "2024-01-08,I,-1.00\n");
    ASSERT_EQ(rows.size(), 9u);
    // Date first, then amount. No value means that the field read well, while an empty text, as in
    // the last pair, means that the field was at fault because it was empty.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> expected{
        {std::nullopt, "1e400"}, {"pending", std::nullopt}, {std::nullopt, "--5"}, {std::nullopt, "NaN"},
        {std::nullopt, "12345678901234567890"}, {std::nullopt, "-92233720368547758.08"}, {"2024-13-01", std::nullopt},
        {std::nullopt, ""},
    };
    // Covers the eight faulty rows. The ninth is good and is checked after the loop, which shows
    // that earlier faults do not spoil a later row.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(rows[i].unreadable) << i;
        EXPECT_EQ(rows[i].unreadable->date, expected[i].first) << i;
        EXPECT_EQ(rows[i].unreadable->amount, expected[i].second) << i;
        EXPECT_FALSE(rows[i].isSelected) << i;
        EXPECT_FALSE(rows[i].isDuplicate) << i;
    }
    EXPECT_FALSE(rows[8].unreadable);
    EXPECT_EQ(rows[8].amountCents, -100);
    EXPECT_TRUE(rows[8].isSelected);
}

TEST_F(StatementFileTest, AFileWithoutOneReadableRowIsRefusedSayingWhatWasExpected) {
    try {
        parse("Date,Description,Amount\npending,A,1\nsoon,B,2\n");
        // Reached only if the parser accepts the file.
        FAIL() << "refused file was accepted";
    } catch (const Error& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("None of the 2 rows"), std::string::npos) << message;
        // The message quotes the field that failed in the first row, so the user can find it in
        // the file.
        EXPECT_NE(message.find("\"pending\""), std::string::npos) << message;
        EXPECT_NE(message.find("a date such as 2024-01-31"), std::string::npos) << message;
    }
}

// Account records name accounts; they never become entries, wherever they stand.
TEST_F(StatementFileTest, AccountBlocksYieldNoEntry) {
    // Account records use the same letters as entries with other meanings: in them N is a name, T
    // a type and D a description. Read as entries, "TBank" would be an amount and "DEveryday" a
    // date. Three account records and two transactions must therefore give two rows.
    const auto rows = parse(
        "!Option:AutoSwitch\n!Account\nNChecking\nTBank\n^\nNSavings\nTBank\n^\n!Clear:AutoSwitch\n"
        "!Account\nNChecking\nTBank\nDEveryday\n^\n!Type:Bank\nD01/02/2024\nT-1.00\nPShop\n^\n"
        "D01/03/2024\nT2.00\nPInterest\n^\n");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].payee, "Shop");
    EXPECT_EQ(rows[1].payee, "Interest");
    // An N line in a transaction is a check number, so an account name carried over into the first
    // entry would show up here.
    for (const auto& r : rows) EXPECT_FALSE(r.checkNumber);
}

TEST_F(StatementFileTest, DatesAsTheFileWritesThem) {
    // 22/01/07 can only be day first, and that settles 01/02/07 as 1 February. Years of two digits
    // fall in the 2000s here. The dotted 1.12.08 and the compact 20070122 are read in the same
    // file.
    const auto rows = parse(
        "!Type:Bank\nD01/02/07\nT-1\nPA\n^\nD22/01/07\nT-2\nPB\n^\nD1.12.08\nT-3\nPC\n^\nD20070122\nT-4\nPD\n^\n");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].date, localDay(2007, 2, 1));  // day first: the file has a 22nd of January
    EXPECT_EQ(rows[1].date, localDay(2007, 1, 22));
    EXPECT_EQ(rows[2].date, localDay(2008, 12, 1));
    EXPECT_EQ(rows[3].date, localDay(2007, 1, 22));
    for (const auto& r : rows) EXPECT_FALSE(r.unreadable);
}

TEST_F(StatementFileTest, UnreadableRecordsAreListedNotGuessed) {
    const auto rows = parse("!Type:Bank\nDsoon\nT-1\nPA\n^\nD01/02/2024\nT1e400\nPB\n^\nD01/03/2024\nPNo amount\n^\n"
                            "D01/04/2024\nT-4.00\nPC\n^\n");
    ASSERT_EQ(rows.size(), 4u);
    // Checked together before the lines below look inside these optionals.
    ASSERT_TRUE(rows[0].unreadable && rows[1].unreadable && rows[2].unreadable);
    EXPECT_EQ(rows[0].unreadable->date, std::optional<std::string>("soon"));
    EXPECT_EQ(rows[1].unreadable->amount, std::optional<std::string>("1e400"));
    // The third record has no T line at all. It is reported with an empty amount, in the same way
    // as an empty CSV field.
    EXPECT_EQ(rows[2].unreadable->amount, std::optional<std::string>(""));
    EXPECT_FALSE(rows[3].unreadable);
    EXPECT_EQ(rows[3].amountCents, -400);
}

// A value that may be read either way ("1.000") takes the decimal mark the file's other amounts show;
// without one it is listed unreadable as ambiguous, never read a thousand times its size.
TEST_F(StatementFileTest, AmbiguousAmountsTakeTheFilesDecimalMark) {
    for (const auto& file : test::kFileAmountCases) {
        // A row of "7" shows no mark, so the file's mark stays what the table's amounts show.
        std::vector<test::AmountCase> amounts = file.amounts;
        // This row also reads under either decimal mark, so a file whose other amounts are all
        // ambiguous still has one good row and is not refused as a whole.
        amounts.push_back({"7", 700});
        // The CSV is separated by semicolons so that a decimal comma does not split an amount in
        // two.
        std::string qif = "!Type:Bank\n", csv = "Date;Payee;Amount\n";
        for (std::size_t i = 0; i < amounts.size(); ++i) {
            // The index is put after "2024-03-1", giving the days 10 to 19. A file in the table
            // can therefore hold at most nine amounts beside the added 7; an eleventh row would
            // get the day "110".
            const std::string day = "2024-03-1" + std::to_string(i), payee = "Shop " + std::to_string(i);
            qif += "D" + day + "\nT" + amounts[i].text + "\nP" + payee + "\n^\n";
            csv += day + ";" + payee + ";" + amounts[i].text + "\n";
        }
        // Both texts hold the same values, so the two readers must agree on each amount and on
        // each fault.
        for (const auto& [reader, text] : {std::pair{"QIF", qif}, std::pair{"CSV", csv}}) {
            const std::string what = std::string(reader) + ", " + file.what;
            const StatementRows rows = parse(text);
            ASSERT_EQ(rows.size(), amounts.size()) << what;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const auto& c = amounts[i];
                EXPECT_EQ(rows[i].date, localDay(2024, 3, 10 + static_cast<int>(i))) << what << ": " << c.text;
                EXPECT_EQ(rows[i].payee, "Shop " + std::to_string(i)) << what << ": " << c.text;
                // An unreadable row becomes no value, to be compared with a table entry that has
                // no cents. Without this step its amountCents would be compared as if it had been
                // read.
                const auto got = rows[i].unreadable ? std::nullopt : std::optional(rows[i].amountCents);
                EXPECT_EQ(got, c.cents) << what << ": " << c.text;
                EXPECT_EQ(rows[i].isSelected, c.cents.has_value()) << what << ": " << c.text;
                if (rows[i].unreadable) {
                    EXPECT_EQ(rows[i].unreadable->amount, std::optional<std::string>(c.text)) << what;
                    // The reason must match the kind of fault in the table, so an ambiguous amount
                    // is not reported as some other fault.
                    EXPECT_EQ(rows[i].unreadable->reason, amountFaultReason(c.fault)) << what << ": " << c.text;
                }
            }
        }
    }
    // A file of nothing but such a value is refused, saying why.
    try {
        // "1.000" may be one or one thousand, and there is no other amount in the file to show
        // which mark it uses.
        parse("!Type:Bank\nD2024-03-10\nT1.000\nPShop\n^\n");
        ADD_FAILURE() << "an ambiguous amount was read";
    } catch (const Error& e) {
        // The comparison stops after "ambiguous: ", so the explanation that follows can be
        // reworded without breaking this test.
        EXPECT_TRUE(std::string_view(e.what()).starts_with(
            "None of the 1 rows of this file could be read (the first has the amount \"1.000\"; it is ambiguous: "))
            << e.what();
    }
}

}  // namespace
}  // namespace kebro::intake
