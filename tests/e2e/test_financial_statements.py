"""The financial statements page and the printed personal statement on seeded books, driven like a
person: open "Financial Statements", read the year notice and the seeded Banking Summary, choose
"Networth" and read the net worth; then "Analytics & Reports" -> "Print Statement" -> "Print to File",
and the printed file lists the seeded account."""
import datetime
import os
import sys
import unittest
import warnings

warnings.simplefilter("ignore", ImportWarning)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kebro_e2e as e2e  # noqa: E402
import test_print_check as printing  # noqa: E402

PASSWORD = "statement books"


class FinancialStatementsTest(e2e.HomeTestCase):
    HOME_PREFIX = "kebro-e2e-statements-"

    printed_file = printing.PrintCheckTest.printed_file
    printed_text = printing.PrintCheckTest.printed_text

    def test_statements_and_the_printed_statement_show_the_seeded_books(self):
        app, _ = self.start_unlocked(PASSWORD)
        self.stop(app)
        year = datetime.date.today().year
        e2e.seed_books(
            self.home, PASSWORD,
            accounts=[{"name": "Everyday Checking", "type": "asset"}, {"name": "Travel Card", "type": "liability"}],
            categories=[{"name": "Consulting Fees", "type": "income"}, {"name": "Office Rent", "type": "expense"}],
            entries=[
                {"amount": 250000, "date": "%d-01-01" % year, "source": "Income", "destination": "Everyday Checking",
                 "payee": "Client", "category": "Consulting Fees"},
                {"amount": 40000, "date": "%d-01-01" % year, "source": "Everyday Checking", "destination": "Expenses",
                 "payee": "Landlord", "category": "Office Rent"},
                {"amount": 10000, "date": "%d-01-01" % year, "source": "Everyday Checking",
                 "destination": "Travel Card", "payee": "Card payment"},
            ])

        app, ui = self.start_unlocked(PASSWORD)
        e2e.press(e2e.find_accessible(ui, "Financial Statements", "push button"))
        e2e.find_accessible(ui, "Filtered by current year: %d" % year, "label")
        e2e.find_accessible(ui, "Consulting Fees", "label")
        e2e.find_accessible(ui, "Office Rent", "label")
        e2e.find_accessible(ui, "NET INCOME", "label")
        e2e.find_accessible(ui, "$2,100.00", "label")

        # Checking holds 2,500 - 400 - 100; paying the card took its liability to -100.
        e2e.press(e2e.find_accessible(ui, "Networth", "push button"))
        e2e.find_accessible(ui, "TOTAL EQUITY / NET WORTH", "label")
        e2e.find_accessible(ui, "-$100.00", "label")
        e2e.find_accessible(ui, "$2,100.00", "label")

        e2e.press(e2e.find_accessible(ui, "Analytics & Reports", "push button"))
        e2e.press(e2e.find_accessible(ui, "Print Statement", "push button"))
        printing.print_to_file(ui)
        text = self.printed_text(app)
        self.assertIn("Accounts Register Overview", text)
        self.assertIn("Everyday Checking", text)
        self.assertIn("Categories Summary", text)
        self.assertIn("Consulting Fees", text)
        self.stop(app)


if __name__ == "__main__":
    unittest.main(verbosity=2)
