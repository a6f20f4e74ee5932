"""Account creation in the real bundle: the sidebar's "Add Account", a known routing number that fills
the bank's details, the account's own details with an opening balance, and the sidebar, the chart
of accounts (whose "Manage Categories" opens the manager) and the books showing the new account and
its opening entry."""
import os
import sys
import unittest
import warnings

warnings.simplefilter("ignore", ImportWarning)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kebro_e2e as e2e  # noqa: E402

PASSWORD = "create account"


def text_of(accessible):
    return accessible.queryText().getText(0, -1)


class CreateAccountTest(e2e.HomeTestCase):
    HOME_PREFIX = "kebro-e2e-create-account-"

    def test_bank_account_from_routing_number_to_chart(self):
        app, ui = self.start_unlocked(PASSWORD)
        e2e.press(e2e.find_accessible(ui, "Add Account", "push button"))
        e2e.type_into(e2e.find_by_id(ui, "create-account-routing", "text"), "121000248")
        name = e2e.find_by_id(ui, "create-account-name", "text")
        e2e.wait_until(lambda: text_of(name) == "Wells Fargo Bank, N.A.", what="the bank's name in step 2")
        e2e.press(e2e.find_by_id(ui, "create-account-verify", "push button"))

        e2e.type_into(e2e.find_by_id(ui, "create-account-name", "text"), "Everyday Checking")
        e2e.type_into(e2e.find_by_id(ui, "create-account-opening-balance", "text"), "1,250.00")
        e2e.press(e2e.find_by_id(ui, "create-account-create", "push button"))
        e2e.press(e2e.find_by_id(ui, "statement-import-offer-skip", "push button"))

        row = e2e.find_accessible(ui, "Everyday Checking", "push button")
        self.assertEqual(row.description, "$1,250.00")
        e2e.press(e2e.find_accessible(ui, "Accounts Hierarchy", "push button"))
        e2e.find_accessible(ui, "Everyday Checking $1,250.00")
        total = e2e.find_by_id(ui, "chart-total-asset", "label")
        self.assertEqual(text_of(total), "$1,250.00")
        e2e.press(e2e.find_by_id(ui, "chart-manage-categories", "push button"))
        e2e.find_accessible(ui, "Categories & Subcategories Manager")
        self.stop(app)

        books = os.path.join(self.home, e2e.BOOKS)
        lines, _ = e2e.sqlcipher(books, PASSWORD,
                                 "SELECT t.amount, t.source_account_id, t.payee FROM transactions t "
                                 "JOIN accounts a ON a.id = t.destination_account_id "
                                 "WHERE a.name = 'Everyday Checking';")
        self.assertEqual(lines, ["125000|3|Opening Balance"])
        lines, _ = e2e.sqlcipher(books, PASSWORD,
                                 "SELECT bank_name FROM routing_numbers WHERE routing_number = '121000248';")
        self.assertEqual(lines, ["Wells Fargo Bank, N.A."])


if __name__ == "__main__":
    unittest.main(verbosity=2)
