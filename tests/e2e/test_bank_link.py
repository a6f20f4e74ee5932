"""The bank link of the real bundle: "Verify Bank details via Plaid" in the create dialog, against a
loopback HTTPS fake of the bank-link service (pointed at by service_endpoints.json) and an
"xdg-open" shim on PATH that, like a browser whose user accepts the local certificate, follows the
hosted page back to the program's callback server. The dialog closes by itself with the linked
account, whose bank details fill the form, and the new account keeps the numbers and the access token."""
import http.server
import json
import os
import sys
import unittest
import warnings

warnings.simplefilter("ignore", ImportWarning)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kebro_e2e as e2e  # noqa: E402

PASSWORD = "bank link"


def text_of(accessible):
    return accessible.queryText().getText(0, -1)


class LinkService:
    """The five answers the link needs; the hosted page sends the browser to the completion address
    the link token was made with."""

    def __init__(self, folder):
        self.calls = []
        self.completion = None
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def answer(self, status, body, headers=()):
                data = json.dumps(body).encode() if body is not None else b""
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                for name, value in headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(data)

            def do_POST(self):
                request = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))) or b"{}")
                service.calls.append((self.path, request))
                if self.path == "/link/token/create":
                    service.completion = request["hosted_link"]["completion_redirect_uri"]
                    self.answer(200, {"link_token": "link-e2e", "hosted_link_url": service.base_url + "/hosted"})
                elif self.path == "/item/public_token/exchange":
                    self.answer(200, {"access_token": "access-e2e"})
                elif self.path == "/auth/get":
                    self.answer(200, {
                        "numbers": {"ach": [{"account_id": "a1", "account": "9876543210", "routing": "121000248"}]},
                        "accounts": [{"account_id": "a1", "name": "Plaid Checking", "mask": "3210",
                                      "official_name": "Wells Fargo Everyday Checking", "subtype": "checking"}]})
                else:
                    self.answer(404, {"error_code": "NOT_FOUND"})

            def do_GET(self):
                if self.path == "/hosted" and service.completion:
                    self.answer(302, None, [("Location", service.completion + "?public_token=public-e2e")])
                else:
                    self.answer(404, None)

            def log_message(self, *args):
                pass

        self.https = e2e.LoopbackHttps(folder, Handler)
        self.cert = self.https.cert

    @property
    def base_url(self):
        return self.https.base_url

    def close(self):
        self.https.close()


class BankLinkTest(e2e.HomeTestCase):
    HOME_PREFIX = "kebro-e2e-bank-link-"

    def install_shim(self):
        folder = os.path.join(self.home, "shim")
        os.makedirs(folder)
        self.opened = os.path.join(folder, "opened.txt")
        with open(os.path.join(folder, "xdg-open"), "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n"
                    "exec curl -s -k -L --max-redirs 5 -o /dev/null \"$1\"\n" % self.opened)
        os.chmod(os.path.join(folder, "xdg-open"), 0o755)
        path = os.environ.get("PATH", "/usr/bin:/bin")
        os.environ["PATH"] = folder + ":" + path
        self.addCleanup(os.environ.__setitem__, "PATH", path)

    def test_verify_via_plaid_fills_the_new_account(self):
        service = LinkService(self.home)
        self.addCleanup(service.close)
        self.install_shim()
        books = os.path.join(self.home, e2e.BOOKS)
        os.makedirs(os.path.dirname(books), exist_ok=True)
        with open(os.path.join(os.path.dirname(books), "service_endpoints.json"), "w") as f:
            # Any free port for the callback server, so that nothing else on the machine can hold it.
            json.dump({"plaid_sandbox": service.base_url, "ca_file": service.cert, "bank_link_callback_port": 0}, f)

        # The first run makes the books; the settings go in while the program is stopped.
        app, _ = self.start_unlocked(PASSWORD)
        self.stop(app)
        _, done = e2e.sqlcipher(books, PASSWORD, "INSERT INTO plaid_configs (client_id, secret, environment) "
                                                 "VALUES ('client-e2e', 'secret-e2e', 'sandbox');")
        self.assertEqual(done.returncode, 0, done.stderr)

        app, ui = self.start_unlocked(PASSWORD)
        e2e.press(e2e.find_accessible(ui, "Add Account", "push button"))
        e2e.press(e2e.find_by_id(ui, "create-account-bank-link", "push button"))
        e2e.press(e2e.find_accessible(ui, "Connect with Plaid Link", "push button"))

        name = e2e.find_by_id(ui, "create-account-name", "text")
        e2e.wait_until(lambda: text_of(name) == "Wells Fargo Bank, N.A.", what="the linked bank's details")
        with open(self.opened) as f:
            self.assertEqual(f.read(), service.base_url + "/hosted\n")
        self.assertEqual([path for path, _ in service.calls],
                         ["/link/token/create", "/item/public_token/exchange", "/auth/get"])
        self.assertRegex(service.completion, r"^https://localhost:\d+/callback/")

        e2e.press(e2e.find_by_id(ui, "create-account-verify", "push button"))
        e2e.type_into(e2e.find_by_id(ui, "create-account-name", "text"), "Linked Checking")
        e2e.press(e2e.find_by_id(ui, "create-account-create", "push button"))
        e2e.press(e2e.find_by_id(ui, "statement-import-offer-skip", "push button"))
        e2e.find_accessible(ui, "Linked Checking", "push button")
        self.stop(app)

        lines, _ = e2e.sqlcipher(books, PASSWORD,
                                 "SELECT routing_number, account_number, plaid_access_token FROM accounts "
                                 "WHERE name = 'Linked Checking';")
        self.assertEqual(lines, ["121000248|9876543210|access-e2e"])
        self.assertNotIn("secret-e2e", app.stdout())
        self.assertNotIn("access-e2e", app.stdout())


if __name__ == "__main__":
    unittest.main(verbosity=2)
