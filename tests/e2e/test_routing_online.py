"""The online routing-number lookup of the real bundle, pointed by service_endpoints.json at a
loopback HTTPS fake whose certificate the file's CA entry vouches for: "Yes" in the prompt finds the
bank, fills the create dialog and stores the bank in the books' routing directory."""
import http.server
import json
import os
import sys
import unittest
import urllib.parse
import warnings

warnings.simplefilter("ignore", ImportWarning)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kebro_e2e as e2e  # noqa: E402

PASSWORD = "routing online"


def text_of(accessible):
    return accessible.queryText().getText(0, -1)


class LookupService:
    """A loopback HTTPS server answering /api/data.json?rn=... from a table; every query is logged."""

    def __init__(self, folder, answers):
        self.queries = []
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                url = urllib.parse.urlparse(self.path)
                rn = urllib.parse.parse_qs(url.query).get("rn", [""])[0]
                service.queries.append((url.path, rn))
                body = json.dumps(answers.get(rn, {"code": 404})).encode()
                self.send_response(200 if url.path == "/api/data.json" else 404)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.https = e2e.LoopbackHttps(folder, Handler)
        self.cert = self.https.cert

    @property
    def base_url(self):
        return self.https.base_url

    def close(self):
        self.https.close()


class RoutingOnlineTest(e2e.HomeTestCase):
    HOME_PREFIX = "kebro-e2e-routing-online-"

    def test_yes_finds_the_bank_online_and_stores_it(self):
        service = LookupService(self.home, {"011000015": {
            "code": 200, "customer_name": "FEDERAL RESERVE BANK", "address": "1000 PEACHTREE ST N.E.",
            "city": "ATLANTA", "state": "ga", "zip": "30309", "telephone": "404-498-8500"}})
        self.addCleanup(service.close)
        support = os.path.dirname(os.path.join(self.home, e2e.BOOKS))
        os.makedirs(support, exist_ok=True)
        with open(os.path.join(support, "service_endpoints.json"), "w") as f:
            json.dump({"routing_lookup": service.base_url, "ca_file": service.cert}, f)

        app, ui = self.start_unlocked(PASSWORD)
        e2e.press(e2e.find_accessible(ui, "Add Account", "push button"))
        e2e.type_into(e2e.find_by_id(ui, "create-account-routing", "text"), "011000015")
        e2e.find_by_id(ui, "create-account-not-found", "label")
        e2e.press(e2e.find_by_id(ui, "routing-not-found-yes", "push button"))

        name = e2e.find_by_id(ui, "create-account-name", "text")
        e2e.wait_until(lambda: text_of(name) == "Federal Reserve Bank", what="the bank found online")
        address = e2e.find_by_id(ui, "create-account-address", "text")
        self.assertEqual(text_of(address), "1000 Peachtree St N.e., Atlanta, GA 30309")
        self.assertEqual(service.queries, [("/api/data.json", "011000015")])
        self.stop(app)

        lines, _ = e2e.sqlcipher(os.path.join(self.home, e2e.BOOKS), PASSWORD,
                                 "SELECT bank_name, phone_number FROM routing_numbers WHERE routing_number = '011000015';")
        self.assertEqual(lines, ["Federal Reserve Bank|404-498-8500"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
