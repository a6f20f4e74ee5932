"""Bank reconciliation in the real bundle: a transfer through the sidebar's "Transfer Funds", then the
reconciliation of the checking account with the transfer and two more entries ticked, the register's
"R" marks and the next statement period starting from the old ending balance."""
import os
import sys
import unittest
import warnings

warnings.simplefilter("ignore", ImportWarning)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kebro_e2e as e2e  # noqa: E402

PASSWORD = "reconcile books"


def text_of(accessible):
    return accessible.queryText().getText(0, -1)


def all_named(root, name, role):
    import pyatspi

    def matches(node):
        try:
            return node.name == name and node.getRoleName() == role
        except Exception:
            return False
    return pyatspi.findAllDescendants(root, matches)


class ReconciliationTest(e2e.HomeTestCase):
    HOME_PREFIX = "kebro-e2e-reconcile-"

    def test_transfer_then_reconcile_three_entries(self):
        app, _ = self.start_unlocked(PASSWORD)
        self.stop(app)
        ids = e2e.seed_books(
            self.home, PASSWORD,
            accounts=[{"name": "Checking", "type": "asset"}, {"name": "Savings", "type": "asset"}],
            entries=[
                {"amount": 150000, "date": "2025-01-02", "source": "Equity", "destination": "Checking",
                 "payee": "Opening Balance"},
                {"amount": 4250, "date": "2025-01-05", "source": "Checking", "destination": "Expenses",
                 "payee": "Corner Market"},
            ])

        app, ui = self.start_unlocked(PASSWORD)
        # Checking comes first by name, so the dialog moves money from it to Savings.
        e2e.press(e2e.find_accessible(ui, "Transfer Funds", "push button"))
        e2e.type_into(e2e.find_by_id(ui, "transfer-amount", "text"), "100")
        e2e.press(e2e.find_accessible(ui, "Complete Transfer", "push button"))
        e2e.find_accessible(ui, "Transferred $100.00 from Checking to Savings", "label")

        e2e.press(e2e.find_accessible(ui, "Checking", "push button"))
        e2e.press(e2e.find_accessible(ui, "Reconcile Account", "push button"))
        e2e.find_accessible(ui, "Bank Account Reconciliation", "label")
        for amount in ("$100.00", "$42.50", "$1,500.00"):
            e2e.activate_cell(e2e.find_accessible(ui, amount, "table cell"))
        status = e2e.find_by_id(ui, "reconciliation-status", "label")
        e2e.wait_until(lambda: "OUT OF BALANCE: -$1,357.50" in text_of(status), what="the three ticks in the summary")
        e2e.type_into(e2e.find_by_id(ui, "reconciliation-ending", "text"), "1,357.50")
        e2e.wait_until(lambda: "BALANCED" == text_of(status).lstrip("✔ "), what="a balanced summary")
        e2e.press(e2e.find_accessible(ui, "Finish Reconciliation", "push button"))

        title = e2e.find_by_id(ui, "reconciliation-done-title", "label")
        self.assertEqual(text_of(title), "Bank Account Reconciled!")
        e2e.press(e2e.find_by_id(ui, "reconciliation-done-close", "push button"))
        beginning = e2e.find_by_id(ui, "reconciliation-beginning", "text")
        e2e.wait_until(lambda: text_of(beginning) == "1357.50", what="the old ending balance as the new beginning")

        e2e.press(e2e.find_accessible(ui, "Checking", "push button"))
        e2e.press(e2e.find_accessible(ui, "Use Register", "push button"))
        grid = e2e.find_by_id(ui, "register-grid", "table")
        e2e.wait_until(lambda: len(all_named(grid, "R", "table cell")) == 3, what="three reconciled rows")
        self.stop(app)

        lines, _ = e2e.sqlcipher(os.path.join(self.home, e2e.BOOKS), PASSWORD,
                                 "SELECT COUNT(*) FROM transactions WHERE reconciled = 1 AND (source_account_id = %d "
                                 "OR destination_account_id = %d);" % ((ids["accounts"]["Checking"],) * 2))
        self.assertEqual(lines, ["3"])


if __name__ == "__main__":
    unittest.main()
