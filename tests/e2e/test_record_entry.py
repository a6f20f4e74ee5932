"""Recording and editing an entry in the register of the real bundle: "New Entry", a payment to
"Corner Grocery" of 42.10 with a category picked by typing in the picker and no counter account,
"Record Transaction" (the message, the new row, the balance $42.10 lower, an expense account named
after the category in the sidebar); then the amount edited to 40.00 with a real pointer click on
"Save Changes" moves the balance."""
import os
import sys
import unittest
import warnings

warnings.simplefilter("ignore", ImportWarning)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kebro_e2e as e2e  # noqa: E402
from test_unlock import Keyboard  # noqa: E402

PASSWORD = "entry books"


def text_of(accessible):
    return accessible.queryText().getText(0, -1)


class RecordEntryTest(e2e.HomeTestCase):
    HOME_PREFIX = "kebro-e2e-entry-"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.keyboard = Keyboard()

    def wait_for_balance(self, ui, text):
        badge = e2e.find_by_id(ui, "register-balance", "label")
        e2e.wait_until(lambda: text_of(badge) == "REGISTER BALANCE: " + text, what="the balance " + text)

    def test_record_a_payment_then_edit_its_amount(self):
        app, _ = self.start_unlocked(PASSWORD)
        self.stop(app)
        e2e.seed_books(self.home, PASSWORD, accounts=[{"name": "Checking", "type": "asset"}],
                       entries=[{"amount": 100000, "date": "2025-03-01", "source": "Equity",
                                 "destination": "Checking", "payee": "Opening Balance"}])

        app, ui = self.start_unlocked(PASSWORD)
        e2e.press(e2e.find_accessible(ui, "Checking", "push button"))
        e2e.press(e2e.find_accessible(ui, "Use Register", "push button"))
        self.wait_for_balance(ui, "$1,000.00")

        e2e.press(e2e.find_by_id(ui, "register-new-entry", "push button"))
        e2e.type_into(e2e.find_by_id(ui, "record-payee", "text"), "Corner Grocery")
        e2e.type_into(e2e.find_by_id(ui, "record-amount", "text"), "42.10")
        # The picker's search field takes the focus: typing narrows the list.
        e2e.press(e2e.find_by_id(ui, "record-category", "push button"))
        search = e2e.find_by_id(ui, "category-search-field", "text")
        e2e.wait_until(lambda: search.getState().contains(e2e_focused()), what="the picker's search focus")
        self.keyboard.type("groc")
        e2e.wait_until(lambda: text_of(search) == "groc", what="the typed search")
        e2e.activate_cell(e2e.find_matching(
            ui, lambda n: n.getRoleName() == "table cell" and (n.name or "").endswith("Groceries"), "Groceries"))
        record = e2e.find_by_id(ui, "record-submit", "push button")
        self.assertEqual(record.name, "Record Transaction")
        e2e.press(record)

        e2e.find_accessible(ui, "Transaction recorded: Corner Grocery ($42.10)", "label")
        e2e.find_accessible(ui, "Corner Grocery", "table cell")
        self.wait_for_balance(ui, "$957.90")
        e2e.find_accessible(ui, "Groceries", "push button")
        books = os.path.join(self.home, e2e.BOOKS)
        lines, _ = e2e.sqlcipher(books, PASSWORD,
                                 "SELECT a.account_type, a.name, t.amount FROM transactions t "
                                 "JOIN accounts a ON a.id = t.destination_account_id WHERE t.payee = 'Corner Grocery';")
        self.assertEqual(lines, ["expense|Groceries|4210"])

        e2e.activate_cell(e2e.find_accessible(ui, "Corner Grocery", "table cell"))
        amount = e2e.find_by_id(ui, "edit-amount", "text")
        self.assertEqual(text_of(amount), "42.10")
        e2e.type_into(amount, "40.00")
        e2e.click(e2e.find_accessible(ui, "Save Changes", "push button"))
        self.wait_for_balance(ui, "$960.00")
        lines, _ = e2e.sqlcipher(books, PASSWORD, "SELECT amount FROM transactions WHERE payee = 'Corner Grocery';")
        self.assertEqual(lines, ["4000"])
        self.stop(app)


def e2e_focused():
    import pyatspi
    return pyatspi.STATE_FOCUSED


if __name__ == "__main__":
    unittest.main(verbosity=2)
