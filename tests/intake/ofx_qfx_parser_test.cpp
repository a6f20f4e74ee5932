// The statement parser on real keyed books: detection, the four readers, the row rules and the
// duplicate marking.
#include "intake/ofx_qfx_parser.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>

#include "intake/amount_cases.h"
#include "intake/ofx_fixtures.h"
#include "intake/ofx_statements.h"
#include "intake/statement_file.h"
#include "platform/error.h"
#include "platform/format.h"
#include "platform/log.h"
#include "store/books_database.h"

namespace kebro::intake {
namespace {

using store::BooksDatabase;

// Expected dates are built through the local time zone, so a test compares the start of the same
// local day in whatever zone it runs. A date built from UTC midnight instead would differ
// everywhere local midnight is another moment.
sql::DateTime localDay(int y, int m, int d) { return sql::fromUnixSeconds(format::localUnixSeconds(y, m, d)); }

// Gives each test its own books: the test framework builds a new object and calls SetUp for every
// TEST_F, so entries, rules and categories stored by one test never reach another. The helpers
// below write into those books, and parse() reads a statement against them.
class StatementParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The books live in a directory made for this run by makeTempDir, so the tests do not
        // touch a user's own file.
        db = std::make_unique<BooksDatabase>(store::EncryptedConnection(
            "parser", kebro::test::makeTempDir("books") + "/sorvane_kebro.sqlite"));
        // This account is where store() books its entries. parse() is not told of it, because
        // reading a statement takes only the books and the text.
        checking = db->insert(store::AccountsCompanion::insert(100, "Checking", "asset"));
    }

    // Runs the asynchronous parser to its end and hands back the finished rows. Duplicates, payee
    // rules and accounts are judged against what the books hold at this call, so a test must store
    // such things first and parse again after changing them.
    StatementRows parse(const std::string& text) { return runSync(parseStatement(db.get(), text)); }
    // The rows, or none when the file is refused because none of its rows reads.
    StatementRows parseOrRefused(const std::string& text) {
        try {
            return parse(text);
        } catch (const Error& e) {
            // A file of no readable row, or an OFX answer with nothing for a bank account, is refused.
            // So is one that reports the bank's own failure.
            const std::string_view said = e.what();
            // The first two refusals carry details of the file, so only their beginnings are
            // compared, while the other two are fixed texts compared whole. An Error of another
            // kind is thrown on unchanged, so that a test using this helper still fails on it.
            if (!said.starts_with("None of the") && !said.starts_with("The bank's answer in this file") &&
                e.message() != kNoBankTransactionsText && e.message() != kInvestmentStatementText)
                throw;
            return {};
        }
    }

    // A stored entry as an earlier import leaves it: amount without sign, money out to Expenses (5).
    std::int64_t store(std::int64_t cents, sql::DateTime date, const std::string& payee,
                       std::optional<std::string> fitid = std::nullopt) {
        store::TransactionsCompanion extra;
        // Without an identifier the entry can only be recognised by its amount, date and payee,
        // which is what the test of fuzzy duplicates needs.
        extra.fitid = std::move(fitid);
        // The counter is raised before use, so the first entry gets 1 and no two entries of a test
        // share a number. Callers must pass the amount as a positive number of cents; a statement
        // row of -12.50 is stored as 1250.
        return db->insert(store::TransactionsCompanion::insert(++transfer, checking, 5, cents, date, payee, extra));
    }
    // Every category made here is an expense category, and one without a parent stands at the top
    // level. The id returned is what rules and expectations refer to.
    std::int64_t category(const std::string& name, std::optional<std::int64_t> parent = std::nullopt) {
        store::CategoriesCompanion c = store::CategoriesCompanion::insert(name);
        c.type = std::string("expense");
        c.parentCategoryId = parent;
        return db->insert(c);
    }
    void rule(const std::string& pattern, std::int64_t categoryId, std::int64_t priority) {
        // The values are bound to the placeholders, so a pattern goes in exactly as written,
        // quotes and brackets included. Nothing here checks it as a regular expression, which lets
        // a test store a broken one such as "[unclosed".
        db->customStatement("INSERT INTO payee_rules (pattern, category_id, priority) VALUES (?, ?, ?)",
                            {sql::Value{pattern}, sql::Value{categoryId}, sql::Value{priority}}, {"payee_rules"});
    }
    std::optional<store::Category> categoryNamed(const std::string& name) {
        // The search is by name alone, at whatever level the category stands. Where one name
        // exists under several parents, such as Groceries, the result is simply the first one
        // found, so those tests select by parent id instead.
        auto found = db->select(db->categories(), sql::equals(db->categories().col("name"), name));
        if (found.empty()) return std::nullopt;
        return found.front();
    }

    std::unique_ptr<BooksDatabase> db;
    std::int64_t checking = 0;
    // Number given to the latest stored entry; zero means that none has been stored yet.
    std::int64_t transfer = 0;
};

// Dates are read as written or not at all: no rolling over, no clamping, no "today".
TEST(StatementRowRulesTest, Dates) {
    // A case without an expected date is a text that must be refused, and a case without an order
    // leaves the reader to its default. The two are independent: "13/01/2026" states month-first
    // and must still be refused, because there is no month 13.
    struct Case {
        const char* text;
        std::optional<sql::DateTime> expected;
        std::optional<DateOrder> order = std::nullopt;
    };
    // The two-digit years show where the century turns: 70 is read as 2070 and 71 as 1971. Dots
    // mean day first even without a stated order, so "1.12.08" is 1 December 2008, while slashes
    // mean month first unless told otherwise. Text after a complete date is accepted when it is a
    // time, as in "2026-07-20T08:30:00", but a fourth date part as in "2026-07-20-01" refuses the
    // whole value.
    const std::vector<Case> cases{
        {"20260720", localDay(2026, 7, 20)},
        {"20260720120000.000[-5:EST]", localDay(2026, 7, 20)},
        {" 20260720", localDay(2026, 7, 20)},
        {"07/20/26", localDay(2026, 7, 20)},
        {"07/20/70", localDay(2070, 7, 20)},
        {"07/20/71", localDay(1971, 7, 20)},
        {"2026/07/20", localDay(2026, 7, 20)},
        {"2026-07-20T08:30:00", localDay(2026, 7, 20)},
        {"07-20-2026", localDay(2026, 7, 20)},
        {"7/20'26", localDay(2026, 7, 20)},
        {" 7/ 5'98", localDay(1998, 7, 5)},
        {"1.12.08", localDay(2008, 12, 1)},
        {"24/03/2022", localDay(2022, 3, 24), DateOrder::dayFirst},
        {"03/04/2022", localDay(2022, 4, 3), DateOrder::dayFirst},
        {"03/04/2022", localDay(2022, 3, 4), DateOrder::monthFirst},
        {"31 Jan 2024", localDay(2024, 1, 31)},
        {"Jan 31, 2024", localDay(2024, 1, 31)},
        {"29-Feb-24", localDay(2024, 2, 29)},
        {"24/03/2022", std::nullopt},  // month-first by default: no month 24
        {"13/01/2026", std::nullopt, DateOrder::monthFirst},
        {"02/31/2026", std::nullopt},
        {"2023-02-29", std::nullopt},
        {"yesterday", std::nullopt},
        {"pending", std::nullopt},
        {"", std::nullopt},
        {"07/20", std::nullopt},
        {"99999999/1/1", std::nullopt},
        {"2026-07-20-01", std::nullopt},
    };
    // The text is printed in quotes so that a failing case with a leading space, or with no text
    // at all, can be recognised in the output.
    for (const auto& c : cases)
        EXPECT_EQ(parseStatementDate(c.text, c.order), c.expected) << '"' << c.text << '"';
}

TEST(StatementRowRulesTest, DateOrderIsDecidedByTheFileValues) {
    // "01/02/2024" fits both orders, so the second value decides: 24 cannot be a month and must be
    // the day. One such value settles the order for the whole file.
    EXPECT_EQ(dateOrderOf(std::vector<std::string>{"01/02/2024", "24/03/2022"}), DateOrder::dayFirst);
    EXPECT_EQ(dateOrderOf(std::vector<std::string>{"01/02/2024", "03/24/2022"}), DateOrder::monthFirst);
    // A year-first date has only one reading, so it says nothing about how the ambiguous value is
    // meant, and the order stays open.
    EXPECT_EQ(dateOrderOf(std::vector<std::string>{"01/02/2024", "2024-03-24"}), std::nullopt);
    // For QIF the values are taken from the D lines of the text itself; here 22 in the second
    // record makes the file day-first.
    EXPECT_EQ(qifDateOrderOf("!Type:Bank\nD01/02/07\nT1\n^\nD22/01/07\nT2\n^\n"), DateOrder::dayFirst);
}

// Amounts are read as written or not at all: the decimal mark is decided by each value, and none
// of these is ever rounded, scaled or zero by default.
TEST(StatementRowRulesTest, Amounts) {
    // The same table is run through each reader further down, so a case added to it is tested on
    // the bare function and inside whole files alike.
    for (const auto& c : test::kAmountCases)
        EXPECT_EQ(parseStatementAmountCents(c.text), c.cents) << '"' << c.text << '"';
    // The first three cases stand at the edge of the range. The largest signed 64-bit number is
    // 9223372036854775807, which as cents is 92233720368547758.07. One cent more is refused with
    // either sign: the negative one would fit as a signed number, but its value without sign would
    // not, and amounts are stored without sign.
    const std::vector<test::AmountCase> more{
        {"92233720368547758.07", INT64_MAX},
        {"-92233720368547758.08", std::nullopt},  // its magnitude does not fit
        {"92233720368547758.08", std::nullopt},
        {"12345678901234567890", std::nullopt},
        {"--5", std::nullopt},
        {"(-5)", std::nullopt},
        {"NaN", std::nullopt},
        {"", std::nullopt},
        {"12.", std::nullopt},
        {".5", 50},
        {"Amount", std::nullopt},
    };
    for (const auto& c : more) EXPECT_EQ(parseStatementAmountCents(c.text), c.cents) << '"' << c.text << '"';
    // The result is unsigned because the most negative number has no positive counterpart in the
    // signed type: negating it there would overflow. Its magnitude is exactly one more than the
    // largest signed value.
    EXPECT_EQ(centsMagnitude(INT64_MIN), std::uint64_t(INT64_MAX) + 1);
}

TEST(StatementRowRulesTest, PayeeRulesInStoredOrderSkippingBrokenPatterns) {
    // The function takes the rules in the order of this list and does not look at their priority.
    // The first pattern does not compile and the second gives up, so both are passed over;
    // "coffee" then matches regardless of letter case and returns 12, before the rule with
    // priority 100 is reached.
    const std::vector<store::PayeeRule> rules{
        {.id = 1, .pattern = "([", .categoryId = 10, .priority = 99},
        {.id = 2, .pattern = "(a+)+$", .categoryId = 11, .priority = 50},  // spends its match limit
        {.id = 3, .pattern = "coffee", .categoryId = 12, .priority = 0},
        {.id = 4, .pattern = "COFFEE HOUSE", .categoryId = 13, .priority = 100},
    };
    EXPECT_EQ(matchPayeeRule("Blue Coffee House", rules), 12);
    // Forty letters followed by "!" make the nested repetition try a huge number of splits before
    // it can fail. The result must be "no match" within the limit, not a hang or an error.
    EXPECT_EQ(matchPayeeRule(std::string(40, 'a') + "!", rules), std::nullopt);
    EXPECT_EQ(matchPayeeRule("tee", rules), std::nullopt);
}

TEST(StatementRowRulesTest, PayeeHashIsFrozen) {
    // The hash becomes part of the identifiers made for rows that carry none, and those are stored
    // with the entries. If its result changed, an entry imported earlier would no longer be
    // recognised by its identifier, so the values are fixed here as plain numbers.
    EXPECT_EQ(payeeHash(""), 2166136261u);
    EXPECT_EQ(payeeHash("Unknown Payee"), 3437983613u);
}

// Every reader reads the amount table alike, whatever the file's other rows write.
TEST_F(StatementParserTest, TheAmountTableThroughEveryReader) {
    // The OFX text leaves its elements unclosed, so that the element reader and the tag reader can
    // be given the same input. Each row has a number of its own in its FITID or payee, and the CSV
    // amount is quoted because an amount containing a comma would otherwise spread over two cells.
    std::string ofx = "<OFX><BANKMSGSRSV1><STMTTRNRS><STMTRS><BANKTRANLIST>\n";
    std::string qif = "!Type:Bank\n";
    std::string csv = "Date,Description,Amount\n";
    for (std::size_t i = 0; i < test::kAmountCases.size(); ++i) {
        const std::string n = std::to_string(i), amount = test::kAmountCases[i].text;
        ofx += "<STMTTRN><DTPOSTED>20260701<TRNAMT>" + amount + "<FITID>f" + n + "<NAME>Shop</STMTTRN>\n";
        qif += "D07/01/2026\nT" + amount + "\nPShop " + n + "\n^\n";
        csv += "2026-07-01,Shop " + n + ",\"" + amount + "\"\n";
    }
    ofx += "</BANKTRANLIST></STMTRS></STMTTRNRS></BANKMSGSRSV1></OFX>\n";
    // With no stored identifiers and no stored entries no row can be a duplicate, so whether a row
    // is ticked depends here only on whether its amount reads.
    const auto fitids = std::make_shared<const StoredFitids>();
    const std::vector<std::pair<std::string, StatementRows>> readers{
        {"OFX by elements", runSync(parseStatementXmlDom(ofx, db.get(), fitids))},
        {"OFX by tags", runSync(parseStatementByTagRegex(ofx, db.get(), fitids))},
        {"QIF", parse(qif)},
        {"CSV", parse(csv)},
    };
    for (const auto& [reader, rows] : readers) {
        // An unreadable row keeps its place in the result instead of being dropped. The loop
        // relies on this, since it pairs row i with case i, and a wrong count has to stop the test
        // before that.
        ASSERT_EQ(rows.size(), test::kAmountCases.size()) << reader;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // An unreadable row is compared as having no amount, so whatever number its
            // amountCents field holds is ignored.
            const auto got = rows[i].unreadable ? std::nullopt : std::optional(rows[i].amountCents);
            // OFX writes no grouping: a text of several marks is no OFX amount.
            const bool ofxRefuses = reader.starts_with("OFX") && test::kAmountCases[i].severalMarks;
            const auto expected = ofxRefuses ? std::nullopt : test::kAmountCases[i].cents;
            EXPECT_EQ(got, expected) << reader << ": \"" << test::kAmountCases[i].text << '"';
            EXPECT_EQ(rows[i].isSelected, got.has_value()) << reader << ": an unreadable row is never ticked";
        }
    }
}

// The same amounts in an OFX 2 file read by elements and in a QFX file read by tags; a row whose
// amount goes past the cents, or has several marks, is listed unreadable with the reason.
TEST_F(StatementParserTest, OfxAmountsHaveNoGrouping) {
    std::string xml = "<?xml version=\"1.0\"?>\n<OFX><BANKMSGSRSV1><STMTTRNRS><STMTRS><BANKTRANLIST>\n";
    // This text has the key-and-value header and unclosed elements, one to a line, whereas the OFX
    // 2 text closes each element. Only the form differs, so both must give the same amounts and
    // the same reasons.
    std::string qfx = "OFXHEADER:100\nDATA:OFXSGML\nVERSION:102\n\n<OFX><SIGNONMSGSRSV1><SONRS><INTU.BID>3000"
                      "</SONRS></SIGNONMSGSRSV1><BANKMSGSRSV1><STMTTRNRS><STMTRS><BANKTRANLIST>\n";
    for (std::size_t i = 0; i < test::kOfxAmountCases.size(); ++i) {
        const std::string n = std::to_string(i), amount = test::kOfxAmountCases[i].text;
        xml += "<STMTTRN><DTPOSTED>20260701</DTPOSTED><TRNAMT>" + amount + "</TRNAMT><FITID>x" + n +
               "</FITID><NAME>Shop</NAME></STMTTRN>\n";
        qfx += "<STMTTRN>\n<DTPOSTED>20260701\n<TRNAMT>" + amount + "\n<FITID>q" + n + "\n<NAME>Shop\n</STMTTRN>\n";
    }
    xml += "</BANKTRANLIST></STMTRS></STMTTRNRS></BANKMSGSRSV1></OFX>\n";
    qfx += "</BANKTRANLIST></STMTRS></STMTTRNRS></BANKMSGSRSV1></OFX>\n";
    for (const auto& [what, text] : {std::pair{"OFX 2", xml}, std::pair{"QFX", qfx}}) {
        const StatementRows rows = parse(text);
        ASSERT_EQ(rows.size(), test::kOfxAmountCases.size()) << what;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& c = test::kOfxAmountCases[i];
            const auto got = rows[i].unreadable ? std::nullopt : std::optional(rows[i].amountCents);
            EXPECT_EQ(got, c.cents) << what << ": \"" << c.text << '"';
            if (!c.cents) {
                EXPECT_FALSE(rows[i].isSelected) << what << ": " << c.text;
                // The checks below look into this value, so the test has to stop here if it is
                // absent. The amount is kept as the file writes it, because the message quotes it
                // to the user.
                ASSERT_TRUE(rows[i].unreadable) << what << ": " << c.text;
                EXPECT_EQ(rows[i].unreadable->amount, c.text);
                ASSERT_TRUE(amountFaultReason(c.fault)) << c.text;
                EXPECT_EQ(rows[i].unreadable->reason, amountFaultReason(c.fault)) << what << ": " << c.text;
                EXPECT_EQ(unreadableRowText(*rows[i].unreadable), "The amount \"" + std::string(c.text) +
                                                                      "\" does not read: " + *amountFaultReason(c.fault) +
                                                                      ". The row is not imported.");
            }
        }
    }
    // A file of nothing else is refused with the reason.
    try {
        // In the tables above unreadable rows are listed because other rows read. Here the only
        // row fails, since 0.125 has a 5 past its cents, and the file is refused as a whole
        // instead of giving a list with nothing to import.
        parse("<OFX><STMTTRN><DTPOSTED>20260701<TRNAMT>0.125<FITID>a<NAME>Shop</STMTTRN></OFX>");
        ADD_FAILURE() << "read";
    } catch (const Error& e) {
        EXPECT_TRUE(e.message().starts_with("None of the 1 rows of this file could be read (the first has the amount "
                                            "\"0.125\"; it has a digit other than zero past the cents, and the books "
                                            "hold cents)."))
            << e.message();
    }
}

TEST_F(StatementParserTest, DetectionOrder) {
    // A case with an empty log text has its row count checked and nothing more.
    struct Case {
        std::string what;
        std::string text;
        std::size_t rows;
        std::string logged;
    };
    // The cases are built to mislead the detection. The QIF text has commas in its amount and
    // payee and must not become a table, and neither must the OFX text with a comma in its FITID.
    // A single line of prose belongs to no format and ends with no rows, leaving just a note in
    // the log.
    const std::vector<Case> cases{
        {"QIF with commas", "!Type:Bank\nD07/20/26\nT-1,234.56\nPSmith, J\n^\n", 1, "Strategy C (QIF/QIF Parser)"},
        {"CSV", "Date,Payee,Amount\n2026-07-01,Shop,-1.00\n", 1, "Strategy D (CSV/TSV Parser)"},
        {"commas without header", "<OFX><STMTTRN><DTPOSTED>20260701<TRNAMT>-1.00<FITID>a,b</STMTTRN></OFX>", 1, "Strategy A (XML DOM)"},
        {"SGML over many lines", "<OFX>\n<STMTTRN>\n<DTPOSTED>20260701\n<TRNAMT>-1.00\n<FITID>x\n</STMTTRN>\n</OFX>", 1,
         "Strategy A (XML DOM) successfully parsed 1"},
        {"prose with an exclamation mark", "Hello, world! Nothing here.", 0, "Strategy A XML DOM note"},
        {"byte-order mark only", "\xEF\xBB\xBF", 0, ""},
        {"empty", "", 0, ""},
    };
    for (const auto& c : cases) {
        // The capture is made anew for each case, so a line logged by an earlier case cannot
        // satisfy this one.
        LogCapture log;
        EXPECT_EQ(parse(c.text).size(), c.rows) << c.what;
        if (!c.logged.empty()) {
            EXPECT_TRUE(log.containsSubstring(c.logged)) << c.what;
        }
    }
    // A file the tag reader reads is no error of the XML reader's.
    LogCapture log;
    // The transaction block is never closed and a closing tag appears that was never opened, so
    // the element reader gets nothing from it. The tag reader still finds one row, and the log
    // must then speak only of that success.
    parse("<OFX>\n<STMTTRN>\n<DTPOSTED>20260701\n<TRNAMT>-1.00\n</BANKTRANLIST>\n</OFX>");
    EXPECT_FALSE(log.containsSubstring("XML DOM note"));
    EXPECT_TRUE(log.containsSubstring("Strategy B (Regex Extractor) parsed 1 transactions."));
}

TEST_F(StatementParserTest, CleaningRemovesNulsAndMarksAndJoinsCrLf) {
    // The length is passed because the text holds a zero byte: built from the literal alone, the
    // string would end after "A".
    const std::string text = "\xEF\xBB\xBF!Type:Bank\r\nD07/20/26\r\nT-1.00\xEF\xBB\xBF\r\nP" + std::string("A\0B", 3) +
                             "\r\n^\r\n";
    auto rows = parse(text);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].payee, "AB");
    EXPECT_EQ(rows[0].amountCents, -100);
    // The identifier joins the date as written, the number of the record and the amount as
    // written. A mark or carriage return left behind by the cleaning would end up in it, and the
    // same entry in a clean file would get another identifier.
    EXPECT_EQ(rows[0].fitid, "qif_07/20/26_1_-1.00");
}

TEST_F(StatementParserTest, OfxSgmlStatement) {
    auto rows = parse(test::readFileText(test::fixture("small.ofx")));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].fitid, "SMALL-0001");
    EXPECT_EQ(rows[0].date, localDay(2026, 7, 3));
    EXPECT_EQ(rows[0].amountCents, -1240);
    EXPECT_EQ(rows[0].payee, "CORNER CAFE");
    EXPECT_EQ(rows[0].memo, "Card purchase");
    EXPECT_EQ(rows[1].checkNumber, "1042");
    EXPECT_EQ(rows[1].payee, "CITY WATER & POWER");
    EXPECT_EQ(rows[2].amountCents, 125000);
    // Nothing was stored beforehand, so every row is new and therefore ticked for import. A linked
    // account would need a matching account in the books.
    for (const auto& r : rows) EXPECT_TRUE(r.isSelected && !r.isDuplicate && !r.linkedAccountId);
}

TEST_F(StatementParserTest, OfxXmlStatement) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?OFX OFXHEADER=\"200\" VERSION=\"211\"?>\n<OFX>\n"
        "<BANKMSGSRSV1><STMTTRNRS><STMTRS><BANKTRANLIST>\n"
        "<STMTTRN><TRNTYPE>DEBIT</TRNTYPE><DTPOSTED>20260720</DTPOSTED><TRNAMT>-84.50</TRNAMT>"
        "<FITID>X-1</FITID><NAME>AT&amp;T</NAME><MEMO><![CDATA[bill]]></MEMO></STMTTRN>\n"
        "<STMTTRN><DTPOSTED>20260721</DTPOSTED><TRNAMT>5</TRNAMT><FITID>X-2</FITID></STMTTRN>\n"
        "</BANKTRANLIST></STMTRS></STMTTRNRS></BANKMSGSRSV1>\n</OFX>\n";
    auto rows = parse(xml);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].fitid, "X-1");
    EXPECT_EQ(rows[0].payee, "AT&T");
    EXPECT_EQ(rows[0].amountCents, -8450);
    // The second transaction has neither a NAME nor a MEMO, so the payee is the placeholder. Its
    // amount "5" has no decimals, which is a valid way to write five units.
    EXPECT_EQ(rows[1].payee, "Unknown Payee");
    EXPECT_EQ(rows[1].date, localDay(2026, 7, 21));
}

TEST_F(StatementParserTest, ElementReaderRules) {
    // Nested blocks give a row each; an empty FITID or NAME is absent, so the next name is tried
    // (ID, then the placeholder); MEMO alone serves as payee and memo.
    const std::string text =
        "<OFX><TRANSACTION><AMOUNT>5<DATE>20260701<TXN><AMT>3<ID>inner<DATE>20260702</TXN></TRANSACTION>"
        "<STMTTRN><FITID></FITID><ID>abc<TRNAMT>-84.50<DTPOSTED>20260720<NAME></NAME></STMTTRN>"
        "<STMTTRN><FITID>m<MEMO>only memo<TRNAMT>1</STMTTRN></OFX>";
    LogCapture log;
    auto rows = parse(text);
    EXPECT_TRUE(log.containsSubstring("Strategy A (XML DOM) successfully parsed 4 transactions."));
    ASSERT_EQ(rows.size(), 4u);
    // Rows come out grouped by the name of their block, not in file order: first the STMTTRN
    // blocks, then TRANSACTION, then TXN. The first block of the file is therefore the third row
    // here.
    EXPECT_EQ(rows[0].payee, "Unknown Payee");
    EXPECT_EQ(rows[0].fitid, "abc");
    EXPECT_EQ(rows[1].fitid, "m");
    EXPECT_EQ(rows[1].payee, "only memo");
    EXPECT_EQ(rows[1].memo, "only memo");
    EXPECT_EQ(rows[2].amountCents, 500);  // TRANSACTION comes before TXN
    EXPECT_EQ(rows[3].fitid, "inner");
    // The inner block lies inside the outer one, yet each keeps its own values: the outer row has
    // 5 from AMOUNT and the inner one 3 from AMT.
    EXPECT_EQ(rows[3].amountCents, 300);
}

TEST_F(StatementParserTest, TagReaderRules) {
    // Lower-case blocks are the tag reader's alone; an empty tag moves on to the next name.
    const std::string text =
        "<OFX>\n<stmttrn>\n<FITID>\n<ID>abc\n<NAME>ACME<MEMO>rent\n<TRNAMT>-1\n</stmttrn>\n"
        "<stmttrn>\n<NAME>\n<DTPOSTED>20260720\n<TRNAMT>-84.50\n</stmttrn>\n</OFX>";
    auto rows = parse(text);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].fitid, "abc");
    EXPECT_EQ(rows[0].payee, "ACME");
    // The memo stands on the same line as the name, so a value ends at the next tag and not only
    // at the end of the line.
    EXPECT_EQ(rows[0].memo, "rent");
    EXPECT_EQ(rows[1].payee, "Unknown Payee");
    // A row without any identifier gets one made of its date, its cents and the hash of its payee.
    // For -84.50 this gives -8450, and 3437983613 is the hash of "Unknown Payee", the same number
    // that the frozen-hash test holds.
    EXPECT_EQ(rows[1].fitid,
              "reg_" + std::to_string(localDay(2026, 7, 20).time_since_epoch().count()) + "_-8450_3437983613");
}

TEST_F(StatementParserTest, Ofx2WithCommentsInstructionsAndNamespacesIsReadByTheXmlReader) {
    LogCapture log;
    auto rows = parse(test::readFileText(test::fixture("ofx2-comments.ofx")));
    EXPECT_TRUE(log.containsSubstring("Strategy A (XML DOM) successfully parsed 2 transactions."));
    EXPECT_FALSE(log.containsSubstring("note"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].fitid, "20260703-1");
    EXPECT_EQ(rows[0].payee, "AT&T WIRELESS");
    EXPECT_EQ(rows[0].memo, "Phone <bill>");
    EXPECT_EQ(rows[0].date, localDay(2026, 7, 3));
    EXPECT_EQ(rows[1].amountCents, 150000);
    // The statement is optional, so its presence is asserted before it is read. It tells which
    // account and currency the row belongs to.
    ASSERT_TRUE(rows[1].statement);
    EXPECT_EQ(*rows[1].statement, (OfxStatementInfo{"5550001", "USD"}));

    // One-tag-a-line SGML is the XML reader's too, with nothing logged against it.
    LogCapture sgml;
    EXPECT_EQ(parse(test::readFileText(test::fixture("small.ofx"))).size(), 3u);
    EXPECT_TRUE(sgml.containsSubstring("Strategy A (XML DOM) successfully parsed 3 transactions."));
    EXPECT_FALSE(sgml.containsSubstring("note"));
}

TEST_F(StatementParserTest, EachRowKeepsItsStatementInAFileOfSeveral) {
    const std::string text = test::readFileText(test::fixture("several-statements.ofx"));
    std::string lowerCaseBlocks = text;  // read by the tag reader alone
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"<STMTTRN>", "<stmttrn>"},
                                   std::pair<std::string, std::string>{"</STMTTRN>", "</stmttrn>"}}) {
        // Each search starts again from the front and ends because the lower-case replacement no
        // longer matches the text searched for. Only the transaction tags change, so both variants
        // hold the same four entries.
        for (std::size_t at; (at = lowerCaseBlocks.find(from)) != std::string::npos;) lowerCaseBlocks.replace(at, from.size(), to);
    }
    for (const std::string& variant : {text, lowerCaseBlocks}) {
        auto rows = parse(variant);
        ASSERT_EQ(rows.size(), 4u);
        // The identifiers 00002 and 00003 each occur under two accounts and must come out as
        // written. The "_2" that tells repeated rows apart must not be added here, because the
        // entries belong to different statements.
        const char* fitids[] = {"00002", "00003", "00002", "00003"};
        const char* accounts[] = {"7001", "7001", "7002", "4111000011112222"};
        const char* currencies[] = {"CAD", "CAD", "USD", "USD"};
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].fitid, fitids[i]) << i << ": ids repeat across statements, not within one";
            ASSERT_TRUE(rows[i].statement) << i;
            EXPECT_EQ(*rows[i].statement, (OfxStatementInfo{accounts[i], currencies[i]})) << i;
        }
    }
}

// An investment statement is named as one; other answers with nothing for a bank account say so.
TEST_F(StatementParserTest, AnOfxAnswerWithoutBankOrCardStatementsSaysSo) {
    // The sign-on succeeds in these cases, so the refusal is due to what follows it. The OFX
    // element is left open here, and each use closes it.
    const std::string signon = "<OFX><SIGNONMSGSRSV1><SONRS><STATUS><CODE>0<SEVERITY>INFO</STATUS></SONRS>"
                               "</SIGNONMSGSRSV1>";
    struct Case {
        std::string what;
        std::string text;
        std::string said;
    };
    // The transfer answer does contain an amount, 10.00, but inside the details of a transfer
    // order and not in a statement. It must not turn into a row, and the user must be told that
    // nothing was there to import.
    const std::vector<Case> cases{
        {"investment", test::readFileText(test::fixture("investment.ofx")),
         "This file is an investment statement, which this import does not read: it takes the transactions of bank "
         "and card accounts. Nothing was imported; import the statement of a bank or card account instead."},
        {"account information",
         signon + "<SIGNUPMSGSRSV1><ACCTINFOTRNRS><TRNUID>1<STATUS><CODE>0<SEVERITY>INFO"
                  "</STATUS><ACCTINFORS><DTACCTUP>20260801</ACCTINFORS></ACCTINFOTRNRS></SIGNUPMSGSRSV1></OFX>",
         kNoBankTransactionsText},
        {"intrabank transfer",
         signon + "<BANKMSGSRSV1><INTRATRNRS><TRNUID>1<STATUS><CODE>0<SEVERITY>INFO</STATUS>"
                  "<INTRARS><SRVRTID>9<XFERINFO><TRNAMT>10.00</XFERINFO></INTRARS></INTRATRNRS></BANKMSGSRSV1></OFX>",
         kNoBankTransactionsText},
    };
    for (const auto& c : cases) {
        try {
            parse(c.text);
            ADD_FAILURE() << c.what << " gave rows or nothing without a word";
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), c.said) << c.what;
        }
    }
    // With no other answer in the file there is nothing to explain, so the result is an empty list
    // and no error. This is the one text in the test that parse() accepts.
    EXPECT_TRUE(parse(signon + "</OFX>").empty()) << "a sign-on alone is an empty answer";
}

// A file holding a bank's failure says so with the bank's code and message; an informational
// status is no failure.
TEST_F(StatementParserTest, AFilesOwnFailureStatusIsTold) {
    // Each answer carries a complete, readable transaction. A refusal can therefore only come from
    // the status, and the last check shows that the same transaction is read when the statuses are
    // good.
    const auto answer = [](const std::string& signonStatus, const std::string& statementStatus) {
        return "OFXHEADER:100\nDATA:OFXSGML\n\n<OFX><SIGNONMSGSRSV1><SONRS><STATUS>" + signonStatus +
               "</STATUS></SONRS></SIGNONMSGSRSV1><BANKMSGSRSV1><STMTTRNRS><TRNUID>1<STATUS>" + statementStatus +
               "</STATUS><STMTRS><CURDEF>USD<BANKTRANLIST><STMTTRN><DTPOSTED>20260701<TRNAMT>-1.00<FITID>a"
               "<NAME>Shop</STMTTRN></BANKTRANLIST></STMTRS></STMTTRNRS></BANKMSGSRSV1></OFX>";
    };
    const std::string ok = "<CODE>0<SEVERITY>INFO";
    // The message names the part that failed, the sign-on or the statement request, and quotes the
    // bank's text if there is one. The third case has only a code, with neither severity nor text,
    // and still counts as a failure; the message then ends after the number.
    const std::vector<std::pair<std::string, std::string>> failures{
        {answer("<CODE>15500<SEVERITY>ERROR<MESSAGE>Invalid user or password", ok),
         "The bank's answer in this file is a failed sign-on (status code 15500: Invalid user or password); it "
         "holds no statement to import."},
        {answer(ok, "<CODE>2000<SEVERITY>ERROR<MESSAGE>General Server Error"),
         "The bank's answer in this file is a failed statement request (status code 2000: General Server Error); "
         "it holds no statement to import."},
        {answer(ok, "<CODE>2003"),
         "The bank's answer in this file is a failed statement request (status code 2003); it holds no statement "
         "to import."},
    };
    for (const auto& [text, expected] : failures) {
        try {
            parse(text);
            ADD_FAILURE() << expected;
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), expected);
        }
    }
    // The code is 1 and not zero, but its severity is informational, so the code alone does not
    // decide that an answer failed.
    EXPECT_EQ(parse(answer("<CODE>1<SEVERITY>INFO<MESSAGE>Client is up to date", ok)).size(), 1u);
}

// An empty element is absent: the payee falls to the memo, no check number, no currency.
TEST_F(StatementParserTest, EmptyOfxElementsAreAbsent) {
    // Some elements hold nothing and others a single space, as ACCTID and the second NAME do; both
    // count as absent. The second transaction has no memo to fall back on, so it gets the
    // placeholder as its payee.
    const std::string xml =
        "<OFX><BANKMSGSRSV1><STMTTRNRS><STMTRS><CURDEF></CURDEF><BANKACCTFROM><ACCTID> </ACCTID></BANKACCTFROM>"
        "<BANKTRANLIST><STMTTRN><DTPOSTED>20260701</DTPOSTED><TRNAMT>-1.00</TRNAMT><FITID>a</FITID><NAME></NAME>"
        "<MEMO>Card 1234 Bakery</MEMO><CHECKNUM></CHECKNUM></STMTTRN><STMTTRN><DTPOSTED>20260701</DTPOSTED>"
        "<TRNAMT>-2.00</TRNAMT><FITID>b</FITID><NAME> </NAME></STMTTRN></BANKTRANLIST></STMTRS></STMTTRNRS>"
        "</BANKMSGSRSV1></OFX>";
    std::string sgml = xml;
    // Removing the closing tags of the value elements turns the text into the unclosed form for
    // the tag reader. A line break takes the place of each one, so a value still has an end. The
    // inner loop stops once no such tag is left.
    for (const char* closing : {"</DTPOSTED>", "</TRNAMT>", "</FITID>", "</NAME>", "</MEMO>", "</CHECKNUM>", "</CURDEF>",
                                "</ACCTID>"})
        for (std::size_t at; (at = sgml.find(closing)) != std::string::npos;) sgml.replace(at, std::strlen(closing), "\n");
    const auto fitids = std::make_shared<const StoredFitids>();
    for (const auto& [reader, rows] : std::vector<std::pair<std::string, StatementRows>>{
             {"elements", runSync(parseStatementXmlDom(xml, db.get(), fitids))},
             {"tags", runSync(parseStatementByTagRegex(sgml, db.get(), fitids))}}) {
        ASSERT_EQ(rows.size(), 2u) << reader;
        EXPECT_EQ(rows[0].payee, "Card 1234 Bakery") << reader;
        EXPECT_EQ(rows[0].checkNumber, std::nullopt) << reader;
        EXPECT_EQ(rows[1].payee, "Unknown Payee") << reader;
        // The statement itself is present, since the transaction stands inside one; it is only its
        // account and currency that are unknown.
        ASSERT_TRUE(rows[0].statement) << reader;
        EXPECT_EQ(rows[0].statement->currency, std::nullopt) << reader;
        EXPECT_EQ(rows[0].statement->account, std::nullopt) << reader;
    }
}

TEST(StatementFileTest, Utf16WithAByteOrderMarkIsDecoded) {
    // The three fixtures hold the same statement in different encodings. Comparing with the UTF-8
    // file also shows that the byte-order mark does not remain at the front of the decoded text.
    const std::string expected = test::readFileText(test::fixture("small.ofx"));
    for (const char* name : {"small-utf16le.ofx", "small-utf16be.ofx"})
        EXPECT_EQ(decodeStatementBytes(test::readFileText(test::fixture(name))), expected) << name;
    // The length is needed because of the zero byte. After the little-endian mark the two bytes
    // form the unit D800, the first half of a surrogate pair whose second half never comes, so
    // there is no character to decode and the text is refused.
    EXPECT_THROW(decodeStatementBytes(std::string("\xFF\xFE\x00\xD8", 4)), Error) << "a lone surrogate";
}

// Names come out in their own characters: a zero byte does not make a UTF-8 file Windows-1252, and
// UTF-16 without a byte-order mark is known by its zero bytes, in either byte order.
TEST_F(StatementParserTest, TextWithoutAByteOrderMarkIsDecodedByItsBytes) {
    const std::string names = "Date,Payee,Amount\n2026-01-05,Caf\u00e9 Ren\u00e9,-1.00\n2026-01-06,\u0141\u00f3d\u017a \u20ac,-2.00\n";
    const auto utf16 = [&names](bool bigEndian) {
        glong units = 0;
        // The result is an array of units in the byte order of this machine, allocated by GLib,
        // which is why it is released with g_free below. The length -1 means that the text is read
        // up to its ending zero.
        gunichar2* text = g_utf8_to_utf16(names.c_str(), -1, nullptr, &units, nullptr);
        std::string bytes;
        for (glong i = 0; i < units; ++i) {
            // The halves are taken out by shifting, so the bytes written do not depend on the byte
            // order of the machine that runs the test.
            const char high = static_cast<char>(text[i] >> 8), low = static_cast<char>(text[i] & 0xFF);
            bytes += bigEndian ? std::string{high, low} : std::string{low, high};
        }
        g_free(text);
        return bytes;
    };
    std::string withNul = names;
    withNul.insert(withNul.find("Caf"), 1, '\0');
    // The first two files hold zero bytes as stray damage or padding, and the last two because
    // each Latin letter in UTF-16 has one. The decoder has to tell these apart and must return the
    // same text for all four.
    const std::vector<std::pair<std::string, std::string>> files{
        {"UTF-8 with a zero byte", withNul},
        {"UTF-8 ending in zero padding", names + std::string(6, '\0')},
        {"UTF-16LE without a mark", utf16(false)},
        {"UTF-16BE without a mark", utf16(true)},
    };
    for (const auto& [what, bytes] : files) {
        const std::string text = decodeStatementBytes(bytes);
        EXPECT_EQ(text, names) << what;
        std::vector<std::string> payees;
        for (const auto& row : parse(text)) payees.push_back(row.payee);
        EXPECT_EQ(payees, (std::vector<std::string>{"Caf\u00e9 Ren\u00e9", "\u0141\u00f3d\u017a \u20ac"})) << what;
    }
    EXPECT_EQ(decodeStatementBytes("Caf\xE9 \x80 5"), "Caf\u00e9 \u20ac 5") << "Windows-1252 stays Windows-1252";
}

TEST_F(StatementParserTest, EveryCorpusStatementParsesWithoutThrowing) {
    const std::string dir = test::corpusDirectory() + "/ofx";
    // The corpus is not part of the checkout, so its absence skips the test instead of failing it.
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no statement corpus beside the project";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        // The comparison regards letter case: a file ending in ".OFX" is passed over.
        if (!entry.is_regular_file() || entry.path().extension() != ".ofx") continue;
        const std::string name = entry.path().filename().string();
        // Declared outside the check so that the rows remain available afterwards. A file that is
        // refused for an expected reason leaves the list empty and still passes.
        StatementRows rows;
        EXPECT_NO_THROW(rows = parseOrRefused(test::readFileText(entry.path().string()))) << name;
        if (name == "checking.ofx") {
            EXPECT_GE(rows.size(), 3u);
            EXPECT_EQ(rows[0].fitid, "0000486");
            EXPECT_EQ(rows[0].date, localDay(2011, 3, 31));
            EXPECT_EQ(rows[1].amountCents, -3451);
        }
    }
}

TEST_F(StatementParserTest, CsvStatements) {
    // An empty list of ids means that the case does not check them. Empty lists of payees and
    // cents do count, and demand that no row comes out.
    struct Case {
        std::string what;
        std::string text;
        std::vector<std::string> payees;
        std::vector<std::int64_t> cents;
        std::vector<std::string> ids;
    };
    // Two different numbers appear in the results. The one inside an id counts the rows kept:
    // after a skipped blank row the next is still "_1_". The one in "CSV Entry #2" is the position
    // in the file counted from zero, so a title line above the header raises it. The ids also show
    // which date column was chosen, as they contain that cell as written.
    const std::vector<Case> cases{
        {"plain", "Date,Description,Amount\n07/20/2026,Coffee Shop,-4.50\n", {"Coffee Shop"}, {-450},
         {"csv_07/20/2026_1_-4.50"}},
        {"empty field is a cell", "Date,Payee,Amount\n2026-07-01,,12.50\n", {"CSV Entry #1"}, {1250}, {}},
        {"quoted comma", "Date,Payee,Amount\n2026-07-01,Shop,\"1,234.56\"\n", {"Shop"}, {123456}, {}},
        {"quoted line break and doubled quote", "Date,Payee,Amount,Memo\n2026-07-01,\"A \"\"B\"\"\",1,\"x\ny\"\n2026-07-02,C,2,\n",
         {"A B", "C"}, {100, 200}, {}},
        {"tabs keep empty cells", "Date\tMemo\tPayee\tAmount\n2026-07-01\t\tShop\t-2\n", {"Shop"}, {-200}, {}},
        {"transaction date over posting date", "Posting Date,Transaction Date,Payee,Amount\n2026-07-03,2026-07-02,Shop,1\n",
         {"Shop"}, {100}, {"csv_2026-07-02_1_1"}},
        {"a header is one line", "Date,Foo\nnothing,Amount\n2026-07-01,3\n", {}, {}, {}},
        {"title and total above the header lend it nothing",
         "Card statement,Total amount\n,-23.50\nDate,Reference,Description,Amount (EUR)\n"
         "2026-07-01,4711,Coffee,-3.50\n2026-07-02,815,Books,-20.00\n",
         {"Coffee", "Books"}, {-350, -2000}, {}},
        {"increase and decrease", "date;increase;decrease\n2026-07-01;;3,50\n2026-07-02;12,00;\n",
         {"CSV Entry #1", "CSV Entry #2"}, {-350, 1200}, {}},
        {"net is the amount, not gross", "Date,Name,Gross,Fee,Net\n2026-07-01,Shop,10.00,-0.59,9.41\n", {"Shop"},
         {941}, {}},
        {"created over dispute date", "id,created,dispute_date,description,amount\nch_1,2026-07-01,2026-08-15,Shop,-5\n",
         {"Shop"}, {-500}, {"csv_2026-07-01_1_-5"}},
        {"no payee column", "x\nDate,Amount\n2026-07-01,3\n", {"CSV Entry #2"}, {300}, {}},
        {"blank date and payee skipped", "Date,Payee,Amount\n,,1\n2026-07-01,Shop,2\n", {"Shop"}, {200},
         {"csv_2026-07-01_1_2"}},
        {"single line", "Date,Payee,Amount", {}, {}, {}},
        {"quoted date loses its quotes", "Date,Payee,Amount\n\"2026-07-01\",Cafe,-3\n", {"Cafe"}, {-300},
         {"csv_2026-07-01_1_-3"}},
        {"header words without case or accents", "DATE;Description;D\u00c9BIT;Cr\u00e9dit\n2026-07-01;Shop;10,00;\n"
                                                 "2026-07-02;Pay;;2.000,50\n",
         {"Shop", "Pay"}, {-1000, 200050}, {}},
    };
    for (const auto& c : cases) {
        // The table reader is called without the detection in front of it, so a table without a
        // usable header simply gives no rows here. The refusals that a user would see are tested
        // through parse() further down.
        auto rows = parseStatementCsv(c.text, db.get(), std::make_shared<StoredFitids>());
        auto got = runSync(std::move(rows));
        std::vector<std::string> payees, ids;
        std::vector<std::int64_t> cents;
        for (const auto& r : got) {
            payees.push_back(r.payee);
            cents.push_back(r.amountCents);
            ids.push_back(r.fitid);
        }
        EXPECT_EQ(payees, c.payees) << c.what;
        EXPECT_EQ(cents, c.cents) << c.what;
        if (!c.ids.empty()) {
            EXPECT_EQ(ids, c.ids) << c.what;
        }
    }
    // The whole path, including the detection, is run once on a file. The last memo keeps its line
    // break, so a quoted cell may run over two lines without becoming two rows.
    auto rows = parse(test::readFileText(test::fixture("statement.csv")));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].payee, "Corner Cafe, Main St");
    EXPECT_EQ(rows[1].memo, "");
    EXPECT_EQ(rows[2].memo, "two\nlines");
}

// A table the reader cannot place says what it looked for; one without an amount column says so,
// rather than quote an empty amount.
TEST_F(StatementParserTest, CsvRefusalsNameWhatWasLookedFor) {
    // Gives back the text of the refusal, or "(read)" when none came. That word equals none of the
    // expected messages, so a file that is wrongly accepted fails the comparison.
    const auto refusal = [this](const std::string& text) {
        try {
            parse(text);
        } catch (const Error& e) {
            return e.message();
        }
        return std::string("(read)");
    };
    EXPECT_EQ(refusal("Wann,Was,Wieviel\n2026-07-01,Shop,-1.00\n"), kCsvHeaderMissingText);
    // A header that lacks a column names what it has and what it lacks.
    EXPECT_EQ(refusal("Date,Description\n2026-07-01,Shop\n"),
              "The header of this table (line 1) names a date column (\"Date\") and a description column "
              "(\"Description\") but no amount column (\"Amount\", \"Net\"...) nor a pair of columns (\"Debit\" and "
              "\"Credit\", \"Withdrawal\" and \"Deposit\", \"Increase\" and \"Decrease\"...), so no row can be read and "
              "nothing was imported.");
    EXPECT_EQ(refusal("Report\nPayee;Memo;Amount\nShop;x;-1,00\n"),
              "The header of this table (line 2) names a description column (\"Payee\"), an amount column "
              "(\"Amount\") and a memo column (\"Memo\") but no date column (\"Date\", \"Booking Date\", "
              "\"Created\"...), so no row can be read and nothing was imported.");
    // Only part of the message is compared, as the full wording is covered above. Taking the gross
    // sum would import 10.00 where the account may have moved less after fees, so the table is
    // refused.
    EXPECT_NE(refusal("Date,Name,Gross\n2026-07-01,Shop,10.00\n").find("but no amount column"), std::string::npos)
        << "a gross column is no amount";
    EXPECT_TRUE(parse("Hello, world\n").empty()) << "one line of prose is no table";
}

// A quoted field is cut in the message, however long it is in the file.
TEST_F(StatementParserTest, ARefusalQuotesAFieldCutShort) {
    // One mebibyte in a single cell. Without a cut the whole of it would end up in the message
    // shown to the user.
    const std::string field(1024 * 1024, 'x');
    std::string said;
    try {
        parse("Date,Description,Amount\n2026-07-01,Shop," + field + "\n");
    } catch (const Error& e) {
        said = e.message();
    }
    // Forty characters are quoted, followed by an ellipsis. No reason is given after it, unlike
    // for 0.125, because this text is no amount at all.
    EXPECT_TRUE(said.starts_with("None of the 1 rows of this file could be read (the first has the amount \"" +
                                 std::string(40, 'x') + "\u2026\")."))
        << said.substr(0, 200);
    EXPECT_LT(said.size(), 300u);

    // So is a header cell that a refusal names.
    said.clear();
    try {
        // The header cell is in quotes because it contains a comma. It is cut after the same forty
        // characters, in the middle of the word "bank".
        parse("Date,\"Description of what was bought, as the bank wrote it\"\n2026-07-01,Shop\n");
    } catch (const Error& e) {
        said = e.message();
    }
    EXPECT_TRUE(said.starts_with("The header of this table (line 1) names a date column (\"Date\") and a description "
                                 "column (\"Description of what was bought, as the b\u2026\") but no amount column"))
        << said;
}

TEST_F(StatementParserTest, QifStatementsAndTheirCategories) {
    // This category is made before the file is read, since the reader looks for an existing parent
    // in the books. Its small initial also shows that the path is matched without regard to letter
    // case.
    const std::int64_t food = category("food");
    auto rows = parse(test::readFileText(test::fixture("bank.qif")));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].fitid, "qif_07/02/2026_1_-42.17");
    EXPECT_EQ(rows[2].fitid, "qif_07/08/2026_3_-200.00");
    EXPECT_EQ(rows[1].amountCents, 150000);
    EXPECT_EQ(rows[1].memo, "July salary");
    EXPECT_EQ(rows[2].checkNumber, "1043");

    // Reading writes no category; the row's commit makes Groceries under the stored "food", not the
    // seeded top-level Groceries.
    const auto underFood = [&] {
        return db->select(db->categories(), sql::equals(db->categories().col("parent_category_id"), food));
    };
    EXPECT_TRUE(underFood().empty());
    EXPECT_FALSE(rows[0].categoryId);
    ASSERT_TRUE(rows[0].newCategory);
    // This refers into the list of rows, so it may only be used until the list is replaced by the
    // second parse below.
    const PendingCategory& pending = *rows[0].newCategory;
    // Makes those parts of the path that do not exist yet and returns the id of the last one. Here
    // "food" exists, so a single category is added and its id is the result.
    const std::int64_t made = QifCategoryPaths(*db).ensure(pending.parts, pending.type, pending.taxDeductible);
    const auto groceries = underFood();
    ASSERT_EQ(groceries.size(), 1u);
    EXPECT_EQ(groceries[0].name, "Groceries");
    EXPECT_EQ(made, groceries[0].id);
    // "L[Savings]" names an account, not a category: without such an account the row is a transfer
    // by category, never income or expense.
    EXPECT_FALSE(categoryNamed("Savings"));
    EXPECT_EQ(rows[2].categoryId, categoryNamed("Transfer")->id);
    EXPECT_FALSE(rows[2].transferAccountId);

    // With the account in the books, the row moves money to it.
    const std::int64_t savings = db->insert(store::AccountsCompanion::insert(101, "Savings", "asset"));
    // The file is read again because the rows above were settled while there was no such account.
    // Now the row names the account, and the category that stood in for it is gone.
    rows = parse(test::readFileText(test::fixture("bank.qif")));
    EXPECT_EQ(rows[2].transferAccountId, std::optional(savings));
    EXPECT_FALSE(rows[2].categoryId);
}

TEST_F(StatementParserTest, QifSectionsRecordsAndCategoryLists) {
    const std::int64_t dining = category("Dining Rule");
    rule("grocer", dining, 0);
    const std::string text =
        "!Type:Cat\nNTravel:Hotels\nT\n^\nNSalary\nI\n^\n"
        "!Type:Invst\nD07/01/26\nT-1\nPBroker\n^\n"
        "!type:bank\nD07/01/26\nT-1\nPIgnored\n^\n"
        "!Type:CCard\nMmemo only\n^\nD7/20'26\nT1,234.56\n^\nD07/21/26\nU-5\nT-6\nPGrocer\n^\n"
        "!Type:Bank\nD07/22/26\nT-7\nPGrocer\nLTrips:Fuel\n^\n";
    // Three rows remain from the whole text. The investment section and the one written
    // "!type:bank" give none, and neither does the card record that holds only a memo.
    auto rows = parse(text);
    ASSERT_EQ(rows.size(), 3u);
    // The memo-only record before this one uses up no number, so this is entry 1 both in the
    // placeholder and in the identifier.
    EXPECT_EQ(rows[0].payee, "QIF Entry #1");
    EXPECT_EQ(rows[0].fitid, "qif_7/20'26_1_1,234.56");
    EXPECT_EQ(rows[0].amountCents, 123456);
    EXPECT_EQ(rows[0].date, localDay(2026, 7, 20));
    // The record has both a U line of -5 and a T line of -6, and the T line is the one that
    // counts.
    EXPECT_EQ(rows[1].amountCents, -600);
    EXPECT_EQ(rows[1].categoryId, dining);
    // L beats the payee rule: the row is to make Trips:Fuel when it is posted.
    EXPECT_FALSE(rows[2].categoryId);
    ASSERT_TRUE(rows[2].newCategory);
    EXPECT_EQ(rows[2].newCategory->parts, (std::vector<std::string>{"Trips", "Fuel"}));
    EXPECT_EQ(rows[2].newCategory->type, "expense");
    EXPECT_FALSE(rows[2].newCategory->taxDeductible);

    // A category list makes no category by itself; a row naming one of its categories is to make it
    // as the list spells and marks it, and rows naming one path share what they make.
    rows = parse("!Type:Cat\nNTravel:Hotels\nT\n^\n!Type:Bank\nD07/23/26\nT-9\nPInn\nLtravel:hotels\n^\n"
                 "D07/24/26\nT-3\nPMotel\nLTRAVEL:Hotels\n^\n");
    // These names are checked at all levels, so this also shows that the first text, parsed
    // earlier in this test, wrote nothing to the books.
    EXPECT_FALSE(categoryNamed("Hotels") || categoryNamed("Travel") || categoryNamed("Salary") || categoryNamed("Fuel"));
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_TRUE(rows[0].newCategory);
    // The two rows write the path in different letter case and still refer to the same category to
    // be made. Posting both must not give the user two categories called Hotels.
    EXPECT_EQ(rows[0].newCategory, rows[1].newCategory);
    EXPECT_EQ(rows[0].newCategory->parts, (std::vector<std::string>{"Travel", "Hotels"}));
    // The T line in the category list marks the category as tax-related, and the row takes this
    // over from the list although its own record does not mention it.
    EXPECT_EQ(rows[0].newCategory->taxDeductible, std::optional<bool>(true));
    EXPECT_EQ(rows[0].newCategory->type, "expense");

    // Records before any section line are bank records; prose with an exclamation mark is none.
    rows = parse("D07/01/26\nT-1.00\nPShop\n^\nD07/02/26\nT2\nPPay\n^\n");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].amountCents, 200);
    EXPECT_TRUE(parse("Payment due! Please pay.").empty());
}

// What follows the first "/" of an L line is a class, which the books do not keep; a D line after an
// S line is its split's own date, not the entry's.
TEST_F(StatementParserTest, QifClassesAndSplitDates) {
    const std::int64_t savings = db->insert(store::AccountsCompanion::insert(101, "Savings", "asset"));
    // The last record has two splits of 50.00 and 25.00. They do not become rows: the entry stays
    // one row with the 75.00 of its T line and the category of its L line.
    const auto rows = parse(
        "!Type:Bank\nD02/10'2020\nT-45.00\nPPhone Co\nLBills:Cell Phone/Test class\n^\n"
        "D02/11'2020\nT-100.00\nPTo savings\nL[Savings]/Work\n^\n"
        "D02/12'2020\nT-20.00\nPCoffee\nL/Work\n^\n"
        "D2/10'2020\nT-75.00\nPGrocer\nLFood/Home\nSFood:Groceries/Home\nD1/10'2020\n$-50.00\n"
        "SHousehold/Home\nD1/11'2020\n$-25.00\n^\n");
    ASSERT_EQ(rows.size(), 4u);
    // An absent category is turned into an empty path, so that rows with and without one can be
    // compared against the same table.
    const auto pending = [](const StatementTransaction& r) {
        return r.newCategory ? r.newCategory->parts : std::vector<std::string>{};
    };
    // All numbers here are 12 or less, so nothing in the file settles the order and the month
    // comes first. The fourth date would be in January if one of the split dates had replaced it.
    const std::vector<sql::DateTime> dates{localDay(2020, 2, 10), localDay(2020, 2, 11), localDay(2020, 2, 12),
                                           localDay(2020, 2, 10)};
    const std::vector<std::string> payees{"Phone Co", "To savings", "Coffee", "Grocer"};
    const std::vector<std::int64_t> cents{-4500, -10000, -2000, -7500};
    // The second row is empty because its L line names an account, and the third because nothing
    // stands before its slash, which leaves only a class.
    const std::vector<std::vector<std::string>> categories{{"Bills", "Cell Phone"}, {}, {}, {"Food"}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_FALSE(rows[i].unreadable) << i;
        EXPECT_EQ(rows[i].date, dates[i]) << i;
        EXPECT_EQ(rows[i].payee, payees[i]) << i;
        EXPECT_EQ(rows[i].amountCents, cents[i]) << i;
        EXPECT_EQ(pending(rows[i]), categories[i]) << i;
        EXPECT_FALSE(rows[i].categoryId) << i;
    }
    EXPECT_EQ(rows[1].transferAccountId, std::optional(savings));
    EXPECT_FALSE(rows[0].transferAccountId || rows[2].transferAccountId || rows[3].transferAccountId);
}

TEST_F(StatementParserTest, AQifFileOfTwoAccountsIsRefusedBeforeAnythingIsWritten) {
    // Counted before the attempt, because the books start with seeded categories. The refusal must
    // leave this number as it was.
    const std::size_t categoriesBefore = db->allCategories().size();
    try {
        parse(test::readFileText(test::fixture("two-accounts.qif")));
        ADD_FAILURE() << "a file of two accounts was read into one";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(),
                  "This file holds 2 accounts (Checking, Savings), and this import posts into one account, so nothing "
                  "was imported. \"Bulk Workspace Import (QIF)\" on the tools screen imports such a file with each "
                  "account's entries kept apart.");
    }
    EXPECT_EQ(db->allCategories().size(), categoriesBefore);
    // One "!Account" record and its records are one account.
    EXPECT_EQ(parse("!Account\nNChecking\nTBank\n^\n!Type:Bank\nD07/01/26\nT-1\nPShop\n^\n").size(), 1u);
}

TEST_F(StatementParserTest, DuplicatesByStoredIdentifier) {
    // Amount, date and payee all differ from the statement's second row, so the identifier is the
    // only thing that can mark it as a duplicate.
    store(99, localDay(2001, 1, 1), "Other", "SMALL-0002");
    auto rows = parse(test::readFileText(test::fixture("small.ofx")));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[1].isDuplicate);
    // A duplicate stays in the list but is not ticked, so the user can see it and still choose to
    // import it.
    EXPECT_FALSE(rows[1].isSelected);
    EXPECT_FALSE(rows[0].isDuplicate || rows[2].isDuplicate);
}

TEST_F(StatementParserTest, FuzzyDuplicatesCompareMagnitudeWindowAndFoldedPayee) {
    store(1250, localDay(2026, 7, 1), "CAFÉ ÜNION 50% off");  // the money-out entry a row of -12.50 made
    store(700, localDay(2026, 6, 28), "Bakery");
    // All but the last row are compared with the first stored entry. Payees match when the row's
    // text is contained in the stored one, with accented letters folded too. "50%" is contained as
    // it stands, whereas "5_%" would match only if the underscore stood for a character. The last
    // row is money in, yet it matches the 7.00 stored as money out, because only magnitudes are
    // compared.
    const std::string csv =
        "Date,Payee,Amount\n"
        "2026-07-02,café ünion,-12.50\n"  // a day later: duplicate
        "2026-07-03,café ünion,-12.50\n"  // two days later: new
        "2026-07-01,50%,-12.50\n"         // contained literally
        "2026-07-01,5_%,-12.50\n"         // no wildcard
        "2026-07-01,,-12.50\n"            // blank payee: "CSV Entry #5" is not contained
        "2026-06-28,Bakery,7.00\n";       // money in of the same magnitude
    auto rows = parse(csv);
    std::vector<bool> duplicate;
    for (const auto& r : rows) duplicate.push_back(r.isDuplicate);
    EXPECT_EQ(duplicate, (std::vector<bool>{true, false, true, false, false, true}));
}

TEST_F(StatementParserTest, RepeatedRowsGetTheirOwnIdsAndASecondImportMarksBoth) {
    // Neither transaction has an identifier, and date, amount and payee agree, so the generated
    // identifiers would be equal. They may still be two real purchases, and both must be kept.
    const std::string text = "<OFX>\n<STMTTRN>\n<DTPOSTED>20260701\n<TRNAMT>-3.00\n<NAME>Cafe\n</STMTTRN>\n"
                             "<STMTTRN>\n<DTPOSTED>20260701\n<TRNAMT>-3.00\n<NAME>Cafe\n</STMTTRN>\n</OFX>";
    auto first = parse(text);
    ASSERT_EQ(first.size(), 2u);
    // The repeated row is numbered in file order. Reading the same file again gives the same two
    // identifiers, which is what lets the second import recognise each of them.
    EXPECT_EQ(first[1].fitid, first[0].fitid + "_2");
    for (const auto& r : first) store(300, r.date, r.payee, r.fitid);
    auto second = parse(text);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_TRUE(second[0].isDuplicate && second[1].isDuplicate);
}

TEST_F(StatementParserTest, CsvReimportIsAllDuplicates) {
    const std::string text = test::readFileText(test::fixture("statement.csv"));
    // Stored entries have no sign, so money out is turned positive first. The loop finishes before
    // the second parse, which therefore meets all rows of the file in the books.
    for (const auto& r : parse(text)) store(r.amountCents < 0 ? -r.amountCents : r.amountCents, r.date, r.payee, r.fitid);
    for (const auto& r : parse(text)) EXPECT_TRUE(r.isDuplicate) << r.fitid;
}

TEST_F(StatementParserTest, PayeeRulesAssignCategories) {
    const std::int64_t a = category("Rule A"), b = category("Rule B");
    // The broken pattern is stored first and with a high priority number. It must be passed over
    // without keeping the other rules from being tried.
    rule("[unclosed", a, 100);
    rule("cafe", a, 0);
    rule("corner", b, 100);
    auto rows = parse(test::readFileText(test::fixture("small.ofx")));
    // "CORNER CAFE" fits both remaining rules. The winner is "cafe", stored earlier and with
    // priority 0, and not "corner" with 100, so a larger number does not put a rule ahead.
    EXPECT_EQ(rows[0].categoryId, a);
    EXPECT_FALSE(rows[1].categoryId);
}

// Damaged statements end as rows or as nothing, never as a crash or a hang.
TEST_F(StatementParserTest, TruncatedAndFlippedStatementsNeverCrash) {
    std::vector<std::string> fixtures;
    for (const char* name : {"small.ofx", "bank.qif", "statement.csv"}) fixtures.push_back(test::readFileText(test::fixture(name)));
    fixtures.push_back(test::demoStatement());
    // The seed is fixed and the standard defines what this generator returns, so each run damages
    // the texts in the same way and a failing round can be repeated.
    std::mt19937 random(4242);
    for (int round = 0; round < 120; ++round) {
        std::string text = fixtures[round % fixtures.size()];
        if (round % 2 == 0) {
            // The remainder is taken of the size plus one, so the new length can be anything from
            // zero to the full text. It never grows, and the empty file is among the possible
            // results.
            text.resize(random() % (text.size() + 1));
        } else {
            // Up to six bytes are replaced by arbitrary values, zero bytes and broken UTF-8
            // included. The text must not be empty here, as the remainder is taken of its size.
            for (int flips = 0; flips < 6; ++flips) text[random() % text.size()] = static_cast<char>(random() % 256);
        }
        try {
            parseOrRefused(text);
        } catch (const std::exception& e) {
            // A refusal that damage can be expected to cause has already become an empty list, so
            // what arrives here is a different error. It is reported with its round, and the
            // remaining rounds still run.
            ADD_FAILURE() << "round " << round << ": " << e.what();
        }
    }
}

}  // namespace
}  // namespace kebro::intake
