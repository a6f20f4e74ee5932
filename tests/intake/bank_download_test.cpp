// OFX Direct Connect against a loopback fake bank: the request text, the redirects, the statuses and
// the rows of a good answer, on real keyed books.
#include "intake/bank_download.h"

#include <gtest/gtest.h>

#include <memory>

#include "intake/amount_cases.h"
#include "platform/error.h"
#include "platform/format.h"
#include "support/https_fake.h"
#include "support/test_env.h"

namespace kebro::intake {
namespace {

// The shared amount tables live beside the intake tests; the fakes and books helpers in kebro::test.
const auto& kOfxAmountCases = intake::test::kOfxAmountCases;
namespace test = ::kebro::test;
using test::FakeRoute;

// Builds the time from a calendar day plus hours and minutes on the system clock, so the result
// doesn't depend on the time zone of the machine running the tests.
sql::DateTime utc(int y, int mo, int d, int h, int mi) {
    const std::chrono::sys_days day{std::chrono::year(y) / mo / d};
    return std::chrono::time_point_cast<std::chrono::milliseconds>(day + std::chrono::hours(h) +
                                                                   std::chrono::minutes(mi));
}

// Builds an SGML answer that holds a sign-on status and no statement. The severity is ERROR for
// each code, even "0", and `extra` lands inside the status block so that a case can add a MESSAGE.
std::string signon(const std::string& code, const std::string& extra = "") {
    return "OFXHEADER:100\nDATA:OFXSGML\nVERSION:102\n\n<OFX><SIGNONMSGSRSV1><SONRS><STATUS><CODE>" + code +
           "<SEVERITY>ERROR" + extra + "</STATUS><DTSERVER>20260810120000</SONRS></SIGNONMSGSRSV1></OFX>";
}

// The literal is split around one byte because escapes are not processed inside a raw string. A
// lone 0xE9 is "é" in Windows-1252 and is not valid UTF-8 here, which makes the payee a test of
// the decoding.
const char* kStatement = R"(OFXHEADER:100
DATA:OFXSGML
VERSION:102

<OFX><SIGNONMSGSRSV1><SONRS><STATUS><CODE>0<SEVERITY>INFO</STATUS><DTSERVER>20260810120000</SONRS></SIGNONMSGSRSV1>
<BANKMSGSRSV1><STMTTRNRS><TRNUID>1<STATUS><CODE>0<SEVERITY>INFO</STATUS><STMTRS><CURDEF>USD
<BANKTRANLIST><DTSTART>20260725<DTEND>20260810
<STMTTRN><TRNTYPE>DEBIT<DTPOSTED>20260801<TRNAMT>-42.10<FITID>DC-1<NAME>Caf)"
                          "\xe9"
                          R"( Rouge</STMTTRN>
<STMTTRN><TRNTYPE>CREDIT<DTPOSTED>20260802<TRNAMT>1500.00<FITID>DC-2<NAME>Payroll</STMTTRN>
</BANKTRANLIST></STMTRS></STMTTRNRS></BANKMSGSRSV1></OFX>)";

// Changes the first match only. The text must contain `what`: a failed search yields npos, and
// replace then throws std::out_of_range, so a case whose pattern no longer fits fails loudly.
std::string replaced(std::string text, const std::string& what, const std::string& with) {
    return text.replace(text.find(what), what.size(), with);
}

// Turns an exception into its text, so that success and failure can be compared in the same table;
// "(no error)" stands for a normal return.
std::string errorOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// Holds a loopback HTTPS server, a client set up to accept it, and an account that lives in memory
// only and is never inserted into the books. A test sets the answer for a path, changes the
// account if needed, and then calls fetch() for the rows or failure() for the error text.
class DirectConnectTest : public ::testing::Test {
protected:
    DirectConnectTest() {
        fake.trust(client);
        account.id = 7;
        account.name = "Checking";
        // The blanks around the address are deliberate: the download must trim them to reach the
        // server, and its error texts name the address without them.
        account.ofxUrl = " " + fake.url("/ofx") + " ";
        account.ofxOrg = "ORG";
        account.ofxFid = "1234";
        account.ofxUsername = "user";
        account.ofxPassword = "pass";
        account.routingNumber = "121000248";
        account.accountNumber = "5550001";
    }
    // Waits for the whole download and lets its exceptions through. The time is passed in, so
    // nothing here depends on the day the tests run.
    StatementRows fetch() { return runSync(fetchOfxDirectConnectStatement(account, &db, &client, now)); }
    std::string failure() {
        try {
            fetch();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no failure)";
    }

    store::BooksDatabase db{store::EncryptedConnection("dc", test::makeTempDir("books") + "/sorvane_kebro.sqlite")};
    test::HttpsFake fake;
    HttpClient client;
    store::Account account;
    // The 123 milliseconds show up in the transaction id of the request, 1786363200123, while the
    // client time in the same request stops at whole seconds.
    sql::DateTime now = utc(2026, 8, 10, 12, 0) + std::chrono::milliseconds(123);
};

TEST_F(DirectConnectTest, RequestText) {
    // The request goes back seven days before the last download: from 1 August 10:00 to 25 July
    // 10:00. The overlap fetches again entries that the bank posted late.
    account.lastDownloadDate = utc(2026, 8, 1, 10, 0);
    // The markup characters have to be escaped and the line break dropped, giving
    // a&lt;b&amp;c&gt;; left as they are, they would change the structure of the request.
    account.ofxPassword = "a<b&c\r\n>";
    account.subtype = "savings";
    // A missing routing number leaves an empty BANKID element in the request instead of removing
    // it.
    account.routingNumber.reset();
    EXPECT_EQ(buildOfxDirectConnectRequest(account, now),
              "OFXHEADER:100\nDATA:OFXSGML\nVERSION:102\nSECURITY:NONE\nENCODING:USASCII\nCHARSET:1252\n"
              "COMPRESSION:NONE\nOLDFILEUID:NONE\nNEWFILEUID:NONE\n\n<OFX>\n  <SIGNONMSGSRQV1>\n    <SONRQ>\n"
              "      <DTCLIENT>20260810120000[0:GMT]</DTCLIENT>\n      <USERID>user</USERID>\n"
              "      <USERPASS>a&lt;b&amp;c&gt;</USERPASS>\n      <LANGUAGE>ENG</LANGUAGE>\n      <FI>\n"
              "        <ORG>ORG</ORG>\n        <FID>1234</FID>\n      </FI>\n      <APPID>QWIN</APPID>\n"
              "      <APPVER>2700</APPVER>\n    </SONRQ>\n  </SIGNONMSGSRQV1>\n  <BANKMSGSRQV1>\n    <STMTTRNRQ>\n"
              "      <TRNUID>1786363200123</TRNUID>\n      <CLTCOOKIE>1</CLTCOOKIE>\n      <STMTRQ>\n"
              "        <BANKACCTFROM>\n          <BANKID></BANKID>\n          <ACCTID>5550001</ACCTID>\n"
              "          <ACCTTYPE>SAVINGS</ACCTTYPE>\n        </BANKACCTFROM>\n        <INCTRAN>\n"
              "          <DTSTART>20260725100000[0:GMT]</DTSTART>\n          <INCLUDE>Y</INCLUDE>\n"
              "        </INCTRAN>\n      </STMTRQ>\n    </STMTTRNRQ>\n  </BANKMSGSRQV1>\n</OFX>");

    // Checking unless savings; a first download asks for the past 90 days.
    account.subtype = "Checking";
    // Without a last download the start is counted from now: 90 days before 10 August is 12 May,
    // at the same time of day.
    account.lastDownloadDate.reset();
    const std::string first = buildOfxDirectConnectRequest(account, now);
    EXPECT_NE(first.find("<ACCTTYPE>CHECKING</ACCTTYPE>"), std::string::npos);
    EXPECT_NE(first.find("<DTSTART>20260512120000[0:GMT]</DTSTART>"), std::string::npos);
    EXPECT_EQ(syncPeriodText(account), "the past 90 days");
}

TEST_F(DirectConnectTest, AGoodAnswerGivesItsRows) {
    fake.route("/ofx", FakeRoute{200, {{"Content-Type", "application/x-ofx"}}, kStatement});
    const StatementRows rows = fetch();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].payee, "Café Rouge") << "no charset declared and no UTF-8: Windows-1252";
    EXPECT_EQ(rows[0].amountCents, -4210);
    EXPECT_EQ(rows[1].fitid, "DC-2");
    ASSERT_EQ(fake.requests().size(), 1u);
    const ServerRequest& sent = fake.requests()[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_TRUE(sent.body.starts_with("OFXHEADER:100\n"));
    // The request's headers are wrapped in a response object just to use its lookup by name; the
    // status 0 and the empty body have no meaning.
    const HttpResponse asHeaders{0, sent.headers, ""};
    EXPECT_EQ(asHeaders.header("Content-Type"), "application/x-ofx");
    EXPECT_EQ(asHeaders.header("Accept"), "*/*");
    EXPECT_EQ(asHeaders.header("User-Agent"), "Quicken/2700");

    // A declared charset is honoured.
    std::string utf8 = kStatement;
    // Puts the UTF-8 form of the letter in place of the single byte, so the body now agrees with
    // the charset that its header declares.
    utf8.replace(utf8.find('\xe9'), 1, "é");
    fake.route("/ofx", FakeRoute{200, {{"Content-Type", "application/x-ofx; charset=UTF-8"}}, utf8});
    EXPECT_EQ(fetch()[0].payee, "Café Rouge");
    // A sign-on that succeeded without any statement is an answer with no rows, not a failure,
    // even though the severity in this text says ERROR.
    fake.route("/ofx", FakeRoute{200, {}, signon("0")});
    EXPECT_TRUE(fetch().empty());
}

// A bank's answer reads its amounts as OFX writes them: one mark, always the decimal mark.
TEST_F(DirectConnectTest, AmountsAreReadAsOfxWritesThem) {
    std::string rows;
    // Each case becomes one statement row in table order, so row i of the result belongs to case
    // i.
    for (std::size_t i = 0; i < kOfxAmountCases.size(); ++i)
        rows += "<STMTTRN><TRNTYPE>OTHER<DTPOSTED>20260801<TRNAMT>" + std::string(kOfxAmountCases[i].text) +
                "<FITID>A" + std::to_string(i) + "<NAME>Shop</STMTTRN>\n";
    // The new rows go in front of the first existing one, which leaves the two original rows at
    // the end and explains the "+ 2" below. The accented byte is replaced because decoding plays
    // no part in this test.
    const std::string answer = replaced(replaced(kStatement, "<STMTTRN><TRNTYPE>DEBIT", rows + "<STMTTRN><TRNTYPE>DEBIT"),
                                        "\xe9", "e");
    fake.route("/ofx", FakeRoute{200, {{"Content-Type", "application/x-ofx"}}, answer});
    const StatementRows got = fetch();
    ASSERT_EQ(got.size(), kOfxAmountCases.size() + 2);
    for (std::size_t i = 0; i < kOfxAmountCases.size(); ++i) {
        // A row with an unreadable amount is still delivered, only marked. Turning the mark into
        // nullopt lets it be compared with the table: "-12.500" gives -1250, while "12,345" has a
        // digit past the cents and gives nothing.
        const auto cents = got[i].unreadable ? std::nullopt : std::optional(got[i].amountCents);
        EXPECT_EQ(cents, kOfxAmountCases[i].cents) << kOfxAmountCases[i].text;
    }
}

TEST_F(DirectConnectTest, FailuresOfTheAnswer) {
    const std::string url = fake.url("/ofx");
    // Code 2000 has one text when it comes from the sign-on and another when it comes from the
    // statement. To fail the statement alone, the replacement pattern includes the STMTRS tag,
    // since the sign-on status earlier in the text begins the same way.
    const std::pair<FakeRoute, std::string> cases[] = {
        {{200, {}, signon("15500")}, kSignonFailedText},
        {{200, {}, signon("2000", "<MESSAGE> Bad ORG ")}, "Institution general error (Error 2000): Bad ORG"},
        {{200, {}, signon("2000")},
         "Institution general error (Error 2000). Please verify your ORG/FID and account details."},
        {{200, {}, signon("15000", "<MESSAGE>Must change password")},
         "Signon returned status code 15000: Must change password"},
        {{200, {}, replaced(kStatement, "<CODE>0<SEVERITY>INFO</STATUS><STMTRS>",
                             "<CODE>2000<SEVERITY>ERROR<MESSAGE>No such account</STATUS><STMTRS>")},
         "Statement request returned status code 2000: No such account"},
        {{200, {}, "<html><body>Maintenance</body></html>"}, kOfxNoStatementText},
        {{500, {}, "oops"}, "Failed to connect to institution: HTTP status 500. Target: " + url},
    };
    for (const auto& [route, expected] : cases) {
        SCOPED_TRACE(expected);
        // Setting the route again replaces the previous answer, so each case meets only its own.
        fake.route("/ofx", route);
        EXPECT_EQ(failure(), expected);
    }
}

TEST_F(DirectConnectTest, StatusesAreReadInEveryLayoutABankWrites) {
    // SGML over many lines (the failed statement's with CRLF), XML with every tag closed, with and
    // without MESSAGE, from answers as banks send them; a failed sign-on is never a download of no rows.
    const auto answer = [](const std::string& name) {
        return test::readFile(std::string(KEBRO_SOURCE_DIR) + "/tests/fixtures/intake/direct-connect/" + name);
    };
    const std::string sgmlSignon = answer("signon-15500-sgml.ofx");
    const std::string xmlSignon = answer("signon-15500-xml.ofx");
    // A credit card statement uses other wrapper elements than a bank statement. Its sign-on is
    // fine, so the error must be found in the statement's own status.
    const std::string xmlStatement =
        "<?xml version=\"1.0\"?>\n<OFX>\n<SIGNONMSGSRSV1><SONRS><STATUS><CODE>0</CODE><SEVERITY>INFO</SEVERITY>"
        "</STATUS></SONRS></SIGNONMSGSRSV1>\n<CREDITCARDMSGSRSV1>\n<CCSTMTTRNRS>\n<TRNUID>1</TRNUID>\n<STATUS>\n"
        "<CODE>2003</CODE>\n<SEVERITY>ERROR</SEVERITY>\n<MESSAGE>Account not found</MESSAGE>\n</STATUS>\n"
        "</CCSTMTTRNRS>\n</CREDITCARDMSGSRSV1>\n</OFX>\n";
    // The first statement is good and has rows, but a second one after it fails. The download has
    // to report that failure and not return the rows of the first as if they were complete.
    const std::string secondStatement =
        replaced(kStatement, "</STMTTRNRS></BANKMSGSRSV1>",
                 "</STMTTRNRS>\n<STMTTRNRS><TRNUID>2<STATUS><CODE>2000<SEVERITY>ERROR</STATUS></STMTTRNRS>"
                 "</BANKMSGSRSV1>");
    // Apart from the codes, the rows vary what is present: the bank's own message is unescaped and
    // appended, and a status with its CODE line taken out is reported as "(none)" and counts as a
    // failure.
    const std::pair<std::string, std::string> cases[] = {
        {sgmlSignon, kSignonFailedText},
        {xmlSignon, kSignonFailedText},
        {replaced(xmlSignon, "<SEVERITY>ERROR</SEVERITY>",
                  "<SEVERITY>ERROR</SEVERITY>\n<MESSAGE>Wrong &amp; locked</MESSAGE>"),
         std::string(kSignonFailedText) + " The bank says: Wrong & locked"},
        {replaced(sgmlSignon, "15500", "2000"),
         "Institution general error (Error 2000). Please verify your ORG/FID and account details."},
        {replaced(sgmlSignon, "<CODE>15500\n", "\n"), "Signon returned status code (none)"},
        {xmlStatement, "Statement request returned status code 2003: Account not found"},
        {secondStatement, "Statement request returned status code 2000"},
        {answer("statement-2000-sgml.ofx"), "Statement request returned status code 2000"},
        {answer("statement-2000-xml.ofx"), "Statement request returned status code 2000"},
    };
    for (const auto& [body, expected] : cases) {
        SCOPED_TRACE(expected);
        // Each body is checked twice, by the parser's check alone and through a full download, so
        // both ways must end in the same text.
        EXPECT_EQ(errorOf([&] { checkOfxAnswer(body); }), expected);
        fake.route("/ofx", FakeRoute{200, {}, body});
        EXPECT_EQ(failure(), expected);
    }
    // The severity in this file remains ERROR, so a code of 0 is enough by itself for success.
    EXPECT_EQ(errorOf([&] { checkOfxAnswer(replaced(xmlSignon, "15500", "0")); }), "(no error)");
    // An informational code is no failure.
    EXPECT_EQ(errorOf([&] {
                  // Only the opening part of the severity element is matched, so its closing tag
                  // stays valid. Code 1 passes because the severity is INFO.
                  checkOfxAnswer(replaced(replaced(xmlSignon, "15500", "1"), "<SEVERITY>ERROR", "<SEVERITY>INFO"));
              }),
              "(no error)");
}

// An answer without a charset in its Content-Type is decoded as a file from disk: by what it
// declares, else UTF-8 when it is, else Windows-1252.
TEST_F(DirectConnectTest, AnAnswerWithoutACharsetIsDecodedAsAFileFromDisk) {
    const std::string utf8 = replaced(kStatement, "Caf\xe9 Rouge", "Caf\xc3\xa9 M\xc3\xbcller \xe2\x82\xac");
    // The same sign is reached in three ways. Byte 0x80 is the euro in Windows-1252; byte 0xA4 is
    // the euro in ISO-8859-15 but a different character in Windows-1252, so the last row passes
    // only if the CHARSET line in the body is obeyed.
    const std::pair<std::string, std::string> cases[] = {
        {utf8, "Caf\u00e9 M\u00fcller \u20ac"},
        {replaced(kStatement, "Caf\xe9 Rouge", "Caf\xe9 \x80"), "Caf\u00e9 \u20ac"},
        {replaced(replaced(kStatement, "Caf\xe9 Rouge", "Caf\xe9 \xa4"), "VERSION:102\n", "VERSION:102\nCHARSET:ISO-8859-15\n"),
         "Caf\u00e9 \u20ac"},
    };
    for (const auto& [body, payee] : cases) {
        fake.route("/ofx", FakeRoute{200, {{"Content-Type", "application/x-ofx"}}, body});
        const StatementRows rows = fetch();
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0].payee, payee);
    }
    // The nullopt means that no charset came with the answer, which leaves the encoding named in
    // the XML declaration to decide.
    EXPECT_EQ(decodeOfxBody("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><OFX>\xe9", std::nullopt),
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><OFX>\u00e9");
}

TEST_F(DirectConnectTest, AnAnswerOfAHundredThousandRowsIsRead) {
    std::string body =
        "OFXHEADER:100\nDATA:OFXSGML\n\n<OFX>\n<SIGNONMSGSRSV1>\n<SONRS>\n<STATUS>\n<CODE>0\n<SEVERITY>INFO\n"
        "</STATUS>\n</SONRS>\n</SIGNONMSGSRSV1>\n<BANKMSGSRSV1>\n<STMTTRNRS>\n<TRNUID>1\n<STATUS>\n<CODE>0\n"
        "<SEVERITY>INFO\n</STATUS>\n<STMTRS>\n<CURDEF>USD\n<BANKTRANLIST>\n";
    constexpr int kRows = 100'000;
    for (int i = 0; i < kRows; ++i) {
        // The cents run from 10 to 99, so they have two digits in each row and the amounts stay
        // between -1.10 and -1.99. The ids count up, which lets the last row show that the end was
        // reached.
        body += "<STMTTRN>\n<TRNTYPE>DEBIT\n<DTPOSTED>20260801\n<TRNAMT>-1." + std::to_string(10 + i % 90) +
                "\n<FITID>R" + std::to_string(i) + "\n<NAME>Shop " + std::to_string(i % 50) + "\n</STMTTRN>\n";
    }
    body += "</BANKTRANLIST>\n</STMTRS>\n</STMTTRNRS>\n</BANKMSGSRSV1>\n</OFX>\n";
    fake.route("/ofx", FakeRoute{200, {}, body});
    const StatementRows rows = fetch();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows));
    EXPECT_EQ(rows.back().fitid, "R99999");
}

TEST_F(DirectConnectTest, RedirectsAreFollowedByHandOverHttpsOnly) {
    // The location is a bare path, so it has to be resolved against the address that was asked
    // first.
    fake.route("/ofx", FakeRoute{302, {{"Location", "/ofx/direct"}}, ""});
    fake.route("/ofx/direct", FakeRoute{200, {}, kStatement});
    EXPECT_EQ(fetch().size(), 2u);
    ASSERT_EQ(fake.requests().size(), 2u);
    EXPECT_EQ(fake.requests()[1].path, "/ofx/direct");
    // Many HTTP clients turn a POST into a GET without a body when they meet a 302. The bank needs
    // the full request again, so the second body must equal the first.
    EXPECT_EQ(fake.requests()[1].body, fake.requests()[0].body);

    // Endless: five requests, and the failure names the fifth location.
    fake.clearRequests();
    int hop = 0;
    // The handler is registered for the path alone and still receives the requests that carry a
    // query. Each answer points to the next hop, so the fifth one names hop=5, and that location
    // is never requested.
    fake.route("/ofx", [&](const ServerRequest&) {
        return FakeRoute{302, {{"Location", "/ofx?hop=" + std::to_string(++hop)}}, ""};
    });
    EXPECT_EQ(failure(), "Failed to connect to institution: HTTP status 302. Target: " + fake.url("/ofx?hop=5"));
    EXPECT_EQ(fake.requests().size(), 5u);

    // The redirect leads from HTTPS to plain HTTP, where the request with its user name and
    // password would travel unencrypted, so following it is refused.
    fake.route("/ofx", FakeRoute{302, {{"Location", "http://127.0.0.1:9/ofx"}}, ""});
    EXPECT_EQ(failure(), kOfxRedirectRefusedText);
    account.ofxUrl = "http://" + fake.url("/ofx").substr(8);
    // Earlier requests are forgotten first, so the empty list below shows that the address was
    // refused before anything was sent.
    fake.clearRequests();
    EXPECT_EQ(failure(), kOfxNeedsHttpsText);
    EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace kebro::intake
