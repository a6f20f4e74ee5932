"""Writing a check from an account's register in the real bundle: the words follow the typed amount,
the post lands in the register, and the account's next check number moves on."""
import os
import sys
import unittest
import warnings

warnings.simplefilter("ignore", ImportWarning)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kebro_e2e as e2e  # noqa: E402

PASSWORD = "check books"


def text_of(accessible):
    return accessible.queryText().getText(0, -1)


class WriteCheckTest(e2e.HomeTestCase):
    HOME_PREFIX = "kebro-e2e-write-check-"

    def test_posted_check_reaches_the_register_and_the_number_moves_on(self):
        app, _ = self.start_unlocked(PASSWORD)
        self.stop(app)
        e2e.seed_books(self.home, PASSWORD, accounts=[
            {"name": "Checking", "type": "asset", "next_check_number": 1042, "routing_number": "011000015"}])

        app, ui = self.start_unlocked(PASSWORD)
        e2e.press(e2e.find_accessible(ui, "Checking", "push button"))
        e2e.press(e2e.find_accessible(ui, "Use Register", "push button"))
        e2e.press(e2e.find_accessible(ui, "Write Check", "push button"))
        number = e2e.find_by_id(ui, "write-check-number", "text")
        e2e.wait_until(lambda: text_of(number) == "1042", what="the account's next check number")
        e2e.type_into(e2e.find_by_id(ui, "write-check-payee", "text"), "Acme Supplies")
        e2e.type_into(e2e.find_by_id(ui, "write-check-amount", "text"), "1,234.50")
        words = e2e.find_by_id(ui, "write-check-words", "label")
        e2e.wait_until(lambda: text_of(words).startswith(
            "One Thousand Two Hundred Thirty-Four and 50/100 Dollars"), what="the amount in words")
        e2e.press(e2e.find_by_id(ui, "write-check-post", "push button"))
        e2e.find_accessible(ui, "Acme Supplies", "table cell")
        self.stop(app)

        books = os.path.join(self.home, e2e.BOOKS)
        lines, _ = e2e.sqlcipher(books, PASSWORD, "SELECT next_check_number FROM accounts WHERE name = 'Checking';")
        self.assertEqual(lines, ["1043"])
        lines, _ = e2e.sqlcipher(books, PASSWORD,
                                 "SELECT amount || '|' || check_number FROM transactions WHERE payee = 'Acme Supplies';")
        self.assertEqual(lines, ["123450|1042"])

    def test_a_number_the_account_used_is_refused_and_nothing_is_written(self):
        app, _ = self.start_unlocked(PASSWORD)
        self.stop(app)
        e2e.seed_books(self.home, PASSWORD,
                       accounts=[{"name": "Checking", "type": "asset", "next_check_number": 1005}],
                       entries=[{"amount": 4250, "date": "2026-01-15", "source": "Checking",
                                 "destination": "Expenses", "payee": "City Water Dept", "check_number": "1002"}])

        app, ui = self.start_unlocked(PASSWORD)
        e2e.press(e2e.find_accessible(ui, "Checking", "push button"))
        e2e.press(e2e.find_accessible(ui, "Use Register", "push button"))
        e2e.press(e2e.find_accessible(ui, "Write Check", "push button"))
        number = e2e.find_by_id(ui, "write-check-number", "text")
        e2e.wait_until(lambda: text_of(number) == "1005", what="the account's next check number")
        e2e.type_into(number, "1002")
        e2e.type_into(e2e.find_by_id(ui, "write-check-payee", "text"), "Acme Supplies")
        e2e.type_into(e2e.find_by_id(ui, "write-check-amount", "text"), "19.99")
        e2e.press(e2e.find_by_id(ui, "write-check-post", "push button"))
        e2e.find_accessible(
            ui, "Error posting check: Check #1002 is already used for City Water Dept on 01/15/2026.", "label")
        # The dialog stays open with what was typed.
        self.assertEqual(text_of(e2e.find_by_id(ui, "write-check-amount", "text")), "19.99")
        self.stop(app)

        books = os.path.join(self.home, e2e.BOOKS)
        lines, _ = e2e.sqlcipher(books, PASSWORD, "SELECT COUNT(*) FROM transactions WHERE check_number = '1002';")
        self.assertEqual(lines, ["1"])
        lines, _ = e2e.sqlcipher(books, PASSWORD, "SELECT next_check_number FROM accounts WHERE name = 'Checking';")
        self.assertEqual(lines, ["1005"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
