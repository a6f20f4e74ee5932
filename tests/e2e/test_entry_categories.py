"""Categories and locks in the register of the real bundle: a deposit recorded without touching the
category is stored as uncategorized income; a payment re-categorised from the grid moves to the new
category's account, so the grid, the sidebar's account tree and the dashboard name the same place;
and a reconciled entry's amount cannot be changed from the edit dialog."""
import os
import sys
import unittest
import warnings

warnings.simplefilter("ignore", ImportWarning)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kebro_e2e as e2e  # noqa: E402

PASSWORD = "category books"


def text_of(accessible):
    return accessible.queryText().getText(0, -1)


def sensitive(accessible):
    import pyatspi
    return accessible.getState().contains(pyatspi.STATE_SENSITIVE)


def labels_under(root):
    import pyatspi

    def matches(node):
        try:
            return node.getRoleName() == "label"
        except Exception:
            return False
    return [node.name or text_of(node) for node in pyatspi.findAllDescendants(root, matches)]


class EntryCategoriesTest(e2e.HomeTestCase):
    HOME_PREFIX = "kebro-e2e-categories-"

    def books(self, sql):
        lines, done = e2e.sqlcipher(os.path.join(self.home, e2e.BOOKS), PASSWORD, sql)
        self.assertEqual(done.returncode, 0, done.stderr)
        return lines

    def wait_for_balance(self, ui, text):
        badge = e2e.find_by_id(ui, "register-balance", "label")
        e2e.wait_until(lambda: text_of(badge) == "REGISTER BALANCE: " + text, what="the balance " + text)

    def sidebar_balance(self, ui, account_id):
        return e2e.find_by_id(ui, "account-row-%d" % account_id, "push button").description

    def test_deposit_recategorise_and_reconciled_lock(self):
        app, _ = self.start_unlocked(PASSWORD)
        self.stop(app)
        today = __import__("datetime").date.today().isoformat()
        ids = e2e.seed_books(
            self.home, PASSWORD,
            accounts=[{"name": "Checking", "type": "asset"}, {"name": "Groceries", "type": "expense"}],
            entries=[
                {"amount": 100000, "date": today, "source": "Equity", "destination": "Checking",
                 "payee": "Opening Balance"},
                {"amount": 4210, "date": today, "source": "Checking", "destination": "Groceries",
                 "payee": "Corner Grocery", "category": "Groceries"},
                {"amount": 6000, "date": today, "source": "Checking", "destination": "Expenses",
                 "payee": "Power Co", "reconciled": True},
            ])
        power = ids["entries"][2]

        app, ui = self.start_unlocked(PASSWORD)
        e2e.press(e2e.find_accessible(ui, "Checking", "push button"))
        e2e.press(e2e.find_accessible(ui, "Use Register", "push button"))
        self.wait_for_balance(ui, "$897.90")

        # A deposit recorded without touching the category: uncategorized income.
        e2e.press(e2e.find_by_id(ui, "register-new-entry", "push button"))
        e2e.press(e2e.find_by_id(ui, "record-mode-deposit", "push button"))
        e2e.type_into(e2e.find_by_id(ui, "record-payee", "text"), "Refund Desk")
        e2e.type_into(e2e.find_by_id(ui, "record-amount", "text"), "25")
        e2e.press(e2e.find_by_id(ui, "record-submit", "push button"))
        e2e.find_accessible(ui, "Transaction recorded: Refund Desk ($25.00)", "label")
        self.wait_for_balance(ui, "$922.90")
        self.assertEqual(self.books(
            "SELECT COALESCE(t.category_id, 'none'), a.account_type, a.name FROM transactions t "
            "JOIN accounts a ON a.id = t.source_account_id WHERE t.payee = 'Refund Desk';"),
            ["none|income|Uncategorized"])

        # Re-categorise the grocery payment from the grid's category cell.
        e2e.activate_cell(e2e.find_matching(
            ui, lambda n: n.getRoleName() == "table cell" and (n.name or "").endswith("[Groceries]"),
            "the payment's category cell"))
        e2e.type_into(e2e.find_by_id(ui, "category-search-field", "text"), "dining")
        e2e.activate_cell(e2e.find_matching(
            ui, lambda n: n.getRoleName() == "table cell" and (n.name or "").endswith("Dining & Restaurants"),
            "Dining & Restaurants in the picker"))
        e2e.find_matching(ui, lambda n: n.getRoleName() == "table cell"
                          and (n.name or "").endswith("[Dining & Restaurants]"), "the grid's new category")
        self.assertEqual(self.books(
            "SELECT c.name, a.account_type, a.name FROM transactions t JOIN categories c ON c.id = t.category_id "
            "JOIN accounts a ON a.id = t.destination_account_id WHERE t.payee = 'Corner Grocery';"),
            ["Dining & Restaurants|expense|Dining & Restaurants"])
        dining = int(self.books("SELECT id FROM accounts WHERE name = 'Dining & Restaurants';")[0])
        # The account tree moved the money with it.
        e2e.wait_until(lambda: self.sidebar_balance(ui, dining) == "$42.10", what="Dining & Restaurants' balance")
        self.assertEqual(self.sidebar_balance(ui, ids["accounts"]["Groceries"]), "$0.00")

        # A reconciled entry opens with its figures locked; a save keeps the amount.
        e2e.activate_cell(e2e.find_accessible(ui, "Power Co", "table cell"))
        notice = e2e.find_by_id(ui, "edit-reconciled-notice", "label")
        self.assertIn("Reset All [R] Locks", text_of(notice))
        amount = e2e.find_by_id(ui, "edit-amount", "text")
        self.assertEqual(text_of(amount), "60.00")
        self.assertFalse(sensitive(amount))
        self.assertFalse(sensitive(e2e.find_by_id(ui, "edit-void")))
        e2e.type_into(e2e.find_by_id(ui, "edit-payee", "text"), "Power Company")
        e2e.click(e2e.find_accessible(ui, "Save Changes", "push button"))
        e2e.find_accessible(ui, "Power Company", "table cell")
        self.assertEqual(self.books("SELECT payee, amount, voided, reconciled FROM transactions WHERE id = %d;" % power),
                         ["Power Company|6000|0|1"])

        # The dashboard lists the payment under its new category, not the old one.
        e2e.press(e2e.find_by_id(ui, "nav-0", "push button"))
        expenses = e2e.find_by_id(ui, "expense-table")
        e2e.wait_until(lambda: "Dining & Restaurants" in labels_under(expenses), what="the dashboard's new category")
        self.assertNotIn("Groceries", labels_under(expenses))
        self.stop(app)


if __name__ == "__main__":
    unittest.main(verbosity=2)
