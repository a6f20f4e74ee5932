"""The register's "Sync Bank" in the real bundle over OFX Direct Connect: the account's settings point
at a loopback HTTPS fake bank (its certificate trusted through service_endpoints.json) that first
redirects and then answers a two-row statement; the rows show in the staging dialog, "Import & Link
Selected" posts them, and the register lists them."""
import http.server
import json
import os
import sys
import unittest
import warnings

warnings.simplefilter("ignore", ImportWarning)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kebro_e2e as e2e  # noqa: E402

PASSWORD = "bank download"
BANK_PASSWORD = "pin<&>9"

STATEMENT = """OFXHEADER:100
DATA:OFXSGML
VERSION:102
SECURITY:NONE
ENCODING:USASCII
CHARSET:1252
COMPRESSION:NONE
OLDFILEUID:NONE
NEWFILEUID:NONE

<OFX><SIGNONMSGSRSV1><SONRS><STATUS><CODE>0<SEVERITY>INFO<MESSAGE>Login successful</STATUS>
<DTSERVER>20261201120000[0:GMT]<LANGUAGE>ENG<FI><ORG>E2EBANK<FID>4321</FI></SONRS></SIGNONMSGSRSV1>
<BANKMSGSRSV1><STMTTRNRS><TRNUID>1<STATUS><CODE>0<SEVERITY>INFO</STATUS><STMTRS><CURDEF>USD
<BANKACCTFROM><BANKID>121000248<ACCTID>55550001<ACCTTYPE>CHECKING</BANKACCTFROM>
<BANKTRANLIST><DTSTART>20261101<DTEND>20261201
<STMTTRN><TRNTYPE>CREDIT<DTPOSTED>20261115<TRNAMT>2500.00<FITID>DC-0001<NAME>Payroll Deposit</STMTTRN>
<STMTTRN><TRNTYPE>DEBIT<DTPOSTED>20261120<TRNAMT>-64.25<FITID>DC-0002<NAME>Corner Grocery</STMTTRN>
</BANKTRANLIST><LEDGERBAL><BALAMT>2435.75<DTASOF>20261201</LEDGERBAL></STMTRS></STMTTRNRS></BANKMSGSRSV1></OFX>
"""


def text_of(accessible):
    return accessible.queryText().getText(0, -1)


class FakeBank:
    """A Direct Connect server on a free loopback port: /ofx sends the client on to /ofx/direct, which
    answers the statement."""

    def __init__(self, folder):
        self.requests = []
        bank = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode("latin-1")
                bank.requests.append((self.path, dict(self.headers), body))
                if self.path == "/ofx":
                    status, data, headers = 302, b"", [("Location", "/ofx/direct")]
                elif self.path == "/ofx/direct":
                    status, data, headers = 200, STATEMENT.encode("latin-1"), [
                        ("Content-Type", "application/x-ofx; charset=ISO-8859-1")]
                else:
                    status, data, headers = 404, b"", []
                self.send_response(status)
                for name, value in headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.https = e2e.LoopbackHttps(folder, Handler)
        self.cert = self.https.cert

    @property
    def url(self):
        return self.https.base_url + "/ofx"

    def close(self):
        self.https.close()


class BankDownloadTest(e2e.HomeTestCase):
    HOME_PREFIX = "kebro-e2e-bank-download-"

    def test_sync_bank_stages_and_imports_the_statement(self):
        bank = FakeBank(self.home)
        self.addCleanup(bank.close)
        books = os.path.join(self.home, e2e.BOOKS)

        app, _ = self.start_unlocked(PASSWORD)
        self.stop(app)
        with open(os.path.join(os.path.dirname(books), "service_endpoints.json"), "w") as f:
            json.dump({"ca_file": bank.cert}, f)
        e2e.seed_books(self.home, PASSWORD, accounts=[
            {"name": "Checking", "type": "asset", "account_number": "55550001", "routing_number": "121000248"}])
        _, done = e2e.sqlcipher(books, PASSWORD, "UPDATE accounts SET ofx_url = %s, ofx_org = 'E2EBANK', "
                                "ofx_fid = '4321', ofx_username = 'e2e-user', ofx_password = %s "
                                "WHERE name = 'Checking';" % (e2e.sql_literal(bank.url),
                                                              e2e.sql_literal(BANK_PASSWORD)))
        self.assertEqual(done.returncode, 0, done.stderr)

        app, ui = self.start_unlocked(PASSWORD)
        e2e.press(e2e.find_accessible(ui, "Checking", "push button"))
        e2e.press(e2e.find_accessible(ui, "Use Register", "push button"))
        e2e.press(e2e.find_by_id(ui, "register-sync-bank", "push button"))

        selection = e2e.find_by_id(ui, "import-preview-selection", "label")
        e2e.wait_until(lambda: text_of(selection) == "2 of 2 Selected", what="the two downloaded rows")
        e2e.find_accessible(ui, "Payroll Deposit", "table cell")
        e2e.find_accessible(ui, "Corner Grocery", "table cell")
        self.assertEqual([path for path, _, _ in bank.requests], ["/ofx", "/ofx/direct"])
        _, headers, body = bank.requests[1]
        self.assertEqual(headers.get("Content-Type"), "application/x-ofx")
        self.assertEqual(headers.get("User-Agent"), "Quicken/2700")
        self.assertIn("<USERPASS>pin&lt;&amp;&gt;9</USERPASS>", body)
        self.assertIn("<ACCTID>55550001</ACCTID>", body)

        e2e.press(e2e.find_by_id(ui, "import-preview-import", "push button"))
        e2e.find_accessible(ui, "Successfully imported and linked 2 journal transactions.", "label")
        badge = e2e.find_by_id(ui, "register-balance", "label")
        e2e.wait_until(lambda: text_of(badge) == "REGISTER BALANCE: $2,435.75", what="the imported balance")
        e2e.find_accessible(ui, "Payroll Deposit", "table cell")
        e2e.find_accessible(ui, "Corner Grocery", "table cell")
        self.stop(app)

        lines, _ = e2e.sqlcipher(books, PASSWORD,
                                 "SELECT fitid FROM transactions WHERE imported = 1 ORDER BY fitid;")
        self.assertEqual(lines, ["DC-0001", "DC-0002"])
        lines, _ = e2e.sqlcipher(books, PASSWORD, "SELECT last_download_date IS NOT NULL FROM accounts "
                                                  "WHERE name = 'Checking';")
        self.assertEqual(lines, ["1"])
        self.assertNotIn(BANK_PASSWORD, app.stdout() + app.stderr())


if __name__ == "__main__":
    unittest.main(verbosity=2)
