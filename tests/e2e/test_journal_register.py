"""The journal register of the real bundle: seeded entries with their running balances and the
balance badge, and the status chip's reconciled mark, kept across a restart."""
import os
import signal
import sys
import unittest
import warnings

warnings.simplefilter("ignore", ImportWarning)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kebro_e2e as e2e  # noqa: E402

PASSWORD = "register books"



def open_register(ui, account):
    e2e.press(e2e.find_accessible(ui, account, "push button"))
    e2e.press(e2e.find_accessible(ui, "Use Register", "push button"))


def text_of(accessible):
    return accessible.queryText().getText(0, -1)


class JournalRegisterTest(e2e.HomeTestCase):
    HOME_PREFIX = "kebro-e2e-register-"

    def start_unlocked(self):
        app = e2e.KebroProcess(self.desktop, home=self.home)
        app.start()
        self.addCleanup(app.__exit__, None, None, None)
        app.wait_for_viewable_window()
        ui = e2e.accessible_application(app.pid)
        e2e.unlock_books(ui, PASSWORD)
        e2e.find_accessible(ui, "TOTAL NET WORTH", "label")
        return app, ui

    def stop(self, app):
        app.send(signal.SIGTERM)
        self.assertEqual(app.wait(timeout=15), 0)

    def test_register_rows_balances_and_the_reconciled_chip(self):
        app, _ = self.start_unlocked()
        self.stop(app)
        ids = e2e.seed_books(
            self.home, PASSWORD,
            accounts=[{"name": "Checking", "type": "asset"}, {"name": "Savings", "type": "asset"}],
            entries=[
                {"amount": 150000, "date": "2025-01-02", "source": "Equity", "destination": "Checking",
                 "payee": "Opening Balance"},
                {"amount": 4250, "date": "2025-01-05", "source": "Checking", "destination": "Expenses",
                 "payee": "Corner Market"},
                {"amount": 1000, "date": "2025-01-07", "source": "Checking", "destination": "Expenses",
                 "payee": "Refunded", "voided": True},
            ])
        market = ids["entries"][1]

        app, ui = self.start_unlocked()
        open_register(ui, "Checking")
        badge = e2e.find_by_id(ui, "register-balance", "label")
        e2e.wait_until(lambda: text_of(badge) == "REGISTER BALANCE: $1,457.50", what="the balance badge")
        e2e.find_accessible(ui, "$1,500.00", "table cell")
        e2e.find_accessible(ui, "[VOID] Refunded", "table cell")
        e2e.find_accessible(ui, "VOID", "table cell")
        # Rows newest first: the voided entry, then Corner Market, whose chip is the first "POST".
        e2e.activate_cell(e2e.find_accessible(ui, "POST", "table cell"))
        e2e.find_accessible(ui, "R", "table cell")
        self.stop(app)

        books = os.path.join(self.home, e2e.BOOKS)
        lines, _ = e2e.sqlcipher(books, PASSWORD, "SELECT id FROM transactions WHERE reconciled = 1;")
        self.assertEqual(lines, [str(market)])

        app, ui = self.start_unlocked()
        open_register(ui, "Checking")
        e2e.find_accessible(ui, "R", "table cell")
        self.stop(app)


if __name__ == "__main__":
    unittest.main(verbosity=2)
